// The driver-signing switch and the dial-up check over a Policy and an IsInstalled value of any
// type and length: a value of at most four bytes is read as its little-endian number, turned to
// zeros in its own type and size and put back byte for byte; a longer one is left alone, counts
// as no policy and as not installed; nothing is read or written past the value.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "platform/core/registry_api.h"
#include "setup/helpers/tvxinst.h"

namespace {

constexpr const char* kSigning = "SOFTWARE\\Microsoft\\Driver Signing";
constexpr const char* kRna = "SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\PerUser_RNA_Inis";

void Set(const char* path, const char* name, DWORD type, const std::vector<BYTE>& data) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) std::abort();
  if (RegSetValueEx(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())) != 0) std::abort();
  RegCloseKey(key);
}

std::vector<BYTE> Get(const char* path, const char* name, DWORD* type) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != 0) std::abort();
  std::vector<BYTE> data(512);
  DWORD size = static_cast<DWORD>(data.size());
  if (RegQueryValueEx(key, name, nullptr, type, data.data(), &size) != 0) std::abort();
  RegCloseKey(key);
  data.resize(size);
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velarion::fuzz::FuzzMachine();
  if (size < 1) return 0;
  // The type from the first byte (the registry's own types and others), the value after it.
  DWORD type = data[0] % 12;
  std::vector<BYTE> value(data + 1, data + std::min<std::size_t>(size, 1 + 300));

  Set(kSigning, "Policy", type, value);
  int previous = TurnSigningOff();
  DWORD after_type = 0;
  std::vector<BYTE> after = Get(kSigning, "Policy", &after_type);
  if (after_type != type || after.size() != value.size()) std::abort();
  if (value.size() <= 4) {
    BYTE word[4] = {};
    std::copy(value.begin(), value.end(), word);
    std::uint32_t number = word[0] | word[1] << 8 | word[2] << 16 | static_cast<std::uint32_t>(word[3]) << 24;
    if (static_cast<std::uint32_t>(previous) != number) std::abort();
    for (BYTE b : after) {
      if (b != 0) std::abort();
    }
  } else if (previous != 0 || after != value) {
    std::abort();
  }
  if (TurnSigningOn(previous) != 0) std::abort();
  if (Get(kSigning, "Policy", &after_type) != value || after_type != type) std::abort();

  Set(kRna, "IsInstalled", type, value);
  bool any = false;
  for (BYTE b : value) any = any || b != 0;
  if (CheckDUN() != (value.size() <= 4 && any ? 1 : 0)) std::abort();
  return 0;
}
