/*
 * Answers the device-installation calls from the machine's registry, handle table and drive.
 * SetupDiGetClassDevs takes a snapshot of the matching devices and returns a handle to it;
 * SetupDiEnumDeviceInfo writes a member's index into the caller's record, and the property,
 * removal and driver-key calls find the device again through that index. The snapshot fixes the
 * membership of a set, while properties are read from the registry at each call. SetupCopyOEMInf
 * needs no set: it copies an INF under a free name and writes a text record beside it, which
 * ReadPrecompiledInf reads back.
 */
#include "platform/setup/setupapi.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "platform/core/lock.h"
#include "platform/core/machine.h"
#include "platform/core/registry_api.h"
#include "platform/core/text.h"
#include "platform/setup/device_tree.h"
#include "platform/win32/crt.h"
#include "platform/win32/files.h"
#include "platform/win32/synch.h"

namespace velarion::setup_api {

namespace {

struct DeviceInfoList {
  std::vector<DeviceNode> devices;
};

// Counts the sets handed out and not yet destroyed: raised as a handle is made, lowered only once
// its removal has succeeded.
std::atomic<std::size_t> open_lists{0};

// The injected errors, shared by all threads under one lock. A call or device without an entry is
// not made to fail.
struct Failures {
  core::Lock lock;
  std::map<SetupCall, LONG> calls VEL_GUARDED_BY(lock);
  std::map<std::string, LONG> properties VEL_GUARDED_BY(lock);
};
Failures& TheFailures() {
  static Failures failures;
  return failures;
}

LONG InjectedFailure(SetupCall call) {
  Failures& failures = TheFailures();
  core::LockGuard guard(failures.lock);
  auto found = failures.calls.find(call);
  return found == failures.calls.end() ? ERROR_SUCCESS : found->second;
}

LONG InjectedPropertyFailure(const std::string& instance_id) {
  Failures& failures = TheFailures();
  core::LockGuard guard(failures.lock);
  // The map orders IDs by exact spelling, but device IDs match in any case, so this walks the
  // entries instead of using find.
  for (const auto& [id, error] : failures.properties) {
    if (core::EqualsIgnoreCase(id, instance_id)) return error;
  }
  return ERROR_SUCCESS;
}

// Lets a BOOL function set the last error and return in one statement; functions that return a
// handle ignore the FALSE.
BOOL Fail(LONG error) {
  SetLastError(static_cast<DWORD>(error));
  return FALSE;
}

// The shared pointer keeps the list alive for the length of a call, even if another thread
// destroys the handle meanwhile. Callers report null as ERROR_INVALID_HANDLE.
std::shared_ptr<DeviceInfoList> Resolve(HDEVINFO set) {
  return core::Machine::Current().handles().Lookup<DeviceInfoList>(core::ValueFromHandle(set));
}

// The member that a device record names, by the index it carries.
const DeviceNode* Member(const DeviceInfoList& list, const SP_DEVINFO_DATA* data) {
  // Only Reserved picks the member; DevInst and ClassGuid are not consulted. The size is checked
  // first, because a record of another layout may not hold Reserved at that place.
  if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->Reserved >= list.devices.size()) return nullptr;
  return &list.devices[data->Reserved];
}

// The format must take exactly one unsigned value; eight digits and the NUL fit well inside the 16
// bytes.
std::string Hex(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The raw registry data of one property, or the error the system gives.
LONG PropertyData(const DeviceNode& device, DWORD property, DWORD& type, std::string& data) {
  const char* name = nullptr;
  switch (property) {
    case SPDRP_DEVICEDESC: name = "DeviceDesc"; break;
    case SPDRP_HARDWAREID: name = "HardwareID"; break;
    case SPDRP_COMPATIBLEIDS: name = "CompatibleIDs"; break;
    case SPDRP_CLASS: name = "Class"; break;
    case SPDRP_CLASSGUID: name = "ClassGUID"; break;
    case SPDRP_DRIVER: name = "Driver"; break;
    default: return ERROR_INVALID_PARAMETER;
  }
  // The live key is opened, not the snapshot, so a device removed since the set was made gives
  // ERROR_NO_SUCH_DEVINST here.
  std::string path = CurrentLayout().enum_root + "\\" + device.instance_id;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return ERROR_NO_SUCH_DEVINST;
  }
  DWORD size = 0;
  // The first query learns the size and the second fetches the bytes, after which the string is
  // cut to the length the second one reported.
  LONG error = RegQueryValueEx(key, name, nullptr, &type, nullptr, &size);
  if (error == ERROR_SUCCESS) {
    data.assign(size, '\0');
    error = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    data.resize(size);
  }
  RegCloseKey(key);
  // The device key exists but lacks this value, which callers must be able to tell from a missing
  // device.
  return error == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_DATA : error;
}

}  // namespace

// The whole text is checked before the first field is written, so guid keeps its old value when
// this returns false.
bool ParseGuid(std::string_view text, GUID& guid) {
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  std::string digits;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    // With the brace at 0, eight digits fill 1 to 8 and the first dash falls at 9; groups of four
    // put the others at 14, 19 and 24. The comparison below refuses both a missing dash and a
    // stray one.
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash != (text[i] == '-')) return false;
    if (!dash) {
      if (HexDigit(text[i]) < 0) return false;
      digits += text[i];
    }
  }
  // Positions count the 32 digits without dashes: Data4[0] takes digits 16 and 17, Data4[7] takes
  // 30 and 31.
  auto field = [&](std::size_t start, std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = start; i < start + count; ++i) value = value * 16 + static_cast<unsigned>(HexDigit(digits[i]));
    return value;
  };
  guid.Data1 = field(0, 8);
  guid.Data2 = static_cast<WORD>(field(8, 4));
  guid.Data3 = static_cast<WORD>(field(12, 4));
  for (std::size_t i = 0; i < 8; ++i) guid.Data4[i] = static_cast<BYTE>(field(16 + 2 * i, 2));
  return true;
}

// Writes upper-case digits in the form ParseGuid accepts, with the last dash after the second byte
// of Data4.
std::string FormatGuid(const GUID& guid) {
  std::string text = "{" + Hex("%08X", guid.Data1) + "-" + Hex("%04X", guid.Data2) + "-" + Hex("%04X", guid.Data3) + "-";
  for (int i = 0; i < 8; ++i) {
    if (i == 2) text += "-";
    text += Hex("%02X", guid.Data4[i]);
  }
  return text + "}";
}

// ERROR_SUCCESS lifts the failure set earlier for this call.
void FailSetupCall(SetupCall call, LONG error) {
  Failures& failures = TheFailures();
  core::LockGuard guard(failures.lock);
  if (error == ERROR_SUCCESS) {
    failures.calls.erase(call);
  } else {
    failures.calls[call] = error;
  }
}

void FailPropertyRead(std::string instance_id, LONG error) {
  Failures& failures = TheFailures();
  core::LockGuard guard(failures.lock);
  failures.properties[std::move(instance_id)] = error;
}

void ResetSetupFailures() {
  Failures& failures = TheFailures();
  core::LockGuard guard(failures.lock);
  failures.calls.clear();
  failures.properties.clear();
}

std::size_t OpenDeviceInfoLists() { return open_lists.load(); }

// Gives nullopt when the file does not open or has no marker line; a key that is absent leaves its
// field at the default.
std::optional<PrecompiledInf> ReadPrecompiledInf(const std::string& windows_path) {
  std::FILE* file = win32::CrtOpen(windows_path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  char line[1024];
  PrecompiledInf record;
  bool ours = false;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string_view text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text == "VELPNF 1") ours = true;
    // Each offset is the length of its key: 7 for "source=", 9 for "location=", 6 for "media=".
    // The view points into the line buffer, so the text is copied out before the next read.
    if (text.starts_with("source=")) record.source = text.substr(7);
    if (text.starts_with("location=")) record.media_location = text.substr(9);
    if (text.starts_with("media=")) record.media_type = static_cast<DWORD>(std::strtoul(std::string(text.substr(6)).c_str(), nullptr, 10));
  }
  std::fclose(file);
  if (!ours) return std::nullopt;
  return record;
}

}  // namespace velarion::setup_api

using namespace velarion;
using namespace velarion::setup_api;

// The enumerator and window arguments are ignored. A class GUID is required unless
// DIGCF_ALLCLASSES is given.
HDEVINFO SetupDiGetClassDevs(const GUID* ClassGuid, LPCSTR, HWND, DWORD Flags) {
  if (LONG error = InjectedFailure(SetupCall::GetClassDevs); error != ERROR_SUCCESS) {
    Fail(error);
    return INVALID_DEVINFO_HANDLE_VALUE;
  }
  bool all = (Flags & DIGCF_ALLCLASSES) != 0;
  if (!all && ClassGuid == nullptr) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_DEVINFO_HANDLE_VALUE;
  }
  auto list = std::make_shared<DeviceInfoList>();
  std::string wanted = all ? std::string() : FormatGuid(*ClassGuid);
  for (DeviceNode& device : ListDevices()) {
    if (!all && !core::EqualsIgnoreCase(device.class_guid, wanted)) continue;
    if ((Flags & DIGCF_PRESENT) != 0 && !device.present) continue;
    list->devices.push_back(std::move(device));
  }
  // A set with no matching device is still a success; its first enumeration reports
  // ERROR_NO_MORE_ITEMS. The caller has to destroy it like any other.
  ++open_lists;
  return core::HandleFromValue<HDEVINFO>(core::Machine::Current().handles().Insert(std::move(list)));
}

// Callers set cbSize, then count MemberIndex up from 0 until ERROR_NO_MORE_ITEMS.
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, SP_DEVINFO_DATA* DeviceInfoData) {
  std::shared_ptr<DeviceInfoList> list = Resolve(DeviceInfoSet);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  if (DeviceInfoData == nullptr || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_PARAMETER);
  if (MemberIndex >= list->devices.size()) return Fail(ERROR_NO_MORE_ITEMS);
  const DeviceNode& device = list->devices[MemberIndex];
  // Starts at zero because a class GUID that does not parse leaves it unchanged.
  GUID guid{};
  ParseGuid(device.class_guid, guid);
  DeviceInfoData->ClassGuid = guid;
  // DevInst is one more than the index and so is never 0: member 0 gets DevInst 1 and Reserved 0.
  DeviceInfoData->DevInst = MemberIndex + 1;
  DeviceInfoData->Reserved = MemberIndex;
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryProperty(HDEVINFO DeviceInfoSet, SP_DEVINFO_DATA* DeviceInfoData, DWORD Property,
                                      LPDWORD PropertyRegDataType, LPBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                      LPDWORD RequiredSize) {
  std::shared_ptr<DeviceInfoList> list = Resolve(DeviceInfoSet);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  const DeviceNode* device = Member(*list, DeviceInfoData);
  if (device == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Injected errors come after the handle and record checks, so bad arguments still give their own
  // errors. The call-wide error wins over one set for the device.
  if (LONG error = InjectedFailure(SetupCall::DeviceRegistryProperty); error != ERROR_SUCCESS) return Fail(error);
  if (LONG error = InjectedPropertyFailure(device->instance_id); error != ERROR_SUCCESS) return Fail(error);
  DWORD type = 0;
  std::string data;
  if (LONG error = PropertyData(*device, Property, type, data); error != ERROR_SUCCESS) return Fail(error);
  // Size and type are reported before the buffer is judged, so a caller can ask first and allocate
  // later. A 10-byte value with a 4-byte buffer gives 10 here, then ERROR_INSUFFICIENT_BUFFER with
  // the buffer untouched.
  if (RequiredSize != nullptr) *RequiredSize = static_cast<DWORD>(data.size());
  if (PropertyRegDataType != nullptr) *PropertyRegDataType = type;
  if (PropertyBuffer == nullptr || PropertyBufferSize < data.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(PropertyBuffer, data.data(), data.size());
  return TRUE;
}

BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, SP_DEVINFO_DATA* DeviceInfoData) {
  std::shared_ptr<DeviceInfoList> list = Resolve(DeviceInfoSet);
  if (!list) return Fail(ERROR_INVALID_HANDLE);
  const DeviceNode* device = Member(*list, DeviceInfoData);
  if (device == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (InstallFunction != DIF_REMOVE) return Fail(ERROR_DI_DO_DEFAULT);
  if (LONG error = InjectedFailure(SetupCall::ClassInstaller); error != ERROR_SUCCESS) return Fail(error);
  // The node leaves the device tree but not this set, so the indexes of the other members hold and
  // a caller can remove devices while enumerating.
  if (LONG error = RemoveDeviceNode(device->instance_id); error != ERROR_SUCCESS) {
    return Fail(error == ERROR_FILE_NOT_FOUND ? ERROR_NO_SUCH_DEVINST : error);
  }
  return TRUE;
}

HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, SP_DEVINFO_DATA* DeviceInfoData, DWORD Scope, DWORD, DWORD KeyType,
                          REGSAM samDesired) {
  // Failure is INVALID_HANDLE_VALUE here, not null, so callers must compare with that.
  auto refuse = [](LONG error) {
    Fail(error);
    return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  };
  std::shared_ptr<DeviceInfoList> list = Resolve(DeviceInfoSet);
  if (!list) return refuse(ERROR_INVALID_HANDLE);
  const DeviceNode* device = Member(*list, DeviceInfoData);
  if (device == nullptr) return refuse(ERROR_INVALID_PARAMETER);
  if (Scope != DICS_FLAG_GLOBAL || KeyType != DIREG_DRV) return refuse(ERROR_INVALID_FLAGS);
  DWORD type = 0;
  std::string driver;
  if (PropertyData(*device, SPDRP_DRIVER, type, driver) != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return refuse(ERROR_KEY_DOES_NOT_EXIST);
  }
  // Registry text normally carries its NUL in the data; cutting there, or at the end if there is
  // none, leaves a plain name to check and append.
  driver.resize(strnlen(driver.data(), driver.size()));
  if (!IsDriverKeyName(driver)) return refuse(ERROR_KEY_DOES_NOT_EXIST);
  std::string path = CurrentLayout().class_root + "\\" + driver;
  HKEY key = nullptr;
  // The opened key belongs to the caller, who closes it; destroying the set does not.
  if (LONG error = RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, samDesired, &key); error != ERROR_SUCCESS) {
    return refuse(error == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DOES_NOT_EXIST : error);
  }
  return key;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  std::uint32_t value = core::ValueFromHandle(DeviceInfoSet);
  // Confirms that the handle names a device list, so that a handle of another kind is not removed
  // by this call.
  if (!core::Machine::Current().handles().Lookup<DeviceInfoList>(value)) return Fail(ERROR_INVALID_HANDLE);
  if (!core::Machine::Current().handles().Remove(value)) return Fail(ERROR_INVALID_HANDLE);
  --open_lists;
  return TRUE;
}

BOOL SetupCopyOEMInf(LPCSTR SourceInfFileName, LPCSTR OEMSourceMediaLocation, DWORD OEMSourceMediaType, DWORD,
                     LPSTR DestinationInfFileName, DWORD DestinationInfFileNameSize, LPDWORD RequiredSize,
                     LPSTR* DestinationInfFileNameComponent) {
  if (SourceInfFileName == nullptr || OEMSourceMediaType > SPOST_URL) return Fail(ERROR_INVALID_PARAMETER);
  if (LONG error = InjectedFailure(SetupCall::CopyOemInf); error != ERROR_SUCCESS) return Fail(error);
  if (GetFileAttributes(SourceInfFileName) == INVALID_FILE_ATTRIBUTES) return Fail(ERROR_FILE_NOT_FOUND);
  std::string folder = std::string(core::Machine::Current().os().windows_directory) + "\\inf";
  core::Machine::Current().drive().CreateDirectories(folder);
  std::string name;
  // Both names must be free, since the copy and its record share a number: with oem0.inf and a
  // leftover oem1.pnf present, the result is oem2.inf.
  for (int number = 0;; ++number) {
    name = "oem" + std::to_string(number) + ".inf";
    std::string pnf = "oem" + std::to_string(number) + ".pnf";
    if (GetFileAttributes((folder + "\\" + name).c_str()) == INVALID_FILE_ATTRIBUTES &&
        GetFileAttributes((folder + "\\" + pnf).c_str()) == INVALID_FILE_ATTRIBUTES) {
      break;
    }
  }
  std::string full = folder + "\\" + name;
  // The size includes the NUL and is set before any copying, so a buffer that is too small fails
  // with no INF copied.
  if (RequiredSize != nullptr) *RequiredSize = static_cast<DWORD>(full.size() + 1);
  if (DestinationInfFileName != nullptr && DestinationInfFileNameSize < full.size() + 1) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  // TRUE refuses to overwrite, in case the name was taken after the search.
  if (!CopyFile(SourceInfFileName, full.c_str(), TRUE)) return Fail(static_cast<LONG>(GetLastError()));
  // CopyFile carries attributes over, so an INF from read-only media would otherwise stay
  // read-only.
  DWORD attributes = GetFileAttributes(full.c_str());
  SetFileAttributes(full.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  std::string pnf_path = full.substr(0, full.size() - 4) + ".pnf";
  std::FILE* pnf = win32::CrtOpen(pnf_path.c_str(), "wb");
  if (pnf == nullptr) {
    // Takes the copy back, so that a failed call leaves no INF without its record.
    DeleteFile(full.c_str());
    return Fail(ERROR_ACCESS_DENIED);
  }
  // The marker and keys must stay in step with ReadPrecompiledInf.
  std::fprintf(pnf, "VELPNF 1\nsource=%s\nlocation=%s\nmedia=%u\n", SourceInfFileName,
               OEMSourceMediaLocation == nullptr ? "" : OEMSourceMediaLocation, OEMSourceMediaType);
  std::fclose(pnf);
  if (DestinationInfFileName != nullptr) {
    std::memcpy(DestinationInfFileName, full.c_str(), full.size() + 1);
    // The component points into the caller's own buffer, just past the folder and its backslash,
    // so it is set only when a buffer was given.
    if (DestinationInfFileNameComponent != nullptr) {
      *DestinationInfFileNameComponent = DestinationInfFileName + folder.size() + 1;
    }
  }
  return TRUE;
}
