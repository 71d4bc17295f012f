// Prints what a crash dump written by the Win32 layer's MiniDumpWriteDump holds.
//   velarion-dumpread FILE
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/win32/crash.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DUMP-FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open %s\n", argv[0], argv[1]);
    return 1;
  }
  std::vector<BYTE> bytes{std::istreambuf_iterator<char>(in), {}};
  std::string error;
  auto dump = velarion::win32::ReadDump(bytes, &error);
  if (!dump) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
    return 1;
  }
  std::printf("exception code: 0x%08X\nthread id: %u\nprocess id: %u\nsystem time: %lld\nmodules:\n",
              dump->exception_code, dump->thread_id, dump->process_id, static_cast<long long>(dump->system_time));
  for (const std::string& module : dump->modules) std::printf("  %s\n", module.c_str());
  return 0;
}
