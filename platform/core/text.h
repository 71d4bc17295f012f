#pragma once

#include <string>
#include <string_view>

namespace velarion::core {

// Case folding as the system's names use it: ASCII letters only, so that a name compares the
// same on every host locale.
char FoldCase(char c);
std::string FoldCase(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Orders names case-insensitively (the order the registry enumerates keys in).
bool LessIgnoreCase(std::string_view a, std::string_view b);

// The ANSI code page (1252) in which the window system keeps and draws its texts: Latin-1 with
// the printable characters that code page 1252 puts in 0x80-0x9F. A byte the code page leaves
// unassigned stands for itself; a character the code page lacks becomes '?'.
char16_t UnicodeFromAnsi(unsigned char byte);
char AnsiFromUnicode(char16_t c);

}  // namespace velarion::core
