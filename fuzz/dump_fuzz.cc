// Reads arbitrary bytes as a crash dump: it is refused or read within its bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/win32/crash.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto dump = velarion::win32::ReadDump(std::span<const BYTE>(data, size), &error);
  if (!dump && error.empty()) std::abort();
  if (dump) {
    std::size_t names = 0;
    for (const std::string& module : dump->modules) names += 2 + module.size();
    if (sizeof(velarion::win32::DumpHeader) + names != size) std::abort();
  }
  return 0;
}
