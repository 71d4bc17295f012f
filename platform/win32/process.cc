/*
 * Starts programs that run inside this process. CreateProcessA splits the command line, looks
 * through "cmd /c", and then either runs a registered program on the calling thread or maps a
 * program file of the drive and runs it on a thread of its own, as StartEmulatedProcess does with
 * a function. Each way gives out handles to a ProcessObject, whose End records the exit code and
 * signals whoever waits. One locked table holds the registered programs and the recorded calls;
 * WinExec records its call and checks the file but starts nothing.
 */
#include "platform/win32/process.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/core/lock.h"
#include "platform/core/log.h"
#include "platform/core/machine.h"
#include "platform/core/text.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "platform/win32/process_list.h"
#include "platform/win32/program_image.h"
#include "platform/win32/synch.h"

namespace velarion::win32 {

namespace {

struct ProgramTable {
  core::Lock lock;
  std::map<std::string, BuiltInProgram> programs VEL_GUARDED_BY(lock);
  std::vector<std::string> started VEL_GUARDED_BY(lock);
  std::vector<WinExecCall> win_exec VEL_GUARDED_BY(lock);
  DWORD next_id VEL_GUARDED_BY(lock) = 0x400;
};

ProgramTable& Programs() {
  static ProgramTable& table = *new ProgramTable;
  return table;
}

// The name under which a program is registered and found: folder removed, case folded, ".EXE"
// added when absent. "C:\Tools\ping" and "PING.exe" both give "PING.EXE". Another extension stays
// in place, so "a.com" gives "A.COM.EXE".
std::string Key(std::string name) {
  std::size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  name = core::FoldCase(name);
  if (!name.ends_with(".EXE")) name += ".EXE";
  return name;
}

// What a process handle refers to: an exit code and a manual-reset event, which stays signaled
// after the end, so several waiters and those who come late all see it. listed_id_ is 0 for a
// built-in program, which CreateProcessA does not put on the process list.
class ProcessObject final : public KernelObject {
 public:
  ProcessObject() : ended_(core::Machine::Current().clock(), core::Event::Reset::Manual, false, "process") {}
  core::Waitable* waitable() override { return &ended_; }

  // An emulated process is on the process list from its start to its end.
  explicit ProcessObject(DWORD listed_id) : ProcessObject() { listed_id_ = listed_id; }

  // The first call wins: after TerminateProcess, the End that RunEmulatedProcess makes with main's
  // own result changes nothing. The code is stored before the event is set, so whoever wakes up
  // reads the final code.
  void End(DWORD code) {
    {
      core::LockGuard guard(lock_);
      if (exit_code_ != STILL_ACTIVE) return;
      exit_code_ = code;
    }
    // Off the list before the handle is signaled, so that whoever waited for the end no longer
    // finds the process.
    if (listed_id_ != 0) RemoveProcess(listed_id_);
    ended_.Set();
  }
  DWORD exit_code() {
    core::LockGuard guard(lock_);
    return exit_code_;
  }

 private:
  core::Event ended_;
  DWORD listed_id_ = 0;
  core::Lock lock_;
  DWORD exit_code_ VEL_GUARDED_BY(lock_) = STILL_ACTIVE;
};

// Returns a copy, so the program runs without the table's lock and may itself register or start
// programs.
std::optional<BuiltInProgram> FindProgram(const std::string& name) {
  ProgramTable& table = Programs();
  core::LockGuard guard(table.lock);
  auto found = table.programs.find(Key(name));
  if (found == table.programs.end()) return std::nullopt;
  return found->second;
}

// "cmd /c program arguments >file": the program with its output sent to the file. The
// redirection may stand alone (">" "file") or be joined to its file, quoted or not.
struct ShellCommand {
  std::vector<std::string> words;
  std::optional<std::string> output_file;
};

std::optional<ShellCommand> ParseShellCommand(std::string_view command_line) {
  // The words after "/c", with the redirection taken from the raw text so that quotes around
  // the file name are honoured.
  std::vector<std::string> words = SplitCommandLine(command_line);
  if (words.size() < 3 || !core::EqualsIgnoreCase(words[1], "/c")) return std::nullopt;
  ShellCommand command;
  std::size_t redirect = command_line.find('>');
  std::string_view before = command_line.substr(0, redirect);
  auto head = SplitCommandLine(before);
  command.words.assign(head.begin() + std::min<std::size_t>(2, head.size()), head.end());
  if (redirect != std::string_view::npos) {
    auto target = SplitCommandLine(command_line.substr(redirect + 1));
    if (target.empty()) return std::nullopt;
    command.output_file = target[0];
  }
  if (command.words.empty()) return std::nullopt;
  return command;
}

struct EmulatedStarted {
  std::shared_ptr<ProcessObject> process;
  DWORD process_id = 0;
  DWORD thread_id = 0;
};
std::optional<EmulatedStarted> StartEmulated(std::function<DWORD()> main, std::string user, std::string program_file);

// What a started program's entry gets of the command line: the text after the program's name
// (quoted or not) and the blanks behind it, as the system hands it to a program's start.
std::string ArgumentsAfterProgram(std::string_view line) {
  // Take a line of "C:\a b\x.exe", quotes included, followed by /q 1. The blank inside the quotes
  // is passed over, the search for the next blank starts behind the closing quote, and "/q 1"
  // comes back. A quote that is never closed makes the whole line the name and leaves no
  // arguments.
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos) return {};
  if (line[at] == '"') {
    std::size_t closing = line.find('"', at + 1);
    at = closing == std::string_view::npos ? line.size() : closing + 1;
  }
  at = line.find_first_of(" \t", at);
  if (at == std::string_view::npos) return {};
  at = line.find_first_not_of(" \t", at);
  return at == std::string_view::npos ? std::string() : std::string(line.substr(at));
}

// A program file of the drive, mapped and run as an emulated process listed with its file.
BOOL StartProgramFile(const std::string& name, std::string arguments, const STARTUPINFOA& startup,
                      PROCESS_INFORMATION* process_information) {
  std::string file = name;
  // A name without an extension is taken as a .exe, as the system takes it.
  std::size_t slash = file.find_last_of("\\/");
  // Only a dot in the last part counts: "C:\v1.2\run" becomes "C:\v1.2\run.exe".
  if (file.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) file += ".exe";
  core::Drive::Resolved resolved;
  LONG error = core::Machine::Current().drive().Resolve(file, resolved);
  if (error != ERROR_SUCCESS || !resolved.exists) {
    SetLastError(error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_NAME ? error : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  ProgramEntry entry = nullptr;
  std::string why;
  error = MapProgramImage(resolved.host, &entry, &why);
  if (error != ERROR_SUCCESS) {
    core::Log(core::LogLevel::Warning, "process", resolved.windows + " does not start: " + why);
    SetLastError(error);
    return FALSE;
  }
  constexpr int kShowDefault = 10;  // SW_SHOWDEFAULT
  int show = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : kShowDefault;
  // The lambda owns the arguments, since it runs on the new thread, possibly after this call has
  // returned.
  auto started = StartEmulated([entry, arguments = std::move(arguments), show] { return entry(arguments.c_str(), show); },
                               {}, resolved.windows);
  if (!started) return FALSE;
  // Both handles lead to the same ProcessObject, so a wait on the thread's handle also ends when
  // the process does.
  process_information->hProcess = InsertHandle(started->process);
  process_information->hThread = InsertHandle(started->process);
  process_information->dwProcessId = started->process_id;
  process_information->dwThreadId = started->thread_id;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

// Blanks and tabs separate words except between quotes, and the quotes are dropped; a backslash
// has no special meaning. The line a "b c"d gives the two words a and b cd. in_word is kept apart
// from the text so that a bare pair of quotes gives an empty word. A quote left open runs to the
// end.
std::vector<std::string> SplitCommandLine(std::string_view command_line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool in_word = false;
  for (char c : command_line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word.
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

void RegisterProgram(std::string name, BuiltInProgram program) {
  ProgramTable& table = Programs();
  core::LockGuard guard(table.lock);
  table.programs[Key(std::move(name))] = std::move(program);
}

void UnregisterProgram(const std::string& name) {
  ProgramTable& table = Programs();
  core::LockGuard guard(table.lock);
  table.programs.erase(Key(name));
}

std::vector<std::string> StartedCommandLines() {
  ProgramTable& table = Programs();
  core::LockGuard guard(table.lock);
  return table.started;
}

void ResetPrograms() {
  ProgramTable& table = Programs();
  core::LockGuard guard(table.lock);
  table.programs.clear();
  table.started.clear();
  table.win_exec.clear();
}

std::vector<WinExecCall> WinExecCalls() {
  ProgramTable& table = Programs();
  core::LockGuard guard(table.lock);
  return table.win_exec;
}

}  // namespace velarion::win32

using namespace velarion;

BOOL CreateProcessA(LPCSTR application_name, LPSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD, LPVOID, LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                    LPPROCESS_INFORMATION process_information) {
  if (application_name != nullptr || command_line == nullptr || startup_info == nullptr ||
      process_information == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string line = command_line;
  {
    win32::ProgramTable& table = win32::Programs();
    core::LockGuard guard(table.lock);
    // Recorded before the program is looked for, so a start that fails to find one is in the list
    // too.
    table.started.push_back(line);
  }
  std::vector<std::string> words = win32::SplitCommandLine(line);
  if (words.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  win32::ProgramRun run;
  run.current_directory = current_directory != nullptr ? current_directory : "";
  std::optional<std::string> output_file;
  std::string program_name = words[0];
  if (win32::Key(program_name) == "CMD.EXE") {
    auto command = win32::ParseShellCommand(line);
    if (!command) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    program_name = command->words[0];
    run.arguments.assign(command->words.begin() + 1, command->words.end());
    output_file = command->output_file;
  } else {
    run.arguments.assign(words.begin() + 1, words.end());
  }
  auto program = win32::FindProgram(program_name);
  if (!program) {
    // Not a built-in program: a program file of the drive, named directly.
    if (!output_file && program_name == words[0]) {
      return win32::StartProgramFile(program_name, win32::ArgumentsAfterProgram(line), *startup_info,
                                     process_information);
    }
    // A program started through "cmd /c" has to be a registered one: for "cmd /c tool",
    // program_name is "tool" but words[0] is "cmd", so the drive is not tried.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  auto process = std::make_shared<win32::ProcessObject>();
  // Runs the program on the calling thread, so the caller gets its handles only after it has
  // returned. When it gives no exit code, the process stays STILL_ACTIVE until TerminateProcess
  // ends it.
  std::optional<DWORD> code = (*program)(run);
  if (output_file) {
    // The shell makes the file before the program runs, so a program that prints nothing
    // still leaves an empty one.
    if (std::FILE* file = win32::CrtOpen(output_file->c_str(), "wb")) {
      std::fwrite(run.output.data(), 1, run.output.size(), file);
      std::fclose(file);
    }
  }
  if (code) process->End(*code);
  process_information->hProcess = win32::InsertHandle(process);
  process_information->hThread = win32::InsertHandle(process);
  win32::ProgramTable& table = win32::Programs();
  core::LockGuard guard(table.lock);
  // Ids advance by 8 and the thread takes the one between: 0x400 and 0x404 first, then 0x408 and
  // 0x40C.
  process_information->dwProcessId = table.next_id;
  process_information->dwThreadId = table.next_id + 4;
  table.next_id += 8;
  return TRUE;
}

namespace velarion::win32 {

namespace {
// Above any Linux process id, so an emulated process is never taken for a real one.
std::atomic<DWORD> g_next_emulated_process_id{0x40000000};

// Carries what the new thread needs. StartEmulated allocates it and RunEmulatedProcess frees it;
// when no thread could be made, StartEmulated deletes it itself.
struct EmulatedStart {
  std::function<DWORD()> main;
  std::shared_ptr<const ProcessIdentity> identity;
  std::shared_ptr<ProcessObject> process;
};

DWORD RunEmulatedProcess(LPVOID parameter) {
  std::unique_ptr<EmulatedStart> start(static_cast<EmulatedStart*>(parameter));
  // The identity is taken on before main runs, so that what main asks is answered for this
  // process.
  AdoptProcess(start->identity);
  DWORD code = start->main();
  start->process->End(code);
  return code;
}
}  // namespace

namespace {

std::optional<EmulatedStarted> StartEmulated(std::function<DWORD()> main, std::string user, std::string program_file) {
  if (!main) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  auto identity = std::make_shared<ProcessIdentity>();
  identity->id = g_next_emulated_process_id.fetch_add(4);
  identity->user = std::move(user);
  identity->program_file = program_file;
  auto process = std::make_shared<ProcessObject>(identity->id);
  ProcessRecord record;
  record.id = identity->id;
  // Without a file of its own the process is listed under the path of the program that starts it.
  // identity got its copy of program_file above, before this line moves the string away.
  record.program = program_file.empty() ? LoadedModules().front() : std::move(program_file);
  // Listed before its first thread runs: a starter that asks at once finds it.
  AddProcess(std::move(record));
  auto* start = new EmulatedStart{std::move(main), identity, process};
  // Filled in before the thread exists: once that runs, start may already be freed. It holds its
  // own reference to the process object.
  EmulatedStarted started{process, identity->id, 0};
  HANDLE thread = CreateThread(nullptr, 0, &RunEmulatedProcess, start, 0, &started.thread_id);
  if (thread == nullptr) {
    delete start;
    RemoveProcess(identity->id);
    return std::nullopt;
  }
  CloseHandle(thread);
  return started;
}

}  // namespace

HANDLE StartEmulatedProcess(std::function<DWORD()> main, std::string user, LPDWORD process_id,
                            std::string program_file) {
  std::optional<EmulatedStarted> started = StartEmulated(std::move(main), std::move(user), std::move(program_file));
  if (!started) return nullptr;
  if (process_id != nullptr) *process_id = started->process_id;
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(started->process);
}

}  // namespace velarion::win32

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  auto object = win32::LookupHandleAs<win32::ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->End(exit_code);
  return TRUE;
}

namespace {
// One value for the whole OS process: both calls ignore the handle, so a class set through one
// handle is read back through every other.
std::atomic<DWORD> g_priority_class{NORMAL_PRIORITY_CLASS};
}  // namespace

BOOL SetPriorityClass(HANDLE, DWORD priority_class) {
  g_priority_class.store(priority_class);
  return TRUE;
}

DWORD GetPriorityClass(HANDLE) { return g_priority_class.load(); }

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  auto object = win32::LookupHandleAs<win32::ProcessObject>(process);
  if (!object || exit_code == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exit_code = object->exit_code();
  return TRUE;
}

UINT WinExec(LPCSTR command_line, UINT show) {
  if (command_line == nullptr) return ERROR_FILE_NOT_FOUND;
  {
    win32::ProgramTable& table = win32::Programs();
    core::LockGuard guard(table.lock);
    table.win_exec.push_back({command_line, show});
  }
  std::vector<std::string> words = win32::SplitCommandLine(command_line);
  if (words.empty()) return ERROR_FILE_NOT_FOUND;
  // The call succeeds when the first word names an existing file that is not a folder. The word is
  // passed on as it stands, with no ".exe" added.
  DWORD attributes = GetFileAttributes(words[0].c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_FILE_NOT_FOUND;
  // WinExec reports success by a value above 31, so a caller's test for that passes.
  return 33;
}
