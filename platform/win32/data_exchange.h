#pragma once

// The smallest part of the class library that dialog-data validation needs: the exchange
// record, the failure it throws, the string table and a message box that records what it
// showed. The window layer replaces the message box's recorder with a real dialog later.

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/win32_types.h"

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr int IDOK = 1;

// The class library's exceptions, caught by their base where a caller must survive them.
class CException : public std::exception {
 public:
  const char* what() const noexcept override { return "class library exception"; }
};

// Thrown by CDataExchange::Fail; the dialog stays open with the focus on the failed control.
class CUserException : public CException {
 public:
  const char* what() const noexcept override { return "data exchange failed"; }
};

// The class library could not get memory.
class CMemoryException : public CException {
 public:
  const char* what() const noexcept override { return "out of memory"; }
};

class CDataExchange {
 public:
  explicit CDataExchange(BOOL save_and_validate) : m_bSaveAndValidate(save_and_validate) {}
  CDataExchange(HWND dialog, BOOL save_and_validate) : m_bSaveAndValidate(save_and_validate), m_hWndDlg(dialog) {}
  [[noreturn]] void Fail() { throw CUserException(); }
  // Names the control the next exchange is about; a failure puts the focus there.
  HWND PrepareCtrl(int id) {
    m_idLastControl = id;
    return m_hWndDlg;
  }

  BOOL m_bSaveAndValidate;  // true while the dialog's controls are read back
  int m_idLastControl = 0;  // the control the last exchange was about
  HWND m_hWndDlg = nullptr;  // the dialog whose controls are exchanged
};

// The string table of the program's resources. Once the program's resource module exists it
// answers first (in the user-interface language); the strings set here answer the rest.
void SetResourceString(UINT id, std::string text);
std::string LoadResourceString(UINT id);
// The string with "%1" replaced by the argument.
void AfxFormatString1(std::string& out, UINT id, LPCSTR argument);
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT help_id = 0);

namespace velarion::win32 {

struct MessageBoxRecord {
  std::string text;
  UINT type;
  UINT help_id;
};
std::vector<MessageBoxRecord> ShownMessageBoxes();
void ClearMessageBoxes();
// Decides which button a message box returns (the window layer's scripted answers); without
// one every box returns IDOK. Boxes are recorded either way.
using MessageBoxAnswer = int (*)(const MessageBoxRecord& box);
void SetMessageBoxAnswer(MessageBoxAnswer answer);
// Records a box and returns the answer, for message boxes that other layers show.
int ShowMessageBox(const MessageBoxRecord& box);
// Where LoadResourceString looks first: the program's resource module, in the ANSI code page;
// nothing for a string it lacks.
using ResourceStringSource = std::optional<std::string> (*)(UINT id);
void SetResourceStringSource(ResourceStringSource source);

}  // namespace velarion::win32
