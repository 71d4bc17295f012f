#pragma once

// The standard file dialog of the class library. Tests answer it by script: the next dialogs
// return the given paths (or are cancelled); every dialog shown is recorded with what the
// program asked for.

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/cwnd.h"

inline constexpr DWORD OFN_READONLY = 0x1;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
inline constexpr DWORD OFN_HIDEREADONLY = 0x4;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x8;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;

class CFileDialog {
 public:
  CFileDialog(BOOL open, LPCSTR default_extension = nullptr, LPCSTR file_name = nullptr,
              DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR filter = nullptr, CWnd* parent = nullptr);
  virtual ~CFileDialog() = default;

  // IDOK with a chosen path, IDCANCEL otherwise.
  virtual INT_PTR DoModal();
  CString GetPathName() const { return path_; }
  CString GetFileName() const;
  CString GetFileExt() const;
  CString GetFileTitle() const;

  // Read by the dialog when it is shown (the class library's OPENFILENAME fields).
  CString m_strTitle;
  DWORD m_flags;

 private:
  BOOL open_;
  CString default_extension_;
  CString initial_;
  CString filter_;
  CWnd* parent_;
  CString path_;
};

namespace velarion::ui {

struct ShownFileDialog {
  bool open;
  std::string title;
  std::string initial_file;
  std::string default_extension;
  std::string filter;  // with '|' between the parts, as the program gives it
  DWORD flags;
  HWND owner;
};
// std::nullopt cancels that dialog. A dialog beyond the script is cancelled. A name an open
// dialog refuses (OFN_FILEMUSTEXIST and no such file) keeps it open: the next answer is the
// user's next try.
void ScriptFileDialogAnswers(std::vector<std::optional<std::string>> answers);
// The full names refused so far, in order.
std::vector<std::string> RefusedFileNames();
std::vector<ShownFileDialog> ShownFileDialogs();
void ResetFileDialogs();

}  // namespace velarion::ui
