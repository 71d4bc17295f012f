#pragma once

// The file list `filespec` of a source folder: one entry a line, a file name and, after a
// comma, a decimal destination code (0 when there is none).
//
// The uninstall run trusts the copy of the list in the Windows folder, which anybody who can
// write there may edit, so every name must be a bare file name: no "\", "/" or ":", not "." or
// "..". Entries that break a rule are refused (and the run logs and skips them): such a name,
// and a line longer than a path (refused whole, where a fixed line buffer would have split it
// into two entries). A code beyond 32 bits counts as unknown: it names no folder of its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velarion::tvxusbvw {

// A line of more characters than a path holds (without its NUL) is refused.
inline constexpr std::size_t kMaxFilespecLine = 259;
// The code an entry gets when its digits do not fit in 32 bits: no destination code has it.
inline constexpr std::uint32_t kUnknownCode = 0xFFFFFFFFu;

struct FilespecEntry {
  std::string name;
  std::uint32_t code = 0;
  bool refused = false;
  std::string line;  // as it stood, for the log of a refusal
};

// Every non-empty line, in order; refused ones are marked.
std::vector<FilespecEntry> ParseFilespec(std::string_view text);
bool IsBareFileName(std::string_view name);

}  // namespace velarion::tvxusbvw
