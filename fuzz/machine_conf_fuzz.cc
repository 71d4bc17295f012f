// Arbitrary machine.conf text: either a Windows version the machine knows or the error that
// names the file and the line; never another exception or a version it cannot show.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/core/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    velarion::core::OsVersion os = velarion::core::ParseMachineConfiguration(in, "machine.conf");
    const velarion::core::OsProfile& profile = velarion::core::OsProfile::Get(os);
    // What the machine writes back reads as the same version.
    if (velarion::core::OsProfile::Parse(profile.key) != os) std::abort();
  } catch (const std::runtime_error& error) {
    if (std::string(error.what()).rfind("machine.conf:", 0) != 0) std::abort();
  }
  return 0;
}
