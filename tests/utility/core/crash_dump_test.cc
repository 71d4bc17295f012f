/*
 * Exercises the crash handler by letting forked children crash, then inspects from the parent what
 * they left behind. CrashChild returns the wait status, which tells a handled crash (normal exit)
 * from an unhandled one (killed by the signal), and ReadDumpAt parses the file found on the
 * simulated drive. The closing tests crash nothing: they check the length limits of the dumper's
 * static names and the lookup of version strings in module resources.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/platform/win32/win32_test.h"
#include "utility/core/minidumper.h"
#include "utility/core/version_info.h"

namespace velarion::testing {
namespace {

class CrashDumpTest : public Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    win32::SetProgramModule(kProgram, std::nullopt);
  }

  // Crashes a child that set up its environment with `prepare`; returns its wait status.
  template <class Prepare>
  int CrashChild(Prepare prepare) {
    // The child gets a copy of the process, so its environment changes and its dumper never reach
    // the parent. Modules registered before the fork are inherited, and files written to the drive
    // remain for the parent to read.
    pid_t child = fork();
    if (child == 0) {
      prepare();
      MiniDumper dumper(nullptr, nullptr);
      MiniDumper::SetDumpName("tvxvelarion");
      raise(SIGSEGV);
      // Reached only if raise returns. 100 differs from the exit code the tests expect, and _exit
      // keeps the copied test runner from carrying on in the child.
      _exit(100);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }

  // Uses EXPECT because gtest's ASSERT macros work only in functions that return void.
  std::filesystem::path Host(const std::string& windows_path) {
    core::Drive::Resolved resolved;
    EXPECT_EQ(machine().drive().Resolve(windows_path, resolved), ERROR_SUCCESS);
    return resolved.host;
  }

  // A missing file gives nullopt without failing the test, so the caller decides what it means; a
  // file that exists but cannot be parsed is reported as a failure here.
  std::optional<win32::DumpContents> ReadDumpAt(const std::string& windows_path) {
    std::ifstream in(Host(windows_path), std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<BYTE> bytes{std::istreambuf_iterator<char>(in), {}};
    std::string error;
    auto dump = win32::ReadDump(bytes, &error);
    EXPECT_TRUE(dump) << error;
    return dump;
  }

  // The path comes back with a trailing backslash, so callers append the file name directly. It
  // reflects the parent's environment, not what a child's prepare step sets.
  std::string DefaultTemp() {
    char buffer[MAX_PATH];
    DWORD length = GetTempPath(sizeof buffer, buffer);
    return std::string(buffer, length);
  }

  static constexpr const char* kProgram = "C:\\Program Files\\Tarvex\\Velarion\\tvxutil.exe";
  static constexpr const char* kWindowsDump = "C:\\WINDOWS\\tvxvelarion.dmp";
};

TEST_F(CrashDumpTest, CrashWritesAnOwnerOnlyDumpInTheUsersTemporaryFolder) {
  std::string dump_path = DefaultTemp() + "tvxvelarion.dmp";
  int status = CrashChild([] {});
  ASSERT_TRUE(WIFEXITED(status)) << "the filter did not end the process";
  // An exit status carries only eight bits: 0xC0000005 arrives as 5.
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(EXCEPTION_ACCESS_VIOLATION & 0xFF));
  auto dump = ReadDumpAt(dump_path);
  ASSERT_TRUE(dump) << dump_path;
  EXPECT_EQ(dump->exception_code, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_NE(dump->thread_id, 0u);
  EXPECT_EQ(dump->modules, (std::vector<std::string>{kProgram, "C:\\WINDOWS\\system32\\dbghelp.dll"}));
  struct stat status_of_file {};
  ASSERT_EQ(stat(Host(dump_path).c_str(), &status_of_file), 0);
  EXPECT_EQ(status_of_file.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(Host(kWindowsDump)));
}

TEST_F(CrashDumpTest, WindowsFolderTakesTheDumpWhenTheTemporaryFolderCannotBeUsed) {
  // The folder is 248 characters and fits MAX_PATH (260) by itself, but a backslash and the 15
  // characters of "tvxvelarion.dmp" bring it to 264.
  std::string long_folder = "C:\\" + std::string(245, 't');
  struct Case {
    const char* why;
    std::optional<std::string> tmp;
  } cases[] = {
      {"no TMP, TEMP or profile", std::nullopt},
      {"longer than the buffer", "C:\\" + std::string(300, 'x')},
      {"no room for the dump name", long_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Removes the previous case's dump, which would otherwise satisfy the checks below even if
    // this child wrote none.
    DeleteFile(kWindowsDump);
    int status = CrashChild([&] {
      // All three variables must go, since GetTempPath tries TMP, TEMP and USERPROFILE in turn
      // before it settles for the Windows folder.
      SetEnvironmentVariable("TMP", c.tmp ? c.tmp->c_str() : nullptr);
      SetEnvironmentVariable("TEMP", nullptr);
      SetEnvironmentVariable("USERPROFILE", nullptr);
    });
    ASSERT_TRUE(WIFEXITED(status));
    auto dump = ReadDumpAt(kWindowsDump);
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->exception_code, EXCEPTION_ACCESS_VIOLATION);
  }
}

// The Windows folder is a fallback only for a path that cannot be obtained or built. If the path
// is well formed but the file cannot be created, no second place is tried and the signal ends the
// process.
TEST_F(CrashDumpTest, NamedButMissingTemporaryFolderGivesNoDump) {
  int status = CrashChild([] { SetEnvironmentVariable("TMP", "C:\\No Such Folder"); });
  ASSERT_TRUE(WIFSIGNALED(status)) << "the filter claimed the crash without a dump";
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_FALSE(std::filesystem::exists(Host(kWindowsDump)));
  EXPECT_FALSE(std::filesystem::exists(Host(DefaultTemp() + "tvxvelarion.dmp")));
}

TEST_F(CrashDumpTest, DumpReplacesAnOlderOneAndNeverFollowsALink) {
  std::string dump_path = DefaultTemp() + "tvxvelarion.dmp";
  {
    std::ofstream old(Host(dump_path), std::ios::binary);
    old << "an older dump";
  }
  CrashChild([] {});
  ASSERT_TRUE(ReadDumpAt(dump_path)) << "the older dump was not replaced";

  std::filesystem::remove(Host(dump_path));
  // The target does not exist beforehand, so its appearance would prove that the link was
  // followed.
  std::filesystem::path target = root() / "stolen";
  std::filesystem::create_symlink(target, Host(dump_path));
  int status = CrashChild([] {});
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(std::filesystem::exists(target)) << "the dump went through a link";
}

// Forwards to the regular writer, so the module registered beside the program has a working export
// of its own.
BOOL LocalMiniDumpWriteDump(HANDLE process, DWORD id, HANDLE file, MINIDUMP_TYPE type,
                            PMINIDUMP_EXCEPTION_INFORMATION exception, const void* user, const void* callback) {
  return MiniDumpWriteDump(process, id, file, type, exception, user, callback);
}

TEST_F(CrashDumpTest, DebugHelpLibraryBesideTheProgramIsPreferred) {
  win32::ModuleDefinition local;
  local.name = "dbghelp.dll";
  local.folder = "C:\\Program Files\\Tarvex\\Velarion";
  local.exports["MiniDumpWriteDump"] = reinterpret_cast<FARPROC>(&LocalMiniDumpWriteDump);
  win32::RegisterModule(local);
  CrashChild([] {});
  auto dump = ReadDumpAt(DefaultTemp() + "tvxvelarion.dmp");
  ASSERT_TRUE(dump);
  // Both libraries write a usable dump, so the folder in the module list is what shows which one
  // was loaded.
  EXPECT_EQ(dump->modules, (std::vector<std::string>{kProgram, "C:\\Program Files\\Tarvex\\Velarion\\dbghelp.dll"}));
}

TEST_F(CrashDumpTest, NamesAreCutToTheirBuffers) {
  MiniDumper::SetAppName("Tarvex Velarion ADSL Utility");
  EXPECT_STREQ(MiniDumper::AppName(), "Tarvex Velarion ADSL Utility");
  MiniDumper::SetDumpName(std::string(400, 'd').c_str());
  // 259 is MAX_PATH less the terminating zero. The null passed next leaves the name as it was.
  EXPECT_EQ(std::string(MiniDumper::DumpName()), std::string(259, 'd'));
  MiniDumper::SetDumpName(nullptr);
  EXPECT_EQ(std::string(MiniDumper::DumpName()), std::string(259, 'd'));
  MiniDumper::SetAppName(std::string(300, 'a').c_str());
  EXPECT_EQ(std::string(MiniDumper::AppName()), std::string(263, 'a'));
  // The name is static and outlives this test, so the usual one is put back.
  MiniDumper::SetDumpName("tvxvelarion");
}

TEST_F(CrashDumpTest, VersionInfoReadsTheFourStringsOfTheFirstTranslation) {
  win32::VersionResource resource;
  resource.translations = {{0x0409, 0x04B0}, {0x0407, 0x04B0}};
  resource.strings["040904b0"] = {{"ProductName", "Tarvex Velarion ADSL Modem"},
                                  {"ProductVersion", "1.13"},
                                  {"CompanyName", "Tarvex"},
                                  {"LegalCopyright", "Copyright Tarvex"}};
  // "Comments" exists only in this second translation, so finding it would show that the lookup
  // had strayed from the first. The keys are language and code page in hex: 0x0409 and 0x04B0 make
  // "040904b0".
  resource.strings["040704b0"] = {{"ProductName", "Tarvex Velarion ADSL-Modem"}, {"Comments", "nur deutsch"}};
  win32::SetProgramModule(kProgram, resource);
  VersionInfo info(GetModuleHandle(nullptr));
  EXPECT_STREQ(info.GetProductName(), "Tarvex Velarion ADSL Modem");
  EXPECT_STREQ(info.GetProductVersion(), "1.13");
  EXPECT_STREQ(info.GetCompanyName(), "Tarvex");
  EXPECT_STREQ(info.GetLegalCopyright(), "Copyright Tarvex");
  EXPECT_EQ(info.GetString("Comments"), nullptr) << "read from another translation";
  EXPECT_EQ(info.GetString("FileVersion"), nullptr);
}

TEST_F(CrashDumpTest, VersionInfoOfAModuleWithoutAResourceAnswersNone) {
  HMODULE dbghelp = LoadLibrary("dbghelp.dll");
  VersionInfo without(dbghelp);
  for (const char* name : {"ProductName", "ProductVersion", "CompanyName", "LegalCopyright", ""}) {
    EXPECT_EQ(without.GetString(name), nullptr) << name;
  }
  EXPECT_EQ(without.GetProductName(), nullptr);
  FreeLibrary(dbghelp);
  // An invented handle, so the lookup has to cope with a module that was never loaded.
  VersionInfo unknown(reinterpret_cast<HMODULE>(0x1234));
  EXPECT_EQ(unknown.GetProductName(), nullptr);
}

}  // namespace
}  // namespace velarion::testing
