/*
 * Checks how programs are started, listed and ended on the emulated machine, and how processes
 * keep their ids, named objects and global memory. A command line goes in through CreateProcessA
 * or WinExec, is matched to a program the test registered or to a file on the drive, and comes
 * back as handles, an exit code and output files. Registered programs and the allocation countdown
 * outlast a single test, so the fixture clears them. Tests that run several processes at once hold
 * them with an event or a file until the checks are done.
 */
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/modules.h"
#include "platform/win32/process_list.h"
#include "tests/platform/win32/win32_test.h"

namespace velarion::testing {
namespace {

class ProcessTest : public Win32Test {
 protected:
  // Some registered programs capture locals of their test by reference, so none may stay
  // registered once that test has returned.
  void TearDown() override {
    win32::ResetPrograms();
    // Passing nullopt lifts the countdown set in GlobalMemoryRefusesWhatItDidNotHandOut; left in
    // place, it would make allocations fail in later tests.
    win32::FailGlobalAllocAfter(std::nullopt);
    Win32Test::TearDown();
  }

  // The command line is taken by value because CreateProcessA wants a writable buffer, which a
  // literal is not. With no program name given, the program is the first word of the command line.
  // On success the caller owns both handles in the process record and has to close each of them.
  BOOL Start(std::string command_line, PROCESS_INFORMATION& process) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    return CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                          "C:\\", &startup, &process);
  }

  // A file of the host copied onto the drive.
  void CopyIn(const char* host_path, const std::string& windows_path) {
    std::ifstream in(host_path, std::ios::binary);
    ASSERT_TRUE(in) << host_path;
    WriteText(windows_path, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  // Creates the parent folders first, taking everything before the last backslash:
  // "C:\\Tools\\tool.exe" gives "C:\\Tools". A failed ASSERT here leaves only this helper, and the
  // test that called it goes on.
  void WriteText(const std::string& windows_path, const std::string& bytes) {
    ASSERT_EQ(machine().drive().CreateDirectories(windows_path.substr(0, windows_path.rfind('\\'))), ERROR_SUCCESS);
    std::FILE* file = win32::CrtOpen(windows_path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << windows_path;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }

  // A file that cannot be opened reads as "(missing)" and an empty one as "", so a test can tell
  // the two apart. Binary mode keeps the \r\n pairs as they were written.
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
  // Blanks and tabs separate arguments, and runs of them count once. An empty pair of quotes still
  // makes an argument, and quotes inside a word only protect its blanks: b"c d"e becomes the
  // single argument "bc de". The trailing blank adds nothing.
  EXPECT_EQ(win32::SplitCommandLine("  a\t\"\"  b\"c d\"e "), (std::vector<std::string>{"a", "", "bc de"}));
  EXPECT_TRUE(win32::SplitCommandLine("   ").empty());
}

TEST_F(ProcessTest, OnlyBuiltInProgramsStartAndTheShellRedirectsTheirOutput) {
  std::vector<std::string> seen;
  // The returned value becomes the exit code, and run.output is what the shell redirects.
  win32::RegisterProgram("Tool.exe", [&](win32::ProgramRun& run) -> std::optional<DWORD> {
    seen = run.arguments;
    run.output = "line 1\r\nline 2\r\n";
    return 7;
  });
  PROCESS_INFORMATION process{};
  // The shell finds "tool" although it was registered as "Tool.exe", so neither case nor extension
  // is needed. The program sees only /all: its own name and the redirection are taken off before
  // it runs.
  ASSERT_TRUE(Start("cmd /c tool /all >\"C:\\out put.txt\"", process));
  EXPECT_EQ(seen, std::vector<std::string>{"/all"});
  // A timeout of 0 only looks at the state, so the program has already ended when CreateProcessA
  // returns.
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(CloseHandle(process.hThread));
  EXPECT_TRUE(CloseHandle(process.hProcess));
  EXPECT_EQ(ReadFile("C:\\out put.txt"), "line 1\r\nline 2\r\n");

  // The test puts no such file on the drive; the registered program is found by the last part of
  // the path, whatever the case.
  ASSERT_TRUE(Start("C:\\Windows\\TOOL.EXE x y", process));
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "y"}));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  // Host shells and host paths are refused, also behind "cmd /c", and so is cmd with a switch
  // other than /c.
  for (const char* line : {"sh -c true", "/bin/true", "cmd /c sh -c true >\"C:\\x.txt\"", "cmd /k tool"}) {
    EXPECT_FALSE(Start(line, process)) << line;
  }
  EXPECT_EQ(ReadFile("C:\\x.txt"), "(missing)") << "the shell redirected for a program it could not start";
  // Refused command lines are recorded too: two that started and four that did not make 6.
  EXPECT_EQ(win32::StartedCommandLines().size(), 6u);
}

TEST_F(ProcessTest, WinExecRecordsItsCallsAndRunsNothing) {
  bool ran = false;
  // The program is registered under the name of the file made below, so the flag would show it if
  // WinExec ran it.
  win32::RegisterProgram("addrset.exe", [&](win32::ProgramRun&) -> std::optional<DWORD> {
    ran = true;
    return 0;
  });
  core::Machine::Current().drive().CreateDirectories("C:\\WINDOWS\\SYSTEM");
  HANDLE file = CreateFile("C:\\WINDOWS\\SYSTEM\\Addrset.exe", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  CloseHandle(file);
  // WinExec reports success by a value above 31. Failures return the error code itself, so the
  // checks below read the result and not GetLastError.
  EXPECT_GT(WinExec("C:\\WINDOWS\\SYSTEM\\Addrset.exe", SW_SHOW), 31u);
  EXPECT_EQ(WinExec("C:\\WINDOWS\\Addrset.exe", 0), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(WinExec("C:\\WINDOWS\\SYSTEM", SW_SHOW), static_cast<UINT>(ERROR_FILE_NOT_FOUND)) << "a folder";
  EXPECT_FALSE(ran) << "a program was run";
  auto calls = win32::WinExecCalls();
  // The two failed calls are recorded as well, in call order. They stay apart from the command
  // lines started by CreateProcessA, a list that is still empty at the end.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].command_line, "C:\\WINDOWS\\SYSTEM\\Addrset.exe");
  EXPECT_EQ(calls[0].show, static_cast<UINT>(SW_SHOW));
  EXPECT_EQ(calls[1].show, 0u);
  EXPECT_TRUE(win32::StartedCommandLines().empty());
}

TEST_F(ProcessTest, AHangingProgramEndsOnlyWhenTerminated) {
  // Returning nullopt instead of an exit code leaves the process running until something
  // terminates it.
  win32::RegisterProgram("hang.exe", [](win32::ProgramRun&) -> std::optional<DWORD> { return std::nullopt; });
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(Start("hang.exe", process));
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 5000), WAIT_TIMEOUT);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(TerminateProcess(process.hProcess, 3));
  // Terminating the process signals its thread handle too, and the code passed to TerminateProcess
  // becomes the exit code.
  EXPECT_EQ(WaitForSingleObject(process.hThread, 0), WAIT_OBJECT_0);
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 3u);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_FALSE(TerminateProcess(process.hProcess, 3)) << "a closed handle";
}

// Two programs in one OS process: each its own id (its threads too), its own named objects,
// a name held by the other seen as existing, another user's name refused.
TEST_F(ProcessTest, EmulatedProcessesHaveTheirOwnIdsAndNamedObjects) {
  // What one process saw, written by that process and read by the test only after waiting for its
  // handle. Each instance makes its own event, which the test closes at the end.
  struct Seen {
    DWORD id = 0;
    DWORD thread_id = 0;
    DWORD created_error = 0;
    DWORD again_error = 0;
    bool same_object = false;
    HANDLE holding = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  };
  // Builds the body of a process. It keeps a reference to its Seen, which must therefore outlive
  // the process. With a null hold_until the process ends at once; otherwise it keeps its mutex
  // handles open until that event is set.
  auto run = [](Seen& seen, const char* name, HANDLE hold_until) {
    return [&seen, name, hold_until] {
      seen.id = GetCurrentProcessId();
      // The thread gets the address of thread_id as its parameter because a lambda that captures
      // cannot be passed as a thread routine. It stores the process id it sees, not its own thread
      // id.
      HANDLE thread = CreateThread(
          nullptr, 0, [](LPVOID into) -> DWORD {
            *static_cast<DWORD*>(into) = GetCurrentProcessId();
            return 0;
          },
          &seen.thread_id, 0, nullptr);
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
      HANDLE mutex = CreateMutex(nullptr, FALSE, name);
      // Read before the second CreateMutex, which sets the last error anew.
      seen.created_error = GetLastError();
      // Within the process the same name opens the same object.
      HANDLE again = CreateMutex(nullptr, FALSE, name);
      seen.again_error = GetLastError();
      // Taking through one handle and releasing through the other succeeds only if both name the
      // same mutex. A refused name gives null handles, and the null checks then make this false.
      seen.same_object = mutex != nullptr && again != nullptr && WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 &&
                         ReleaseMutex(again) != FALSE;
      SetEvent(seen.holding);
      if (hold_until != nullptr) WaitForSingleObject(hold_until, INFINITE);
      if (again != nullptr) CloseHandle(again);
      if (mutex != nullptr) CloseHandle(mutex);
      // 7 means this process created the name; 8 means it was already there or refused.
      return seen.created_error == ERROR_SUCCESS ? DWORD{7} : DWORD{8};
    };
  };
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  Seen first, second, stranger;
  DWORD first_id = 0;
  HANDLE a = win32::StartEmulatedProcess(run(first, "Local name", release), {}, &first_id);
  ASSERT_NE(a, nullptr);
  // The others start once the first holds the name.
  ASSERT_EQ(WaitForSingleObject(first.holding, INFINITE), WAIT_OBJECT_0);
  HANDLE b = win32::StartEmulatedProcess(run(second, "Local name", nullptr));
  HANDLE c = win32::StartEmulatedProcess(run(stranger, "Local name", nullptr), "another user");
  // Both are waited for before release is set, so each of their attempts falls in the time when
  // the first process holds the name.
  ASSERT_EQ(WaitForSingleObject(b, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(c, INFINITE), WAIT_OBJECT_0);
  SetEvent(release);
  ASSERT_EQ(WaitForSingleObject(a, INFINITE), WAIT_OBJECT_0);

  EXPECT_EQ(first.id, first_id);
  EXPECT_NE(first.id, GetCurrentProcessId());
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.thread_id, first.id) << "a thread left its process";
  EXPECT_EQ(second.thread_id, second.id);
  EXPECT_EQ(first.created_error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(first.again_error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(first.same_object);
  EXPECT_EQ(second.created_error, static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "the other process's name was free";
  EXPECT_EQ(stranger.created_error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(a, &code));
  EXPECT_EQ(code, 7u);
  ASSERT_TRUE(GetExitCodeProcess(b, &code));
  EXPECT_EQ(code, 8u);
  for (HANDLE handle : {a, b, c, release, first.holding, second.holding, stranger.holding}) CloseHandle(handle);
  // With every holder gone the name is free, for any user.
  HANDLE mutex = CreateMutex(nullptr, FALSE, "Local name");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(mutex);
}

TEST_F(ProcessTest, GlobalMemoryRefusesWhatItDidNotHandOut) {
  // Counted against a starting value, since blocks from elsewhere may already be live.
  std::size_t live = win32::LiveGlobalBlocks();
  auto* block = static_cast<BYTE*>(GlobalAlloc(GPTR, 16));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
  EXPECT_EQ(win32::LiveGlobalBlocks(), live + 1);
  int local = 0;
  // GlobalFree returns null on success and the pointer it was given on failure, so getting the
  // address back is the refusal.
  EXPECT_EQ(GlobalFree(&local), &local);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(GlobalFree(block), block) << "a double free";
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 4), nullptr);
  // One more allocation succeeds and the next fails with ERROR_NOT_ENOUGH_MEMORY.
  win32::FailGlobalAllocAfter(1);
  void* first = GlobalAlloc(GMEM_FIXED, 4);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 4), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  GlobalFree(first);
  EXPECT_EQ(win32::LiveGlobalBlocks(), live);
}

// A program file of the drive: our program module is mapped from it and runs as an emulated
// process that the process list shows with its file. The entry gets the text after the
// program's name and the start-up record's show state (the default without
// STARTF_USESHOWWINDOW), its own file as its program and its own globals, since each process
// maps a copy of the image; any other file is no program.
TEST_F(ProcessTest, AProgramModuleOnTheDriveRunsAsAProcessListedWithItsFile) {
  CopyIn(VELARION_TEST_PROGRAM, "C:\\Program Files\\Tool\\tool.exe");
  CopyIn(VELARION_TEST_PROGRAM, "C:\\Tools\\tool.exe");
  // This type hides the fixture's Start within the test, so CreateProcessA is called directly,
  // which also lets each row choose its show state.
  struct Start {
    std::string command_line;
    bool show_given;
    const char* file;  // as the drive has it
    const char* report;  // after the process id
    DWORD exit_code;
  };
  // The first row needs quotes for the blank in its path, and the two blanks after it do not reach
  // the report. The second leaves out the extension. Both differ from the drive in case, yet the
  // expected file has the drive's spelling.
  const Start starts[] = {
      {"\"c:\\PROGRAM FILES\\tool\\TOOL.EXE\"  a first", true, "C:\\Program Files\\Tool\\tool.exe",
       "|C:\\Program Files\\Tool\\tool.exe|a first|2|1", 42},
      {"C:\\TOOLS\\TOOL b", false, "C:\\Tools\\tool.exe", "|C:\\Tools\\tool.exe|b|10|1", 50},
  };
  std::vector<PROCESS_INFORMATION> started;
  for (const Start& start : starts) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = start.show_given ? STARTF_USESHOWWINDOW : 0;
    // Set for both rows but used only with the flag: the first reports 2, the second the default
    // 10.
    startup.wShowWindow = 2;
    PROCESS_INFORMATION process{};
    std::string line = start.command_line;
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << start.command_line << ": " << GetLastError();
    started.push_back(process);
  }
  // Both programs are running before the first check, so globals shared between them would show in
  // a report.
  for (std::size_t i = 0; i < started.size(); ++i) {
    std::string report_file = i == 0 ? "C:\\started-a.txt" : "C:\\started-b.txt";
    // The program makes its report file before it writes the report (one write at its close), so
    // the file is there, empty, for a moment.
    while (GetFileAttributes(report_file.c_str()) == INVALID_FILE_ATTRIBUTES || ReadFile(report_file.c_str()).empty()) {
      Sleep(10);
    }
    EXPECT_EQ(ReadFile(report_file.c_str()), std::to_string(started[i].dwProcessId) + starts[i].report);
    bool listed = false;
    for (const win32::ProcessRecord& record : win32::Processes()) {
      if (record.id == started[i].dwProcessId) listed = record.program == starts[i].file;
    }
    EXPECT_TRUE(listed) << "the running program is listed with its file";
    // Still running at this point, so the record found above was that of a live process.
    EXPECT_EQ(WaitForSingleObject(started[i].hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  char own[MAX_PATH] = "";
  GetModuleFileName(nullptr, own, sizeof own);
  EXPECT_EQ(std::string(own), win32::OsProcessModules().front()) << "the starter's own program is unchanged";

  // Both programs run until this file exists; its content does not matter.
  std::FILE* release = win32::CrtOpen("C:\\release", "wb");
  ASSERT_NE(release, nullptr);
  std::fclose(release);
  for (std::size_t i = 0; i < started.size(); ++i) {
    ASSERT_EQ(WaitForSingleObject(started[i].hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(started[i].hProcess, &code));
    EXPECT_EQ(code, starts[i].exit_code);
    // Once the handle is signaled, the process is already off the list.
    for (const win32::ProcessRecord& record : win32::Processes()) EXPECT_NE(record.id, started[i].dwProcessId);
    CloseHandle(started[i].hThread);
    CloseHandle(started[i].hProcess);
  }
  win32::JoinThreads();

  // Files that are no program of ours, each refused before anything of it runs.
  CopyIn(VELARION_TEST_DRIVER, "C:\\driver.exe");
  ASSERT_EQ(machine().drive().CreateDirectories("C:\\folder.exe"), ERROR_SUCCESS);
  WriteText("C:\\text.exe", "MZ: a text that begins as a program would");
  WriteText("C:\\empty.exe", "");
  // The literal is split because E and F are hex digits: written as one, the escape would swallow
  // the E. The 64 bytes have the right magic and zeros after it, so a check of the first four
  // bytes alone would let the file through.
  std::string elf_header_only = "\x7f" "ELF";
  elf_header_only.resize(64, '\0');
  WriteText("C:\\short.exe", elf_header_only);
  // "C:\\text" has no extension, and its error shows that text.exe was found and examined; a name
  // that matches nothing gives ERROR_FILE_NOT_FOUND.
  const std::pair<const char*, LONG> refused[] = {
      {"C:\\driver.exe", ERROR_BAD_EXE_FORMAT}, {"C:\\folder.exe", ERROR_ACCESS_DENIED},
      {"C:\\text", ERROR_BAD_EXE_FORMAT},       {"C:\\empty.exe", ERROR_BAD_EXE_FORMAT},
      {"C:\\short.exe", ERROR_BAD_EXE_FORMAT},  {"C:\\missing.exe", ERROR_FILE_NOT_FOUND},
  };
  std::size_t listed_before = win32::Processes().size();
  for (const auto& [name, error] : refused) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string line = std::string(name) + " /x";
    EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(error)) << name;
    // The record was zeroed before the call, so null here means that no handle was given out for a
    // refused file.
    EXPECT_EQ(process.hProcess, nullptr);
  }
  EXPECT_EQ(win32::Processes().size(), listed_before) << "no process was started";
}

}  // namespace
}  // namespace velarion::testing
