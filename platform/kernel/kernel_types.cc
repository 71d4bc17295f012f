/*
 * Builds counted strings over a driver's text and converts the kernel's names between UTF-16 and
 * UTF-8.
 */
#include "platform/kernel/kernel_types.h"

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
  std::size_t length = 0;
  if (source != nullptr) {
    while (source[length] != 0) ++length;
  }
  // Both lengths are in bytes: a source of 3 characters gives Length 6 and MaximumLength 8. A null
  // source gives 0 for both.
  destination->Length = static_cast<USHORT>(length * sizeof(WCHAR));
  destination->MaximumLength = static_cast<USHORT>(source ? (length + 1) * sizeof(WCHAR) : 0);
  // The string borrows the source instead of copying it, so the source must outlive it.
  destination->Buffer = const_cast<PWSTR>(source);
}

namespace velarion::kernel {

std::string ToUtf8(const UNICODE_STRING& text) {
  std::string out;
  std::size_t count = text.Buffer ? text.Length / sizeof(WCHAR) : 0;
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = text.Buffer[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text.Buffer[i + 1] >= 0xDC00 &&
        text.Buffer[i + 1] < 0xE000) {
      // Joins a surrogate pair and steps past its second half: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text.Buffer[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      // Half a pair standing alone has no UTF-8 form, so the replacement character takes its
      // place.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The kernel's names are ASCII; other bytes pass through one unit each.
std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

}  // namespace velarion::kernel
