// Reads arbitrary bytes as an ini file through the private-profile calls, then writes a value
// into it: whatever the file held, the value written reads back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/machine.h"
#include "platform/win32/profile.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velarion::core::Machine machine_object([] {
    std::string pattern = (fs::temp_directory_path() / "velarion-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    velarion::core::MachineOptions options;
    options.root = pattern;
    options.seed = 1;
    return options;
  }());
  static velarion::core::Machine::ScopedCurrent current(machine_object);
  velarion::core::Machine* machine = &machine_object;
  {
    std::ofstream file(machine->drive_c() / "fuzz.ini", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  char buffer[256];
  GetPrivateProfileString(nullptr, nullptr, "", buffer, sizeof buffer, "C:\\fuzz.ini");
  GetPrivateProfileString("Settings", nullptr, "", buffer, sizeof buffer, "C:\\fuzz.ini");
  GetPrivateProfileString("Settings", "Port", "none", buffer, sizeof buffer, "C:\\fuzz.ini");
  GetPrivateProfileInt("Settings", "Port", 0, "C:\\fuzz.ini");
  if (!WritePrivateProfileString("Fuzz Section", "Written", "the value", "C:\\fuzz.ini")) std::abort();
  GetPrivateProfileString("Fuzz Section", "Written", "", buffer, sizeof buffer, "C:\\fuzz.ini");
  if (std::strcmp(buffer, "the value") != 0) std::abort();
  return 0;
}
