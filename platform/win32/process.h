#pragma once

// Processes of the Win32 layer. CreateProcessA never starts a program or shell of the host. A
// command line names a built-in stand-in program from the table below (its folder and ".exe"
// optional), or "cmd /c" with such a program and a ">file" redirection of what it prints; a
// stand-in runs to its end inside the call, or hangs until it is ended. Any other name is a
// program file of the drive (".exe" added to a name without an extension): a program module
// of ours (program_image.h) is mapped and its entry runs as an emulated process (below) that
// the process list shows with its file, given the text after the program's name and the show
// state of the start-up record; a file that is no such module gives ERROR_BAD_EXE_FORMAT, and
// no file ERROR_FILE_NOT_FOUND. A process handle is signaled when its program ends.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/win32_types.h"

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// The application name must be null (the command line names the program).
BOOL CreateProcessA(LPCSTR application_name, LPSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                    LPVOID environment, LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                    LPPROCESS_INFORMATION process_information);
BOOL TerminateProcess(HANDLE process, UINT exit_code);
// Recorded only, never run (no program of another maker is part of this system): above 31
// when the command line's program (its first word) is an existing file, else
// ERROR_FILE_NOT_FOUND; every call is recorded either way.
UINT WinExec(LPCSTR command_line, UINT show);
// Recorded only (every program here runs on one machine clock); GetPriorityClass reads it back.
BOOL SetPriorityClass(HANDLE process, DWORD priority_class);
DWORD GetPriorityClass(HANDLE process);
// STILL_ACTIVE while the process runs.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);

namespace velarion::win32 {

// Emulated processes: a program that runs in this OS process on the machine's one clock but as
// a process of its own, the way a second program on the same PC would. Its threads (and those
// they start) answer its own process id (GetCurrentProcessId, GetWindowThreadProcessId of its
// windows); its named objects are its own, so a name another emulated process holds exists
// for it (ERROR_ALREADY_EXISTS) and one another user's process made is refused
// (ERROR_ACCESS_DENIED); FindWindow, EnumWindows, SendMessageTimeout, PostMessage, ShowWindow
// and SetForegroundWindow reach its windows as another program's. `user` empty runs it as the
// machine's own user. While it runs, the process list (process_list.h) lists it with its
// program file. Given `program_file` (a full Windows path), the process runs a program image
// of its own: GetModuleHandle(NULL), GetModuleFileName and the program's version resource and
// resources are its own. Left empty, it runs the OS process's own program, as a second copy
// of it would, and shares that program's module. Returns a process handle, signaled when `main`
// returns (or TerminateProcess ends it; either takes it off the list), whose exit code
// (GetExitCodeProcess) is main's result; the process id in *process_id.
HANDLE StartEmulatedProcess(std::function<DWORD()> main, std::string user = {}, LPDWORD process_id = nullptr,
                            std::string program_file = {});

struct ProgramRun {
  std::vector<std::string> arguments;  // after the program's name, quotes removed
  std::string current_directory;
  std::string output;  // what the program prints; "cmd /c" writes it to the redirection
};
// Runs the program; its exit code, or nullopt when it hangs until TerminateProcess.
using BuiltInProgram = std::function<std::optional<DWORD>(ProgramRun&)>;

// Adds a stand-in under its file name ("winipcfg.exe"), replacing one of that name.
void RegisterProgram(std::string name, BuiltInProgram program);
void UnregisterProgram(const std::string& name);
// The command lines CreateProcessA was given, in order, since the last reset.
std::vector<std::string> StartedCommandLines();
// What WinExec was given, in order, since the last reset.
struct WinExecCall {
  std::string command_line;
  UINT show = 0;
};
std::vector<WinExecCall> WinExecCalls();
// Forgets every program and command line, for tests.
void ResetPrograms();

// Splits a command line the way the system's C run time does: blanks separate, double quotes
// group and are removed.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

}  // namespace velarion::win32
