/*
 * Turns fixture text into a MachineFixture and then makes that fixture real on the current
 * machine. ReadFixture passes each statement's words to Statement, which checks them and appends
 * to the fixture without touching the machine. ApplyFixture then works through the collected lists
 * with the registry, drive, device and process calls, and stops at the first failure. It relies on
 * the checks made while reading: RootOf, for one, cannot report an unknown root. The Windows
 * version is only recorded here, so the caller has to act on it.
 */
#include "tools/machine_fixture.h"

#include <charconv>
#include <cstdio>

#include "platform/core/machine.h"
#include "platform/core/regedit4.h"
#include "platform/core/registry_api.h"
#include "platform/core/text.h"
#include "platform/win32/files.h"
#include "tools/call_script.h"

namespace velarion::tools {
namespace {

// A fixture is a page or two of statements; a file's lines or a value's texts beyond these are
// no fixture.
constexpr std::size_t kLongestData = 64 * 1024;

// A whole number in decimal or, after "0x", hexadecimal, within 32 bits.
bool ParseNumber(std::string_view text, DWORD* out) {
  int base = 10;
  // "0x410" is read in base 16 as 1040. A bare "0x" is too short for the prefix, stays decimal and
  // fails below, where parsing stops at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, *out, base);
  // The whole text must be used up: "12x" stops at the x and is refused, although 12 is already in
  // *out. Callers must therefore ignore *out after false.
  return error == std::errc() && stop == end;
}

// "HKEY_LOCAL_MACHINE\Software\X": a known root and key names the registry can hold.
bool IsKeyPath(std::string_view path) {
  // Without a backslash the whole text is the root and the loop below is skipped, so a root alone
  // is a valid path. The root must match in exact case.
  std::size_t slash = path.find('\\');
  std::string_view root = path.substr(0, slash);
  bool known = false;
  for (std::string_view name : core::kRegistryRoots) known = known || root == name;
  if (!known) return false;
  while (slash != std::string_view::npos) {
    // For "HKEY_USERS\A\B" the passes check "A" and then "B". A doubled or trailing backslash
    // hands the name check an empty name.
    std::size_t next = path.find('\\', slash + 1);
    std::string_view name =
        path.substr(slash + 1, next == std::string_view::npos ? std::string_view::npos : next - slash - 1);
    if (!core::IsValidKeyName(name)) return false;
    slash = next;
  }
  return true;
}

HKEY RootOf(std::string_view root) {
  if (root == "HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
  if (root == "HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
  if (root == "HKEY_USERS") return HKEY_USERS;
  // Any other name ends up here, so the path must have passed IsKeyPath first.
  return HKEY_LOCAL_MACHINE;
}

// The IDs of a list setting, "ID,ID"; none for an empty one or an empty ID.
std::optional<std::vector<std::string>> IdList(std::string_view text) {
  std::vector<std::string> ids;
  std::size_t at = 0;
  // The <= gives a trailing comma one more pass: for "A," the second pass starts at 2, the text's
  // end, finds an empty ID and refuses the list. Empty text is refused the same way on the first
  // pass.
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    std::string_view id = text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    if (id.empty()) return std::nullopt;
    ids.emplace_back(id);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return ids;
}

// A statement's words after its name, checked into the fixture; the refusal without its line.
std::string Statement(const std::vector<std::string>& words, MachineFixture& fixture) {
  // The caller must pass at least one word. An empty return means the statement was accepted;
  // after a refusal the fixture may be half changed, and ReadFixture drops it.
  const std::string& statement = words[0];
  std::size_t count = words.size() - 1;
  if (statement == "windows") {
    if (count != 1) return "windows takes one version";
    if (fixture.windows) return "the Windows version is given twice";
    fixture.windows = core::OsProfile::Parse(words[1]);
    if (!fixture.windows) return "unknown Windows version '" + words[1] + "'";
  } else if (statement == "key") {
    if (count != 1 || !IsKeyPath(words[1])) return "key takes one path that begins with its root";
    fixture.keys.push_back(words[1]);
  } else if (statement == "value") {
    // Three words suffice here because a multi value may have no texts; the number of data words
    // is checked with each type.
    if (count < 3 || !IsKeyPath(words[1])) return "value takes a key's path, a name, a type and its data";
    FixtureValue value;
    value.key = words[1];
    value.name = words[2];
    if (!core::IsValidValueName(value.name)) return "value name '" + value.name + "' cannot be held";
    const std::string& type = words[3];
    if (type == "sz" && count == 4) {
      value.type = REG_SZ;
      // The stored data includes the terminating zero, so "abc" takes 4 bytes.
      value.data = words[4] + std::string(1, '\0');
    } else if (type == "dword" && count == 4) {
      DWORD number = 0;
      if (!ParseNumber(words[4], &number)) return "'" + words[4] + "' is no 32-bit number";
      value.type = REG_DWORD;
      value.data.assign(reinterpret_cast<const char*>(&number), sizeof number);
    } else if (type == "multi") {
      value.type = REG_MULTI_SZ;
      for (std::size_t i = 4; i < words.size(); ++i) {
        // In a REG_MULTI_SZ an empty string marks the end of the list, so an empty text would cut
        // off those after it.
        if (words[i].empty()) return "a multi value holds no empty text";
        value.data += words[i] + std::string(1, '\0');
      }
      // The extra zero closes the list: "a" and "b" give a, 0, b, 0, 0, which is 5 bytes.
      value.data += '\0';
    } else {
      // A known type with the wrong number of data words, such as sz with two texts, also ends
      // here.
      return "value types are sz TEXT, dword NUMBER and multi TEXT...";
    }
    if (value.data.size() > kLongestData) return "a value longer than " + std::to_string(kLongestData) + " bytes";
    fixture.values.push_back(std::move(value));
  } else if (statement == "file") {
    // substr clips a path shorter than three characters instead of throwing, so such a path simply
    // fails the comparison.
    if (count < 1 || !core::EqualsIgnoreCase(std::string_view(words[1]).substr(0, 3), "C:\\")) {
      return "file takes a path of drive C: and its lines";
    }
    FixtureFile file;
    file.path = words[1];
    // The lines "ab" and "" give 6 bytes, two CR LF pairs included; a path without lines gives an
    // empty file.
    for (std::size_t i = 2; i < words.size(); ++i) file.bytes += words[i] + "\r\n";
    if (file.bytes.size() > kLongestData) return "a file longer than " + std::to_string(kLongestData) + " bytes";
    fixture.files.push_back(std::move(file));
  } else if (statement == "usb-host") {
    if (count != 0) return "usb-host takes nothing more";
    fixture.usb_host = true;
  } else if (statement == "device") {
    if (count < 1) return "device takes its instance ID and its settings";
    setup_api::DeviceNode device;
    device.instance_id = words[1];
    std::size_t first = device.instance_id.find('\\');
    // When there is no first backslash, second becomes npos too, so the one test below covers
    // both. For "USB\VID_17A4&PID_447F\1" first is 3 and second is 21, with the instance part
    // starting at 22.
    std::size_t second = first == std::string::npos ? first : device.instance_id.find('\\', first + 1);
    if (second == std::string::npos || first == 0 || second == first + 1 || second + 1 >= device.instance_id.size() ||
        device.instance_id.find('\\', second + 1) != std::string::npos) {
      return "a device's instance ID has three parts, enumerator\\device\\instance";
    }
    for (std::size_t i = 2; i < words.size(); ++i) {
      const std::string& setting = words[i];
      // Only the first equals sign splits the setting; later ones stay in its text.
      std::size_t equals = setting.find('=');
      std::string name = setting.substr(0, equals);
      std::string text = equals == std::string::npos ? std::string() : setting.substr(equals + 1);
      // The whole setting is compared, so "present=1" does not match and is refused as unknown.
      if (setting == "present") {
        device.present = true;
      } else if (equals == std::string::npos) {
        return "unknown device setting '" + setting + "'";
      } else if (name == "class") {
        device.class_name = text;
      } else if (name == "guid") {
        device.class_guid = text;
      } else if (name == "driver") {
        device.driver = text;
      } else if (name == "hardware" || name == "compatible") {
        // A list that is not given stays unset in the device, which differs from a list with
        // entries. Giving the same list again replaces the earlier one.
        std::optional<std::vector<std::string>> ids = IdList(text);
        if (!ids) return name + " lists IDs separated by commas, none empty";
        (name == "hardware" ? device.hardware_ids : device.compatible_ids) = std::move(ids);
      } else {
        return "unknown device setting '" + setting + "'";
      }
    }
    fixture.devices.push_back(std::move(device));
  } else if (statement == "process") {
    win32::ProcessRecord process;
    // The count is tested first, which makes words[1] here and words[2] below exist.
    if (count < 2 || !ParseNumber(words[1], &process.id) || process.id == 0) {
      return "process takes a non-zero id, its program's path and its settings";
    }
    process.program = words[2];
    for (std::size_t i = 3; i < words.size(); ++i) {
      const std::string& setting = words[i];
      // Both prefixes are 7 characters long, so a module needs at least one character after its
      // equals sign. Modules add up, while a later refuse= replaces the earlier rights.
      if (setting.starts_with("module=") && setting.size() > 7) {
        process.modules.push_back(setting.substr(7));
      } else if (setting.starts_with("refuse=") &&
                 ParseNumber(std::string_view(setting).substr(7), &process.refused_rights)) {
        continue;
      } else {
        return "unknown process setting '" + setting + "'";
      }
    }
    fixture.processes.push_back(std::move(process));
  } else {
    return "unknown statement '" + statement + "'";
  }
  return "";
}

// Opens (making it) the key at the fixture's path.
LONG MakeKey(const std::string& path, HKEY* key) {
  // A path that is only a root leaves the part below it empty. On success the caller owns the key
  // and must close it.
  std::size_t slash = path.find('\\');
  std::string below = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  return RegCreateKeyEx(RootOf(std::string_view(path).substr(0, slash)), below.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, key, nullptr);
}

}  // namespace

std::optional<MachineFixture> ReadFixture(std::string_view text, std::string* refusal) {
  MachineFixture fixture;
  // The lambda holds the fixture by reference, so the statements add to it in the order of the
  // text.
  auto statement = [&fixture](const std::vector<std::string>& words, int) { return Statement(words, fixture); };
  if (!ReadStatements(text, statement, refusal)) return std::nullopt;
  return fixture;
}

bool ApplyFixture(const MachineFixture& fixture, std::string* failure) {
  for (const std::string& path : fixture.keys) {
    HKEY key = nullptr;
    if (MakeKey(path, &key) != ERROR_SUCCESS) {
      *failure = "the key " + path + " cannot be made";
      return false;
    }
    RegCloseKey(key);
  }
  for (const FixtureValue& value : fixture.values) {
    HKEY key = nullptr;
    LONG made = MakeKey(value.key, &key);
    // One status carries both steps, and the key is closed before it is tested, so a failed set
    // does not leave the key open.
    if (made == ERROR_SUCCESS) {
      made = RegSetValueEx(key, value.name.c_str(), 0, value.type, reinterpret_cast<const BYTE*>(value.data.data()),
                           static_cast<DWORD>(value.data.size()));
      RegCloseKey(key);
    }
    if (made != ERROR_SUCCESS) {
      *failure = "the value " + value.key + "\\" + value.name + " cannot be set";
      return false;
    }
  }
  for (const FixtureFile& file : fixture.files) {
    // "C:\WINDOWS\x.ini" gives "C:\WINDOWS". The folder has to be there before the file is opened,
    // and the open decides whether the statement failed.
    std::string folder = file.path.substr(0, file.path.rfind('\\'));
    core::Machine::Current().drive().CreateDirectories(folder);
    // Binary mode keeps the CR LF pairs as they were built.
    std::FILE* out = win32::CrtOpen(file.path.c_str(), "wb");
    bool written = out != nullptr && std::fwrite(file.bytes.data(), 1, file.bytes.size(), out) == file.bytes.size();
    // fclose runs even after a short write, and its own failure counts too because buffered bytes
    // may only be written then.
    if (out != nullptr && std::fclose(out) != 0) written = false;
    if (!written) {
      *failure = "the file " + file.path + " cannot be written";
      return false;
    }
  }
  // The controller is made only when asked for, and before the listed devices.
  if (fixture.usb_host && setup_api::AddUsbHostController() != ERROR_SUCCESS) {
    *failure = "the USB host controller cannot be made";
    return false;
  }
  for (const setup_api::DeviceNode& device : fixture.devices) {
    if (setup_api::AddDevice(device) != ERROR_SUCCESS) {
      *failure = "the device " + device.instance_id + " cannot be made";
      return false;
    }
  }
  for (const win32::ProcessRecord& process : fixture.processes) win32::AddProcess(process);
  return true;
}

}  // namespace velarion::tools
