/*
 * Opens a file, page or address and reports the outcome as a number in an HINSTANCE. A call passes
 * the recorder, the help window, the drive lookup and the desktop's opener in that order, and the
 * first to settle it ends the call. The recorder's state sits behind one lock, which is released
 * before anything is opened.
 */
#include "platform/shell/shell_execute.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "platform/core/lock.h"
#include "platform/core/machine.h"
#include "platform/shell/help_window.h"

namespace velarion::win32 {

namespace {

core::Lock g_shell_lock;
// Empty means not recording; a value is the answer recorded calls get.
std::optional<int> g_recording VEL_GUARDED_BY(g_shell_lock);
auto& g_calls VEL_GUARDED_BY(g_shell_lock) = *new std::vector<ShellCall>;

// The leftmost match wins: with "/a:/b" it tries /a/xdg-open, then /b/xdg-open.
std::optional<std::string> FindOpener() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::filesystem::path candidate = std::filesystem::path(std::string(rest.substr(0, colon))) / "xdg-open";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  }
  return std::nullopt;
}

// The last five characters cover both endings, so "A.HTM" matches after lowering.
bool IsHelpPage(std::string_view target) {
  std::string end(target.substr(target.size() >= 5 ? target.size() - 5 : 0));
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end.ends_with(".htm") || end.ends_with(".html");
}

bool IsAddress(std::string_view target) {
  return target.find("://") != std::string_view::npos || target.starts_with("mailto:");
}

// Starts the opener without waiting for it; the grandchild is adopted by init, so no child is
// left for this process to collect.
bool Launch(const std::string& opener, const std::string& target) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (fork() == 0) {
      execl(opener.c_str(), opener.c_str(), target.c_str(), static_cast<char*>(nullptr));
    }
    // Reached by the child, and by the grandchild when execl fails; _exit skips the exit handlers
    // copied from the parent.
    _exit(0);
  }
  int status = 0;
  // The child exits at once, so this wait is short.
  waitpid(child, &status, 0);
  return true;
}

}  // namespace

void StartShellRecording(int result) {
  core::LockGuard guard(g_shell_lock);
  g_recording = result;
  g_calls.clear();
}

// The noted calls stay readable until the next start clears them.
void StopShellRecording() {
  core::LockGuard guard(g_shell_lock);
  g_recording.reset();
}

std::vector<ShellCall> RecordedShellCalls() {
  core::LockGuard guard(g_shell_lock);
  return g_calls;
}

}  // namespace velarion::win32

using namespace velarion;

HINSTANCE ShellExecute(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show) {
  auto result = [](int value) { return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(value)); };
  if (file == nullptr) return result(SE_ERR_FNF);
  {
    core::LockGuard guard(win32::g_shell_lock);
    if (win32::g_recording) {
      win32::g_calls.push_back({verb ? verb : "", file, parameters ? parameters : "", directory ? directory : "", show});
      return result(*win32::g_recording);
    }
  }
  std::string target = file;
  // A help page of the PC's own drive opens in the help window, the PC's browser.
  if (!win32::IsAddress(target) && win32::IsHelpPage(target)) {
    return result(ui::ShowHelpWindow(target) ? 42 : SE_ERR_FNF);
  }
  // The opener is a host program, so a path of the machine's drive must become a host path first;
  // addresses pass unchanged.
  if (!win32::IsAddress(target)) {
    core::Drive::Resolved resolved;
    if (core::Machine::Current().drive().Resolve(target, resolved) != ERROR_SUCCESS || !resolved.exists) {
      return result(SE_ERR_FNF);
    }
    target = resolved.host.string();
  }
  std::optional<std::string> opener = win32::FindOpener();
  // A missing opener and a failed fork give the same answer.
  if (!opener || !win32::Launch(*opener, target)) return result(SE_ERR_NOASSOC);
  return result(42);
}
