#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/lock.h"
#include "platform/core/os_profile.h"
#include "platform/core/regedit4.h"
#include "platform/core/win_types.h"

namespace velarion::core {

// What an open key handle holds: the key's full path ("HKEY_LOCAL_MACHINE\Software\Key")
// and the rights it was opened with. Keys are found again by path on every call, since
// another process may have rewritten the file in between.
// FIXME: a key deleted and made again under the same path by another process is taken for
// the old one; Windows would report ERROR_KEY_DELETED on the old handle.
struct OpenedKey {
  std::string path;
  REGSAM granted = 0;
};

struct RegistryKeyInfo {
  DWORD subkeys = 0;
  DWORD longest_subkey_name = 0;
  DWORD values = 0;
  DWORD longest_value_name = 0;
  DWORD longest_value_data = 0;
};

// The machine's registry: a hive of keys and values kept in a REGEDIT4 text file that
// several processes share. Every call re-reads the file when it changed since this process
// last read it (under a shared flock on the lock file); every change is made under an
// exclusive flock, on a fresh read, and written back atomically (a temporary file in the
// same folder, fsync, rename), so concurrent writers lose nothing.
//
// A damaged file does not make the constructor throw: while the file stays damaged every
// call returns ERROR_BADDB, the file is never overwritten, and load_error() names the file
// and line ("<path>:12: bad hex byte"). A missing file is an empty registry.
//
// Calls return Win32 error codes. Names with control characters cannot be carried by the
// file, so such a key name gives ERROR_BADKEY and such a value name ERROR_INVALID_PARAMETER.
// A key refuses the rights set by SetRefusedRights to every
// caller; an operation needs its right both granted to the handle and not refused by the key.
class Registry {
 public:
  Registry(std::filesystem::path file, std::filesystem::path lock_file, const OsProfile& os);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Why the file cannot be read, or empty when it can.
  std::optional<std::string> load_error() VEL_EXCLUDES(lock_);

  // The root key of that name, with every right the root does not refuse.
  static std::optional<OpenedKey> Root(std::string_view name);

  LONG OpenKey(const OpenedKey& parent, std::string_view subkey, REGSAM desired, OpenedKey& result)
      VEL_EXCLUDES(lock_);
  // Makes the missing keys on the way (each under a key that allows KEY_CREATE_SUB_KEY).
  LONG CreateKey(const OpenedKey& parent, std::string_view subkey, REGSAM desired, OpenedKey& result,
                 DWORD& disposition) VEL_EXCLUDES(lock_);
  LONG QueryValue(const OpenedKey& key, std::string_view name, DWORD& type, std::string& data)
      VEL_EXCLUDES(lock_);
  LONG SetValue(const OpenedKey& key, std::string_view name, DWORD type, std::string_view data)
      VEL_EXCLUDES(lock_);
  LONG DeleteValue(const OpenedKey& key, std::string_view name) VEL_EXCLUDES(lock_);
  // The index-th subkey in case-insensitive order; ERROR_NO_MORE_ITEMS past the end.
  LONG EnumKey(const OpenedKey& key, DWORD index, std::string& name) VEL_EXCLUDES(lock_);
  // The index-th value in creation order.
  LONG EnumValue(const OpenedKey& key, DWORD index, RegistryValue& value) VEL_EXCLUDES(lock_);
  // An empty subkey deletes the handle's own key. On the NT family a key with subkeys is
  // refused (ERROR_ACCESS_DENIED); the 9x family deletes the whole subtree.
  LONG DeleteKey(const OpenedKey& key, std::string_view subkey) VEL_EXCLUDES(lock_);
  LONG QueryInfo(const OpenedKey& key, RegistryKeyInfo& info) VEL_EXCLUDES(lock_);

  // For tests and set-up: makes the key at that full path refuse these rights (0 refuses
  // nothing). The key must exist.
  LONG SetRefusedRights(std::string_view path, REGSAM refused) VEL_EXCLUDES(lock_);

 private:
  // What identifies one version of the file: its identity and times, and the change counter
  // that writers keep in the lock file (times alone can repeat within a clock tick).
  struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0, counter = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  class FileLock;

  LONG Read(const std::function<LONG(const RegistryKey& hive)>& body) VEL_EXCLUDES(lock_);
  // The body says whether it changed the hive; only then is the file written.
  LONG Write(const std::function<LONG(RegistryKey& hive, bool& changed)>& body) VEL_EXCLUDES(lock_);
  LONG Refresh(const FileLock& file_lock) VEL_REQUIRES(lock_);
  LONG Store(FileLock& file_lock) VEL_REQUIRES(lock_);
  FileStamp Stamp(const FileLock& file_lock) const;

  const std::filesystem::path file_;
  const std::filesystem::path lock_file_;
  const OsProfile& os_;

  Lock lock_;
  RegistryKey hive_ VEL_GUARDED_BY(lock_);
  // What hive_ was read from; empty forces the next call to read the file.
  std::optional<FileStamp> stamp_ VEL_GUARDED_BY(lock_);
  std::optional<std::string> load_error_ VEL_GUARDED_BY(lock_);
};

}  // namespace velarion::core
