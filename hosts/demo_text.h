#pragma once

// The demos' lines, formatted as printf does; a line longer than 511 bytes is cut there.

#include <cstdarg>
#include <cstdio>
#include <string>

namespace velarion::host {

inline std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

}  // namespace velarion::host
