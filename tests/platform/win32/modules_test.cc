/*
 * Checks the module calls and the version resource lookup against a table of modules that tests
 * fill in themselves. A test sets the program's path, registers more modules if it needs them, and
 * then loads them or asks for their names, exports and versions. The table is shared state behind
 * free functions, so the order of registering, loading and resetting decides what later calls see.
 * The last test works on a version block in memory and needs no module.
 */
#include <cstring>

#include "tests/platform/win32/win32_test.h"

namespace velarion::testing {
namespace {

using ModulesTest = Win32Test;

int Answer() { return 42; }

TEST_F(ModulesTest, LoadByBareNameFindsOnlySystemModulesAndFullPathTellsThemApart) {
  win32::SetProgramModule("C:\\Program Files\\Tarvex\\tvxutil.exe", std::nullopt);
  // Shares its file name with the system module but has its own folder and an export the other
  // lacks, so a test can tell which one it was given.
  win32::ModuleDefinition beside;
  beside.name = "dbghelp.dll";
  beside.folder = "C:\\Program Files\\Tarvex";
  beside.exports["Answer"] = reinterpret_cast<FARPROC>(&Answer);
  win32::RegisterModule(beside);

  // The name has no extension and is in upper case. It must resolve to dbghelp.dll in the system
  // folder although a module of that name lies beside the program.
  HMODULE system = LoadLibrary("DBGHELP");
  ASSERT_NE(system, nullptr);
  char path[MAX_PATH];
  GetModuleFileName(system, path, sizeof path);
  EXPECT_STREQ(path, "C:\\WINDOWS\\system32\\dbghelp.dll");
  EXPECT_NE(GetProcAddress(system, "MiniDumpWriteDump"), nullptr);
  EXPECT_EQ(GetProcAddress(system, "Answer"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  HMODULE local = LoadLibrary("c:\\program files\\tarvex\\DBGHELP.DLL");
  ASSERT_NE(local, nullptr);
  EXPECT_NE(local, system);
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(local, "Answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // The history holds full paths in load order, spelled as registered and not as the caller typed
  // them.
  EXPECT_EQ(win32::LoadHistory(),
            (std::vector<std::string>{"C:\\WINDOWS\\system32\\dbghelp.dll", "C:\\Program Files\\Tarvex\\dbghelp.dll"}));

  EXPECT_EQ(LoadLibrary("C:\\Program Files\\Other\\dbghelp.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibrary("iphlpapi.dll"), nullptr);

  EXPECT_TRUE(FreeLibrary(local));
  // One load was made, so one free uses up the handle; after that neither freeing it nor looking
  // up an export works.
  EXPECT_FALSE(FreeLibrary(local));
  EXPECT_EQ(GetProcAddress(local, "Answer"), nullptr);
  EXPECT_TRUE(FreeLibrary(system));
}

TEST_F(ModulesTest, ModuleFileNameIsCutToTheBuffer) {
  win32::SetProgramModule("C:\\Program Files\\Tarvex\\tvxutil.exe", std::nullopt);
  char path[MAX_PATH];
  // The returned length leaves out the terminating zero.
  EXPECT_EQ(GetModuleFileName(nullptr, path, sizeof path), std::strlen("C:\\Program Files\\Tarvex\\tvxutil.exe"));
  EXPECT_EQ(GetModuleHandle(nullptr), GetModuleHandle(nullptr));
  GetModuleFileName(GetModuleHandle(nullptr), path, sizeof path);
  EXPECT_STREQ(path, "C:\\Program Files\\Tarvex\\tvxutil.exe");
  // With room for 8 characters the path is cut to 7 and a terminator, giving C:\Prog. The return
  // value is then the buffer size, which is how a caller notices the cut.
  EXPECT_EQ(GetModuleFileName(nullptr, path, 8), 8u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_STREQ(path, "C:\\Prog");
}

TEST_F(ModulesTest, DisableThreadLibraryCallsIsRecordedPerModule) {
  HMODULE program = GetModuleHandle(nullptr);
  EXPECT_TRUE(DisableThreadLibraryCalls(program));
  EXPECT_FALSE(DisableThreadLibraryCalls(nullptr));
  // The refused null call leaves no entry.
  EXPECT_EQ(win32::ThreadCallsDisabled(), std::vector<HMODULE>{program});
  win32::ResetModules();
  EXPECT_TRUE(win32::ThreadCallsDisabled().empty());
}

TEST_F(ModulesTest, VersionResourceAnswersTranslationAndStringPaths) {
  win32::VersionResource resource;
  // Each pair is a language and a code page. Written as eight hex digits they form the key of a
  // string table, so 0x0409 and 0x04B0 give 040904b0. The second pair has no strings.
  resource.translations = {{0x0409, 0x04B0}, {0x0407, 0x04E4}};
  resource.strings["040904b0"] = {{"FileVersion", "3.1.0.7"}, {"ProductName", "Velarion ADSL Utility"}};
  win32::SetProgramModule("C:\\Program Files\\Tarvex\\tvxutil.exe", resource);

  // Starts at 1 so that the zero stored by the call can be seen.
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSize("C:\\PROGRAM FILES\\Tarvex\\tvxutil.exe", &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfo("C:\\Program Files\\Tarvex\\tvxutil.exe", 0, size, block.data()));
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &value, &length));
  // Two translations of two 16-bit numbers each make 8 bytes. The low byte comes first, so 0x0409
  // is stored as 09 04.
  ASSERT_EQ(length, 8u);
  const BYTE* pair = static_cast<const BYTE*>(value);
  EXPECT_EQ(pair[0] | (pair[1] << 8), 0x0409);
  EXPECT_EQ(pair[2] | (pair[3] << 8), 0x04B0);
  // The table was stored under 040904b0; the lookup must ignore case.
  ASSERT_TRUE(VerQueryValue(block.data(), "\\StringFileInfo\\040904B0\\ProductName", &value, &length));
  EXPECT_STREQ(static_cast<const char*>(value), "Velarion ADSL Utility");
  EXPECT_FALSE(VerQueryValue(block.data(), "\\StringFileInfo\\040904b0\\Comments", &value, &length));
  EXPECT_FALSE(VerQueryValue(block.data(), "\\StringFileInfo\\04070 4e4\\FileVersion", &value, &length));

  // A short buffer gets a block that still only describes what it holds.
  std::vector<BYTE> short_block(20, 0xEE);
  ASSERT_TRUE(GetFileVersionInfo("C:\\Program Files\\Tarvex\\tvxutil.exe", 0, 20, short_block.data()));
  EXPECT_FALSE(VerQueryValue(short_block.data(), "\\StringFileInfo\\040904b0\\ProductName", &value, &length));

  // A known module without a version resource and a file that does not exist both give size 0, and
  // the error code tells them apart.
  EXPECT_EQ(GetFileVersionInfoSize("C:\\WINDOWS\\system32\\dbghelp.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(GetFileVersionInfoSize("C:\\nothing.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(VersionBlockTest, MalformedBlocksFindNothing) {
  win32::VersionResource resource;
  resource.strings["040904b0"] = {{"FileVersion", "1.0"}};
  std::vector<BYTE> block = win32::BuildVersionResource(resource);
  ASSERT_TRUE(win32::FindVersionValue(block, "\\StringFileInfo\\040904b0\\FileVersion"));
  // Tries each proper prefix of the block, from empty to one byte short, so a lookup must check
  // its bounds at every cut.
  for (std::size_t cut = 0; cut < block.size(); ++cut) {
    std::vector<BYTE> shorter(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(win32::FindVersionValue(shorter, "\\StringFileInfo\\040904b0\\FileVersion")) << cut;
  }
  // The length is right again here, so the refusal has to come from the changed first byte.
  block[0] = 'X';
  EXPECT_FALSE(win32::FindVersionValue(block, "\\StringFileInfo\\040904b0\\FileVersion"));
}

}  // namespace
}  // namespace velarion::testing
