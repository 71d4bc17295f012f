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

}  // namespace velarion::core
