/*
 * Reads and writes INI files on the machine's drive and keeps nothing between calls. A read
 * resolves the file name to a host path, parses the whole file into sections and entries, and
 * looks the names up without regard to case. A write parses the same way, changes that copy and
 * puts the whole file back, so only what the parser keeps survives it. GetPrivateProfileInt works
 * on the text that GetPrivateProfileString returns.
 */
#include "platform/win32/profile.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/core/text.h"
#include "platform/win32/synch.h"

namespace velarion::win32 {
namespace {

struct Entry {
  std::string key;
  std::string value;
};
// Entries stay in file order, and duplicates are kept; lookups take the first match.
struct Section {
  std::string name;
  std::vector<Entry> entries;
};
using Profile = std::vector<Section>;

std::string Trim(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t");
  // Without this return, substr would throw on a start of npos.
  if (start == std::string_view::npos) return "";
  // '\r' counts as trailing blank because getline removes only the '\n' of a CRLF line.
  std::size_t end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(start, end - start + 1));
}

// A null name means win.ini, and a name without a slash is placed in the Windows directory. On
// failure the last error is set and host is left unchanged.
bool HostPath(LPCSTR file, std::filesystem::path& host) {
  std::string name = file != nullptr ? file : "win.ini";
  if (name.find_first_of("\\/") == std::string::npos) {
    name = std::string(core::Machine::Current().os().windows_directory) + "\\" + name;
  }
  core::Drive::Resolved resolved;
  if (LONG error = core::Machine::Current().drive().Resolve(name, resolved); error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  host = resolved.host;
  return true;
}

// Lines before the first section, and lines that are neither a section nor "key=value",
// are not kept; a comment line (";") is dropped too, as the system's reader skips them.
Profile Read(const std::filesystem::path& host) {
  Profile profile;
  std::ifstream in(host, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::string text = Trim(line);
    if (text.empty() || text[0] == ';') continue;
    if (text[0] == '[') {
      std::size_t close = text.find(']');
      // A missing "]" takes the rest of the line as the name. For "[ Setup ]" close is 8, the 7
      // characters between the brackets are taken, and trimming leaves "Setup".
      profile.push_back({Trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
      continue;
    }
    // Splits at the first "=", so "a=b=c" is key "a" with value "b=c".
    std::size_t equals = text.find('=');
    if (profile.empty() || equals == std::string::npos) continue;
    std::string value = Trim(text.substr(equals + 1));
    // A value in matching quotes loses them.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    profile.back().entries.push_back({Trim(text.substr(0, equals)), value});
  }
  return profile;
}

// Comments, stray lines and the outer quotes of values were dropped by Read and are not written
// back. A file that cannot be opened gives false.
bool Write(const std::filesystem::path& host, const Profile& profile) {
  std::ostringstream out;
  for (const Section& section : profile) {
    out << "[" << section.name << "]\r\n";
    for (const Entry& entry : section.entries) out << entry.key << "=" << entry.value << "\r\n";
    out << "\r\n";
  }
  std::ofstream file(host, std::ios::binary | std::ios::trunc);
  file << out.str();
  return static_cast<bool>(file);
}

// The pointer goes into the vector, so adding or erasing sections invalidates it.
Section* FindSection(Profile& profile, std::string_view name) {
  for (Section& section : profile) {
    if (core::EqualsIgnoreCase(section.name, name)) return &section;
  }
  return nullptr;
}

Entry* FindEntry(Section& section, std::string_view key) {
  for (Entry& entry : section.entries) {
    if (core::EqualsIgnoreCase(entry.key, key)) return &entry;
  }
  return nullptr;
}

// A list of names, each ended by a NUL and the list by another; cut to fit, in which case the
// result is size - 2 as the system gives.
DWORD CopyList(const std::vector<std::string>& names, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || size < 2) return 0;
  std::string list;
  for (const std::string& name : names) list += name + '\0';
  // The names "one" and "two" make 8 bytes, and the closing NUL a ninth. A size of 8 therefore
  // keeps "one", its NUL and "tw", ends with two NULs and returns 6.
  if (list.size() + 1 > size) {
    std::memcpy(buffer, list.data(), size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
  }
  std::memcpy(buffer, list.data(), list.size());
  buffer[list.size()] = '\0';
  // An empty list still needs two NULs; size is at least 2 here.
  if (list.empty()) buffer[1] = '\0';
  return static_cast<DWORD>(list.size());
}

DWORD CopyValue(const std::string& value, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  std::size_t count = std::min<std::size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), count);
  buffer[count] = '\0';
  return static_cast<DWORD>(count);
}

}  // namespace
}  // namespace velarion::win32

using namespace velarion;

DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
                              LPCSTR file) {
  std::filesystem::path host;
  win32::Profile profile;
  // A path that does not resolve leaves the profile empty, so the call goes on as if nothing was
  // found.
  if (win32::HostPath(file, host)) profile = win32::Read(host);
  if (section == nullptr) {
    std::vector<std::string> names;
    for (const auto& found : profile) names.push_back(found.name);
    return win32::CopyList(names, buffer, size);
  }
  win32::Section* found = win32::FindSection(profile, section);
  if (key == nullptr) {
    std::vector<std::string> names;
    if (found != nullptr) {
      for (const auto& entry : found->entries) names.push_back(entry.key);
    }
    return win32::CopyList(names, buffer, size);
  }
  if (found != nullptr) {
    if (win32::Entry* entry = win32::FindEntry(*found, key)) return win32::CopyValue(entry->value, buffer, size);
  }
  std::string fallback = default_value != nullptr ? default_value : "";
  // Trailing spaces of the default are dropped. For a default of spaces only, npos + 1 wraps to 0
  // and the whole text is erased.
  fallback.erase(fallback.find_last_not_of(' ') + 1);
  // Replaces any error HostPath set. An entry that is found returns earlier and does not reach
  // this.
  SetLastError(ERROR_FILE_NOT_FOUND);
  return win32::CopyValue(fallback, buffer, size);
}

UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file) {
  char text[64];
  // A length of 0 selects the default, so a key whose value is empty gives the default too.
  if (GetPrivateProfileString(section, key, "", text, sizeof text, file) == 0) {
    return static_cast<UINT>(default_value);
  }
  // Leading digits count, as the system reads them; no digits gives 0.
  long long value = 0;
  const char* p = text;
  // A minus sign is applied after the digits and the cast wraps it: "-5" returns 0xFFFFFFFB. The
  // digit loop stops once the value reaches 2^32, which keeps the long long from overflowing.
  bool negative = *p == '-';
  if (negative) ++p;
  while (*p >= '0' && *p <= '9' && value < 0x100000000LL) value = value * 10 + (*p++ - '0');
  return static_cast<UINT>(negative ? -value : value);
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  std::filesystem::path host;
  if (section == nullptr || !win32::HostPath(file, host)) {
    if (section == nullptr) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win32::Profile profile = win32::Read(host);
  win32::Section* found = win32::FindSection(profile, section);
  if (key == nullptr) {
    // Compares addresses, so only the section found first goes, not a later one of the same name.
    // With no match nothing is erased, but the file is still rewritten.
    std::erase_if(profile, [&](const win32::Section& each) { return &each == found; });
  } else if (value == nullptr) {
    if (found != nullptr) {
      // Removes every entry with this key in the section, whereas setting a value changes only the
      // first.
      std::erase_if(found->entries, [&](const win32::Entry& entry) { return core::EqualsIgnoreCase(entry.key, key); });
    }
  } else {
    if (found == nullptr) {
      profile.push_back({section, {}});
      // Taken after push_back, which may move the sections.
      found = &profile.back();
    }
    if (win32::Entry* entry = win32::FindEntry(*found, key)) {
      entry->value = value;
    } else {
      found->entries.push_back({key, value});
    }
  }
  if (!win32::Write(host, profile)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}
