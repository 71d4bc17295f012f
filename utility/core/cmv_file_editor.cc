/*
 * Edits a text file of "CW group address value" lines so that one group and address carries a
 * wanted value. CvlUpdateCmvFile checks the group, loads the file, has EditCmvText work on the
 * text in memory and, only if that changed something, saves it through CvlWriteCmvFileLines. A
 * format error therefore returns before the file on disk is touched.
 * CvlWriteUserSelectedAdslStandard locates the driver's file and runs the same edit on it.
 */
#include "utility/core/cmv_file_editor.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "records/cmv_file_name.h"
#include "utility/core/control_client.h"
#include "utility/core/driver_config.h"

namespace velarion::utility {
namespace {

// Token limits while a "CW" line is read.
constexpr std::size_t kMaxCommandToken = 3;
constexpr std::size_t kMaxGroupToken = 7;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The tokens are views into the line and must not outlive it. Splitting stops at the limit, so
// text after the last wanted token is ignored.
std::vector<std::string_view> Tokens(std::string_view line, std::size_t limit) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (tokens.size() < limit) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    std::size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is above every base in use, so ReadWhole rejects the character with its one range test.
  return 99;
}

// The whole token in the base, into 32 bits; false for any character that does not belong.
bool ReadWhole(std::string_view digits, unsigned base, std::uint32_t* value) {
  if (digits.empty()) return false;
  std::uint64_t result = 0;
  for (char c : digits) {
    unsigned digit = static_cast<unsigned>(DigitValue(c));
    if (digit >= base) return false;
    result = result * base + digit;
    // Checked at every digit, so the 64-bit sum cannot wrap and a value above 32 bits is refused
    // rather than cut.
    if (result > 0xFFFFFFFFu) return false;
  }
  *value = static_cast<std::uint32_t>(result);
  return true;
}

// At least one character must follow the prefix; a bare "0x" goes on to the other forms and fails
// there on the x.
bool HasHexPrefix(std::string_view token) {
  return token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
}

// An address as the file writes it: decimal, hexadecimal after "0x", octal after a leading 0.
bool ReadAddress(std::string_view token, std::uint32_t* value) {
  // "0x1F" reads as 31, "017" as 15 and "17" as 17; a lone "0" is taken as decimal.
  if (HasHexPrefix(token)) return ReadWhole(token.substr(2), 16, value);
  if (token.size() > 1 && token[0] == '0') return ReadWhole(token.substr(1), 8, value);
  return ReadWhole(token, 10, value);
}

bool ReadHex(std::string_view token, std::uint32_t* value) {
  return ReadWhole(HasHexPrefix(token) ? token.substr(2) : token, 16, value);
}

struct CwLine {
  std::string group;
  std::uint32_t address = 0;
  std::uint32_t value = 0;
};

// A "CW" line's four tokens; false when it is malformed.
bool ParseCwLine(std::string_view line, CwLine* cw) {
  auto tokens = Tokens(line, 4);
  if (tokens.size() < 4) return false;
  if (tokens[0].size() > kMaxCommandToken || tokens[1].size() > kMaxGroupToken) return false;
  // An exact match is enough because SplitLines has already upper-cased the line.
  if (tokens[0] != "CW") return false;
  cw->group = std::string(tokens[1]);
  return ReadAddress(tokens[2], &cw->address) && ReadHex(tokens[3], &cw->value);
}

// A C in the first column makes a line a command that has to parse; every other line is carried
// through unparsed.
bool IsCwLine(const std::string& line) { return !line.empty() && line[0] == 'C'; }

// The address is written in decimal and the value in bare hexadecimal, the forms ReadAddress and
// ReadHex take back.
std::string CwText(const char* prefix, const std::string& group, int address, std::uint32_t value) {
  char text[64];
  std::snprintf(text, sizeof text, "%sCW %s %d %x\n", prefix, group.c_str(), address, value);
  return text;
}

// The lines as the editor holds them: each with its line end, upper-cased, empty lines dropped.
int SplitLines(const std::string& text, std::vector<std::string>* lines) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The line end stays with its line and counts towards the length limit; a last line without
    // one is kept as it is.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    start = end;
    if (line.size() > kCmvFileMaxLineLength) return kCmvFileMalformed;
    // Empty lines are skipped before the count is tested, so they do not use up the line limit.
    if (line == "\n") continue;
    if (lines->size() == kCmvFileMaxLines) return kCmvFileMalformed;
    for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    lines->push_back(std::move(line));
  }
  return kCvlSuccess;
}

bool ReadFileText(const char* path, std::string* text) {
  std::FILE* file = win32::CrtOpen(path, "r");
  if (file == nullptr) return false;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text->append(chunk, got);
  bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

bool FileExists(const std::string& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

// Success with *changed false means the value was already there and *rewritten was not filled.
// Bits of an existing value outside the mask survive the edit.
int EditCmvText(const std::string& text, const char* group_name, int address, DWORD value, DWORD mask,
                std::string* rewritten, bool* changed) {
  *changed = false;
  std::string group(group_name);
  for (char& c : group) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> lines;
  if (int result = SplitLines(text, &lines); result != kCvlSuccess) return result;
  // The lines carry their own line ends, so plain concatenation restores the text.
  auto finish = [&] {
    rewritten->clear();
    for (const std::string& line : lines) *rewritten += line;
    *changed = true;
    return kCvlSuccess;
  };
  // CNTL 0 is appended without parsing the other lines or using the mask; CNTL 0 lines already
  // present stay.
  if (group == "CNTL" && address == 0) {
    if (lines.size() == kCmvFileMaxLines) return kCmvFileMalformed;
    char line[32];
    std::snprintf(line, sizeof line, "\nCW CNTL 0 %x\n", value);
    lines.emplace_back(line);
    return finish();
  }
  // First pass: every "CW" line must read, and one already holding the value ends the edit.
  std::size_t last_cw = lines.size();
  bool last_is_control = false;
  // Walking upward makes the first command met the last one in the file; last_cw equal to
  // lines.size() means none has been met yet.
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (!IsCwLine(lines[i])) continue;
    CwLine cw;
    if (!ParseCwLine(lines[i], &cw)) return kCmvFileMalformed;
    if (last_cw == lines.size()) {
      last_cw = i;
      last_is_control = cw.group == "CNTL" && cw.address == 0;
    }
    if (cw.group == group && cw.address == static_cast<std::uint32_t>(address) && cw.value == value) {
      return kCvlSuccess;
    }
  }
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (!IsCwLine(lines[i])) continue;
    CwLine cw;
    // The result can be ignored, as getting here means the first pass parsed every command line.
    ParseCwLine(lines[i], &cw);
    if (cw.group == group && cw.address == static_cast<std::uint32_t>(address)) {
      // With old value 0x81, mask 0x33 and value 0x10, 0x80 survives and the line becomes 0x90. Of
      // several lines for the same address, the lowest one is edited.
      lines[i] = CwText("", group, address, value | (cw.value & ~mask));
      return finish();
    }
  }
  if (lines.size() == kCmvFileMaxLines) return kCmvFileMalformed;
  // The leading line end closes a last line that lacks one; any empty line it leaves is dropped at
  // the next read.
  std::string added = CwText("\n", group, address, value);
  // A closing CNTL 0 command stays last: the new line goes in front of it.
  if (last_cw < lines.size() && last_is_control) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_cw), added);
  } else {
    lines.push_back(added);
  }
  return finish();
}

}  // namespace velarion::utility

// Writes beside the target and then moves the result over it, so a failed write leaves the old
// file whole. The strings must contain their line ends, as fputs adds none.
int CvlWriteCmvFileLines(const char* path, int line_count, const std::string* lines) {
  std::string temporary = std::string(path) + ".tmp";
  std::FILE* file = velarion::win32::CrtOpen(temporary.c_str(), "w");
  if (file == nullptr) return kCmvFileUnopened;
  bool ok = true;
  for (int i = 0; i < line_count && ok; ++i) ok = std::fputs(lines[i].c_str(), file) >= 0;
  // fclose comes first in the condition so that the file is closed even after a failed write, and
  // a failed final flush counts as an error.
  ok = std::fclose(file) == 0 && ok;
  if (!ok || !MoveFileEx(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFile(temporary.c_str());
    return kCmvFileUnopened;
  }
  return kCvlSuccess;
}

int CvlUpdateCmvFile(const char* path, const char* group, int address, DWORD value, DWORD mask) {
  if (group == nullptr || std::strlen(group) != 4) return kCvlOutOfRange;
  for (const char* c = group; *c != '\0'; ++c) {
    if (!std::isalpha(static_cast<unsigned char>(*c))) return kCvlOutOfRange;
  }
  std::string text;
  if (!velarion::utility::ReadFileText(path, &text)) return kCmvFileUnopened;
  std::string rewritten;
  bool changed = false;
  int result = velarion::utility::EditCmvText(text, group, address, value, mask, &rewritten, &changed);
  if (result != kCvlSuccess || !changed) return result;
  // The whole text goes out as a single entry.
  return CvlWriteCmvFileLines(path, 1, &rewritten);
}

int CvlWriteUserSelectedAdslStandard(DWORD value) {
  char folder[260];
  UINT length = GetSystemDirectory(folder, sizeof folder);
  // A length at or above the buffer size means the path did not fit and the buffer holds no usable
  // path.
  if (length == 0 || length >= sizeof folder) return kCmvFileUnopened;
  std::string path(folder, length);
  // A clear top bit marks the Windows NT family, where the file is looked for under "drivers"
  // instead of the system directory itself.
  if ((GetVersion() & 0x80000000u) == 0) path += "\\drivers";
  DWORD revision = 0;
  if (ProcessDriverConfig().GetDeviceRevision(&revision) != kConfigSuccess) return kCvlRequestFailed;
  // The driver's own rule, so the edit reaches the file the driver reads.
  CHAR name[16];
  CfgCmvFileName(static_cast<USHORT>(revision), name);
  std::string named = path + "\\" + name;
  // The generic file is used only when none exists under the revision's own name.
  if (!velarion::utility::FileExists(named)) named = path + "\\" + kGenericCmvFileName;
  // Mask 0x33 replaces bits 0, 1, 4 and 5 and keeps the option word's other bits.
  return CvlUpdateCmvFile(named.c_str(), "OPTN", 4, value, 0x33);
}
