#pragma once

// The password that guards unlocking the Ethernet modem. Only the upper-case hexadecimal MD5
// of the text is kept, as a string value in the registry; the digest of the empty text, an
// empty or missing value, or one that cannot be read all mean that no password is set.
// PasswordDlg (dialog 129) sets, changes or removes it; Authenticate asks for it with
// AuthenticateDlg (dialog 130). The texts typed are never traced.

#include <string>

#include "platform/afx/cdialog.h"
#include "platform/afx/cstring.h"

// The utility's own store: HKEY_LOCAL_MACHINE, key string 300, value string 404.
inline constexpr UINT IDS_PASSWORD_KEY = 300;
inline constexpr UINT IDS_PASSWORD_VALUE = 404;
inline constexpr int kPasswordMinimum = 4;
inline constexpr UINT IDS_PASSWORD_SHORT = 400;
inline constexpr UINT IDS_PASSWORD_MISMATCH = 401;
inline constexpr UINT IDS_PASSWORD_OLD_WRONG = 402;
inline constexpr UINT IDS_PASSWORD_WRONG = 403;
inline constexpr UINT IDS_PASSWORD_NOT_SAVED = 405;

class AuthenticateDlg : public CDialog {
 public:
  explicit AuthenticateDlg(CWnd* parent);
  CString m_strPassword;

 protected:
  void DoDataExchange(CDataExchange* exchange) override;
};

class PasswordDlg : public CDialog {
 public:
  PasswordDlg(CWnd* parent, HKEY root, std::string key_path, std::string value_name, int minimum);
  // The dialog over the utility's own store (the callers' arguments).
  static PasswordDlg ForUtility(CWnd* parent);

  // True when no password is set or the entry's digest equals the stored one; a cancel gives
  // false without a message, a wrong entry the message and false.
  bool Authenticate(UINT message_id);

  bool IsProtected() const { return m_bProtected; }

  int m_bEnable = 0;
  CString m_strOld;
  CString m_strNew;
  CString m_strConfirm;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(CDataExchange* exchange) override;
  BOOL OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  BOOL OnCmdMsg(UINT id, int code, CCmdUI* update) override;

 private:
  // The stored text, or empty on any registry failure.
  std::string ReadPasswordHash() const;
  // False (nothing written) when the digest cannot be made or the value cannot be written.
  bool WritePasswordHash(const std::string& password);
  static bool IsNoPassword(const std::string& digest);

  HKEY m_hRoot;
  std::string m_strKeyPath;
  std::string m_strValueName;
  int m_nMinimum;
  std::string m_strHash;
  bool m_bProtected;
};
