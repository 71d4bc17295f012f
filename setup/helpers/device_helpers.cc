/*
 * Detects USB controllers, removes devices together with their registry keys, tests whether a
 * module is loaded and has the device tree enumerated again. RemoveDevices matches each device's
 * ID strings, split by MultiStrings, and for hardware IDs wraps the class installer's removal
 * between DeleteDriverKeys and DeleteEnumKey. Is9x steers the registry and module code, because
 * the two Windows families keep device keys in different places and list processes through
 * different libraries. Progress and errors go to DebugMessage, so no step waits for a user.
 */
#include "setup/helpers/device_helpers.h"

#include <algorithm>
#include <cstring>

#include "platform/core/registry_api.h"
#include "platform/core/text.h"
#include "platform/setup/cfgmgr32.h"
#include "platform/setup/device_tree.h"
#include "platform/setup/setupapi.h"
#include "platform/win32/modules.h"
#include "platform/win32/process_list.h"
#include "platform/win32/synch.h"
#include "platform/win32/system.h"
#include "setup/helpers/debug_output.h"

namespace velarion::tvxusbvw {

namespace {

constexpr GUID kUsbClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Windows sets the top bit of GetVersion's result on the 9x family and leaves it clear on NT.
bool Is9x() { return (GetVersion() & 0x80000000u) != 0; }

// A failed enumeration also counts as having subkeys, so in doubt RegDeleteKeyPath keeps the key.
bool HasSubkeys(HKEY key) {
  char name[256];
  DWORD size = sizeof name;
  return RegEnumKeyEx(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_NO_MORE_ITEMS;
}

}  // namespace

bool CheckUsb() {
  DebugMessage("setupapi.dll found", "USB detect");
  // DIGCF_PRESENT limits the set to devices attached now, so one entry at index 0 is enough to
  // answer the question.
  HDEVINFO devices = SetupDiGetClassDevs(&kUsbClass, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_DEVINFO_HANDLE_VALUE) {
    DebugMessage("Error: USB class not found", "USB detect");
    return false;
  }
  SP_DEVINFO_DATA data{};
  // SetupAPI tells the structure's version by cbSize and refuses the call when it is not set.
  data.cbSize = sizeof data;
  bool found = SetupDiEnumDeviceInfo(devices, 0, &data);
  SetupDiDestroyDeviceInfoList(devices);
  DebugMessage(found ? "USB controller found" : "USB controller not found", "USB detect");
  return found;
}

// The bytes "A", NUL, "BC", NUL, NUL give "A" and "BC": the second string starts at 2 and ends at
// 4, and the NUL at 5 ends the loop. An empty string therefore ends the list.
std::vector<std::string> MultiStrings(const BYTE* data, std::size_t size) {
  std::vector<std::string> strings;
  std::size_t at = 0;
  while (at < size && data[at] != 0) {
    std::size_t end = at;
    while (end < size && data[end] != 0) ++end;
    strings.emplace_back(reinterpret_cast<const char*>(data) + at, end - at);
    at = end + 1;
  }
  return strings;
}

bool IsDriverKeyName(std::string_view value) { return setup_api::IsDriverKeyName(value); }

void RemoveDevices(const char* id, bool by_hardware_id) {
  // An empty id would be found inside every ID string and so match each device that has one.
  if (id == nullptr || *id == '\0') return;
  std::string upper = core::FoldCase(id);
  DebugMessage(upper.c_str(), "Removing device");
  // Without DIGCF_PRESENT the set also holds devices that are installed but not attached at the
  // moment.
  HDEVINFO devices = SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  if (devices == INVALID_DEVINFO_HANDLE_VALUE) return;
  DWORD property = by_hardware_id ? SPDRP_HARDWAREID : SPDRP_COMPATIBLEIDS;
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  // The buffer is kept across devices, so once grown it serves the later ones without another
  // retry.
  std::vector<BYTE> buffer(255);
  for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &data); ++index) {
    DWORD type = 0, size = 0;
    bool read = false;
    LONG error = ERROR_SUCCESS;
    for (;;) {
      read = SetupDiGetDeviceRegistryProperty(devices, &data, property, &type, buffer.data(),
                                              static_cast<DWORD>(buffer.size()), &size);
      if (read) break;
      error = static_cast<LONG>(GetLastError());
      // Grows only to what the system asks for, and only while that is more than there is.
      if (error != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) break;
      buffer.resize(size);
    }
    // ERROR_INVALID_DATA means that this device has no such property, so the walk goes on; another
    // error ends it.
    if (!read && error == ERROR_INVALID_DATA) continue;
    if (!read) break;
    std::vector<std::string> strings = MultiStrings(buffer.data(), std::min<std::size_t>(size, buffer.size()));
    // Handled once, at its first matching string: the device and its keys are gone after that.
    bool matches = std::any_of(strings.begin(), strings.end(),
                               [&](const std::string& s) { return core::FoldCase(s).find(upper) != std::string::npos; });
    if (!matches) continue;
    // This has to precede DIF_REMOVE: the driver keys are found through the device's Enum key,
    // which the removal may take away.
    if (by_hardware_id) DeleteDriverKeys(id);
    DebugMessage("Device ID found", "Removing device");
    SetupDiCallClassInstaller(DIF_REMOVE, devices, &data);
    // The Enum key goes last, since both steps before it still depend on the device being
    // registered.
    if (by_hardware_id) DeleteEnumKey(id);
  }
  SetupDiDestroyDeviceInfoList(devices);
}

void DeleteDriverKeys(const std::string& id) {
  if (!Is9x()) return;
  HKEY enum_key = nullptr;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, "Enum", &enum_key) != ERROR_SUCCESS) return;
  std::string device_name = "Enum\\" + id;
  HKEY device_key = nullptr;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, device_name.c_str(), &device_key) == ERROR_SUCCESS) {
    char instance[101];
    // Counting the index up skips no instance, because the loop deletes keys below Class and
    // leaves the list it walks alone.
    for (DWORD index = 0; RegEnumKey(device_key, index, instance, sizeof instance) == ERROR_SUCCESS; ++index) {
      std::string instance_name = device_name + "\\" + instance;
      HKEY instance_key = nullptr;
      if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, instance_name.c_str(), 0, KEY_ALL_ACCESS, &instance_key) != ERROR_SUCCESS) {
        continue;
      }
      char driver[201];
      DWORD size = 200, type = 0;
      LONG error = RegQueryValueEx(instance_key, "Driver", nullptr, &type, reinterpret_cast<BYTE*>(driver), &size);
      RegCloseKey(instance_key);
      if (error != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
      // Registry strings may come without a closing NUL, so the length is bounded by the size that
      // the query returned.
      std::string value(driver, strnlen(driver, size));
      if (!IsDriverKeyName(value)) continue;
      // A Driver value of "Modem\0000" leads to the key Services\Class\Modem\0000.
      std::string class_key = "SYSTEM\\CurrentControlSet\\Services\\Class\\" + value;
      RegDeleteKey(HKEY_LOCAL_MACHINE, class_key.c_str());
    }
    RegCloseKey(device_key);
  }
  RegCloseKey(enum_key);
}

// For "A\B\C" the top call opens A, the next opens B and the last deletes C. On the way back B is
// deleted if it has no subkeys left, and A stays because top_level is true there.
void RegDeleteKeyPath(bool top_level, HKEY key, const std::string& path) {
  std::size_t slash = path.find('\\');
  if (slash == std::string::npos) {
    if (!top_level && !path.empty()) RegDeleteKey(key, path.c_str());
    return;
  }
  std::string head = path.substr(0, slash), rest = path.substr(slash + 1);
  if (head.empty() || rest.empty()) return;
  HKEY sub = nullptr;
  if (RegOpenKey(key, head.c_str(), &sub) != ERROR_SUCCESS) return;
  RegDeleteKeyPath(false, sub, rest);
  RegCloseKey(sub);
  if (top_level) return;
  // Opened again to look at what is left after the deletion below, and closed before the key
  // itself is deleted.
  if (RegOpenKey(key, head.c_str(), &sub) != ERROR_SUCCESS) return;
  bool empty = !HasSubkeys(sub);
  RegCloseKey(sub);
  if (empty) RegDeleteKey(key, head.c_str());
}

void DeleteEnumKey(const std::string& id) {
  HKEY enum_key = nullptr;
  const char* root = Is9x() ? "Enum" : "System\\CurrentControlSet\\Enum";
  if (RegOpenKey(HKEY_LOCAL_MACHINE, root, &enum_key) != ERROR_SUCCESS) return;
  RegDeleteKeyPath(true, enum_key, id);
  RegCloseKey(enum_key);
}

namespace {

// Toolhelp: any module of any process whose name begins with the name.
int CountByToolhelp(HMODULE kernel32, std::string_view name) {
  // Looked up at run time, so this library still loads on a Windows whose kernel32 lacks these
  // functions; if one is missing, the count is 0.
  auto snapshot = reinterpret_cast<decltype(&CreateToolhelp32Snapshot)>(GetProcAddress(kernel32, "CreateToolhelp32Snapshot"));
  auto process_first = reinterpret_cast<decltype(&Process32First)>(GetProcAddress(kernel32, "Process32First"));
  auto process_next = reinterpret_cast<decltype(&Process32Next)>(GetProcAddress(kernel32, "Process32Next"));
  auto module_first = reinterpret_cast<decltype(&Module32First)>(GetProcAddress(kernel32, "Module32First"));
  auto module_next = reinterpret_cast<decltype(&Module32Next)>(GetProcAddress(kernel32, "Module32Next"));
  if (!snapshot || !process_first || !process_next || !module_first || !module_next) return 0;
  HANDLE processes = snapshot(TH32CS_SNAPPROCESS, 0);
  if (processes == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  PROCESSENTRY32 process{};
  // The toolhelp calls fail unless dwSize is set beforehand, here and for the module entry.
  process.dwSize = sizeof process;
  for (BOOL more = process_first(processes, &process); more; more = process_next(processes, &process)) {
    HANDLE modules = snapshot(TH32CS_SNAPMODULE, process.th32ProcessID);
    if (modules == INVALID_HANDLE_VALUE) continue;
    MODULEENTRY32 module{};
    module.dwSize = sizeof module;
    for (BOOL next = module_first(modules, &module); next; next = module_next(modules, &module)) {
      std::string_view module_name(module.szModule, strnlen(module.szModule, sizeof module.szModule));
      // Only the beginning has to agree, without regard to case: "tvx" counts TVXUSBVW.DLL.
      // CountByPsapi compares the whole name instead.
      if (module_name.size() >= name.size() && core::EqualsIgnoreCase(module_name.substr(0, name.size()), name)) ++count;
    }
    CloseHandle(modules);
  }
  CloseHandle(processes);
  return count;
}

// The process status library: a process whose program's file name is the name.
int CountByPsapi(HMODULE psapi, std::string_view name) {
  auto enum_processes = reinterpret_cast<decltype(&EnumProcesses)>(GetProcAddress(psapi, "EnumProcesses"));
  auto enum_modules = reinterpret_cast<decltype(&EnumProcessModules)>(GetProcAddress(psapi, "EnumProcessModules"));
  auto base_name = reinterpret_cast<decltype(&GetModuleBaseNameA)>(GetProcAddress(psapi, "GetModuleBaseNameA"));
  if (!enum_processes || !enum_modules || !base_name) return 0;
  std::vector<DWORD> ids(16000);
  DWORD needed = 0;
  if (!enum_processes(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &needed)) return 0;
  int count = 0;
  std::vector<DWORD> modules(16000);
  // The library reports bytes, not entries: 400 bytes are 100 process ids.
  for (std::size_t i = 0; i < needed / sizeof(DWORD); ++i) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
    // Processes that this account may not open are passed over and so never counted.
    if (process == nullptr) continue;
    DWORD module_bytes = 0;
    if (enum_modules(process, modules.data(), static_cast<DWORD>(modules.size() * sizeof(DWORD)), &module_bytes) &&
        module_bytes >= sizeof(DWORD)) {
      char program[MAX_PATH] = "";
      // The first module listed is the program itself. DLLs inside a process are not compared
      // here, unlike in CountByToolhelp.
      DWORD length = base_name(process, modules[0], program, sizeof program);
      if (length > 0 && core::EqualsIgnoreCase(std::string_view(program, length), name)) ++count;
    }
    CloseHandle(process);
  }
  return count;
}

}  // namespace

bool ModuleLoaded(const char* name) {
  if (name == nullptr) return false;
  const char* library_name = Is9x() ? "kernel32.dll" : "psapi.dll";
  HMODULE library = LoadLibrary(library_name);
  if (library == nullptr) return false;
  int count = Is9x() ? CountByToolhelp(library, name) : CountByPsapi(library, name);
  // The function pointers come from this library, so it is released only after the count is done.
  FreeLibrary(library);
  return count != 0;
}

int EnumerateDevices() {
  HMODULE library = LoadLibrary("cfgmgr32.dll");
  if (library == nullptr) return 0;
  auto locate = reinterpret_cast<decltype(&CM_Locate_DevNodeA)>(GetProcAddress(library, "CM_Locate_DevNodeA"));
  auto reenumerate = reinterpret_cast<decltype(&CM_Reenumerate_DevNode)>(GetProcAddress(library, "CM_Reenumerate_DevNode"));
  if (locate != nullptr && reenumerate != nullptr) {
    DEVINST root = 0;
    // A null device ID locates the root of the tree, so the enumeration starts from the top.
    if (locate(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS) reenumerate(root, 0);
  }
  return FreeLibrary(library);
}

}  // namespace velarion::tvxusbvw
