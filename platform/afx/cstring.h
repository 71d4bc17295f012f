#pragma once

// The class library's string: a byte string with printf-style and "%1"-style formatting,
// loading from the string table, and the conversions the system's code uses.

#include <algorithm>
#include <cstdarg>
#include <string>

#include "platform/core/win_types.h"

class CString {
 public:
  CString() = default;
  CString(const char* text) : text_(text != nullptr ? text : "") {}  // NOLINT: as the library's
  CString(const std::string& text) : text_(text) {}                   // NOLINT
  CString(char c, int count) : text_(static_cast<std::size_t>(std::max(0, count)), c) {}

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  char GetAt(int index) const { return text_.at(static_cast<std::size_t>(index)); }
  void SetAt(int index, char c) { text_.at(static_cast<std::size_t>(index)) = c; }
  char operator[](int index) const { return GetAt(index); }
  operator const char*() const { return text_.c_str(); }  // NOLINT
  const std::string& str() const { return text_; }

  CString& operator=(const char* text) {
    text_ = text != nullptr ? text : "";
    return *this;
  }
  CString& operator+=(const CString& other) {
    text_ += other.text_;
    return *this;
  }
  CString& operator+=(const char* other) {
    if (other != nullptr) text_ += other;
    return *this;
  }
  CString& operator+=(char c) {
    text_ += c;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.text_ + b.text_); }
  friend CString operator+(const CString& a, const char* b) { return a + CString(b); }
  friend CString operator+(const char* a, const CString& b) { return CString(a) + b; }
  friend CString operator+(const CString& a, char b) { return CString(a.text_ + b); }
  friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
  friend bool operator==(const CString& a, const char* b) { return a.text_ == (b != nullptr ? b : ""); }
  friend bool operator<(const CString& a, const CString& b) { return a.text_ < b.text_; }

  int Compare(const char* other) const;
  int CompareNoCase(const char* other) const;
  CString Left(int count) const;
  CString Right(int count) const;
  CString Mid(int first, int count = -1) const;
  int Find(char c, int start = 0) const;
  int Find(const char* text, int start = 0) const;
  int ReverseFind(char c) const;
  int Replace(const char* old_text, const char* new_text);
  void MakeUpper();
  void MakeLower();
  void TrimLeft();
  void TrimRight();
  void Trim() {
    TrimLeft();
    TrimRight();
  }

  // printf-style formatting.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list arguments);
  // "%1" to "%9" replaced by the string arguments, as the system's message formatting does
  // ("%1!d!" style types are not used by the system's texts).
  void FormatMessage(const char* format, ...);
  // The string of that id from the program's string table; false (and empty) when none.
  BOOL LoadString(UINT id);

  char* GetBuffer(int minimum_length);
  void ReleaseBuffer(int new_length = -1);

 private:
  std::string text_;
  std::string buffer_;
};

// "%1"..."%9" in a template replaced by the given strings.
std::string FormatInserts(const std::string& pattern, const char* const* inserts, int count);
