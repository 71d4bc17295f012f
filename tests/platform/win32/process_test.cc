#include <cstdio>
#include <string>
#include <vector>

#include "tests/platform/win32/win32_test.h"

namespace velarion::testing {
namespace {

class ProcessTest : public Win32Test {
 protected:
  void TearDown() override {
    win32::ResetPrograms();
    win32::FailGlobalAllocAfter(std::nullopt);
    Win32Test::TearDown();
  }

  BOOL Start(std::string command_line, PROCESS_INFORMATION& process) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    return CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                          "C:\\", &startup, &process);
  }

  std::string ReadFile(const char* path) {
    std::FILE* file = win32::CrtOpen(path, "rb");
    if (file == nullptr) return "(missing)";
    std::string text;
    char chunk[256];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    std::fclose(file);
    return text;
  }
};

TEST_F(ProcessTest, CommandLinesSplitAsTheRunTimeSplitsThem) {
  EXPECT_EQ(win32::SplitCommandLine("winipcfg.exe /all /batch \"C:\\Program Files\\a b.txt\""),
            (std::vector<std::string>{"winipcfg.exe", "/all", "/batch", "C:\\Program Files\\a b.txt"}));
  EXPECT_EQ(win32::SplitCommandLine("  a\t\"\"  b\"c d\"e "), (std::vector<std::string>{"a", "", "bc de"}));
  EXPECT_TRUE(win32::SplitCommandLine("   ").empty());
}

TEST_F(ProcessTest, OnlyBuiltInProgramsStartAndTheShellRedirectsTheirOutput) {
  std::vector<std::string> seen;
  win32::RegisterProgram("Tool.exe", [&](win32::ProgramRun& run) -> std::optional<DWORD> {
    seen = run.arguments;
    run.output = "line 1\r\nline 2\r\n";
    return 7;
  });
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(Start("cmd /c tool /all >\"C:\\out put.txt\"", process));
  EXPECT_EQ(seen, std::vector<std::string>{"/all"});
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(CloseHandle(process.hThread));
  EXPECT_TRUE(CloseHandle(process.hProcess));
  EXPECT_EQ(ReadFile("C:\\out put.txt"), "line 1\r\nline 2\r\n");

  ASSERT_TRUE(Start("C:\\Windows\\TOOL.EXE x y", process));
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "y"}));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  for (const char* line : {"sh -c true", "/bin/true", "cmd /c sh -c true >\"C:\\x.txt\"", "cmd /k tool"}) {
    EXPECT_FALSE(Start(line, process)) << line;
  }
  EXPECT_EQ(ReadFile("C:\\x.txt"), "(missing)") << "the shell redirected for a program it could not start";
  EXPECT_EQ(win32::StartedCommandLines().size(), 6u);
}

TEST_F(ProcessTest, AHangingProgramEndsOnlyWhenTerminated) {
  win32::RegisterProgram("hang.exe", [](win32::ProgramRun&) -> std::optional<DWORD> { return std::nullopt; });
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(Start("hang.exe", process));
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 5000), WAIT_TIMEOUT);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(TerminateProcess(process.hProcess, 3));
  EXPECT_EQ(WaitForSingleObject(process.hThread, 0), WAIT_OBJECT_0);
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 3u);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_FALSE(TerminateProcess(process.hProcess, 3)) << "a closed handle";
}

TEST_F(ProcessTest, GlobalMemoryRefusesWhatItDidNotHandOut) {
  std::size_t live = win32::LiveGlobalBlocks();
  auto* block = static_cast<BYTE*>(GlobalAlloc(GPTR, 16));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
  EXPECT_EQ(win32::LiveGlobalBlocks(), live + 1);
  int local = 0;
  EXPECT_EQ(GlobalFree(&local), &local);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(GlobalFree(block), block) << "a double free";
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 4), nullptr);
  win32::FailGlobalAllocAfter(1);
  void* first = GlobalAlloc(GMEM_FIXED, 4);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 4), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  GlobalFree(first);
  EXPECT_EQ(win32::LiveGlobalBlocks(), live);
}

}  // namespace
}  // namespace velarion::testing
