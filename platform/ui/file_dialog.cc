/*
 * Answers file dialogs from a script instead of showing them. DoModal records what was asked for,
 * then takes answers from the shared Script until one is accepted or cancels, and the name getters
 * derive their parts from the accepted path. The Script is shared by all dialogs of the process,
 * and its lock guards each access to it.
 */
#include "platform/ui/file_dialog.h"

#include <deque>

#include "platform/core/lock.h"
#include "platform/win32/files.h"

namespace velarion::ui {
namespace {
struct Script {
  core::Lock lock;
  std::deque<std::optional<std::string>> answers VEL_GUARDED_BY(lock);
  std::vector<ShownFileDialog> shown VEL_GUARDED_BY(lock);
  std::vector<std::string> refused VEL_GUARDED_BY(lock);
};
// Allocated once and not freed, so code that runs late at exit can still reach it.
Script& TheScript() {
  static Script* script = new Script;
  return *script;
}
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

}  // namespace velarion::ui

CFileDialog::CFileDialog(BOOL open, LPCSTR default_extension, LPCSTR file_name, DWORD flags, LPCSTR filter,
                         CWnd* parent)
    : m_flags(flags), open_(open), default_extension_(default_extension), initial_(file_name), filter_(filter),
      parent_(parent) {}

INT_PTR CFileDialog::DoModal() {
  using velarion::ui::TheScript;
  auto& script = TheScript();
  {
    velarion::core::LockGuard guard(script.lock);
    script.shown.push_back({open_ != FALSE, m_strTitle.str(), initial_.str(), default_extension_.str(), filter_.str(),
                            m_flags, parent_ != nullptr ? parent_->m_hWnd : nullptr});
  }
  // Each answer is what the user typed and confirmed; a name the dialog refuses keeps it open
  // for the next one, and an answer beyond the script cancels.
  for (;;) {
    std::optional<std::string> answer;
    {
      // The lock covers just the taking of one answer; the file check below runs without it.
      velarion::core::LockGuard guard(script.lock);
      if (!script.answers.empty()) {
        answer = script.answers.front();
        script.answers.pop_front();
      }
    }
    // An exhausted script, a std::nullopt and an empty string all cancel.
    if (!answer || answer->empty()) return IDCANCEL;
    path_ = *answer;
    // A name typed without an extension gets the default one (given with or without its dot).
    CString extension = default_extension_;
    // Both "txt" and ".txt" as default turn "report" into "report.txt", while "report.dat" stays
    // as it is.
    if (extension.GetLength() > 0 && extension[0] == '.') extension = extension.Mid(1);
    if (GetFileExt().IsEmpty() && !extension.IsEmpty()) path_ += "." + extension;
    if ((m_flags & OFN_FILEMUSTEXIST) == 0) return IDOK;
    DWORD attributes = GetFileAttributes(path_);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return IDOK;
    {
      velarion::core::LockGuard guard(script.lock);
      script.refused.push_back(path_.str());
    }
    // Clears the refused name, so a cancel that follows leaves GetPathName empty.
    path_ = CString();
  }
}

CString CFileDialog::GetFileName() const {
  // ReverseFind gives -1 when there is no separator, so a bare name starts at 0 and is returned
  // whole.
  int slash = std::max(path_.ReverseFind('\\'), path_.ReverseFind('/'));
  return path_.Mid(slash + 1);
}

CString CFileDialog::GetFileExt() const {
  CString name = GetFileName();
  int dot = name.ReverseFind('.');
  return dot < 0 ? CString() : name.Mid(dot + 1);
}

CString CFileDialog::GetFileTitle() const {
  CString name = GetFileName();
  int dot = name.ReverseFind('.');
  return dot < 0 ? name : name.Left(dot);
}
