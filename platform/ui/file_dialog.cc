#include "platform/ui/file_dialog.h"

#include <deque>

#include "platform/core/lock.h"

namespace velarion::ui {
namespace {
struct Script {
  core::Lock lock;
  std::deque<std::optional<std::string>> answers VEL_GUARDED_BY(lock);
  std::vector<ShownFileDialog> shown VEL_GUARDED_BY(lock);
};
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
}

}  // namespace velarion::ui

CFileDialog::CFileDialog(BOOL open, LPCSTR default_extension, LPCSTR file_name, DWORD flags, LPCSTR filter,
                         CWnd* parent)
    : m_flags(flags), open_(open), default_extension_(default_extension), initial_(file_name), filter_(filter),
      parent_(parent) {}

INT_PTR CFileDialog::DoModal() {
  using velarion::ui::TheScript;
  std::optional<std::string> answer;
  {
    auto& script = TheScript();
    velarion::core::LockGuard guard(script.lock);
    script.shown.push_back({open_ != FALSE, m_strTitle.str(), initial_.str(), default_extension_.str(), filter_.str(),
                            m_flags, parent_ != nullptr ? parent_->m_hWnd : nullptr});
    if (!script.answers.empty()) {
      answer = script.answers.front();
      script.answers.pop_front();
    }
  }
  if (!answer || answer->empty()) return IDCANCEL;
  path_ = *answer;
  // A name typed without an extension gets the default one, as the dialog adds it.
  if (GetFileExt().IsEmpty() && !default_extension_.IsEmpty()) path_ += "." + default_extension_;
  return IDOK;
}

CString CFileDialog::GetFileName() const {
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
