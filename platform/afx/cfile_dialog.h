#pragma once

// The class library's standard file dialog, over the shell's (platform/shell/file_dialog.h),
// which records it and answers it by script.

#include "platform/afx/cwnd.h"
#include "platform/shell/file_dialog.h"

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
