/*
 * Turns fatal signals and uncaught C++ exceptions into one call of the program's exception filter,
 * and writes and reads the small dump such a filter can save. Setting a filter installs the
 * handlers and starts a reporter thread. A crashing thread sends its report down one pipe and
 * waits on the other while the reporter runs the filter; std::terminate runs the filter on its own
 * thread. If the filter does not end the process, the original signal or abort does. The dump
 * writer and reader share the header layout and the size limit, so they must change together.
 */
#include "platform/win32/crash.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <thread>

#include "platform/core/byte_order.h"
#include "platform/core/machine.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "platform/win32/synch.h"

namespace velarion::win32 {

namespace {

constexpr BYTE kDumpSignature[4] = {'V', 'D', 'M', 'P'};
constexpr DWORD kDumpVersion = 1;

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
// Once set it stays set: a second crash, including one inside the filter, skips the filter and
// goes on to its default end.
std::atomic<bool> g_in_filter{false};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};


// SIGSEGV and SIGBUS both take the default branch and are reported as access violations.
DWORD CodeOfSignal(int signal_number) {
  switch (signal_number) {
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE: return EXCEPTION_INT_DIVIDE_BY_ZERO;
    default: return EXCEPTION_ACCESS_VIOLATION;
  }
}

// Runs the filter once for a fatal event. The handler ends the process when the filter says
// so; otherwise the event goes on as it would have without a filter.
void RunFilter(DWORD code, void* address) {
  LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
  // The null test comes first so that an event with no filter set does not use up the single run.
  if (filter == nullptr || g_in_filter.exchange(true)) return;
  EXCEPTION_RECORD record{};
  record.ExceptionCode = code;
  record.ExceptionAddress = address;
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{&record, &context};
  // _exit leaves without running destructors or exit handlers, which could hang or fail in a
  // crashed process. Only the low byte fits an exit status: 0xC0000005 gives 5.
  if (filter(&pointers) == EXCEPTION_EXECUTE_HANDLER) _exit(static_cast<int>(code & 0xFF));
}

// A fatal signal is handled where only async-signal-safe calls are allowed, and the filter
// opens files and allocates. So the handler hands the crash to a reporter thread started with
// the filter, and waits: the reporter runs the filter under the crashed thread's id and either
// ends the process or lets the crashed thread go on to die of its signal.
struct CrashReport {
  DWORD code;
  DWORD thread_id;
  void* address;
};
// Index 0 is the read end and 1 the write end; -1 marks a pipe that is not open.
int g_report_pipe[2] = {-1, -1};
int g_reply_pipe[2] = {-1, -1};
std::atomic<pid_t> g_reporter_process{0};

void ReporterLoop() {
  CrashReport report;
  while (read(g_report_pipe[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
    AdoptThreadId(report.thread_id);
    RunFilter(report.code, report.address);
    char done = 1;
    (void)!write(g_reply_pipe[1], &done, 1);
  }
}

// One reporter per process: a child made by fork has no threads but the one that forked.
void StartReporter() {
  // The process id tells a forked child from its parent. The child inherits the pipe ends, so it
  // closes them and makes its own; otherwise its reports would reach the parent's reporter.
  if (g_reporter_process.load() == getpid()) return;
  for (int* ends : {g_report_pipe, g_reply_pipe}) {
    if (ends[0] >= 0) close(ends[0]);
    if (ends[1] >= 0) close(ends[1]);
    if (pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
  }
  if (g_report_pipe[0] < 0 || g_reply_pipe[0] < 0) return;
  std::thread(ReporterLoop).detach();
  // Stored last, as the sign for the signal handler that the pipes and the thread exist.
  g_reporter_process = getpid();
}

void OnFatalSignal(int signal_number, siginfo_t* info, void*) {
  CrashReport report{CodeOfSignal(signal_number), GetCurrentThreadId(), info != nullptr ? info->si_addr : nullptr};
  char done = 0;
  // Without a reporter in this very process, as in a forked child that has set no filter, waiting
  // for a reply could last forever, so the handler goes straight to the default action.
  if (g_reporter_process.load() == getpid() &&
      write(g_report_pipe[1], &report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
    (void)!read(g_reply_pipe[0], &done, 1);
  }
  // Raising the signal again under its default action makes the process end by the real signal,
  // which a waiting parent can see.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

std::terminate_handler g_previous_terminate = nullptr;

void OnTerminate() {
  // No signal handler is active here, so the filter may run directly, without the reporter. There
  // is no faulting address to give.
  RunFilter(EXCEPTION_CPP_EXCEPTION, nullptr);
  signal(SIGABRT, SIG_DFL);
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void InstallBridges() {
  // Runs on every call, ahead of the once-only test: a forked child inherits the handlers and the
  // installed flag but not the reporter thread.
  StartReporter();
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  // SA_RESETHAND restores the default action on entry, so a further fault of the same kind inside
  // the handler cannot enter it again.
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kFatalSignals) sigaction(signal_number, &action, nullptr);
  g_previous_terminate = std::set_terminate(OnTerminate);
}

}  // namespace

// Accepts only a dump that is consumed exactly to its last byte. The error pointer may be null,
// and is written only on failure.
std::optional<DumpContents> ReadDump(std::span<const BYTE> bytes, std::string* error) {
  auto fail = [error](const char* why) {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  if (bytes.size() < sizeof(DumpHeader)) return fail("shorter than the dump header");
  if (bytes.size() > kLongestDump) return fail("longer than a dump");
  DumpHeader header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.signature, kDumpSignature, 4) != 0) return fail("not a dump (bad signature)");
  if (core::LoadLe32(header.version) != kDumpVersion) return fail("unknown dump version");
  DumpContents contents;
  contents.exception_code = static_cast<DWORD>(core::LoadLe32(header.exception_code));
  contents.thread_id = static_cast<DWORD>(core::LoadLe32(header.thread_id));
  contents.process_id = static_cast<DWORD>(core::LoadLe32(header.process_id));
  contents.system_time = static_cast<std::int64_t>(core::LoadLe64(header.system_time));
  // The count comes from the file and sizes no allocation; one that is too large ends in a "cut
  // short" failure when the bytes run out.
  std::uint64_t count = core::LoadLe32(header.module_count);
  std::size_t at = sizeof header;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The position never passes the end, so this unsigned subtraction cannot wrap. A single module
    // with a 3-byte name moves it from 32 to 34, then to 37.
    if (bytes.size() - at < 2) return fail("module list cut short");
    std::size_t length = static_cast<std::size_t>(core::LoadLe16(bytes.data() + at));
    at += 2;
    if (bytes.size() - at < length) return fail("module name cut short");
    contents.modules.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), length);
    at += length;
  }
  if (at != bytes.size()) return fail("bytes after the module list");
  return contents;
}

}  // namespace velarion::win32

using namespace velarion;

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  win32::InstallBridges();
  // Returns the filter that was in force, so a caller can put it back; null switches filtering off
  // while the handlers stay installed.
  return win32::g_filter.exchange(filter);
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(~std::uintptr_t{0}); }

DWORD GetCurrentProcessId() {
  auto process = win32::CurrentProcess();
  return process ? process->id : static_cast<DWORD>(getpid());
}

BOOL MiniDumpWriteDump(HANDLE, DWORD process_id, HANDLE file, MINIDUMP_TYPE type,
                       PMINIDUMP_EXCEPTION_INFORMATION exception, const void* user_streams, const void* callback) {
  // Anything beyond the plain dump is refused before a byte is written. The process handle is
  // ignored; the process id is recorded as given.
  if (type != MiniDumpNormal || user_streams != nullptr || callback != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::vector<std::string> modules = win32::LoadedModules();
  win32::DumpHeader header{};
  std::memcpy(header.signature, win32::kDumpSignature, 4);
  core::StoreLe32(header.version, static_cast<std::uint32_t>(win32::kDumpVersion));
  DWORD code = 0;
  if (exception != nullptr && exception->ExceptionPointers != nullptr &&
      exception->ExceptionPointers->ExceptionRecord != nullptr) {
    code = exception->ExceptionPointers->ExceptionRecord->ExceptionCode;
  }
  core::StoreLe32(header.exception_code, static_cast<std::uint32_t>(code));
  core::StoreLe32(header.thread_id, static_cast<std::uint32_t>(exception != nullptr ? exception->ThreadId : GetCurrentThreadId()));
  core::StoreLe32(header.process_id, static_cast<std::uint32_t>(process_id));
  // The paths of as many modules as fit in a dump.
  std::size_t listed = 0;
  // The count rises only after a module is found to fit. With 40-byte paths each record takes 42
  // bytes, so 24965 of them fit beside the 32-byte header in 1048576 bytes.
  for (std::size_t size = sizeof header; listed < modules.size(); ++listed) {
    size += 2 + std::min<std::size_t>(modules[listed].size(), 0xFFFF);
    if (size > win32::kLongestDump) break;
  }
  modules.resize(listed);
  core::StoreLe32(header.module_count, static_cast<std::uint32_t>(modules.size()));
  core::Machine* machine = core::Machine::CurrentOrNull();
  core::StoreLe64(header.system_time,
                  machine != nullptr ? static_cast<std::uint64_t>(machine->clock().SystemTime100ns()) : 0);
  std::vector<BYTE> out(sizeof header);
  std::memcpy(out.data(), &header, sizeof header);
  for (const std::string& module : modules) {
    // The same clip as in the size count above, since the length field has 16 bits: a 70000-byte
    // path is cut to 65535.
    std::size_t length = std::min<std::size_t>(module.size(), 0xFFFF);
    core::AppendLe16(out, static_cast<std::uint16_t>(length));
    out.insert(out.end(), module.begin(), module.begin() + static_cast<std::ptrdiff_t>(length));
  }
  DWORD written = 0;
  // A short write counts as failure, because ReadDump would reject the truncated file.
  return WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) && written == out.size();
}
