/*
 * Removes a USB modem family's devices and INF files, and on Windows 98 and Me also its registry
 * entries. InitInstance calls Uninstall, which makes the registry passes first and then handles
 * one hardware ID at a time. For each ID the devices are walked and removed, with the files their
 * driver keys name, and then the INF folders are searched for copies whose text ExamineInf
 * recognises. The steps share no state beyond the Windows folder and the upper-cased prefix passed
 * down, and a failing step is skipped so that the later ones still run.
 */
#include "setup/maint/uninstaller.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/core/registry_api.h"
#include "platform/core/text.h"
#include "platform/resources/resources.h"
#include "platform/setup/setupapi.h"
#include "platform/win32/files.h"
#include "platform/win32/synch.h"
#include "platform/win32/system.h"

namespace velarion::maint {

namespace {

// Buffers of this size get one byte more, so that a value that fills all 260 still has its
// terminating null.
constexpr std::size_t kMostName = 260;

std::string WindowsFolder() {
  char folder[kMostName + 1] = "";
  UINT length = GetWindowsDirectory(folder, sizeof folder);
  // On a buffer that is too small the call returns the size it needs, not a length, so a result
  // above 260 counts as failure like 0. The empty string then makes callers leave out the steps on
  // files.
  if (length == 0 || length > kMostName) return {};
  return std::string(folder, length);
}

// The whole file, or nullopt when it does not open; empty when it cannot be read or is larger
// than kLargestInf (and so is kept).
std::optional<std::string> ReadWhole(const std::string& path) {
  HANDLE file = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  bool fits = true;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    // Checked before the append, so the text never holds more than 1 << 20 = 1048576 bytes.
    if (text.size() + got > kLargestInf) {
      fits = false;
      break;
    }
    text.append(buffer, got);
  }
  CloseHandle(file);
  if (!fits) return std::string();
  return text;
}

// The name with "PNF" in place of its last three characters.
std::string PnfOf(const std::string& path) { return path.substr(0, path.size() - 3) + "PNF"; }

// False when the file does not open.
bool DeleteIfTheModemsOwn(const std::string& path, std::string_view id) {
  std::optional<std::string> text = ReadWhole(path);
  // The result says whether the file is there, not whether it was deleted: the OEM scan counts its
  // misses by it. A file that is kept, or is too large to read, still counts as present.
  if (!text) return false;
  if (ExamineInf(*text, id) == InfVerdict::Delete) {
    ForceDeleteFile(path);
    ForceDeleteFile(PnfOf(path));
  }
  return true;
}

// The device's hardware IDs; nullopt ends the walk (a failure other than "none").
std::optional<std::vector<std::string>> HardwareIds(HDEVINFO devices, SP_DEVINFO_DATA& data) {
  std::vector<BYTE> buffer(256);
  DWORD type = 0, size = 0;
  for (;;) {
    if (SetupDiGetDeviceRegistryProperty(devices, &data, SPDRP_HARDWAREID, &type, buffer.data(),
                                         static_cast<DWORD>(buffer.size()), &size)) {
      break;
    }
    LONG error = static_cast<LONG>(GetLastError());
    // A device without hardware IDs gives an empty list, so that the walk goes on to the next
    // device instead of ending.
    if (error == ERROR_INVALID_DATA) return std::vector<std::string>();
    // Grows only to what the system asks for, and only while that is more than there is.
    if (error != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) return std::nullopt;
    buffer.resize(size);
  }
  std::vector<std::string> ids;
  std::size_t end = std::min<std::size_t>(size, buffer.size());
  // The property is a list of null-terminated strings closed by an empty one. "A\0BC\0\0" gives
  // "A" from 0 to 1 and "BC" from 2 to 4, and the null at 5 ends the loop. The bound on end covers
  // data without the closing null.
  for (std::size_t at = 0; at < end && buffer[at] != 0;) {
    std::size_t stop = at;
    while (stop < end && buffer[stop] != 0) ++stop;
    ids.emplace_back(reinterpret_cast<const char*>(buffer.data()) + at, stop - at);
    at = stop + 1;
  }
  return ids;
}

// The INF files a removed device's driver key names.
void DeleteDriverInfFiles(HDEVINFO devices, SP_DEVINFO_DATA& data, const std::string& windows) {
  HKEY key = SetupDiOpenDevRegKey(devices, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
  // This call reports failure with INVALID_HANDLE_VALUE, not with a null key.
  if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) return;
  char value[kMostName + 1] = "";
  DWORD size = kMostName, type = 0;
  LONG error = RegQueryValueEx(key, "InfPath", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || windows.empty()) return;
  std::string name(value, strnlen(value, size));
  // The name comes from the registry and is joined to a folder for deletion, so it must be a bare
  // file name.
  if (!IsBareInfName(name)) return;
  ForceDeleteFile(PnfOf(windows + "\\INF\\" + name));
  ForceDeleteFile(windows + "\\INF\\other\\" + name);
  ForceDeleteFile(PnfOf(windows + "\\INF\\other\\" + name));
}

// GetVersion sets the top bit on Windows 95, 98 and Me and leaves it clear on the NT line.
bool Is9x() { return (GetVersion() & 0x80000000u) != 0; }

}  // namespace

InfVerdict ExamineInf(std::string_view text, std::string_view id) {
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\r' && text[at] != '\n') continue;
    std::string_view line = text.substr(start, at - start);
    start = at + 1;
    if (line.empty()) continue;
    std::string upper = core::FoldCase(line);
    // An empty ID is skipped because find would match it in every line and delete every INF. The
    // ID must arrive in upper case, as it is compared with the upper-cased line. Both Delete tests
    // come before the Keep test, so a line that holds both kinds of text deletes.
    if (!id.empty() && upper.find(id) != std::string::npos) return InfVerdict::Delete;
    if (upper.find("CVL CLASS") != std::string::npos) return InfVerdict::Delete;
    if (upper.find("ETHMODX.SYS") != std::string::npos) return InfVerdict::Keep;
  }
  return InfVerdict::Keep;
}

bool IsBareInfName(std::string_view name) {
  if (name.size() <= 4 || name.size() > kMostName) return false;
  if (!core::EqualsIgnoreCase(name.substr(name.size() - 4), ".inf")) return false;
  if (name.find_first_of("\\/:") != std::string_view::npos) return false;
  // A null inside the name would cut it short at c_str(), and another file than the one checked
  // would be deleted.
  if (name.find('\0') != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

void ForceDeleteFile(const std::string& path) {
  // DeleteFile refuses a read-only file, so the attributes must be reset first.
  SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE);
  DeleteFile(path.c_str());
}

int RemoveDeviceByHardwareId(const char* id) {
  // An empty prefix would mark every device.
  if (id == nullptr || *id == '\0') return 0;
  std::string prefix = core::FoldCase(id);
  // Without DIGCF_PRESENT the set also holds devices that are unplugged now.
  HDEVINFO devices = SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  if (devices == INVALID_DEVINFO_HANDLE_VALUE) return 0;
  std::string windows = WindowsFolder();
  SP_DEVINFO_DATA data{};
  // SetupDiEnumDeviceInfo fails unless cbSize is set beforehand.
  data.cbSize = sizeof data;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &data); ++index) {
    std::optional<std::vector<std::string>> ids = HardwareIds(devices, data);
    if (!ids) break;
    bool marked = false;
    for (const std::string& hardware_id : *ids) {
      if (core::FoldCase(hardware_id).starts_with(prefix)) {
        marked = true;
        break;
      }
    }
    if (!marked) continue;
    // Must come before the removal, which takes away the driver key that InfPath is read from.
    DeleteDriverInfFiles(devices, data, windows);
    SetupDiCallClassInstaller(DIF_REMOVE, devices, &data);
  }
  SetupDiDestroyDeviceInfoList(devices);
  if (windows.empty()) return 1;

  // The OEM copies: numbered from 0, the scan ending at the eleventh missing one in a row.
  int misses = 0;
  // A file found sets the count back to 0. With only OEM0 to OEM4 there, OEM5 is the first miss
  // and OEM15 the eleventh, which ends the scan.
  for (int number = 0; misses <= 10; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "\\INF\\OEM%d.INF", number);
    misses = DeleteIfTheModemsOwn(windows + name, prefix) ? 0 : misses + 1;
  }
  WIN32_FIND_DATA found{};
  HANDLE find = FindFirstFile((windows + "\\inf\\other\\cvl*.inf").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    // The names are collected first, so that no file is deleted while the search is still open.
    std::vector<std::string> names;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(found.cFileName);
    } while (FindNextFile(find, &found));
    FindClose(find);
    for (const std::string& name : names) DeleteIfTheModemsOwn(windows + "\\inf\\other\\" + name, prefix);
  }
  return 1;
}

int DeleteSubKeysByPrefix(const std::string& key, const char* prefix) {
  HKEY opened = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS) return 0;
  std::string wanted = prefix != nullptr ? core::FoldCase(prefix) : std::string();
  for (DWORD index = 0;;) {
    char name[kMostName + 1] = "";
    // Set anew in each pass, since the call replaces it with the length of the name it found.
    DWORD size = sizeof name;
    LONG error = RegEnumKeyEx(opened, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_MORE_DATA) {
      ++index;  // a name longer than any of ours
      continue;
    }
    if (error != ERROR_SUCCESS) break;
    std::string subkey(name, strnlen(name, sizeof name));
    if (!core::FoldCase(subkey).starts_with(wanted)) {
      ++index;
      continue;
    }
    // RegDeleteKey on NT does not delete a key that has subkeys, so the null prefix empties this
    // one first.
    DeleteSubKeysByPrefix(key + "\\" + subkey, nullptr);
    // A deletion moves the later keys down: start again. One that stays is passed over, or
    // the walk would meet it again at once for ever.
    if (RegDeleteKey(opened, subkey.c_str()) == ERROR_SUCCESS) {
      index = 0;
    } else {
      ++index;
    }
  }
  RegCloseKey(opened);
  return 1;
}

int DeleteNetClassEntries(const std::string& class_key, const char* value_name, const char* file_name) {
  if (value_name == nullptr || file_name == nullptr) return 0;
  bool deleted = false;
  int misses = 0;
  for (int number = 0; misses <= 5; ++number) {
    char instance[16];
    std::snprintf(instance, sizeof instance, "%04d", number);
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, (class_key + "\\" + instance).c_str(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS) {
      ++misses;
      continue;
    }
    misses = 0;
    char value[kMostName + 1] = "";
    DWORD size = kMostName, type = 0;
    LONG error = RegQueryValueEx(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    // Closed here, before the entry it refers to may be deleted below.
    RegCloseKey(key);
    if (error != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    std::string_view text(value, strnlen(value, size));
    if (text.empty() || !core::EqualsIgnoreCase(text, file_name)) continue;
    // The four digits serve as the prefix, so "0007" goes with all below it. The gap this leaves
    // is no miss, because the walk has already counted the number as found.
    DeleteSubKeysByPrefix(class_key, instance);
    deleted = true;
  }
  return deleted ? 1 : 0;
}

void Uninstall() {
  if (Is9x()) {
    for (const ModemId& id : kModemIds) DeleteSubKeysByPrefix("Enum\\USB", id.registry_prefix);
    for (const char* file : kDriverFiles) DeleteNetClassEntries(kNetClassKey, "DeviceVxDs", file);
  }
  // The INF folders are searched again for each ID, since ExamineInf looks for one ID at a time.
  for (const ModemId& id : kModemIds) RemoveDeviceByHardwareId(id.hardware_id);
}

BOOL CUnCV5903App::InitInstance() {
  Uninstall();
  return TRUE;
}

void AddUninstallerResources() {
  resources::ModuleResources(nullptr).SetString(resources::kEnglish, AFX_IDS_APP_TITLE, kUninstallerTitle);
}

}  // namespace velarion::maint
