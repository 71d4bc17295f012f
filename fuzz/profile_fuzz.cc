// Reads arbitrary bytes as an ini file through the private-profile calls, then writes a value
// into it: whatever the file held, the value written reads back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_machine.h"
#include "platform/core/machine.h"
#include "platform/win32/profile.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velarion::core::Machine* machine = &velarion::fuzz::FuzzMachine();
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
