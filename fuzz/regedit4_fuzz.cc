// Parses arbitrary text as a REGEDIT4 registry file. What parses must write out as a text
// that parses to the same hive, and that text must write out unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/core/regedit4.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velarion::core;
  RegistryKey hive;
  try {
    hive = ParseRegedit4(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const Regedit4Error&) {
    return 0;
  }
  std::string written = WriteRegedit4(hive);
  RegistryKey again;
  try {
    again = ParseRegedit4(written);
  } catch (const Regedit4Error&) {
    std::abort();
  }
  if (!(again == hive) || WriteRegedit4(again) != written) std::abort();
  return 0;
}
