/*
 * Compares two C strings one byte at a time, folding case with toupper under the current C locale.
 */
#include <cctype>

#include "platform/user/system_classes.h"

namespace velarion::ui::internal {
bool SameText(const char* a, const char* b) {
  // Two nulls match, but a null and an empty string do not.
  if (a == nullptr || b == nullptr) return a == b;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}
}  // namespace velarion::ui::internal
