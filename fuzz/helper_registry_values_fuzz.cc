// The registry values the device helpers read, of any type and length: a hardware or
// compatible ID list and a `Driver` value. The strings of a list lie inside its bytes, and a
// Driver value they accept names exactly one key below a class.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "setup/helpers/device_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velarion::tvxusbvw;
  std::size_t total = 0;
  for (const std::string& text : MultiStrings(data, size)) {
    if (text.empty() || text.find('\0') != std::string::npos) std::abort();
    total += text.size() + 1;
  }
  if (total > size + 1) std::abort();
  std::string_view value(reinterpret_cast<const char*>(data), size);
  if (IsDriverKeyName(value)) {
    std::size_t slash = value.find('\\');
    if (slash == 0 || slash + 1 >= value.size() || value.find('\\', slash + 1) != std::string_view::npos) std::abort();
  }
  return 0;
}
