/*
 * Reads REGEDIT4 text into a tree of registry keys and writes such a tree back as text. Parser
 * splits the text into lines and walks them with one shared index: a key header selects the
 * current key, and the value lines after it add to that key. Any line it cannot accept throws a
 * Regedit4Error with the line's number, so no partial tree is returned. The writer picks for each
 * value a form that the parser turns back into the same type and bytes. Keys and values are found
 * without regard to case but keep their spelling.
 */
#include "platform/core/regedit4.h"

#include <algorithm>
#include <set>

#include "platform/core/registry_api.h"
#include "platform/core/text.h"

namespace velarion::core {

namespace {

// The cast keeps bytes from 0x80 up out of the control range where char is signed. Tab and NUL
// count as control characters.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to 8 hex digits, the whole of the text.
bool ParseHexNumber(std::string_view text, DWORD& number) {
  // Eight digits fill a DWORD, so the shift below loses none. After a bad digit, number holds a
  // partial value, to be used only when the result is true.
  if (text.empty() || text.size() > 8) return false;
  number = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return false;
    number = (number << 4) | static_cast<DWORD>(digit);
  }
  return true;
}

std::string FormatHex(DWORD number, int width) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // The loop runs at least once so that 0 gives a digit. FormatHex(5, 2) is "05"; a number wider
  // than width is not cut.
  do {
    text.insert(text.begin(), kDigits[number & 0xF]);
    number >>= 4;
  } while (number != 0);
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), '0');
  return text;
}

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kAccessComment = ";access-denied=";

class Parser {
 public:
  // Accepts both LF and CRLF line ends, and a last line without one. The lines are views, so the
  // text must outlive the parser.
  explicit Parser(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      start = end + 1;
    }
  }

  RegistryKey Parse() {
    if (lines_.empty() || lines_[0] != kHeader) Fail(1, "missing REGEDIT4 header");
    // The index is a member because ParseKeyHeader and ParseHexBytes move it over further lines
    // that they consume.
    for (index_ = 1; index_ < lines_.size(); ++index_) {
      std::string_view line = lines_[index_];
      if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
      // Tested before the general comment case, which would silently drop a misplaced access mark.
      // One in the right place was already consumed by ParseKeyHeader.
      if (line.substr(0, kAccessComment.size()) == kAccessComment) {
        Fail(LineNumber(), "access-denied comment not right after a key header");
      }
      if (line[0] == ';') continue;
      if (line[0] == '[') {
        ParseKeyHeader(line);
      } else if (line[0] == '"' || line[0] == '@') {
        if (key_ == nullptr) Fail(LineNumber(), "value line before any key");
        ParseValue(line);
      } else {
        Fail(LineNumber(), "unknown syntax");
      }
    }
    // Moving empties the member, so a parser serves for one call of Parse.
    return std::move(hive_);
  }

 private:
  [[noreturn]] static void Fail(int line, const std::string& message) { throw Regedit4Error(line, message); }
  int LineNumber() const { return static_cast<int>(index_) + 1; }

  void ParseKeyHeader(std::string_view line) {
    if (line.size() >= 2 && line[1] == '-') Fail(LineNumber(), "deletion entries are not supported");
    // A lone "[" fails here too, so the size below is at least 2 and the subtraction cannot wrap.
    if (line.back() != ']') Fail(LineNumber(), "unterminated key name");
    std::string_view path = line.substr(1, line.size() - 2);
    RegistryKey* key = &hive_;
    bool root = true;
    // Walks the path one name at a time. The first must be a root already in the hive; later ones
    // are created when absent, so a header may name a deep key whose parents have no header. A
    // doubled or trailing backslash gives an empty name, which is refused.
    while (true) {
      std::size_t slash = path.find('\\');
      std::string_view name = path.substr(0, slash);
      if (!IsValidKeyName(name)) Fail(LineNumber(), "bad key name");
      if (root) {
        key = hive_.FindSubkey(name);
        if (key == nullptr) Fail(LineNumber(), "unknown root key");
        root = false;
      } else {
        key = &key->AddSubkey(name);
      }
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
    // Only the last key of the path is recorded, so a parent made on the way can still have its
    // own header later. Headers that differ only in case reach the same key and count as a repeat.
    if (!sections_.insert(key).second) Fail(LineNumber(), "key appears twice");
    key_ = key;
    if (index_ + 1 < lines_.size() && lines_[index_ + 1].substr(0, kAccessComment.size()) == kAccessComment) {
      ++index_;
      std::string_view number = lines_[index_].substr(kAccessComment.size());
      if (number.substr(0, 2) != "0x" || !ParseHexNumber(number.substr(2), key->refused)) {
        Fail(LineNumber(), "bad access-denied comment");
      }
    }
  }

  // A quoted string from line[pos] on, with \\ and \" escapes; pos ends past the closing quote.
  std::string ParseQuoted(std::string_view line, std::size_t& pos) {
    // On entry pos is at the opening quote, which the loop's first step skips.
    std::string text;
    for (++pos; pos < line.size(); ++pos) {
      char c = line[pos];
      if (c == '"') {
        ++pos;
        return text;
      }
      if (c == '\\') {
        // A backslash at the end of the line has nothing to escape and is reported as an
        // unterminated string.
        if (++pos == line.size()) break;
        if (line[pos] != '\\' && line[pos] != '"') Fail(LineNumber(), "bad escape");
        c = line[pos];
      } else if (IsControl(c)) {
        Fail(LineNumber(), "control character in a string");
      }
      text.push_back(c);
    }
    Fail(LineNumber(), "unterminated string");
  }

  void ParseValue(std::string_view line) {
    std::size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
      // The name stays empty, which stands for the key's default value.
      pos = 1;
    } else {
      name = ParseQuoted(line, pos);
    }
    if (pos >= line.size() || line[pos] != '=') Fail(LineNumber(), "expected '=' after the value name");
    // Must come before the name is moved into the value below.
    if (key_->FindValue(name) != nullptr) Fail(LineNumber(), "value appears twice");
    std::string_view data = line.substr(pos + 1);
    RegistryValue value{std::move(name), REG_SZ, {}};
    if (data.starts_with('"')) {
      pos = 0;
      value.data = ParseQuoted(data, pos);
      // The file leaves out the terminating NUL that the stored data carries: "ab" becomes three
      // bytes.
      value.data.push_back('\0');
      if (pos != data.size()) Fail(LineNumber(), "unexpected text after the value");
    } else if (data == "-") {
      Fail(LineNumber(), "deletion entries are not supported");
    } else if (data.starts_with("dword:")) {
      DWORD number;
      if (!ParseHexNumber(data.substr(6), number)) Fail(LineNumber(), "bad dword");
      value.type = REG_DWORD;
      // Stored low byte first: dword:00000102 becomes the bytes 02 01 00 00.
      for (int shift = 0; shift < 32; shift += 8) value.data.push_back(static_cast<char>(number >> shift));
    } else if (data.starts_with("hex:")) {
      value.type = REG_BINARY;
      value.data = ParseHexBytes(data.substr(4));
    } else if (data.starts_with("hex(")) {
      // In "hex(7):00" the close is at 5, so the type is the text "7" and the bytes start at 7.
      std::size_t close = data.find("):");
      if (close == std::string_view::npos || !ParseHexNumber(data.substr(4, close - 4), value.type)) {
        Fail(LineNumber(), "bad hex type");
      }
      value.data = ParseHexBytes(data.substr(close + 2));
    } else {
      Fail(LineNumber(), "unknown value type");
    }
    key_->values.push_back(std::move(value));
  }

  // "01,02,\" wraps onto the next line, which is indented; the value ends at a line's end
  // after a byte. No bytes at all is an empty value.
  std::string ParseHexBytes(std::string_view text) {
    std::string bytes;
    if (text.empty()) return bytes;
    std::size_t pos = 0;
    // Moves to the next line only when a backslash is the last character at pos. Advancing index_
    // makes later errors name the continuation line and keeps Parse from reading it again.
    auto continues = [&] {
      if (pos + 1 != text.size() || text[pos] != '\\') return false;
      if (index_ + 1 >= lines_.size()) Fail(LineNumber(), "hex data continues past the end of the file");
      text = lines_[++index_];
      // A blank continuation line puts pos at its end, where the byte check below refuses it.
      pos = std::min(text.find_first_not_of(' '), text.size());
      return true;
    };
    continues();  // a long name may push even the first byte onto the next line
    while (true) {
      if (pos + 2 > text.size() || HexDigit(text[pos]) < 0 || HexDigit(text[pos + 1]) < 0) {
        Fail(LineNumber(), "bad hex byte");
      }
      bytes.push_back(static_cast<char>(HexDigit(text[pos]) << 4 | HexDigit(text[pos + 1])));
      pos += 2;
      // Data may end only here, after a byte; a comma with nothing after it fails the next byte
      // check.
      if (pos == text.size()) return bytes;
      if (text[pos] != ',') Fail(LineNumber(), "bad hex byte");
      ++pos;
      continues();
    }
  }

  std::vector<std::string_view> lines_;
  std::size_t index_ = 0;
  RegistryKey hive_ = EmptyHive();
  // Points into hive_, as the entries of sections_ do, so adding subkeys must leave existing keys
  // where they are.
  RegistryKey* key_ = nullptr;
  std::set<const RegistryKey*> sections_;
};

// A REG_SZ goes out as a quoted string only when that reads back as the same bytes: one
// terminating NUL and nothing a line cannot hold.
bool QuotableString(const RegistryValue& value) {
  if (value.type != REG_SZ || value.data.empty() || value.data.back() != '\0') return false;
  std::string_view text(value.data.data(), value.data.size() - 1);
  return std::none_of(text.begin(), text.end(), IsControl);
}

// Escapes just the two characters that ParseQuoted unescapes. A control character would be refused
// on reading, so it must be kept out beforehand.
void WriteQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// regedit's layout: bytes as "xx," wrapped before the 80th column, continuation lines
// indented by two spaces.
void WriteHexBytes(std::string& out, std::size_t line_start, std::string_view bytes) {
  constexpr std::size_t kWidth = 76;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The 3 is the room for "xx,". A full continuation line holds 24 bytes: 2 + 24 * 3 is 74, and
    // one more would make 77. The first byte stays beside the name, however long that is.
    if (i > 0 && out.size() - line_start + 3 > kWidth) {
      out += "\\\n  ";
      // Steps back over the two indent spaces so that they count towards the width.
      line_start = out.size() - 2;
    }
    out += FormatHex(static_cast<unsigned char>(bytes[i]), 2);
    if (i + 1 < bytes.size()) out.push_back(',');
  }
}

void WriteValue(std::string& out, const RegistryValue& value) {
  // Taken before the name is written, since the name uses up part of the first line's width.
  std::size_t line_start = out.size();
  if (value.name.empty()) {
    out.push_back('@');
  } else {
    WriteQuoted(out, value.name);
  }
  out.push_back('=');
  if (QuotableString(value)) {
    WriteQuoted(out, std::string_view(value.data.data(), value.data.size() - 1));
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    DWORD number = 0;
    // Reads from the high byte down, the reverse of ParseValue. A REG_DWORD that is not 4 bytes
    // long goes out as typed hex instead, which keeps its length.
    for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.data[i]);
    out += "dword:" + FormatHex(number, 8);
  } else {
    out += value.type == REG_BINARY ? std::string("hex:") : "hex(" + FormatHex(value.type, 1) + "):";
    WriteHexBytes(out, line_start, value.data);
  }
  out.push_back('\n');
}

void WriteKey(std::string& out, const RegistryKey& key, const std::string& path, bool root) {
  // A root with nothing of its own is left out, as EmptyHive supplies it on reading. An empty key
  // below a root still gets its header, or it would be lost.
  if (!root || key.refused != 0 || !key.values.empty()) {
    out += "[" + path + "]\n";
    // Has to follow the header directly, the one place where the parser accepts it.
    if (key.refused != 0) out += std::string(kAccessComment) + "0x" + FormatHex(key.refused, 8) + "\n";
    for (const RegistryValue& value : key.values) WriteValue(out, value);
    out.push_back('\n');
  }
  for (const auto& [folded, subkey] : key.subkeys) WriteKey(out, subkey, path + "\\" + subkey.name, false);
}

}  // namespace

RegistryKey* RegistryKey::FindSubkey(std::string_view subkey_name) {
  auto found = subkeys.find(FoldCase(subkey_name));
  return found == subkeys.end() ? nullptr : &found->second;
}

const RegistryKey* RegistryKey::FindSubkey(std::string_view subkey_name) const {
  // The other overload changes nothing, so the cast does not modify the key.
  return const_cast<RegistryKey*>(this)->FindSubkey(subkey_name);
}

RegistryValue* RegistryKey::FindValue(std::string_view value_name) {
  auto found = std::find_if(values.begin(), values.end(),
                            [&](const RegistryValue& value) { return EqualsIgnoreCase(value.name, value_name); });
  return found == values.end() ? nullptr : &*found;
}

const RegistryValue* RegistryKey::FindValue(std::string_view value_name) const {
  return const_cast<RegistryKey*>(this)->FindValue(value_name);
}

RegistryKey& RegistryKey::AddSubkey(std::string_view subkey_name) {
  auto [entry, added] = subkeys.try_emplace(FoldCase(subkey_name));
  // An existing key keeps the spelling it was first added with.
  if (added) entry->second.name = subkey_name;
  return entry->second;
}

RegistryKey EmptyHive() {
  RegistryKey hive;
  for (std::string_view root : kRegistryRoots) hive.AddSubkey(root);
  return hive;
}

bool IsValidKeyName(std::string_view name) {
  // A backslash would be read as a separator between two keys. Unlike a value name, a key name
  // cannot be empty.
  return !name.empty() && name.find('\\') == std::string_view::npos && IsValidValueName(name);
}

bool IsValidValueName(std::string_view name) { return std::none_of(name.begin(), name.end(), IsControl); }

RegistryKey ParseRegedit4(std::string_view text) { return Parser(text).Parse(); }

std::string WriteRegedit4(const RegistryKey& hive) {
  std::string out(kHeader);
  out += "\n\n";
  for (const auto& [folded, root] : hive.subkeys) WriteKey(out, root, root.name, true);
  return out;
}

}  // namespace velarion::core
