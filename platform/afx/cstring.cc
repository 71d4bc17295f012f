/*
 * A byte string kept in a std::string, with comparison, slicing, searching, editing in place, two
 * kinds of formatting and loading from string tables. Positions and lengths are ints, a failed
 * search gives -1, and slices clamp their bounds to the text. GetBuffer and ReleaseBuffer work as
 * a pair: the caller writes into a separate buffer, and the text changes only at the release.
 */
#include "platform/afx/cstring.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/afx/module_state.h"
#include "platform/resources/resources.h"
#include "platform/win32/data_exchange.h"

namespace {
// Bytes are compared as unsigned, so those from 0x80 up sort after ASCII. When one text begins the
// other, the shorter sorts first. With `fold` each byte is lowered on its own by the C locale.
int CompareBytes(const std::string& a, const std::string& b, bool fold) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int x = static_cast<unsigned char>(a[i]);
    int y = static_cast<unsigned char>(b[i]);
    if (fold) {
      x = std::tolower(x);
      y = std::tolower(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
}  // namespace

int CString::Compare(const char* other) const { return CompareBytes(text_, other != nullptr ? other : "", false); }
int CString::CompareNoCase(const char* other) const { return CompareBytes(text_, other != nullptr ? other : "", true); }

CString CString::Left(int count) const {
  return CString(text_.substr(0, static_cast<std::size_t>(std::clamp(count, 0, GetLength()))));
}

CString CString::Right(int count) const {
  int keep = std::clamp(count, 0, GetLength());
  return CString(text_.substr(text_.size() - static_cast<std::size_t>(keep)));
}

CString CString::Mid(int first, int count) const {
  first = std::clamp(first, 0, GetLength());
  int left = GetLength() - first;
  // A negative count, the default, means the rest. On "abcdef", Mid(4, 9) has 2 characters left
  // and gives "ef".
  if (count < 0 || count > left) count = left;
  return CString(text_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

int CString::Find(char c, int start) const {
  if (start < 0 || start >= GetLength()) return -1;
  std::size_t at = text_.find(c, static_cast<std::size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const char* text, int start) const {
  // Unlike the search for a character, a start equal to the length is allowed here, so an empty
  // text is found at the very end.
  if (text == nullptr || start < 0 || start > GetLength()) return -1;
  std::size_t at = text_.find(text, static_cast<std::size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char c) const {
  std::size_t at = text_.rfind(c);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Replace(const char* old_text, const char* new_text) {
  // An empty search text would match at every position without end.
  if (old_text == nullptr || *old_text == '\0') return 0;
  std::string replacement = new_text != nullptr ? new_text : "";
  std::size_t length = std::strlen(old_text);
  int count = 0;
  for (std::size_t at = text_.find(old_text); at != std::string::npos; at = text_.find(old_text, at)) {
    text_.replace(at, length, replacement);
    // Goes on behind the inserted text, so replacing "a" with "aa" comes to an end.
    at += replacement.size();
    ++count;
  }
  return count;
}

void CString::MakeUpper() {
  // The cast matters: toupper is undefined for negative values other than EOF, which a signed char
  // can hold.
  for (char& c : text_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void CString::MakeLower() {
  for (char& c : text_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void CString::TrimLeft() {
  std::size_t first = 0;
  while (first < text_.size() && std::isspace(static_cast<unsigned char>(text_[first]))) ++first;
  text_.erase(0, first);
}

void CString::TrimRight() {
  while (!text_.empty() && std::isspace(static_cast<unsigned char>(text_.back()))) text_.pop_back();
}

void CString::Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  FormatV(format, arguments);
  va_end(arguments);
}

void CString::FormatV(const char* format, va_list arguments) {
  if (format == nullptr) {
    text_.clear();
    return;
  }
  va_list copy;
  // vsnprintf uses up its argument list, so the measuring pass gets a copy and the writing pass
  // the original.
  va_copy(copy, arguments);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed < 0) {
    text_.clear();
    return;
  }
  // The extra byte is for the NUL, which the assignment below leaves out. Formatting into a
  // separate buffer lets an argument point into this string's own text.
  std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
  text_.assign(buffer.data(), static_cast<std::size_t>(needed));
}

// Works in one pass, so a "%1" inside an insert stays plain text. An insert that is null or not
// below `count` leaves nothing, "%%" gives "%", and any other "%" is kept.
std::string FormatInserts(const std::string& pattern, const char* const* inserts, int count) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      int index = pattern[i + 1] - '1';
      if (index < count && inserts[index] != nullptr) out += inserts[index];
      ++i;
    } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

void CString::FormatMessage(const char* format, ...) {
  // The arguments are as many strings as the highest insert the template names.
  std::string pattern = format != nullptr ? format : "";
  int highest = 0;
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] == '%' && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') highest = std::max(highest, pattern[i + 1] - '0');
    // Skips the pair as FormatInserts does, so "%%1" names no insert.
    if (pattern[i] == '%' && pattern[i + 1] == '%') ++i;
  }
  std::vector<const char*> inserts(static_cast<std::size_t>(highest));
  va_list arguments;
  va_start(arguments, format);
  // Arguments can only be read in order, so a template with just "%3" still takes three, and the
  // caller must pass each as a char pointer.
  for (int i = 0; i < highest; ++i) inserts[static_cast<std::size_t>(i)] = va_arg(arguments, const char*);
  va_end(arguments);
  text_ = FormatInserts(pattern, inserts.data(), highest);
}

// An entry found in the module ends the search even when it is empty; the result is then FALSE, as
// for a missing string.
BOOL CString::LoadString(UINT id) {
  // The current module's own string first (a library's, while its export runs), then the
  // data exchange's table.
  if (auto own = velarion::resources::ModuleResources(AfxGetResourceHandle()).String(id, velarion::resources::GetUiLanguage())) {
    text_ = velarion::resources::AnsiFromUtf16(velarion::resources::Utf16FromUtf8(*own));
    return !text_.empty();
  }
  text_ = LoadResourceString(id);
  return !text_.empty();
}

char* CString::GetBuffer(int minimum_length) {
  buffer_ = text_;
  // Holds the longer of the text and the requested length, plus a NUL: "abc" with 10 gives 11
  // bytes. The pointer is good until ReleaseBuffer or the next GetBuffer.
  buffer_.resize(std::max<std::size_t>(buffer_.size(), static_cast<std::size_t>(std::max(0, minimum_length))) + 1, '\0');
  return buffer_.data();
}

void CString::ReleaseBuffer(int new_length) {
  // A negative length measures up to the first NUL, so the caller must have left one; a given
  // length is capped at the buffer's size.
  std::size_t length = new_length < 0 ? std::strlen(buffer_.c_str())
                                      : std::min(static_cast<std::size_t>(new_length), buffer_.size());
  text_.assign(buffer_.data(), length);
  buffer_.clear();
}
