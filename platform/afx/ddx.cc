/*
 * Moves values between a dialog's controls and its members, and checks what was read back. A DDX
 * call that transfers a value finds its control through PrepareCtrl, then m_bSaveAndValidate picks
 * the direction: set, the control is read into the member; clear, the member is shown in the
 * control. A DDV call belongs right after the DDX call for the same control, since it checks the
 * value stored there and its failure concerns the control prepared last. Failures go through
 * Prompt, which does not return, so the rest of the exchange is skipped.
 */
#include "platform/afx/ddx.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/user/controls.h"
#include "platform/user/dialog.h"

namespace {

HWND Control(CDataExchange* exchange, int id) {
  HWND dialog = exchange->PrepareCtrl(id);
  return GetDlgItem(dialog, id);
}

std::string TextOf(HWND control) {
  // The extra byte is for the terminator that GetWindowText writes, and the resize drops it again:
  // "42" is read into 3 bytes and returned as 2. With the null left in, the text would never equal
  // the one SetTextIfDifferent compares it with.
  int length = GetWindowTextLength(control);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  GetWindowText(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(0, length)));
  return text;
}

// A control's text is rewritten only when it differs, so that an edit sends EN_CHANGE (and a
// dialog's modified flag follows it) for real changes alone.
void SetTextIfDifferent(HWND control, const char* text) {
  if (TextOf(control) != text) SetWindowText(control, text);
}

// Shows the message, then fails the exchange. Callers need no return after it, and the lines below
// such a call run only for accepted input.
[[noreturn]] void Prompt(CDataExchange* exchange, const std::string& text, UINT id) {
  AfxMessageBox(text.c_str(), MB_ICONEXCLAMATION, id);
  exchange->Fail();
}

// Reads a whole number within the type's range from the control; a failure prompts.
template <class T>
void ExchangeNumber(CDataExchange* exchange, int id, T& value) {
  HWND control = Control(exchange, id);
  if (!exchange->m_bSaveAndValidate) {
    SetTextIfDifferent(control, std::to_string(value).c_str());
    return;
  }
  std::string text = TextOf(control);
  // Blanks and tabs around the number are allowed. Text made of them alone gives npos, hence an
  // empty string, which is refused below.
  std::size_t first = text.find_first_not_of(" \t");
  std::size_t last = text.find_last_not_of(" \t");
  std::string trimmed = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  constexpr bool is_signed = std::numeric_limits<T>::is_signed;
  UINT prompt = is_signed ? AFX_IDP_PARSE_INT : AFX_IDP_PARSE_UINT;
  // The minus sign has its own test for unsigned types because "-0" would parse to 0 and pass the
  // range check.
  if (trimmed.empty() || (!is_signed && trimmed[0] == '-')) Prompt(exchange, AfxStandardPrompt(prompt), prompt);
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // refuse a good number.
  errno = 0;
  long long parsed = std::strtoll(trimmed.c_str(), &end, 10);
  // The whole text must be one number within T's range. For a BYTE, "255" passes, "256" is above
  // the maximum and "12a" leaves end at the a.
  bool fits = errno != ERANGE && *end == '\0' && parsed >= static_cast<long long>(std::numeric_limits<T>::min()) &&
              parsed <= static_cast<long long>(std::numeric_limits<T>::max());
  if (!fits) Prompt(exchange, AfxStandardPrompt(prompt), prompt);
  // Reached only when the checks have passed, so a refused entry leaves the member as it was.
  value = static_cast<T>(parsed);
}

template <class T>
void CheckRange(CDataExchange* exchange, T value, T minimum, T maximum) {
  // Loading checks nothing. Both limits are themselves allowed: with 1 and 10, a value of 10
  // passes and 11 prompts.
  if (!exchange->m_bSaveAndValidate || (value >= minimum && value <= maximum)) return;
  std::string low = std::to_string(minimum);
  std::string high = std::to_string(maximum);
  const char* inserts[] = {low.c_str(), high.c_str()};
  Prompt(exchange, FormatInserts(AfxStandardPrompt(AFX_IDP_PARSE_INT_RANGE), inserts, 2), AFX_IDP_PARSE_INT_RANGE);
}

}  // namespace

std::string AfxStandardPrompt(UINT id) {
  // A string in the resources wins over the texts below, and needs the same %1 and %2 where limits
  // are inserted. An id that is not listed gives an empty text.
  std::string text = LoadResourceString(id);
  if (!text.empty()) return text;
  switch (id) {
    case AFX_IDP_PARSE_INT:
      return "Please enter an integer.";
    case AFX_IDP_PARSE_REAL:
      return "Please enter a number.";
    case AFX_IDP_PARSE_INT_RANGE:
      return "Please enter an integer between %1 and %2.";
    case AFX_IDP_PARSE_REAL_RANGE:
      return "Please enter a number between %1 and %2.";
    case AFX_IDP_PARSE_STRING_SIZE:
      return "Please enter no more than %1 characters.";
    case AFX_IDP_PARSE_UINT:
      return "Please enter a positive integer.";
    default:
      return "";
  }
}

void DDX_Control(CDataExchange* exchange, int id, CWnd& control) {
  // The exchange runs for loading and again for saving, but a control is to be subclassed once, so
  // an object that already has a window is left alone.
  if (control.m_hWnd != nullptr) return;
  HWND window = Control(exchange, id);
  // A control that is not in the dialog is a fault of the program, not of the user.
  if (window != nullptr) control.SubclassWindow(window);
}

void DDX_Text(CDataExchange* exchange, int id, CString& value) {
  HWND control = Control(exchange, id);
  if (exchange->m_bSaveAndValidate) {
    value = TextOf(control);
  } else {
    SetTextIfDifferent(control, value);
  }
}

void DDX_Text(CDataExchange* exchange, int id, int& value) { ExchangeNumber(exchange, id, value); }
void DDX_Text(CDataExchange* exchange, int id, UINT& value) { ExchangeNumber(exchange, id, value); }
void DDX_Text(CDataExchange* exchange, int id, long& value) {
  int narrow = static_cast<int>(value);
  ExchangeNumber(exchange, id, narrow);
  value = narrow;
}
void DDX_Text(CDataExchange* exchange, int id, BYTE& value) { ExchangeNumber(exchange, id, value); }
void DDX_Text(CDataExchange* exchange, int id, short& value) { ExchangeNumber(exchange, id, value); }

void DDX_Check(CDataExchange* exchange, int id, int& value) {
  HWND control = Control(exchange, id);
  if (exchange->m_bSaveAndValidate) {
    value = static_cast<int>(SendMessage(control, BM_GETCHECK, 0, 0));
  } else {
    // A check state is 0, 1 or 2; anything else is taken as unchecked, in the member too.
    if (value < 0 || value > 2) value = 0;
    SendMessage(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
  }
}

void DDX_Radio(CDataExchange* exchange, int id, int& value) {
  HWND first = Control(exchange, id);
  // Stays -1 unless a checked button is found. With three adjacent radio buttons and the second
  // one checked, the walk stores 1.
  if (exchange->m_bSaveAndValidate) value = -1;
  int index = 0;
  for (HWND button = first; button != nullptr; button = GetWindow(button, GW_HWNDNEXT), ++index) {
    // The first button normally carries WS_GROUP itself, so only a later control with that style,
    // the start of the next group, ends the walk.
    if (button != first && (GetWindowLong(button, GWL_STYLE) & WS_GROUP)) break;
    if (!(SendMessage(button, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)) continue;
    if (exchange->m_bSaveAndValidate) {
      if (SendMessage(button, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
    } else {
      SendMessage(button, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  }
}

void DDX_CBIndex(CDataExchange* exchange, int id, int& index) {
  HWND control = Control(exchange, id);
  if (exchange->m_bSaveAndValidate) {
    // CB_GETCURSEL answers CB_ERR, which is -1, when nothing is selected, and CB_SETCURSEL with -1
    // clears the selection, so -1 means no selection in both directions.
    index = static_cast<int>(SendMessage(control, CB_GETCURSEL, 0, 0));
  } else {
    SendMessage(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
}

void DDX_CBString(CDataExchange* exchange, int id, CString& value) {
  HWND control = Control(exchange, id);
  if (exchange->m_bSaveAndValidate) {
    value = TextOf(control);
    return;
  }
  // A start of -1 searches the list from its top. The match is by prefix and ignores case, so "Ar"
  // can select "Arial"; without a match the value becomes the control's text.
  if (SendMessage(control, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(static_cast<const char*>(value))) == CB_ERR) {
    SetWindowText(control, value);
  }
}

void DDX_LBIndex(CDataExchange* exchange, int id, int& index) {
  HWND control = Control(exchange, id);
  if (exchange->m_bSaveAndValidate) {
    // These messages serve single-selection lists; -1 again stands for no selection.
    index = static_cast<int>(SendMessage(control, LB_GETCURSEL, 0, 0));
  } else {
    SendMessage(control, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
}

void DDV_MinMaxInt(CDataExchange* exchange, int value, int minimum, int maximum) {
  CheckRange(exchange, value, minimum, maximum);
}
void DDV_MinMaxUInt(CDataExchange* exchange, UINT value, UINT minimum, UINT maximum) {
  CheckRange(exchange, value, minimum, maximum);
}
void DDV_MinMaxLong(CDataExchange* exchange, long value, long minimum, long maximum) {
  CheckRange(exchange, value, minimum, maximum);
}
void DDV_MinMaxDWord(CDataExchange* exchange, DWORD value, DWORD minimum, DWORD maximum) {
  CheckRange(exchange, value, minimum, maximum);
}
void DDV_MinMaxByte(CDataExchange* exchange, BYTE value, BYTE minimum, BYTE maximum) {
  CheckRange<int>(exchange, value, minimum, maximum);
}

void DDV_MaxChars(CDataExchange* exchange, const CString& value, int count) {
  if (!exchange->m_bSaveAndValidate) {
    // Loading: the control itself keeps the user within the limit.
    HWND control = GetDlgItem(exchange->m_hWndDlg, exchange->m_idLastControl);
    // EM_LIMITTEXT restrains typing but not text set by the program, so saving still checks the
    // length.
    if (control != nullptr) SendMessage(control, EM_LIMITTEXT, static_cast<WPARAM>(count), 0);
    return;
  }
  if (value.GetLength() <= count) return;
  std::string limit = std::to_string(count);
  const char* inserts[] = {limit.c_str()};
  Prompt(exchange, FormatInserts(AfxStandardPrompt(AFX_IDP_PARSE_STRING_SIZE), inserts, 1), AFX_IDP_PARSE_STRING_SIZE);
}
