// The library's registry answers: whether dial-up networking is installed, and the switch of
// the driver-signing policy around the installation of unsigned drivers.

#include <cstring>

#include "platform/core/byte_order.h"
#include "platform/core/registry_api.h"
#include "platform/win32/system.h"
#include "setup/helpers/tvxinst.h"

namespace {

constexpr const char* kSigningKey = "SOFTWARE\\Microsoft\\Driver Signing";
constexpr const char* kPolicy = "Policy";

// A value read into a zeroed 4-byte buffer: its type, size and number (little-endian, as the
// system stores a DWORD); false when it is missing or longer than four bytes.
struct SmallValue {
  DWORD type = 0;
  DWORD size = 0;
  DWORD number = 0;
};
bool ReadSmallValue(HKEY key, const char* name, SmallValue& value) {
  BYTE data[4] = {};
  DWORD size = sizeof data;
  if (RegQueryValueEx(key, name, nullptr, &value.type, data, &size) != ERROR_SUCCESS || size > sizeof data) {
    return false;
  }
  value.size = size;
  value.number = velarion::core::LoadLe32(data);
  return true;
}

// Writes the number in the value's own type and size (its low bytes, as read).
LONG WriteSmallValue(HKEY key, const char* name, const SmallValue& value, DWORD number) {
  BYTE data[4];
  velarion::core::StoreLe32(data, number);
  return RegSetValueEx(key, name, 0, value.type, data, value.size);
}

}  // namespace

extern "C" int CheckDUN(void) {
  OSVERSIONINFO version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionEx(&version)) return FALSE;
  bool windows_95_or_98 = version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && version.dwMinorVersion != 90;
  const char* service = windows_95_or_98 ? "system\\currentcontrolset\\services\\remoteaccess\\networkprovider"
                                         : "system\\currentcontrolset\\services\\remoteaccess";
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, service, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    return TRUE;
  }
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\PerUser_RNA_Inis", 0,
                   KEY_READ, &key) != ERROR_SUCCESS) {
    return FALSE;
  }
  SmallValue installed;
  bool read = ReadSmallValue(key, "IsInstalled", installed);
  RegCloseKey(key);
  return read && installed.number != 0 ? TRUE : FALSE;
}

extern "C" int TurnSigningOff(void) {
  HKEY key = nullptr;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, kSigningKey, &key) != ERROR_SUCCESS) return 0;
  SmallValue policy;
  int previous = 0;
  if (ReadSmallValue(key, kPolicy, policy)) {
    previous = static_cast<int>(policy.number);
    WriteSmallValue(key, kPolicy, policy, 0);
  }
  RegCloseKey(key);
  return previous;
}

extern "C" int TurnSigningOn(int value) {
  HKEY key = nullptr;
  LONG opened = RegOpenKey(HKEY_LOCAL_MACHINE, kSigningKey, &key);
  if (opened != ERROR_SUCCESS) return static_cast<int>(opened);
  SmallValue policy;
  // What the caller needs to know is whether the policy went back, which the write tells.
  LONG written = ERROR_SUCCESS;
  if (ReadSmallValue(key, kPolicy, policy)) written = WriteSmallValue(key, kPolicy, policy, static_cast<DWORD>(value));
  RegCloseKey(key);
  return static_cast<int>(written);
}
