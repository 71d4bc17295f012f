// A crash dump as MiniDumpWriteDump writes it to a file, for a program of any path and modules
// of any name, and read back: the file is exactly the header and one record per module loaded (a
// 16-bit length and the name, cut at 65 535 bytes), and the reader gives back every record as it
// was written, so what one writes the other always reads.
//
// Input: a byte that repeats the program's path (so that paths past a record's 65 535 bytes are
// reached), then pieces parted by 0 bytes: the program's path, then the names of modules that are
// registered in the system folder and loaded by name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/win32/crash.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "platform/win32/synch.h"
#include "tests/support/standalone_kernel.h"

namespace {

constexpr std::size_t kLongestRecord = 0xFFFF;

struct Environment {
  velarion::testing::StandaloneKernel machine{"dump-file-fuzz"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment environment;
  if (size < 1) return 0;
  const std::size_t repeat = 1 + data[0];
  std::vector<std::string> pieces(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(static_cast<char>(data[i]));
    }
  }
  velarion::win32::ResetModules();
  std::string program;
  for (std::size_t i = 0; i < repeat; ++i) program += pieces[0];
  velarion::win32::SetProgramModule(program, std::nullopt);
  std::vector<HMODULE> loaded;
  for (std::size_t i = 1; i < pieces.size() && i <= 16; ++i) {
    velarion::win32::RegisterModule({pieces[i], "", {}, std::nullopt});
    if (HMODULE module = LoadLibrary(pieces[i].c_str())) loaded.push_back(module);
  }
  const std::vector<std::string> modules = velarion::win32::LoadedModules();

  const char* path = "C:\\fuzz.dmp";
  HANDLE file = CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) std::abort();
  const BOOL written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, nullptr,
                                         nullptr, nullptr);
  CloseHandle(file);
  for (HMODULE module : loaded) FreeLibrary(module);
  if (!written) std::abort();

  velarion::core::Machine& machine = environment.machine.kernel().machine();
  velarion::core::Drive::Resolved resolved;
  if (machine.drive().Resolve(path, resolved) != ERROR_SUCCESS) std::abort();
  std::ifstream in(resolved.host, std::ios::binary);
  std::vector<BYTE> bytes{std::istreambuf_iterator<char>(in), {}};
  std::size_t expected = sizeof(velarion::win32::DumpHeader);
  for (const std::string& module : modules) expected += 2 + std::min(module.size(), kLongestRecord);
  if (bytes.size() != expected) std::abort();
  std::string error;
  auto dump = velarion::win32::ReadDump(bytes, &error);
  if (!dump || dump->modules.size() != modules.size()) std::abort();
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (dump->modules[i] != modules[i].substr(0, kLongestRecord)) std::abort();
  }
  if (dump->process_id != GetCurrentProcessId()) std::abort();
  return 0;
}
