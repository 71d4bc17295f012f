#include "platform/shell/file_dialog.h"

#include <deque>

#include "platform/core/lock.h"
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
  std::size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The window system forgets the script and what was shown at its reset.
[[maybe_unused]] const bool g_reset_with_the_window_system = [] {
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

void ResetFileDialogs() {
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
  // A name typed without an extension gets the default one (given with or without its dot).
  std::string extension = dialog.default_extension;
  if (!extension.empty() && extension[0] == '.') extension = extension.substr(1);
  // Each answer is what the user typed and confirmed; a name the dialog refuses keeps it open
  // for the next one, and an answer beyond the script cancels.
  for (;;) {
    std::optional<std::string> answer;
    {
      core::LockGuard guard(script.lock);
      if (!script.answers.empty()) {
        answer = script.answers.front();
        script.answers.pop_front();
      }
    }
    if (!answer || answer->empty()) return false;
    file = *answer;
    if (FileExtension(file).empty() && !extension.empty()) file += "." + extension;
    if ((dialog.flags & OFN_FILEMUSTEXIST) == 0) return true;
    DWORD attributes = GetFileAttributes(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
    {
      core::LockGuard guard(script.lock);
      script.refused.push_back(file);
    }
    file.clear();
  }
}

}  // namespace velarion::ui
