#pragma once

// The utility's small shared helpers: the trace scope, random numbers, the shell opener, locale
// number formatting, hexadecimal and MD5 texts, and a minimum-length check for dialog data
// exchange; with them the helpers on the system that the diagnostics use too (a library's
// entry point, the Windows version tests, paths beside the program), from utility/base.

#include <string>

#include "platform/win32/windows.h"
#include "utility/base/system.h"

// Marks the operation it lives in; it produces no output.
class TraceInOut {
 public:
  TraceInOut(std::string name, int level) : name_(std::move(name)), level_(level) {}
  virtual ~TraceInOut() = default;
  TraceInOut(const TraceInOut&) = delete;
  TraceInOut& operator=(const TraceInOut&) = delete;

  const std::string& name() const { return name_; }
  int level() const { return level_; }

 private:
  std::string name_;
  int level_;
};

// a + r mod (b - a + 1) with r from the C run time's unseeded generator. Bounds given the wrong
// way round are swapped, so nothing divides by zero.
int RandomInRange(int a, int b);

// Opens a file or address with the shell; false for every shell error (32 and below).
bool ShellOpen(const std::string& target);

// Formats a number text with the user's locale and cuts it at the decimal separator, keeping
// the integer part with its group separators. An empty text, or one that is not a number,
// stays as it is.
void FormatNumberLocale(std::string& text);
// The dialog control's text through FormatNumberLocale, written back.
void FormatDlgItemNumber(HWND dialog, int id);

std::string BytesToHexString(const BYTE* bytes, std::size_t count, const std::string& separator);

// The MD5 of the text's bytes as 32 upper-case hexadecimal digits. False, with out empty,
// when any cryptographic call fails; both hash queries (size and value) are checked.
bool Md5HexString(const std::string& text, std::string& out);

// The file-open dialog over the edit control's parent, for an existing file, starting on the
// control's text (or on `initial` when given); the texts are string ids. The chosen path is
// written into the control and returned; a cancel returns an empty text and changes nothing.
std::string BrowseForFile(HWND edit, UINT extension_id, UINT filter_id, UINT title_id);
std::string BrowseForFile(HWND edit, UINT extension_id, UINT filter_id, UINT title_id, const std::string& initial);

// While saving: a text shorter than the minimum shows the message (its "%1" the minimum), with
// the exclamation icon and the message id as help context, and fails the exchange.
void DDV_MinCharsMsg(CDataExchange* exchange, const std::string& text, int minimum, UINT message_id);
