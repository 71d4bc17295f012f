/*
 * Serves registry operations from an in-memory hive that mirrors a file shared between processes.
 * An operation passes its work as a lambda to Read or Write, which take the in-process lock, then
 * the file lock, bring the hive up to date and run the lambda on it; Write stores the hive again
 * when the lambda reports a change. A stamp of the file plus a counter in the lock file decides
 * whether the file must be parsed again, and clearing the stamp discards a change that did not
 * reach the file. Handles carry only a path and rights, so keys are looked up afresh in each
 * lambda.
 */
#include "platform/core/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/core/file_store.h"
#include "platform/core/registry_api.h"
#include "platform/core/text.h"

namespace velarion::core {

namespace {

// A relative key path split at its backslashes; false when a part is not a valid key name.
bool SplitPath(std::string_view path, std::vector<std::string_view>& parts) {
  // The parts are views into the path, so the caller's string must outlive them.
  parts.clear();
  // An empty path names the starting key itself. Without this return the loop would push one empty
  // part and refuse it.
  if (path.empty()) return true;
  while (true) {
    std::size_t slash = path.find('\\');
    // With no backslash left, substr takes the whole rest. "Software\Key" gives two parts;
    // "Software\" ends in an empty part, which is refused.
    parts.push_back(path.substr(0, slash));
    if (!IsValidKeyName(parts.back())) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

// The key at a full path ("HKEY_LOCAL_MACHINE\Software"), or null.
template <class Key>
Key* Find(Key& hive, std::string_view path) {
  // A malformed path and a missing key both give null. The pointer leads into the hive, so it must
  // not be kept after the lambda that asked for it returns.
  std::vector<std::string_view> parts;
  if (!SplitPath(path, parts)) return nullptr;
  Key* key = &hive;
  for (std::string_view part : parts) {
    key = key->FindSubkey(part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

// Whether an operation that needs these rights may go ahead on the handle's key.
LONG CheckAccess(const RegistryKey* key, const OpenedKey& handle, REGSAM needed) {
  // Callers pass the result of Find unchecked, so null has to be handled before the key's refused
  // rights are read.
  if (key == nullptr) return ERROR_KEY_DELETED;
  // A handle opened with KEY_READ fails the first test for KEY_SET_VALUE. A handle that was
  // granted KEY_SET_VALUE fails the second once the key refuses it, even if the refusal was set
  // after the open.
  if ((handle.granted & needed) != needed || (key->refused & needed) != 0) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// 0x0102 becomes 02 01 and six zero bytes, whatever the byte order of the machine.
void PutLittleEndian64(std::uint64_t number, unsigned char* bytes) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(number >> (8 * i));
}

// Starts from the last byte, so that bytes[0] is shifted in last and ends up lowest: 02 01 and six
// zeros give 0x0102 again.
std::uint64_t GetLittleEndian64(const unsigned char* bytes) {
  std::uint64_t number = 0;
  for (int i = 7; i >= 0; --i) number = (number << 8) | bytes[i];
  return number;
}

}  // namespace

// An flock on the lock file for one call, which also holds the writers' change counter: 8
// bytes, little-endian.
class Registry::FileLock {
 public:
  FileLock(const std::filesystem::path& path, core::FileLock::Mode mode) : lock_(path, mode) {}

  bool held() const { return lock_.held(); }
  std::uint64_t counter() const {
    unsigned char bytes[8];
    // A lock file shorter than eight bytes, such as a new empty one, counts as 0, so the first
    // store writes 1.
    if (::pread(lock_.fd(), bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return 0;
    return GetLittleEndian64(bytes);
  }
  // Needs the exclusive lock: Store reads the counter and writes it back plus one, and two writers
  // doing so at once could end on the same number.
  bool set_counter(std::uint64_t counter) {
    unsigned char bytes[8];
    PutLittleEndian64(counter, bytes);
    return ::pwrite(lock_.fd(), bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
  }

 private:
  core::FileLock lock_;
};

// Does not read the file. The stamp starts empty, so the first call that takes the locks loads it.
// The OsProfile is kept by reference and must outlive this object.
Registry::Registry(std::filesystem::path file, std::filesystem::path lock_file, const OsProfile& os)
    : file_(std::move(file)), lock_file_(std::move(lock_file)), os_(os) {
  LockGuard guard(lock_);
  hive_ = EmptyHive();
}

std::optional<OpenedKey> Registry::Root(std::string_view name) {
  for (std::string_view root : kRegistryRoots) {
    // Any case is accepted, but the handle gets the table's spelling, which then begins the path
    // of every key opened below it.
    if (EqualsIgnoreCase(root, name)) return OpenedKey{std::string(root), KEY_ALL_ACCESS};
  }
  return std::nullopt;
}

std::optional<std::string> Registry::load_error() {
  LockGuard guard(lock_);
  FileLock file_lock(lock_file_, core::FileLock::Mode::Shared);
  if (!file_lock.held()) return lock_file_.string() + ": cannot open the registry's lock file";
  // The return code can be dropped because Refresh leaves the same outcome in load_error_, cleared
  // on success.
  Refresh(file_lock);
  return load_error_;
}

Registry::FileStamp Registry::Stamp(const FileLock& file_lock) const {
  FileStamp stamp;
  stamp.counter = file_lock.counter();
  struct stat status;
  if (::stat(file_.c_str(), &status) != 0) {
    // Only a missing file is an empty registry; any other failure shows when it is read.
    stamp.exists = errno != ENOENT;
    return stamp;
  }
  stamp.exists = true;
  stamp.device = status.st_dev;
  stamp.inode = status.st_ino;
  stamp.size = static_cast<std::uint64_t>(status.st_size);
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2,000,000,005.
  stamp.modified_ns = std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
  stamp.changed_ns = std::int64_t{status.st_ctim.tv_sec} * 1'000'000'000 + status.st_ctim.tv_nsec;
  return stamp;
}

// Brings hive_ in line with the file. The caller must hold the file lock, or a writer could
// replace the file between the stamp and the read.
LONG Registry::Refresh(const FileLock& file_lock) {
  FileStamp now = Stamp(file_lock);
  // A failed load is remembered too: while the damaged file stays the same it is not parsed again,
  // and the calls keep getting ERROR_BADDB.
  if (stamp_ && *stamp_ == now) return load_error_ ? ERROR_BADDB : ERROR_SUCCESS;
  stamp_ = now;
  load_error_.reset();
  // Emptied before reading, so a failed parse, which throws before the assignment below, leaves no
  // keys of the previous version behind.
  hive_ = EmptyHive();
  if (!now.exists) return ERROR_SUCCESS;
  std::ifstream in(file_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    load_error_ = file_.string() + ": cannot read the registry file";
    return ERROR_BADDB;
  }
  try {
    hive_ = ParseRegedit4(text.str());
  } catch (const Regedit4Error& error) {
    load_error_ = file_.string() + ":" + std::to_string(error.line()) + ": " + error.what();
    return ERROR_BADDB;
  }
  return ERROR_SUCCESS;
}

// Must run under the exclusive lock and after a successful Refresh, since it replaces the whole
// file with the hive in memory.
LONG Registry::Store(FileLock& file_lock) {
  std::filesystem::path temporary = file_;
  temporary += ".tmp";
  std::string error;
  if (ReplaceFile(file_, temporary, WriteRegedit4(hive_), &error)) {
    if (file_lock.set_counter(file_lock.counter() + 1)) {
      // Taken after the replacement and the new count, so this process does not parse its own
      // write again.
      stamp_ = Stamp(file_lock);
    } else {
      // The file is already written, so the call still succeeds; only the shortcut of trusting the
      // stamp is given up.
      stamp_.reset();
    }
    return ERROR_SUCCESS;
  }
  // The hive in memory holds a change the file does not: read the file again next time.
  stamp_.reset();
  return ERROR_CANTWRITE;
}

LONG Registry::Read(const std::function<LONG(const RegistryKey& hive)>& body) {
  LockGuard guard(lock_);
  FileLock file_lock(lock_file_, core::FileLock::Mode::Shared);
  if (!file_lock.held()) return ERROR_CANTOPEN;
  if (LONG error = Refresh(file_lock); error != ERROR_SUCCESS) return error;
  // The lambda runs with both locks held. It must not call another public operation of this object
  // that takes lock_, and has to copy out what the caller needs.
  return body(hive_);
}

LONG Registry::Write(const std::function<LONG(RegistryKey& hive, bool& changed)>& body) {
  LockGuard guard(lock_);
  FileLock file_lock(lock_file_, core::FileLock::Mode::Exclusive);
  if (!file_lock.held()) return ERROR_CANTOPEN;
  if (LONG error = Refresh(file_lock); error != ERROR_SUCCESS) return error;
  bool changed = false;
  LONG result = body(hive_, changed);
  if (!changed) return result;
  // The lambda failed after altering the hive. Clearing the stamp makes the next call reload the
  // file, which drops the partial change.
  if (result != ERROR_SUCCESS) {
    stamp_.reset();
    return result;
  }
  return Store(file_lock);
}

// An empty subkey walks no parts and opens the parent's key again with the newly desired rights.
// The rights of the parent handle are not consulted.
LONG Registry::OpenKey(const OpenedKey& parent, std::string_view subkey, REGSAM desired, OpenedKey& result) {
  std::vector<std::string_view> parts;
  if (!SplitPath(subkey, parts)) return ERROR_BADKEY;
  return Read([&](const RegistryKey& hive) {
    const RegistryKey* key = Find(hive, parent.path);
    if (key == nullptr) return ERROR_KEY_DELETED;
    std::string path = parent.path;
    for (std::string_view part : parts) {
      key = key->FindSubkey(part);
      if (key == nullptr) return ERROR_FILE_NOT_FOUND;
      // Built from the stored spelling: asking for "software" gives a path ending in "Software" if
      // the key was created that way.
      path += "\\" + key->name;
    }
    if ((key->refused & desired) != 0) return ERROR_ACCESS_DENIED;
    result = OpenedKey{std::move(path), desired};
    return ERROR_SUCCESS;
  });
}

LONG Registry::CreateKey(const OpenedKey& parent, std::string_view subkey, REGSAM desired, OpenedKey& result,
                         DWORD& disposition) {
  std::vector<std::string_view> parts;
  if (!SplitPath(subkey, parts)) return ERROR_BADKEY;
  return Write([&](RegistryKey& hive, bool& changed) {
    RegistryKey* key = Find(hive, parent.path);
    if (key == nullptr) return ERROR_KEY_DELETED;
    std::string path = parent.path;
    std::size_t existing = 0;
    // Follows the keys that are already there. Afterwards existing is the index of the first
    // missing part, or parts.size() when none is missing.
    for (; existing < parts.size(); ++existing) {
      RegistryKey* next = key->FindSubkey(parts[existing]);
      if (next == nullptr) break;
      key = next;
      path += "\\" + key->name;
    }
    if (existing == parts.size()) {
      if ((key->refused & desired) != 0) return ERROR_ACCESS_DENIED;
      disposition = REG_OPENED_EXISTING_KEY;
    } else {
      if ((key->refused & KEY_CREATE_SUB_KEY) != 0) return ERROR_ACCESS_DENIED;
      // The handle's rights count only when the first missing key lies directly under it. For
      // "A\B" with A present, existing is 1 and only the refusals of A decide.
      if (existing == 0 && (parent.granted & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
      for (; existing < parts.size(); ++existing) {
        key = &key->AddSubkey(parts[existing]);
        path += "\\" + key->name;
      }
      changed = true;
      disposition = REG_CREATED_NEW_KEY;
    }
    result = OpenedKey{std::move(path), desired};
    return ERROR_SUCCESS;
  });
}

LONG Registry::QueryValue(const OpenedKey& key, std::string_view name, DWORD& type, std::string& data) {
  return Read([&](const RegistryKey& hive) {
    const RegistryKey* found = Find(hive, key.path);
    if (LONG error = CheckAccess(found, key, KEY_QUERY_VALUE); error != ERROR_SUCCESS) return error;
    const RegistryValue* value = found->FindValue(name);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    type = value->type;
    data = value->data;
    return ERROR_SUCCESS;
  });
}

LONG Registry::SetValue(const OpenedKey& key, std::string_view name, DWORD type, std::string_view data) {
  // Checked before Write, so a name the file cannot carry is turned down without taking a lock.
  if (!IsValidValueName(name)) return ERROR_INVALID_PARAMETER;
  return Write([&](RegistryKey& hive, bool& changed) {
    RegistryKey* found = Find(hive, key.path);
    if (LONG error = CheckAccess(found, key, KEY_SET_VALUE); error != ERROR_SUCCESS) return error;
    // Replacing in place keeps the value's position and its original spelling; a new value goes to
    // the end, which is what keeps values in creation order.
    if (RegistryValue* value = found->FindValue(name)) {
      value->type = type;
      value->data = data;
    } else {
      found->values.push_back(RegistryValue{std::string(name), type, std::string(data)});
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG Registry::DeleteValue(const OpenedKey& key, std::string_view name) {
  return Write([&](RegistryKey& hive, bool& changed) {
    RegistryKey* found = Find(hive, key.path);
    if (LONG error = CheckAccess(found, key, KEY_SET_VALUE); error != ERROR_SUCCESS) return error;
    RegistryValue* value = found->FindValue(name);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    // FindValue returns a pointer into the vector, so subtracting data() gives the index to erase.
    found->values.erase(found->values.begin() + (value - found->values.data()));
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG Registry::EnumKey(const OpenedKey& key, DWORD index, std::string& name) {
  return Read([&](const RegistryKey& hive) {
    const RegistryKey* found = Find(hive, key.path);
    if (LONG error = CheckAccess(found, key, KEY_ENUMERATE_SUB_KEYS); error != ERROR_SUCCESS) return error;
    if (index >= found->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    // The map has no random access, so this steps index times from the start. An index is not tied
    // to a key: deleting subkey 0 moves the former subkey 1 to 0.
    name = std::next(found->subkeys.begin(), index)->second.name;
    return ERROR_SUCCESS;
  });
}

LONG Registry::EnumValue(const OpenedKey& key, DWORD index, RegistryValue& value) {
  return Read([&](const RegistryKey& hive) {
    const RegistryKey* found = Find(hive, key.path);
    if (LONG error = CheckAccess(found, key, KEY_QUERY_VALUE); error != ERROR_SUCCESS) return error;
    if (index >= found->values.size()) return ERROR_NO_MORE_ITEMS;
    value = found->values[index];
    return ERROR_SUCCESS;
  });
}

LONG Registry::DeleteKey(const OpenedKey& key, std::string_view subkey) {
  std::vector<std::string_view> parts;
  if (!SplitPath(subkey, parts)) return ERROR_BADKEY;
  return Write([&](RegistryKey& hive, bool& changed) {
    RegistryKey* target = Find(hive, key.path);
    if (target == nullptr) return ERROR_KEY_DELETED;
    // Deleting the handle's own key takes DELETE on the handle; a subkey is opened for it.
    if (parts.empty() && (key.granted & DELETE) == 0) return ERROR_ACCESS_DENIED;
    // Stays null when the subkey is empty; otherwise it ends one level above the target, where the
    // entry must be erased.
    RegistryKey* parent = nullptr;
    for (std::string_view part : parts) {
      parent = target;
      target = target->FindSubkey(part);
      if (target == nullptr) return ERROR_FILE_NOT_FOUND;
    }
    if (parent == nullptr) {
      // The handle's own key is to go, so its parent comes from the path:
      // "HKEY_LOCAL_MACHINE\Software" is cut to "HKEY_LOCAL_MACHINE".
      std::size_t slash = key.path.rfind('\\');
      if (slash == std::string::npos) return ERROR_ACCESS_DENIED;  // a root key
      parent = Find(hive, std::string_view(key.path).substr(0, slash));
    }
    if ((target->refused & DELETE) != 0) return ERROR_ACCESS_DENIED;
    if (os_.is_nt() && !target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    // Destroys the target and everything below it, so target must not be used afterwards. Handles
    // still open on those keys get ERROR_KEY_DELETED from their next operation.
    parent->subkeys.erase(FoldCase(target->name));
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG Registry::QueryInfo(const OpenedKey& key, RegistryKeyInfo& info) {
  return Read([&](const RegistryKey& hive) {
    const RegistryKey* found = Find(hive, key.path);
    if (LONG error = CheckAccess(found, key, KEY_QUERY_VALUE); error != ERROR_SUCCESS) return error;
    // Starts from zeros, because the maxima below only grow and the caller's struct may hold
    // earlier results.
    info = RegistryKeyInfo{};
    info.subkeys = static_cast<DWORD>(found->subkeys.size());
    info.values = static_cast<DWORD>(found->values.size());
    for (const auto& [folded, subkey] : found->subkeys) {
      info.longest_subkey_name = std::max(info.longest_subkey_name, static_cast<DWORD>(subkey.name.size()));
    }
    for (const RegistryValue& value : found->values) {
      info.longest_value_name = std::max(info.longest_value_name, static_cast<DWORD>(value.name.size()));
      info.longest_value_data = std::max(info.longest_value_data, static_cast<DWORD>(value.data.size()));
    }
    return ERROR_SUCCESS;
  });
}

LONG Registry::SetRefusedRights(std::string_view path, REGSAM refused) {
  return Write([&](RegistryKey& hive, bool& changed) {
    RegistryKey* key = Find(hive, path);
    if (key == nullptr) return ERROR_FILE_NOT_FOUND;
    // Compared before the assignment, so setting the same rights again does not rewrite the file.
    changed = key->refused != refused;
    key->refused = refused;
    return ERROR_SUCCESS;
  });
}

}  // namespace velarion::core
