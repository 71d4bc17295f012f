// Prints what a crash dump written by the Win32 layer's MiniDumpWriteDump holds. `--help` says
// what it prints.
#include <cstdio>
#include <span>
#include <string>

#include "platform/core/file_store.h"
#include "platform/win32/crash.h"
#include "tools/command_line.h"

int main(int argc, char** argv) {
  std::filesystem::path file;
  velarion::tools::CommandLine line(
      "velarion-dumpread", "DUMP-FILE",
      "Prints what a crash dump written by the emulated system's MiniDumpWriteDump holds: the "
      "exception code, the thread and process, the system time and the modules loaded.",
      "The programs write their dumps where the emulated system puts them, under the machine root's "
      "drive_c/.\n"
      "Exit status: 0 when the dump was read, 1 when it cannot be opened or is not a dump, 2 for a bad "
      "argument.");
  // Being required, it makes Parse end the program with 2 when no file is named, so `file` is not
  // empty below.
  line.Operand("DUMP-FILE", "the dump file to read", velarion::tools::Path(&file));
  if (std::optional<int> end = line.Parse(argc, argv)) return *end;
  std::string error;
  // One byte more than a dump holds is read, and refused, whatever the file is.
  std::optional<std::string> text = velarion::core::ReadFileWithin(file, velarion::win32::kLongestDump, &error);
  if (!text) {
    std::fprintf(stderr, "velarion-dumpread: %s\n", error.c_str());
    return 1;
  }
  // The span only views the bytes held by `text`, which must therefore stay alive and unchanged
  // while ReadDump goes through them.
  std::span<const BYTE> bytes(reinterpret_cast<const BYTE*>(text->data()), text->size());
  auto dump = velarion::win32::ReadDump(bytes, &error);
  if (!dump) {
    // ReadDump sees bytes and no file name, so the name is added to the message here.
    std::fprintf(stderr, "velarion-dumpread: %s: %s\n", file.c_str(), error.c_str());
    return 1;
  }
  // Printing starts only after both the read and the parse succeeded, so a failed run leaves
  // standard output empty. The cast gives the system time the exact type that %lld expects.
  std::printf("exception code: 0x%08X\nthread id: %u\nprocess id: %u\nsystem time: %lld\nmodules:\n",
              dump->exception_code, dump->thread_id, dump->process_id, static_cast<long long>(dump->system_time));
  for (const std::string& module : dump->modules) std::printf("  %s\n", module.c_str());
  return 0;
}
