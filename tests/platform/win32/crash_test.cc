/*
 * Crashes child processes on purpose and checks what the unhandled-exception filter does with
 * them. The child is forked, installs a filter and crashes; the parent reads its wait status and
 * then parses the dump file the child left on the test drive. Fork gives the child a copy of the
 * parent's state, so the dump path has to be set before the fork. A last test feeds hand-built
 * bytes straight to the dump reader.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/platform/win32/win32_test.h"

namespace velarion::testing {
namespace {

using CrashTest = Win32Test;

// A filter receives the exception pointers and nothing else, so the path reaches it through this
// global.
std::string g_dump_file;

LONG WriteDumpFilter(EXCEPTION_POINTERS* pointers) {
  HANDLE file = CreateFile(g_dump_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // FALSE says the exception pointers belong to the address space of the process that writes the
  // dump, here the crashing one itself.
  MINIDUMP_EXCEPTION_INFORMATION information{GetCurrentThreadId(), pointers, FALSE};
  BOOL written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &information,
                                   nullptr, nullptr);
  CloseHandle(file);
  // A failed write declines the exception, so a crash without a dump does not look like a handled
  // one to the parent.
  return written ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

[[noreturn]] void ThrowUncaught() { throw std::runtime_error("nobody catches this"); }
// The noexcept turns the throw into std::terminate; without it the exception would unwind through
// the forked child into the test framework.
void EndByUncaughtException() noexcept { ThrowUncaught(); }

// Runs the crash in a child, so that the test's own process goes on; returns the child's status.
template <class Crash>
int InChild(Crash crash) {
  pid_t child = fork();
  if (child == 0) {
    crash();
    // Reached when the crash returns. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(100);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

std::vector<BYTE> ReadHost(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(CrashTest, FatalSignalAndUncaughtExceptionReachTheFilter) {
  struct Case {
    const char* what;
    void (*crash)();
    DWORD code;
  } cases[] = {
      {"segmentation fault", [] { raise(SIGSEGV); }, EXCEPTION_ACCESS_VIOLATION},
      {"illegal instruction", [] { raise(SIGILL); }, EXCEPTION_ILLEGAL_INSTRUCTION},
      {"uncaught exception", EndByUncaughtException, EXCEPTION_CPP_EXCEPTION},
  };
  win32::SetProgramModule("C:\\Program Files\\Tarvex\\tvxutil.exe", std::nullopt);
  g_dump_file = "C:\\crash.dmp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's dump, which would otherwise be read again if this child wrote
    // none.
    DeleteFile(g_dump_file.c_str());
    int status = InChild([&] {
      LoadLibrary("dbghelp.dll");
      SetUnhandledExceptionFilter(WriteDumpFilter);
      c.crash();
    });
    ASSERT_TRUE(WIFEXITED(status));
    // An exit status carries eight bits: access violation 0xC0000005 arrives as 5.
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(c.code & 0xFF)) << "the handler did not end the process";
    std::string error;
    auto dump = win32::ReadDump(ReadHost(machine().drive_c() / "crash.dmp"), &error);
    ASSERT_TRUE(dump) << error;
    EXPECT_EQ(dump->exception_code, c.code);
    EXPECT_NE(dump->thread_id, 0u);
    EXPECT_EQ(dump->modules,
              (std::vector<std::string>{"C:\\Program Files\\Tarvex\\tvxutil.exe", "C:\\WINDOWS\\system32\\dbghelp.dll"}));
  }
}

LONG DeclineFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

TEST_F(CrashTest, FilterThatDeclinesLetsTheSignalEndTheProcess) {
  int status = InChild([] {
    SetUnhandledExceptionFilter(DeclineFilter);
    raise(SIGSEGV);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

TEST(DumpReaderTest, RefusesMalformedDumps) {
  std::vector<BYTE> good(32, 0);
  std::memcpy(good.data(), "VDMP", 4);
  good[4] = 1;
  good[20] = 1;  // one module
  for (BYTE b : {BYTE{3}, BYTE{0}, BYTE{'a'}, BYTE{'b'}, BYTE{'c'}}) good.push_back(b);
  std::string error;
  auto dump = win32::ReadDump(good, &error);
  ASSERT_TRUE(dump) << error;
  EXPECT_EQ(dump->modules, std::vector<std::string>{"abc"});
  // The good dump has 32 + 5 = 37 bytes, so cuts 0 to 36 cover each shorter prefix.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(win32::ReadDump(std::span<const BYTE>(good.data(), cut), &error)) << cut;
  }
  std::vector<BYTE> trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(win32::ReadDump(trailing, &error));
  EXPECT_EQ(error, "bytes after the module list");
  std::vector<BYTE> version = good;
  version[4] = 2;
  EXPECT_FALSE(win32::ReadDump(version, &error));
}

}  // namespace
}  // namespace velarion::testing
