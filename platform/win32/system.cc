/*
 * Answers system-information calls from two sources: the current core::Machine, which gives the
 * folders, the version record, the drive and the root folder, and process-wide state kept here,
 * the environment changes and the debug output, each under its own lock. Variable lookups go
 * through Environment, which puts the process's changes before defaults worked out for the
 * machine; GetTempPath and GetEnvironmentVariable build on it. GetLocaleInfo and GetNumberFormat
 * read the locale file afresh through MachineLocale, so what SetMachineLocale writes shows at the
 * next call.
 */
#include "platform/win32/system.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "platform/core/log.h"
#include "platform/core/machine.h"
#include "platform/core/text.h"
#include "platform/win32/synch.h"

namespace velarion::win32 {

namespace {

core::Lock g_environment_lock;
// Changes made by the process: a value, or none for a removed variable.
auto& g_environment VEL_GUARDED_BY(g_environment_lock) = *new std::map<std::string, std::optional<std::string>>;

core::Lock g_debug_lock;
// The vector is allocated once and not destroyed, so a call made while the process shuts down
// still finds it; the environment map is held the same way.
auto& g_debug_output VEL_GUARDED_BY(g_debug_lock) = *new std::vector<std::string>;

// Reads the host's own environment, not g_environment: setting USERNAME through
// SetEnvironmentVariable changes neither this name nor the profile path built from it.
std::string UserName() {
  const char* user = std::getenv("USER");
  return user != nullptr && *user != '\0' ? user : "User";
}

std::string UserProfile(const core::OsProfile& os) {
  if (os.is_9x()) return std::string(os.windows_directory);
  return "C:\\Documents and Settings\\" + UserName();
}

// The temporary folder a user gets by default; the 9x family has one for everyone.
std::string DefaultTemp(const core::OsProfile& os) {
  if (os.is_9x()) return std::string(os.windows_directory) + "\\TEMP";
  return UserProfile(os) + "\\Local Settings\\Temp";
}

// Worked out anew on each call, so the answer follows the current machine's OS profile. None means
// the variable has no default.
std::optional<std::string> DefaultVariable(std::string_view name) {
  const core::OsProfile& os = core::Machine::Current().os();
  if (core::EqualsIgnoreCase(name, "TMP") || core::EqualsIgnoreCase(name, "TEMP")) return DefaultTemp(os);
  if (core::EqualsIgnoreCase(name, "USERPROFILE")) return UserProfile(os);
  if (core::EqualsIgnoreCase(name, "USERNAME")) return UserName();
  if (core::EqualsIgnoreCase(name, "windir")) return std::string(os.windows_directory);
  return std::nullopt;
}

std::filesystem::path LocaleFile() { return core::Machine::Current().root() / "locale.conf"; }

}  // namespace

DWORD CopyOut(std::string_view text, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  // Equality still fits: a 10-character text needs size 11 and returns 10, while size 10 returns
  // 11 and leaves the buffer alone. A result below the size passed therefore means the text was
  // copied.
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return static_cast<DWORD>(text.size());
}

void ResetEnvironment() {
  core::LockGuard guard(g_environment_lock);
  // Clearing also drops the marks of removed variables, so their defaults show again.
  g_environment.clear();
}

std::optional<std::string> Environment(std::string_view name) {
  {
    core::LockGuard guard(g_environment_lock);
    auto found = g_environment.find(core::FoldCase(name));
    // An entry without a value is returned as it is: a removed TMP must answer none here and not
    // fall through to its default. Keys are case-folded, as in SetEnvironmentVariable, so "tmp"
    // finds "TMP".
    if (found != g_environment.end()) return found->second;
  }
  // Reached with the lock released; the defaults need nothing it guards.
  return DefaultVariable(name);
}

LocaleSettings MachineLocale() {
  LocaleSettings settings;
  // When the file is missing the loop does not run and the defaults of LocaleSettings stand. A
  // line that fails its check below likewise leaves its setting as it was, and a later line for
  // the same key wins.
  std::ifstream in(LocaleFile());
  std::string line;
  while (std::getline(in, line)) {
    auto equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    // A separator is at most three characters, as the system allows.
    if (key == "decimal" && !value.empty() && value.size() <= 3) settings.decimal = value;
    // Unlike the decimal separator this one may be empty, which groups digits with nothing between
    // them.
    if (key == "thousand" && value.size() <= 3) settings.thousand = value;
    if (key == "grouping" && !value.empty()) settings.grouping = value;
    // One digit only, so the value is 0 to 9 and stays within the limit GetNumberFormat puts on
    // fraction digits.
    if (key == "digits" && value.size() == 1 && value[0] >= '0' && value[0] <= '9') settings.digits = value[0] - '0';
  }
  return settings;
}

void SetMachineLocale(const LocaleSettings& settings) {
  // The whole file is replaced. The keys must stay spelled as MachineLocale compares them, without
  // spaces round the equals sign.
  std::ofstream out(LocaleFile(), std::ios::trunc);
  out << "# The machine's number format.\n"
      << "decimal=" << settings.decimal << "\nthousand=" << settings.thousand
      << "\ngrouping=" << settings.grouping << "\ndigits=" << settings.digits << "\n";
}

std::vector<std::string> DebugOutput() {
  core::LockGuard guard(g_debug_lock);
  return g_debug_output;
}

void ClearDebugOutput() {
  core::LockGuard guard(g_debug_lock);
  g_debug_output.clear();
}

}  // namespace velarion::win32

using namespace velarion;

UINT GetWindowsDirectory(LPSTR buffer, UINT size) {
  return win32::CopyOut(core::Machine::Current().os().windows_directory, buffer, size);
}

UINT GetSystemDirectory(LPSTR buffer, UINT size) {
  return win32::CopyOut(core::Machine::Current().os().system_directory, buffer, size);
}

// TMP, then TEMP, then USERPROFILE, made absolute and ended with a backslash. Where the system
// would fall back on the Windows folder this fails with ERROR_ENVVAR_NOT_FOUND, so that a
// caller's own fallback (the crash filter's) is reachable. The folder is not checked.
DWORD GetTempPath(DWORD size, LPSTR buffer) {
  std::optional<std::string> value;
  bool is_default = false;
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
    value = win32::Environment(name);
    if (value && !value->empty()) {
      // Compared by value, so a variable the program set to exactly the default text counts as the
      // default too.
      is_default = value == win32::DefaultVariable(name);
      break;
    }
    // An empty value counts as unset; without the reset an empty last candidate would pass the
    // check after the loop.
    value.reset();
  }
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  core::Drive& drive = core::Machine::Current().drive();
  core::Drive::Resolved resolved;
  std::string path = *value;
  // A path the drive cannot resolve is used as it stands.
  if (drive.Resolve(path, resolved) == ERROR_SUCCESS) path = resolved.windows;
  if (path.back() != '\\') path += '\\';
  // The user's own folder is made on first use, as logging on makes it.
  if (is_default) drive.CreateDirectories(path);
  return win32::CopyOut(path, buffer, size);
}

DWORD GetEnvironmentVariable(LPCSTR name, LPSTR buffer, DWORD size) {
  // A null name is treated as a variable that does not exist. One that exists but is empty also
  // returns 0 when the buffer has room for the NUL, but leaves the last error untouched.
  std::optional<std::string> value = name != nullptr ? win32::Environment(name) : std::nullopt;
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return win32::CopyOut(*value, buffer, size);
}

BOOL SetEnvironmentVariable(LPCSTR name, LPCSTR value) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  core::LockGuard guard(win32::g_environment_lock);
  // Removal stores an empty optional instead of erasing the entry; erasing would bring the default
  // back.
  win32::g_environment[core::FoldCase(name)] =
      value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  return TRUE;
}

DWORD GetVersion() {
  const core::VersionRecord os = core::Machine::Current().version_record();
  // The major version goes in the low byte and the minor in the next: 5.0 gives 0x0005, 4.10 gives
  // 0x0A04.
  DWORD version = (os.minor << 8) | os.major;
  // The build is masked to 15 bits to keep the top bit clear, since that bit marks the 9x family.
  // Version 5.0 build 2195 gives 0x08930005; a 9x 4.10 gives 0x80000A04.
  if (os.is_nt()) return version | ((os.build & 0x7FFF) << 16);
  return version | 0x80000000;
}

BOOL GetVersionEx(OSVERSIONINFO* info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const core::VersionRecord os = core::Machine::Current().version_record();
  bool extended = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEX);
  // The extended record came with Windows 2000 (and NT 4.0's last service pack).
  bool knows_extended = os.is_nt() && (os.major >= 5 || os.service_pack == "Service Pack 6");
  // The size field must be set by the caller before the call. A system that does not know the
  // extended record refuses it, and the caller can try again with the short one.
  if ((!extended && info->dwOSVersionInfoSize != sizeof(OSVERSIONINFO)) || (extended && !knows_extended)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwMajorVersion = os.major;
  info->dwMinorVersion = os.minor;
  // The 9x family puts its version numbers in the build number's high word.
  info->dwBuildNumber = os.is_nt() ? os.build : ((os.major << 24) | (os.minor << 16) | (os.build & 0xFFFF));
  info->dwPlatformId = os.platform_id;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  // At most 127 characters are copied, so the last zero of the cleared field always ends the text.
  std::memcpy(info->szCSDVersion, os.service_pack.data(),
              std::min(os.service_pack.size(), sizeof info->szCSDVersion - 1));
  if (extended) {
    auto* ex = reinterpret_cast<OSVERSIONINFOEX*>(info);
    std::string_view pack = os.service_pack;
    // The prefix test comes first, so back() is never asked of an empty text. "Service Pack 4"
    // gives 4; a text without a digit at its end gives 0.
    bool numbered = pack.starts_with("Service Pack ") && pack.back() >= '0' && pack.back() <= '9';
    ex->wServicePackMajor = numbered ? static_cast<WORD>(pack.back() - '0') : 0;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    ex->wProductType = VER_NT_WORKSTATION;
    ex->wReserved = 0;
  }
  return TRUE;
}

// The cast relies on both records starting with the same fields; the size field, not the overload
// chosen, decides which one is filled.
BOOL GetVersionEx(OSVERSIONINFOEX* info) { return GetVersionEx(reinterpret_cast<OSVERSIONINFO*>(info)); }

namespace {

// The copy convention of the locale calls: size 0 asks for the size with the NUL.
int CopyLocaleText(const std::string& text, LPSTR buffer, int size) {
  // Success returns the length with the NUL, unlike CopyOut, which leaves it out.
  int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) return needed;
  if (buffer == nullptr || size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), static_cast<std::size_t>(needed));
  return needed;
}

// "3;0" is groups of three; "3;2;0" is three, then twos.
UINT GroupingNumber(const std::string& text) {
  UINT number = 0;
  for (char c : text) {
    // Semicolons and zeros are skipped and the other digits are strung together: "3;2;0" gives 3,
    // then 32.
    if (c >= '1' && c <= '9') number = number * 10 + static_cast<UINT>(c - '0');
  }
  return number;
}

// Inserts separators from the right, taking group sizes from the decimal digits of the grouping
// number, the leftmost digit being the group next to the decimal point. With 32 the sizes are 3
// and 2, and "1234567" becomes "12,34,567". Grouping 0 returns the digits unchanged.
std::string Group(const std::string& digits, UINT grouping, const std::string& separator) {
  std::vector<std::size_t> sizes;
  for (UINT rest = grouping; rest != 0; rest /= 10) sizes.insert(sizes.begin(), rest % 10);
  if (sizes.empty()) return digits;
  std::string out;
  std::size_t end = digits.size();
  std::size_t index = 0;
  while (end > 0) {
    // Once the sizes run out, the last one repeats.
    std::size_t size = sizes[std::min(index, sizes.size() - 1)];
    // The sizes are unsigned, so the comparison keeps a short leftmost group from wrapping below
    // zero.
    std::size_t start = end > size ? end - size : 0;
    out.insert(0, digits.substr(start, end - start));
    if (start > 0) out.insert(0, separator);
    end = start;
    ++index;
  }
  return out;
}

}  // namespace

int GetLocaleInfo(LCID, LCTYPE type, LPSTR buffer, int size) {
  win32::LocaleSettings locale = win32::MachineLocale();
  switch (type) {
    case LOCALE_SDECIMAL: return CopyLocaleText(locale.decimal, buffer, size);
    case LOCALE_STHOUSAND: return CopyLocaleText(locale.thousand, buffer, size);
    case LOCALE_SGROUPING: return CopyLocaleText(locale.grouping, buffer, size);
    case LOCALE_IDIGITS: return CopyLocaleText(std::to_string(locale.digits), buffer, size);
    case LOCALE_ILZERO: return CopyLocaleText(std::to_string(locale.leading_zero), buffer, size);
    case LOCALE_INEGNUMBER: return CopyLocaleText(std::to_string(locale.negative_order), buffer, size);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

// The value is "-", digits, and optionally "." and more digits; it is rounded to the format's
// number of fraction digits.
int GetNumberFormat(LCID, DWORD flags, LPCSTR value, const NUMBERFMT* format, LPSTR buffer, int size) {
  if (value == nullptr || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  win32::LocaleSettings locale = win32::MachineLocale();
  // A given format replaces the locale's numbers as a whole, but a null separator pointer in it
  // still falls back to the locale's.
  UINT digits = format ? format->NumDigits : static_cast<UINT>(locale.digits);
  UINT leading_zero = format ? format->LeadingZero : static_cast<UINT>(locale.leading_zero);
  UINT grouping = format ? format->Grouping : GroupingNumber(locale.grouping);
  std::string decimal = format && format->lpDecimalSep ? format->lpDecimalSep : locale.decimal;
  std::string thousand = format && format->lpThousandSep ? format->lpThousandSep : locale.thousand;

  std::string_view text = value;
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  std::size_t point = text.find('.');
  std::string integer(text.substr(0, point));
  std::string fraction(point == std::string_view::npos ? "" : text.substr(point + 1));
  auto all_digits = [](const std::string& part) {
    return part.find_first_not_of("0123456789") == std::string::npos;
  };
  // Refuses a value with no digits at all, such as "-" or "."; a second point ends up in the
  // fraction and fails the digit check. "5." and ".5" pass.
  if ((integer.empty() && fraction.empty()) || !all_digits(integer) || !all_digits(fraction) || digits > 9) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Must be decided before the resize, which cuts off the digit looked at. The sign is already
  // gone, so halves round away from zero.
  bool round_up = fraction.size() > digits && fraction[digits] >= '5';
  fraction.resize(digits, '0');
  // Joining both parts lets a carry run across the point: "1234.995" with 2 digits gives "123499",
  // then "123500", and in the end "1,235.00".
  std::string whole = integer + fraction;
  if (round_up) {
    std::size_t i = whole.size();
    while (i > 0 && whole[i - 1] == '9') whole[--i] = '0';
    // Each digit was a nine, or there were none: "9.99" with 1 digit goes from "99" to "00" to
    // "100", which is 10.0.
    if (i == 0) {
      whole.insert(0, "1");
    } else {
      ++whole[i - 1];
    }
  }
  // Split by counting from the right, because a carry may have made the text one digit longer.
  integer = whole.substr(0, whole.size() - digits);
  fraction = whole.substr(whole.size() - digits);
  // An all-zero integer part is erased entirely; the leading-zero setting then decides whether one
  // zero comes back.
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
  if (integer.empty() && leading_zero) integer = "0";
  std::string out = Group(integer, grouping, thousand);
  if (digits > 0) out += decimal + fraction;
  // A value that rounds to zero loses its sign: "-0.004" with 2 digits is "0.00".
  if (negative && whole.find_first_not_of('0') != std::string::npos) out = "-" + out;
  return CopyLocaleText(out, buffer, size);
}

void OutputDebugString(LPCSTR text) {
  if (text == nullptr) return;
  core::Log(core::LogLevel::Debug, "debug output", text);
  core::LockGuard guard(win32::g_debug_lock);
  win32::g_debug_output.emplace_back(text);
}

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  long long product = static_cast<long long>(number) * numerator;
  // Division truncates, so half the denominator is added to the magnitude first and the sign is
  // put back afterwards: -7 * 1 / 2 becomes (7 + 1) / 2 = 4, then -4. Widening before the absolute
  // value keeps INT_MIN in range.
  long long magnitude = (std::llabs(product) + std::llabs(static_cast<long long>(denominator)) / 2) /
                        std::llabs(static_cast<long long>(denominator));
  long long result = (product < 0) != (denominator < 0) ? -magnitude : magnitude;
  // A caller cannot tell this -1 from a true result of -1.
  if (result > INT_MAX || result < INT_MIN) return -1;
  return static_cast<int>(result);
}
