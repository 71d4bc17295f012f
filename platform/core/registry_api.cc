/*
 * Puts the Win32 registry functions on top of the current machine's Registry. A call turns its
 * HKEY into an OpenedKey, either a predefined root or an entry of the handle table, lets the
 * Registry do the work on C++ strings, and then copies results into the caller's buffers under the
 * Win32 size rules. Opening or creating a key adds a table entry that RegCloseKey removes.
 * Registry error codes pass through unchanged, apart from the second attempt in RegOpenKey.
 */
#include "platform/core/registry_api.h"

#include <cstring>
#include <iterator>
#include <memory>

#include "platform/core/machine.h"
#include "platform/core/registry.h"

namespace {

using velarion::core::HandleFromValue;
using velarion::core::Machine;
using velarion::core::OpenedKey;
using velarion::core::Registry;
using velarion::core::RegistryValue;
using velarion::core::ValueFromHandle;

Registry& Hive() { return Machine::Current().registry(); }

// A null name counts as the empty one, which means the handle's own key as a subkey and the
// default value as a value name.
std::string_view NameOrEmpty(LPCSTR name) { return name == nullptr ? std::string_view() : std::string_view(name); }

constexpr std::uint32_t kFirstPredefined = 0x80000000u;
// One unsigned comparison covers both ends: 0x80000003 gives 3 and passes, 0x80000004 gives 4 and
// fails, and 0x7FFFFFFF wraps to a huge number and fails.
bool IsPredefined(std::uint32_t value) { return value - kFirstPredefined < std::size(velarion::core::kRegistryRoots); }

// The key behind a handle: a predefined root, or an open key from the machine's handle table.
// The predefined values go in the order the roots sort in, HKEY_CLASSES_ROOT first.
std::shared_ptr<OpenedKey> Resolve(HKEY key) {
  std::uint32_t value = ValueFromHandle(key);
  if (IsPredefined(value)) {
    // Root finds this name because it comes from the same table, so the optional can be
    // dereferenced unchecked.
    return std::make_shared<OpenedKey>(*Registry::Root(velarion::core::kRegistryRoots[value - kFirstPredefined]));
  }
  // The shared pointer keeps the OpenedKey alive for the whole call, even if another thread closes
  // the handle meanwhile.
  return Machine::Current().handles().Lookup<OpenedKey>(value);
}

HKEY Insert(OpenedKey key) {
  return HandleFromValue<HKEY>(Machine::Current().handles().Insert(std::make_shared<OpenedKey>(std::move(key))));
}

// Copies a name into a buffer counted in characters, NUL included; the count comes back
// without the NUL.
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD count) {
  if (buffer == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  // "Software" needs a count of at least 9 and comes back as 8. When the buffer is too small,
  // neither it nor the count is touched.
  if (name.size() + 1 > *count) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *count = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Hands back value data as RegQueryValueEx does: the size alone when there is no buffer,
// ERROR_MORE_DATA with the size needed when the buffer is too small.
LONG CopyData(DWORD type, const std::string& data, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  // The type is written before the size is checked, so a caller learns it even along with
  // ERROR_MORE_DATA.
  if (lpType != nullptr) *lpType = type;
  if (lpcbData == nullptr) return ERROR_SUCCESS;
  // Saved first because the next line overwrites the count with the real size. With 4 bytes of
  // data and room for 2, the caller gets 4 and ERROR_MORE_DATA, and no bytes are copied.
  DWORD room = *lpcbData;
  *lpcbData = static_cast<DWORD>(data.size());
  if (lpData == nullptr) return ERROR_SUCCESS;
  if (data.size() > room) return ERROR_MORE_DATA;
  std::memcpy(lpData, data.data(), data.size());
  return ERROR_SUCCESS;
}

}  // namespace

// On failure *phkResult keeps its old value, since a handle is inserted only after the key was
// opened.
LONG RegOpenKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, HKEY* phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<OpenedKey> parent = Resolve(hKey);
  if (!parent) return ERROR_INVALID_HANDLE;
  OpenedKey opened;
  if (LONG error = Hive().OpenKey(*parent, NameOrEmpty(lpSubKey), samDesired, opened); error != ERROR_SUCCESS) {
    return error;
  }
  *phkResult = Insert(std::move(opened));
  return ERROR_SUCCESS;
}

LONG RegOpenKey(HKEY hKey, LPCSTR lpSubKey, HKEY* phkResult) {
  // Asks for every right first and falls back to KEY_READ only when access is denied; other
  // errors, such as a missing key, are returned at once.
  LONG error = RegOpenKeyEx(hKey, lpSubKey, 0, KEY_ALL_ACCESS, phkResult);
  if (error == ERROR_ACCESS_DENIED) error = RegOpenKeyEx(hKey, lpSubKey, 0, KEY_READ, phkResult);
  return error;
}

LONG RegEnumKey(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  // RegEnumKeyEx writes the name's length back through its pointer, so it gets a local copy that
  // is then dropped.
  DWORD length = cchName;
  return RegEnumKeyEx(hKey, dwIndex, lpName, &length, nullptr, nullptr, nullptr, nullptr);
}

LONG RegCreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                    const SECURITY_ATTRIBUTES*, HKEY* phkResult, LPDWORD lpdwDisposition) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<OpenedKey> parent = Resolve(hKey);
  if (!parent) return ERROR_INVALID_HANDLE;
  OpenedKey opened;
  // Kept in a local because lpdwDisposition may be null; the caller's variable is set only on
  // success.
  DWORD disposition = 0;
  if (LONG error = Hive().CreateKey(*parent, NameOrEmpty(lpSubKey), samDesired, opened, disposition);
      error != ERROR_SUCCESS) {
    return error;
  }
  *phkResult = Insert(std::move(opened));
  if (lpdwDisposition != nullptr) *lpdwDisposition = disposition;
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
  std::uint32_t value = ValueFromHandle(hKey);
  // Predefined roots have no table entry, so closing one does nothing and the root stays usable.
  if (IsPredefined(value)) return ERROR_SUCCESS;
  // Remove is given only the number, so this lookup first makes sure that an open key stands
  // behind it.
  if (!Machine::Current().handles().Lookup<OpenedKey>(value)) return ERROR_INVALID_HANDLE;
  return Machine::Current().handles().Remove(value) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  std::shared_ptr<OpenedKey> key = Resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  DWORD type = 0;
  // The data is copied out under the registry's locks and reaches the caller's buffer after they
  // are released. Between a call for the size and one for the data the value may change, so the
  // second can still give ERROR_MORE_DATA.
  std::string data;
  if (LONG error = Hive().QueryValue(*key, NameOrEmpty(lpValueName), type, data); error != ERROR_SUCCESS) {
    return error;
  }
  return CopyData(type, data, lpType, lpData, lpcbData);
}

LONG RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  std::shared_ptr<OpenedKey> key = Resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
  // Exactly cbData bytes are stored: no NUL is added to a string or removed from it. Null data
  // with a size of 0 sets an empty value.
  std::string_view data(reinterpret_cast<const char*>(lpData), lpData == nullptr ? 0 : cbData);
  return Hive().SetValue(*key, NameOrEmpty(lpValueName), dwType, data);
}

LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                  LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  std::shared_ptr<OpenedKey> key = Resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  std::string name;
  if (LONG error = Hive().EnumKey(*key, dwIndex, name); error != ERROR_SUCCESS) return error;
  if (LONG error = CopyName(name, lpName, lpcchName); error != ERROR_SUCCESS) return error;
  // The hive keeps no class names or write times, so these outputs report an empty class and a
  // zero time.
  if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) *lpClass = '\0';
  if (lpcchClass != nullptr) *lpcchClass = 0;
  if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                  LPBYTE lpData, LPDWORD lpcbData) {
  std::shared_ptr<OpenedKey> key = Resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  RegistryValue value;
  if (LONG error = Hive().EnumValue(*key, dwIndex, value); error != ERROR_SUCCESS) return error;
  // The name goes first, and its count is already lowered if the data then does not fit. A caller
  // trying again must reset that count: after an 8-character name it holds 8, but 9 is needed.
  if (LONG error = CopyName(value.name, lpValueName, lpcchValueName); error != ERROR_SUCCESS) return error;
  return CopyData(value.type, value.data, lpType, lpData, lpcbData);
}

LONG RegDeleteKey(HKEY hKey, LPCSTR lpSubKey) {
  std::shared_ptr<OpenedKey> key = Resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  // When this deletes the handle's own key, the handle stays in the table and still has to be
  // closed.
  return Hive().DeleteKey(*key, NameOrEmpty(lpSubKey));
}

LONG RegDeleteValue(HKEY hKey, LPCSTR lpValueName) {
  std::shared_ptr<OpenedKey> key = Resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  return Hive().DeleteValue(*key, NameOrEmpty(lpValueName));
}

LONG RegQueryInfoKey(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                     LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                     LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                     FILETIME* lpftLastWriteTime) {
  std::shared_ptr<OpenedKey> key = Resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  velarion::core::RegistryKeyInfo info;
  if (LONG error = Hive().QueryInfo(*key, info); error != ERROR_SUCCESS) return error;
  if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) *lpClass = '\0';
  if (lpcchClass != nullptr) *lpcchClass = 0;
  // Each output is optional, so the pairs share one null check. The name lengths leave out the
  // NUL: for a longest name of 8, RegEnumKeyEx needs room for 9. Class length and security
  // descriptor size are reported as 0.
  for (auto [out, number] : {std::pair{lpcSubKeys, info.subkeys}, std::pair{lpcbMaxSubKeyLen, info.longest_subkey_name},
                             std::pair{lpcbMaxClassLen, DWORD{0}}, std::pair{lpcValues, info.values},
                             std::pair{lpcbMaxValueNameLen, info.longest_value_name},
                             std::pair{lpcbMaxValueLen, info.longest_value_data},
                             std::pair{lpcbSecurityDescriptor, DWORD{0}}}) {
    if (out != nullptr) *out = number;
  }
  if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}
