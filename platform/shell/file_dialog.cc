/*
 * Answers a program's request for a file name from a scripted queue, or through RunOpenDialog for
 * open dialogs when the window switch is on. GetOpenFileName turns the request record into a
 * ShownFileDialog, passes it to ShowFileDialog and writes the result back into the caller's
 * buffers. The answers, the dialogs shown and the names refused share one lock, and a reset step
 * registered during static initialization clears them together with the switch.
 */
#include "platform/shell/file_dialog.h"

#include <atomic>
#include <cstring>
#include <deque>

#include "platform/core/lock.h"
#include "platform/shell/open_dialog.h"
#include "platform/user/window_system.h"
#include "platform/win32/files.h"

namespace velarion::ui {
namespace {
struct Script {
  core::Lock lock;
  std::deque<std::optional<std::string>> answers VEL_GUARDED_BY(lock);
  std::vector<ShownFileDialog> shown VEL_GUARDED_BY(lock);
  std::vector<std::string> refused VEL_GUARDED_BY(lock);
};
Script& TheScript() {
  static Script* script = new Script;
  return *script;
}

// What follows the last dot of the name's last part ("" for none).
std::string FileExtension(const std::string& path) {
  // The folder is cut off first so that its dots do not count: "C:\a.b\disk" gives "",
  // "C:\a\disk.img" gives "img".
  std::size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::atomic<bool> g_as_windows{false};

// The window system forgets the script and what was shown at its reset.
[[maybe_unused]] const bool g_reset_with_the_window_system = [] {
  // The variable exists so that its initializer runs, which registers the reset without a call
  // from elsewhere.
  AddResetStep(&ResetFileDialogs);
  return true;
}();
}  // namespace

void ScriptFileDialogAnswers(std::vector<std::optional<std::string>> answers) {
  Script& script = TheScript();
  core::LockGuard guard(script.lock);
  script.answers.assign(answers.begin(), answers.end());
}

std::vector<ShownFileDialog> ShownFileDialogs() {
  Script& script = TheScript();
  core::LockGuard guard(script.lock);
  return script.shown;
}

void ShowFileDialogsAsWindows(bool shown) { g_as_windows.store(shown); }

void RecordRefusedFileName(const std::string& path) {
  Script& script = TheScript();
  core::LockGuard guard(script.lock);
  script.refused.push_back(path);
}

void ResetFileDialogs() {
  g_as_windows.store(false);
  Script& script = TheScript();
  core::LockGuard guard(script.lock);
  script.answers.clear();
  script.shown.clear();
  script.refused.clear();
}

std::vector<std::string> RefusedFileNames() {
  Script& script = TheScript();
  core::LockGuard guard(script.lock);
  return script.refused;
}

bool ShowFileDialog(const ShownFileDialog& dialog, std::string& file) {
  Script& script = TheScript();
  {
    core::LockGuard guard(script.lock);
    script.shown.push_back(dialog);
  }
  // A save dialog goes on to the script even when the switch is on. The lock is already released
  // here, since the window can stay up for long and takes it again when it records a refused name.
  if (dialog.open && g_as_windows.load()) return RunOpenDialog(dialog, file, nullptr);
  // A name typed without an extension gets the default one (given with or without its dot).
  std::string extension = dialog.default_extension;
  if (!extension.empty() && extension[0] == '.') extension = extension.substr(1);
  // Each answer is what the user typed and confirmed; a name the dialog refuses keeps it open
  // for the next one, and an answer beyond the script cancels.
  for (;;) {
    std::optional<std::string> answer;
    {
      // Held just to take one answer, because RecordRefusedFileName below locks again.
      core::LockGuard guard(script.lock);
      if (!script.answers.empty()) {
        answer = script.answers.front();
        script.answers.pop_front();
      }
    }
    // A scripted cancel, an empty answer and an exhausted script all end here, with the caller's
    // string as it was.
    if (!answer || answer->empty()) return false;
    file = *answer;
    if (FileExtension(file).empty() && !extension.empty()) file += "." + extension;
    if ((dialog.flags & OFN_FILEMUSTEXIST) == 0) return true;
    DWORD attributes = GetFileAttributes(file.c_str());
    // A folder of that name does not count as a file, so it is refused like a missing one.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
    RecordRefusedFileName(file);
    file.clear();
  }
}

}  // namespace velarion::ui

BOOL GetOpenFileName(LPOPENFILENAME request) {
  using namespace velarion;
  if (request == nullptr || request->lpstrFile == nullptr || request->nMaxFile == 0) return FALSE;
  // The filter's NUL-ended texts become the class library's "name|patterns|...||" form.
  std::string filter;
  if (request->lpstrFilter != nullptr) {
    // "Disks\0*.img\0\0" becomes "Disks|*.img|", and the bar added after the loop makes it
    // "Disks|*.img||". The walk stops at the empty text, so the caller's list must end with one.
    for (const char* part = request->lpstrFilter; *part != '\0'; part += std::strlen(part) + 1) {
      filter += std::string(part) + "|";
    }
    if (!filter.empty()) filter += "|";
  }
  // The length is bounded by nMaxFile, so a buffer without a terminator is not read past its end.
  std::string file(request->lpstrFile, strnlen(request->lpstrFile, request->nMaxFile));
  ui::ShownFileDialog dialog{true,
                             request->lpstrTitle != nullptr ? request->lpstrTitle : "",
                             file,
                             request->lpstrDefExt != nullptr ? request->lpstrDefExt : "",
                             filter,
                             request->Flags,
                             request->hwndOwner};
  if (!ui::ShowFileDialog(dialog, file)) return FALSE;
  // The terminator counts: an nMaxFile of 10 takes a path of 9 characters at most.
  if (file.size() + 1 > request->nMaxFile) {
    request->lpstrFile[0] = '\0';
    return FALSE;
  }
  std::memcpy(request->lpstrFile, file.c_str(), file.size() + 1);
  std::size_t slash = file.find_last_of("\\/");
  std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = file.rfind('.');
  request->nFileOffset = static_cast<WORD>(name);
  // In "C:\a\disk.img" the name starts at 5 and the dot is at 9, so the extension offset is 10. In
  // "C:\a.b\disk" the dot at 4 lies before the name at 7, so it is 0.
  request->nFileExtension = static_cast<WORD>(dot != std::string::npos && dot >= name ? dot + 1 : 0);
  if (request->lpstrFileTitle != nullptr && request->nMaxFileTitle > 0) {
    std::string title = file.substr(name);
    // A title too long for its buffer is cut, while a path too long fails the call above.
    std::size_t size = std::min<std::size_t>(title.size(), request->nMaxFileTitle - 1);
    std::memcpy(request->lpstrFileTitle, title.c_str(), size);
    request->lpstrFileTitle[size] = '\0';
  }
  return TRUE;
}
