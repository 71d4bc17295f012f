/*
 * Sets, changes, removes and asks for a password of which the registry holds only an MD5 digest.
 * The constructor reads the stored digest and derives from it whether a password is set, which
 * decides if the old password must be entered. While the dialog is open, the check box governs the
 * new and confirm fields through the command-update mechanism, and the enabled state of the fields
 * in turn decides what is validated and what OnOK stores. Authenticate does not show this dialog;
 * it reads the digest afresh and uses the small prompt.
 */
#include "utility/ui/password_dlg.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "platform/afx/cmd_ui.h"
#include "platform/afx/ddx.h"
#include "platform/user/controls.h"
#include "platform/win32/data_exchange.h"
#include "utility/core/registry_wrappers.h"
#include "utility/core/support.h"

namespace {

constexpr UINT kPasswordDialog = 129;
constexpr UINT kAuthenticateDialog = 130;
constexpr int kEnableBox = 1003;
constexpr int kOldLabel = 1007;
constexpr int kOldEdit = 1002;
constexpr int kNewLabel = 1008;
constexpr int kNewEdit = 1000;
constexpr int kConfirmLabel = 1009;
constexpr int kConfirmEdit = 1001;
constexpr int kRulesText = 1010;
constexpr int kEntryEdit = 1004;

// The MD5 of the empty text: what "no password" is stored as.
constexpr const char* kEmptyDigest = "D41D8CD98F00B204E9800998ECF8427E";

// The enabled state of a field serves as the dialog's record of whether its content counts; a
// missing control counts as disabled.
bool IsEnabled(const CWnd& dialog, int id) {
  CWnd* control = dialog.GetDlgItem(id);
  return control != nullptr && control->IsWindowEnabled();
}

}  // namespace

AuthenticateDlg::AuthenticateDlg(CWnd* parent) : CDialog(kAuthenticateDialog, parent) {}

void AuthenticateDlg::DoDataExchange(CDataExchange* exchange) { DDX_Text(exchange, kEntryEdit, m_strPassword); }

PasswordDlg::PasswordDlg(CWnd* parent, HKEY root, std::string key_path, std::string value_name, int minimum)
    : CDialog(kPasswordDialog, parent),
      m_hRoot(root),
      m_strKeyPath(std::move(key_path)),
      m_strValueName(std::move(value_name)),
      m_nMinimum(minimum) {
  // Read before m_bProtected, which is derived from it and which OnInitDialog relies on.
  m_strHash = ReadPasswordHash();
  m_bProtected = !IsNoPassword(m_strHash);
}

PasswordDlg PasswordDlg::ForUtility(CWnd* parent) {
  return PasswordDlg(parent, HKEY_LOCAL_MACHINE, LoadResourceString(IDS_PASSWORD_KEY),
                     LoadResourceString(IDS_PASSWORD_VALUE), kPasswordMinimum);
}

// An empty string stands for a missing or unreadable value, the constant for a password that was
// removed through the dialog.
bool PasswordDlg::IsNoPassword(const std::string& digest) { return digest.empty() || digest == kEmptyDigest; }

std::string PasswordDlg::ReadPasswordHash() const {
  // A value of another type, a refused read or a missing key: whoever can do that can also
  // delete the value, which means no password as well.
  try {
    registry_key key(m_hRoot, m_strKeyPath);
    registry_value value(key.open(), m_strValueName);
    return value.get_string();
  } catch (const std::exception&) {
    return "";
  }
}

bool PasswordDlg::WritePasswordHash(const std::string& password) {
  std::string digest;
  // Stored, an empty digest would read as "no password".
  if (!Md5HexString(password, digest) || digest.empty()) return false;
  try {
    registry_key key(m_hRoot, m_strKeyPath);
    registry_value value(key.open(), m_strValueName);
    value.set_string(digest);
  } catch (const std::exception&) {
    return false;
  }
  // The copy in memory changes only after the registry write went through, so after a failure the
  // old password is still the one compared against.
  m_strHash = digest;
  return true;
}

BOOL PasswordDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // With no password set there is nothing to verify. The disabled field also makes OnOK skip the
  // comparison.
  if (!m_bProtected) {
    if (CWnd* label = GetDlgItem(kOldLabel)) label->EnableWindow(FALSE);
    if (CWnd* edit = GetDlgItem(kOldEdit)) edit->EnableWindow(FALSE);
  }
  CString pattern;
  GetDlgItemText(kRulesText, pattern);
  char rules[1024];
  // The control's own text is the printf pattern, and the minimum length is its argument.
  std::snprintf(rules, sizeof rules, static_cast<const char*>(pattern), m_nMinimum);
  SetDlgItemText(kRulesText, rules);
  CheckDlgButton(kEnableBox, m_bProtected ? BST_CHECKED : BST_UNCHECKED);
  // Has to follow the setting of the check box, whose state OnCmdMsg reads, so that the new fields
  // start out right.
  UpdateDialogControls(this, FALSE);
  return TRUE;
}

void PasswordDlg::DoDataExchange(CDataExchange* exchange) {
  DDX_Check(exchange, kEnableBox, m_bEnable);
  DDX_Text(exchange, kOldEdit, m_strOld);
  DDX_Text(exchange, kNewEdit, m_strNew);
  // Placed directly after its DDX_Text, because a failed validation puts the focus on the control
  // exchanged last. Skipped for a disabled field, so that removing the password is not held to the
  // minimum length.
  if (IsEnabled(*this, kNewEdit)) DDV_MinCharsMsg(exchange, std::string(m_strNew), m_nMinimum, IDS_PASSWORD_SHORT);
  DDX_Text(exchange, kConfirmEdit, m_strConfirm);
  if (IsEnabled(*this, kConfirmEdit)) {
    DDV_MinCharsMsg(exchange, std::string(m_strConfirm), m_nMinimum, IDS_PASSWORD_SHORT);
  }
}

BOOL PasswordDlg::OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  // MFC's modal loop sends this when it is idle. Refreshing here lets the fields follow the check
  // box shortly after it is clicked.
  if (message == WM_KICKIDLE) {
    UpdateDialogControls(this, FALSE);
    if (result != nullptr) *result = 0;
    return TRUE;
  }
  return CDialog::OnWndMsg(message, wparam, lparam, result);
}

BOOL PasswordDlg::OnCmdMsg(UINT id, int code, CCmdUI* update) {
  switch (id) {
    case kNewLabel:
    case kNewEdit:
    case kConfirmLabel:
    case kConfirmEdit:
      if (code == CN_UPDATE_COMMAND_UI && update != nullptr) {
        // The two labels and two edits share this rule: enabled exactly while the box is checked.
        update->Enable(IsDlgButtonChecked(kEnableBox) == BST_CHECKED);
        return TRUE;
      }
      break;
    default:
      break;
  }
  return CDialog::OnCmdMsg(id, code, update);
}

void PasswordDlg::OnOK() {
  TraceInOut trace("PasswordDlg::OnOK", 1);
  // Runs DoDataExchange to fetch the entries; on a failed validation the dialog stays open and
  // nothing is stored.
  if (!UpdateData(TRUE)) return;
  if (IsEnabled(*this, kOldEdit)) {
    std::string digest;
    // A digest that cannot be made matches nothing.
    if (!Md5HexString(std::string(m_strOld), digest) || digest.empty() || digest != m_strHash) {
      AfxMessageBox(LoadResourceString(IDS_PASSWORD_OLD_WRONG).c_str(), MB_ICONEXCLAMATION, IDS_PASSWORD_OLD_WRONG);
      return;
    }
  }
  bool stored = false;
  if (IsEnabled(*this, kNewEdit)) {
    if (std::string(m_strNew) != std::string(m_strConfirm)) {
      AfxMessageBox(LoadResourceString(IDS_PASSWORD_MISMATCH).c_str(), MB_ICONEXCLAMATION, IDS_PASSWORD_MISMATCH);
      return;
    }
    stored = WritePasswordHash(std::string(m_strNew));
  } else {
    // Box cleared: the digest of the empty text is stored, which IsNoPassword recognises, so the
    // value is overwritten and not deleted.
    stored = WritePasswordHash("");
  }
  if (!stored) {
    // The previous password stays in force; the user may try again or cancel.
    AfxMessageBox(LoadResourceString(IDS_PASSWORD_NOT_SAVED).c_str(), MB_ICONEXCLAMATION, IDS_PASSWORD_NOT_SAVED);
    return;
  }
  EndDialog(IDOK);
}

bool PasswordDlg::Authenticate(UINT message_id) {
  TraceInOut trace("PasswordDlg::Authenticate", 1);
  // Read again, so that a password changed since this object was constructed is the one that
  // counts.
  m_strHash = ReadPasswordHash();
  if (IsNoPassword(m_strHash)) return true;
  // The prompt gets this dialog's parent as its own, since this dialog need not be on screen.
  AuthenticateDlg prompt(m_pParentWnd);
  if (prompt.DoModal() != IDOK) return false;
  std::string digest;
  // Digests are compared as text, so the case of the hexadecimal letters matters.
  if (Md5HexString(std::string(prompt.m_strPassword), digest) && !digest.empty() && digest == m_strHash) return true;
  AfxMessageBox(LoadResourceString(message_id).c_str(), MB_ICONEXCLAMATION, message_id);
  return false;
}
