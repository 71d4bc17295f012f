// Reads arbitrary text as a machine fixture: it is refused with a reason or read whole, and
// what is read holds what the machine is made from: key paths below a known root, values of
// the three types with their data's form, files of drive C:, devices of three-part instance
// IDs and processes of non-zero ids. Nothing is made.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/registry_api.h"
#include "tools/machine_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velarion;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string refusal;
  std::optional<tools::MachineFixture> fixture = tools::ReadFixture(text, &refusal);
  if (!fixture) {
    if (refusal.empty()) std::abort();
    return 0;
  }
  auto rooted = [](const std::string& path) { return path.starts_with("HKEY_"); };
  for (const std::string& key : fixture->keys) {
    if (!rooted(key)) std::abort();
  }
  for (const tools::FixtureValue& value : fixture->values) {
    if (!rooted(value.key)) std::abort();
    if (value.type == REG_DWORD && value.data.size() != 4) std::abort();
    if ((value.type == REG_SZ || value.type == REG_MULTI_SZ) && (value.data.empty() || value.data.back() != '\0')) {
      std::abort();
    }
    if (value.type != REG_SZ && value.type != REG_DWORD && value.type != REG_MULTI_SZ) std::abort();
  }
  for (const tools::FixtureFile& file : fixture->files) {
    if (file.path.size() < 3 || file.path[1] != ':' || file.path[2] != '\\') std::abort();
  }
  for (const auto& device : fixture->devices) {
    std::size_t parts = 1;
    for (char c : device.instance_id) parts += c == '\\' ? 1 : 0;
    if (parts != 3) std::abort();
  }
  for (const auto& process : fixture->processes) {
    if (process.id == 0) std::abort();
  }
  return 0;
}
