#include "setup/helpers/debug_output.h"

#include <string>

#include "platform/win32/files.h"
#include "platform/win32/system.h"

namespace velarion::tvxusbvw {

namespace {

// The run is synchronous in the script's thread; the log belongs to it alone.
std::FILE* log_file = nullptr;

std::string Formatted(const char* format, std::va_list arguments, std::size_t limit) {
  std::string line(limit + 1, '\0');
  int length = std::vsnprintf(line.data(), line.size(), format, arguments);
  if (length < 0) return {};
  line.resize(std::min<std::size_t>(static_cast<std::size_t>(length), limit));
  return line;
}

}  // namespace

void DebugPrintf(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::string line = Formatted(format, arguments, kDebugLineLength);
  va_end(arguments);
  OutputDebugString(line.c_str());
}

int DebugMessage(HWND, const char* text, const char* caption, UINT) {
  std::string message = text == nullptr ? std::string() : std::string(text).substr(0, kMessageLength);
  DebugPrintf("%s# %s", caption == nullptr || *caption == '\0' ? "Debug" : caption, message.c_str());
  OutputDebugString(message.c_str());
  return 1;
}

int DebugMessage(const char* text, const char* caption) { return DebugMessage(nullptr, text, caption, 0); }

void DiagLog::Open() {
  Close();
  // The drive's opens refuse a link, so a link planted at the log's name is not followed.
  log_file = win32::CrtOpen("c:\\diag.txt", "w");
}

void DiagLog::Close() {
  if (log_file != nullptr) std::fclose(log_file);
  log_file = nullptr;
}

void DiagLog::Printf(const char* format, ...) {
  if (log_file == nullptr) return;
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(log_file, format, arguments);
  va_end(arguments);
}

}  // namespace velarion::tvxusbvw
