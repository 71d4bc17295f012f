/*
 * Implements the shared behaviour of the sheet's pages and the controls on them. The page class
 * turns a cancel into hiding the sheet, and the free functions move values between members and
 * controls during a data exchange. The browse button and the hyperlink label handle their own
 * clicks: the parent's notification is reflected to OnChildNotify, which calls OnClicked and
 * reports the message as handled. The label also answers its own colour request there, creating
 * its underlined font on first use.
 */
#include "utility/ui/page_base.h"

#include <cstdio>
#include <cstring>

#include "platform/afx/app.h"
#include "platform/core/registry_api.h"
#include "platform/shell/shell_path.h"
#include "platform/user/dialog.h"
#include "utility/core/support.h"

void CMyPropertyPage::DoDataExchange(CDataExchange*) {}

BOOL CMyPropertyPage::OnKillActive() {
  TraceInOut trace("CMyPropertyPage::OnKillActive", 0);
  return CPropertyPage::OnKillActive();
}

BOOL CMyPropertyPage::OnQueryCancel() {
  TraceInOut trace("CMyPropertyPage::OnQueryCancel", 0);
  // A page that may not be left (failed validation, a running test) keeps the sheet shown.
  if (OnKillActive()) {
    if (CPropertySheet* sheet = GetSheet()) sheet->ShowWindow(SW_HIDE);
  }
  // Returned on both paths, so the sheet is never closed by a cancel, whether or not it was
  // hidden.
  return FALSE;
}

void CMyPropertyPage::OnOK() {
  TraceInOut trace("CMyPropertyPage::OnOK", 0);
  CPropertyPage::OnOK();
}

void CMyPropertyPage::OnCancel() {
  TraceInOut trace("CMyPropertyPage::OnCancel", 0);
  CPropertyPage::OnCancel();
}

namespace velarion::utility {

void ExchangeComboData(CDataExchange* exchange, int id, DWORD_PTR& value) {
  HWND box = GetDlgItem(exchange->PrepareCtrl(id), id);
  // Without the control the caller's value stays unchanged in either direction.
  if (box == nullptr) return;
  if (exchange->m_bSaveAndValidate) {
    LRESULT selected = SendMessage(box, CB_GETCURSEL, 0, 0);
    if (selected != CB_ERR) value = static_cast<DWORD_PTR>(SendMessage(box, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0));
    return;
  }
  LRESULT count = SendMessage(box, CB_GETCOUNT, 0, 0);
  // CB_ERR is -1, which CB_SETCURSEL takes as "clear the selection", so a value without an item
  // needs no separate case. With item data 5, 7, 7 the value 7 selects index 1 and the value 9
  // selects nothing.
  LRESULT found = CB_ERR;
  for (LRESULT i = 0; i < count && found == CB_ERR; ++i) {
    if (static_cast<DWORD_PTR>(SendMessage(box, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == value) found = i;
  }
  SendMessage(box, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
}

std::string LoadedText(UINT id) {
  CString text;
  text.LoadString(id);
  return static_cast<const char*>(text);
}

void DDX_Grouped(CDataExchange* exchange, int id, uint32_t value) {
  if (exchange->m_bSaveAndValidate) return;
  HWND dialog = exchange->PrepareCtrl(id);
  // The plain digits go in first, since FormatDlgItemNumber is given just the dialog and the id
  // and works on what the control holds.
  SetDlgItemText(dialog, id, std::to_string(value).c_str());
  FormatDlgItemNumber(dialog, id);
}

void DDX_Shown(CDataExchange* exchange, int id, const std::string& text) {
  if (exchange->m_bSaveAndValidate) return;
  SetDlgItemText(exchange->PrepareCtrl(id), id, text.c_str());
}

void SetSpinRange(CWnd* page, int spin, int lower, int upper) {
  CSpinButtonCtrl control;
  if (!control.Attach(::GetDlgItem(page->m_hWnd, spin))) return;
  control.SetRange32(lower, upper);
  // The wrapper is local but the control belongs to the page, so the handle is released before the
  // wrapper is destroyed.
  control.Detach();
}

COLORREF LinkColour() {
  constexpr COLORREF kBlue = RGB(0, 0, 255);
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Microsoft\\Internet Explorer\\Settings", 0, KEY_READ, &key) != 0) {
    return kBlue;
  }
  char text[64] = {};
  DWORD type = 0;
  // One byte is held back because a registry string may be stored without its terminator; at most
  // 63 bytes are read and the null is added below.
  DWORD size = sizeof text - 1;
  LONG status = RegQueryValueEx(key, "AnchorColor", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
  RegCloseKey(key);
  if (status != 0 || type != REG_SZ) return kBlue;
  text[std::min<DWORD>(size, sizeof text - 1)] = '\0';
  // Counted only when all three numbers are there and each is a colour component.
  int red = -1;
  int green = -1;
  int blue = -1;
  if (std::sscanf(text, "%d,%d,%d", &red, &green, &blue) != 3) return kBlue;
  // "0,0,255" is accepted, while "300,0,0" parses but falls back to blue here, before RGB could
  // cut a component down to a byte.
  for (int component : {red, green, blue}) {
    if (component < 0 || component > 255) return kBlue;
  }
  return RGB(red, green, blue);
}

}  // namespace velarion::utility

void ButtonBrowse::SetPath(const std::string& path) {
  // Cut to 259 characters, so that with its terminator the path fits the MAX_PATH buffer that is
  // compacted below.
  m_strPath = path.substr(0, MAX_PATH - 1);
  CWnd* parent = GetParent();
  HWND buddy = parent != nullptr ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(m_nBuddyId)) : nullptr;
  if (buddy == nullptr) return;
  char shown[MAX_PATH] = {};
  std::memcpy(shown, m_strPath.c_str(), m_strPath.size() + 1);
  RECT client{};
  ::GetClientRect(buddy, &client);
  HDC dc = GetDC(buddy);
  // A context from GetDC starts with the system font. The GUI font is selected because
  // PathCompactPath measures the text with the context's font, and the previous one is restored
  // before the release.
  HGDIOBJ previous = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  BOOL compacted = PathCompactPath(dc, shown, static_cast<UINT>(client.right));
  SelectObject(dc, previous);
  ReleaseDC(buddy, dc);
  ::SetWindowText(buddy, compacted ? shown : m_strPath.c_str());
}

void ButtonBrowse::OnClicked() {
  CWnd* parent = GetParent();
  HWND buddy = parent != nullptr ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(m_nBuddyId)) : nullptr;
  if (buddy == nullptr) return;
  // The dialog starts on the path in use, not on the shortened text the buddy shows.
  std::string chosen = BrowseForFile(buddy, m_nExtensionId, m_nFilterId, m_nTitleId, m_strPath);
  if (chosen.empty()) return;
  SetPath(chosen);
  // Tells the parent that a path was chosen; a cancelled dialog returns earlier and sends nothing.
  // The zero lParam names no control, so MFC does not reflect this message back into OnClicked.
  parent->SendMessage(WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), 0), 0);
}

BOOL ButtonBrowse::OnChildNotify(UINT message, WPARAM wparam, LPARAM, LRESULT* result) {
  if (message != WM_COMMAND || HIWORD(wparam) != BN_CLICKED) return FALSE;
  OnClicked();
  *result = 0;
  return TRUE;
}

CStaticHyperlink::CStaticHyperlink(UINT cursor_id) {
  // Cursors from LoadCursor are shared, which is why the destructor frees the font and not the
  // cursor.
  m_hCursor = cursor_id != 0 ? LoadCursor(AfxGetInstanceHandle(), MAKEINTRESOURCE(cursor_id)) : LoadCursor(nullptr, IDC_HAND);
}

CStaticHyperlink::~CStaticHyperlink() {
  if (m_hFont != nullptr) DeleteObject(m_hFont);
}

void CStaticHyperlink::SetURL(UINT string_id) {
  CString text;
  if (text.LoadString(string_id)) m_strURL = static_cast<LPCSTR>(text);
}

void CStaticHyperlink::OnClicked() {
  std::string target = m_strURL;
  if (target.empty()) {
    CString text;
    GetWindowText(text);
    target = static_cast<LPCSTR>(text);
  }
  if (ShellOpen(target)) return;
  // Without a message id a failed open is signalled by a beep alone; otherwise the target is
  // inserted into the message text.
  if (m_nErrorMessageId == 0) {
    MessageBeep(0);
    return;
  }
  std::string message;
  AfxFormatString1(message, m_nErrorMessageId, target.c_str());
  AfxMessageBox(message.c_str(), MB_ICONEXCLAMATION);
}

HBRUSH CStaticHyperlink::CtlColor(HDC dc) {
  // A static control reports STN_CLICKED only with this style. It is added at the first colour
  // request, so the dialog template need not set it.
  if (!(GetStyle() & SS_NOTIFY)) ModifyStyle(0, SS_NOTIFY);
  if (GetWindowTextLength() == 0) return nullptr;
  if (m_hFont == nullptr) {
    LOGFONT font{};
    // The link's font copies the one selected in the context and adds the underline. It is made
    // once and reused for later paints.
    if (GetObject(GetCurrentObject(dc, OBJ_FONT), sizeof font, &font) == 0) return nullptr;
    font.lfUnderline = TRUE;
    m_hFont = CreateFontIndirect(&font);
  }
  SelectObject(dc, m_hFont);
  SetTextColor(dc, velarion::utility::LinkColour());
  SetBkMode(dc, TRANSPARENT);
  // The null brush and the transparent mode go together: neither the control's area nor the text
  // cells get a background of their own.
  return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}

BOOL CStaticHyperlink::OnSetCursor(CWnd* window, UINT hit_test, UINT message) {
  if (m_hCursor == nullptr) return CStatic::OnSetCursor(window, hit_test, message);
  SetCursor(m_hCursor);
  return TRUE;
}

BOOL CStaticHyperlink::OnChildNotify(UINT message, WPARAM wparam, LPARAM, LRESULT* result) {
  if (message == WM_CTLCOLORSTATIC) {
    *result = reinterpret_cast<LRESULT>(CtlColor(reinterpret_cast<HDC>(wparam)));
    return TRUE;
  }
  if (message == WM_COMMAND && HIWORD(wparam) == STN_CLICKED) {
    OnClicked();
    *result = 0;
    return TRUE;
  }
  return FALSE;
}

void CStaticHyperlink::OnDestroy() {
  if (m_hFont != nullptr) {
    DeleteObject(m_hFont);
    // Cleared so that the destructor does not delete the same font again.
    m_hFont = nullptr;
  }
  CStatic::OnDestroy();
}
