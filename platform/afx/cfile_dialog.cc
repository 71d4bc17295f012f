/*
 * Shows a file dialog and keeps the path it gives, from which the name, extension and title are
 * cut on request. DoModal takes one of two routes: opening fills an OPENFILENAME for
 * GetOpenFileName, saving goes straight to ShowFileDialog. Title and flags are read when DoModal
 * runs, so a caller may set them after construction.
 */
#include "platform/afx/cfile_dialog.h"

#include <algorithm>

CFileDialog::CFileDialog(BOOL open, LPCSTR default_extension, LPCSTR file_name, DWORD flags, LPCSTR filter,
                         CWnd* parent)
    : m_flags(flags), open_(open), default_extension_(default_extension), initial_(file_name), filter_(filter),
      parent_(parent) {}

INT_PTR CFileDialog::DoModal() {
  if (open_) {
    // The class library's "name|patterns|...||" filter becomes the system's NUL-ended texts.
    std::string filter = filter_.str();
    // "Text|*.txt||" becomes "Text", NUL, "*.txt", NUL, NUL; the double NUL ends the list.
    std::replace(filter.begin(), filter.end(), '|', '\0');
    char file[MAX_PATH] = {};
    std::string initial = initial_.str();
    // copy adds no NUL; the zeroed array and the byte held back supply it.
    initial.copy(file, sizeof file - 1);
    OPENFILENAME request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = parent_ != nullptr ? parent_->m_hWnd : nullptr;
    request.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    request.nFilterIndex = 1;
    request.lpstrFile = file;
    request.nMaxFile = sizeof file;
    request.lpstrTitle = m_strTitle.IsEmpty() ? nullptr : static_cast<LPCSTR>(m_strTitle);
    request.Flags = m_flags;
    std::string extension = default_extension_.str();
    request.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    if (!GetOpenFileName(&request)) return IDCANCEL;
    path_ = file;
    return IDOK;
  }
  std::string file = path_.str();
  bool chosen = velarion::ui::ShowFileDialog({open_ != FALSE, m_strTitle.str(), initial_.str(), default_extension_.str(),
                                              filter_.str(), m_flags, parent_ != nullptr ? parent_->m_hWnd : nullptr},
                                             file);
  path_ = file;
  return chosen ? IDOK : IDCANCEL;
}

CString CFileDialog::GetFileName() const {
  // Without a separator both searches give -1, so Mid starts at 0 and returns the whole path.
  int slash = std::max(path_.ReverseFind('\\'), path_.ReverseFind('/'));
  return path_.Mid(slash + 1);
}

CString CFileDialog::GetFileExt() const {
  CString name = GetFileName();
  // Searching the name alone keeps a dot in a folder from counting.
  int dot = name.ReverseFind('.');
  return dot < 0 ? CString() : name.Mid(dot + 1);
}

CString CFileDialog::GetFileTitle() const {
  CString name = GetFileName();
  int dot = name.ReverseFind('.');
  return dot < 0 ? name : name.Left(dot);
}
