/*
 * Lets the user pick an existing file in the open dialog and puts the chosen path into an edit
 * control; the shorter overload takes the dialog's initial name from that control's current text.
 */
#include <string>

#include "platform/afx/cfile_dialog.h"
#include "platform/user/window.h"
#include "utility/core/support.h"

std::string BrowseForFile(HWND edit, UINT extension_id, UINT filter_id, UINT title_id) {
  char text[MAX_PATH] = {};
  GetWindowText(edit, text, sizeof text);
  return BrowseForFile(edit, extension_id, filter_id, title_id, text);
}

std::string BrowseForFile(HWND edit, UINT extension_id, UINT filter_id, UINT title_id, const std::string& initial) {
  CString extension;
  extension.LoadString(extension_id);
  CString filter;
  filter.LoadString(filter_id);
  CString title;
  title.LoadString(title_id);
  CFileDialog dialog(TRUE, extension, initial.c_str(), OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST, filter,
                     CWnd::FromHandle(GetParent(edit)));
  dialog.m_strTitle = title;
  // Cancelling returns an empty string and leaves the edit control's text as it was.
  if (dialog.DoModal() != IDOK) return {};
  std::string path = static_cast<LPCSTR>(dialog.GetPathName());
  SetWindowText(edit, path.c_str());
  return path;
}
