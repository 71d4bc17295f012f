/*
 * Cuts the list text into entries, marking lines that break the rules instead of dropping them, so
 * that the runs can log them.
 */
#include "setup/helpers/filespec.h"

namespace velarion::tvxusbvw {

bool IsBareFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string_view::npos;
}

std::vector<FilespecEntry> ParseFilespec(std::string_view text) {
  std::vector<FilespecEntry> entries;
  while (!text.empty()) {
    std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    // Takes off one line-end character, so CR LF leaves an empty line that the next check skips.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    FilespecEntry entry;
    entry.line = std::string(line.substr(0, kMaxFilespecLine));
    if (line.size() > kMaxFilespecLine) {
      entry.refused = true;
      entries.push_back(std::move(entry));
      continue;
    }
    std::size_t comma = line.find(',');
    entry.name = std::string(line.substr(0, comma));
    if (comma != std::string_view::npos) {
      std::uint64_t code = 0;
      // Reading stops at the first non-digit: "a.sys,12x" gives 12 and "a.sys,x" gives 0.
      for (char c : line.substr(comma + 1)) {
        if (c < '0' || c > '9') break;
        code = code * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps the 64-bit value from overflowing, however many digits
        // follow; 4294967296 is the first number to become kUnknownCode.
        if (code > 0xFFFFFFFFull) {
          code = kUnknownCode;
          break;
        }
      }
      entry.code = static_cast<std::uint32_t>(code);
    }
    // A line of only a code has no name and, like an empty line, installs nothing.
    if (entry.name.empty()) continue;
    entry.refused = !IsBareFileName(entry.name);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace velarion::tvxusbvw
