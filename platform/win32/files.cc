/*
 * Carries out Windows file calls on the machine's drive with POSIX descriptors. A name is resolved
 * to a host path, CreateFile checks existence, attributes and sharing before opening it, and the
 * handle then carries descriptor and access rights to the read, write and seek calls. A
 * process-wide table of opens, kept in step with the lifetime of the file objects, is what
 * CreateFile and DeleteFile consult for sharing. Searches collect their matches up front and then
 * step through them. CrtOpen is a separate way in for stdio streams: it translates line ends in
 * text mode and reports through errno.
 */
#include "platform/win32/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/core/text.h"
#include "platform/win32/devices.h"
#include "platform/win32/synch.h"

namespace velarion::win32 {

namespace {

namespace fs = std::filesystem;

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

// The opens of each host file in this process, for the share-mode rule.
struct OpenRecord {
  DWORD access;
  DWORD share;
};
core::Lock g_opens_lock;
// Holds one record per open, so a path opened twice has two. The map is never destroyed, so file
// objects released during process exit can still erase their records.
auto& g_opens VEL_GUARDED_BY(g_opens_lock) = *new std::multimap<std::string, OpenRecord>;

// Sharing is checked both ways: the new access against what the earlier open shares, and the
// earlier access against what the new open shares. If the first open reads and shares only
// reading, a second that wants to write is refused even when it shares everything itself.
bool Compatible(DWORD access, DWORD share, const OpenRecord& open) {
  auto conflicts = [](DWORD wanted, DWORD granted) {
    return ((wanted & GENERIC_READ) && !(granted & FILE_SHARE_READ)) ||
           ((wanted & GENERIC_WRITE) && !(granted & FILE_SHARE_WRITE));
  };
  return !conflicts(access, open.share) && !conflicts(open.access, share);
}

// Owns the descriptor and one record in the table of opens. Multimap iterators survive other
// inserts and erases, so entry_ removes exactly this open and not another one of the same path.
class FileObject final : public KernelObject {
 public:
  FileObject(int fd, std::string host, DWORD access, DWORD share)
      : fd_(fd), host_(std::move(host)), access_(access) {
    core::LockGuard guard(g_opens_lock);
    entry_ = g_opens.insert({host_, {access, share}});
  }
  ~FileObject() override {
    close(fd_);
    core::LockGuard guard(g_opens_lock);
    g_opens.erase(entry_);
  }
  int fd() const { return fd_; }
  DWORD access() const { return access_; }

 private:
  int fd_;
  std::string host_;
  DWORD access_;
  std::multimap<std::string, OpenRecord>::iterator entry_;
};

// The matches are gathered once by FindFirstFile. The index names the entry the next FindNextFile
// call hands out, and equals the entry count when the search is used up.
struct FindState {
  std::vector<WIN32_FIND_DATA> entries;
  std::size_t next = 0;
};

// ELOOP is what open gives for a link under O_NOFOLLOW, hence access denied. EEXIST arises when
// O_EXCL meets a file made after CreateFile looked.
LONG ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EACCES: case EPERM: case ELOOP: case EISDIR: return ERROR_ACCESS_DENIED;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC: return ERROR_WRITE_FAULT;
    default: return ERROR_ACCESS_DENIED;
  }
}

template <class T>
T Fail(LONG error, T value) {
  SetLastError(static_cast<DWORD>(error));
  return value;
}

bool Resolve(LPCSTR name, core::Drive::Resolved& resolved) {
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER, false);
  LONG error = core::Machine::Current().drive().Resolve(name, resolved);
  // Success returns true without touching the last error; only a failure goes through Fail, which
  // records it and yields false.
  return error == ERROR_SUCCESS || Fail(error, false);
}

// Resolves a path to an existing entry; sets the error when there is none.
bool ResolveExisting(LPCSTR name, core::Drive::Resolved& resolved, struct stat& status) {
  if (!Resolve(name, resolved)) return false;
  // lstat describes a link itself, not its target. Whatever the reason lstat fails, the caller
  // sees "file not found".
  if (lstat(resolved.host.c_str(), &status) == 0) return true;
  return Fail(ERROR_FILE_NOT_FOUND, false);
}

// Only the owner's write bit counts: 0444 is read-only, 0644 is not, whatever group and others may
// do.
bool IsReadOnly(const struct stat& status) { return (status.st_mode & S_IWUSR) == 0; }

// The constant is the Unix epoch in those units. One second and 250 ns after it adds 10000000 + 2;
// the remaining 50 ns are dropped. The low half comes first in the result.
FILETIME ToFileTime(const struct timespec& time) {
  // 100 ns units since 1601.
  std::int64_t value = 116444736000000000LL + static_cast<std::int64_t>(time.tv_sec) * 10000000LL +
                       time.tv_nsec / 100;
  return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Read-only lives in the host's write permission; hidden and system, which the host has no
// word for, in an extended attribute of the host file (one byte of the two bits).
constexpr const char* kStoredAttributesName = "user.velarion.attributes";
constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

DWORD StoredAttributes(const fs::path& host) {
  unsigned char bits = 0;
  // The value must be exactly one byte. A missing attribute, a longer value or a file system
  // without extended attributes all read as no stored bits.
  if (lgetxattr(host.c_str(), kStoredAttributesName, &bits, 1) != 1) return 0;
  return bits & kStoredAttributes;
}

bool StoreAttributes(const fs::path& host, DWORD attributes) {
  unsigned char bits = static_cast<unsigned char>(attributes & kStoredAttributes);
  // With no bits to keep, the attribute is removed instead of written as zero. Finding nothing to
  // remove, or no support for such attributes, counts as success, so clearing works where setting
  // would fail.
  if (bits == 0) {
    return lremovexattr(host.c_str(), kStoredAttributesName) == 0 || errno == ENODATA || errno == ENOTSUP;
  }
  return lsetxattr(host.c_str(), kStoredAttributesName, &bits, 1, 0) == 0;
}

DWORD AttributesOf(const struct stat& status, const fs::path& host) {
  DWORD stored = StoredAttributes(host);
  DWORD read_only = IsReadOnly(status) ? FILE_ATTRIBUTE_READONLY : 0;
  if (S_ISDIR(status.st_mode)) return FILE_ATTRIBUTE_DIRECTORY | read_only | stored;
  // NORMAL stands alone: it is reported only when no other bit applies. A plain 0644 file gives
  // NORMAL, a 0444 one gives READONLY without it.
  return read_only | stored ? read_only | stored : FILE_ATTRIBUTE_NORMAL;
}

// "*" and "?" as the system matches them, ignoring case; "*.*" matches names without a dot.
bool Matches(std::string_view mask, std::string_view name) {
  if (mask == "*.*") mask = "*";
  // On a mismatch the scan returns to the last "*" and lets it take one more character. With "*ab"
  // and "aab", the first "a" matches, the second fails against "b", so resume moves to 1 and "ab"
  // then matches from there. Going back to the latest "*" is enough; earlier ones need no retry.
  std::size_t m = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || core::FoldCase(mask[m]) == core::FoldCase(name[n]))) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

WIN32_FIND_DATA FindDataOf(const std::string& name, const struct stat& status, const fs::path& host) {
  WIN32_FIND_DATA data{};
  data.dwFileAttributes = AttributesOf(status, host);
  data.ftCreationTime = ToFileTime(status.st_ctim);
  data.ftLastAccessTime = ToFileTime(status.st_atim);
  data.ftLastWriteTime = ToFileTime(status.st_mtim);
  std::uint64_t size = S_ISDIR(status.st_mode) ? 0 : static_cast<std::uint64_t>(status.st_size);
  // The size is split into 32-bit halves: 5368709120 bytes become high 1 and low 1073741824.
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size);
  // The record starts zeroed and at most MAX_PATH - 1 bytes are copied, so the name stays
  // terminated; a longer one is cut.
  std::memcpy(data.cFileName, name.c_str(), std::min(name.size(), MAX_PATH - 1));
  return data;
}

char g_owner_only_marker;
// Recognised by its address alone: CreateFile compares the pointer, so a copy of this record would
// get the ordinary permissions.
SECURITY_ATTRIBUTES g_owner_only{sizeof(SECURITY_ATTRIBUTES), &g_owner_only_marker, FALSE};

// ---- The C library's text mode ----

struct TextFile {
  // Belongs to the stream once fopencookie succeeds; TextClose then closes it and frees the
  // record, even when close reports an error.
  int fd;
  bool pending_cr = false;  // a "\r" read at the end of a chunk, not yet known to precede "\n"
};

// Turns "\r\n" into "\n" and keeps a "\r" that stands alone. If one chunk ends in "x\r" and the
// next starts with "\n", the first call returns "x" and the next begins with "\n".
ssize_t TextRead(void* cookie, char* buffer, size_t size) {
  auto* file = static_cast<TextFile*>(cookie);
  std::vector<char> raw(std::max<size_t>(size, 1));
  for (;;) {
    ssize_t got = read(file->fd, raw.data(), size);
    if (got < 0) return -1;
    std::size_t out = 0;
    if (got == 0) {
      // At the end of the file a held "\r" is known to stand alone and is delivered; the following
      // call then returns zero. A zero-size request has no room for it and leaves it held.
      if (file->pending_cr && size > 0) {
        file->pending_cr = false;
        buffer[out++] = '\r';
      }
      return static_cast<ssize_t>(out);
    }
    for (ssize_t i = 0; i < got; ++i) {
      char c = raw[static_cast<std::size_t>(i)];
      // The held "\r" is settled before the current byte is looked at, since that byte may be
      // another "\r". So "\r\r\n" comes out as "\r\n": the first is released, the second is
      // dropped.
      if (file->pending_cr) {
        file->pending_cr = false;
        if (c != '\n') buffer[out++] = '\r';
      }
      if (c == '\r') {
        file->pending_cr = true;
      } else {
        buffer[out++] = c;
      }
    }
    // Each raw byte gives at most one byte out, so the buffer cannot overflow; a chunk of a
    // lone "\r" gives nothing yet, and a read of zero would mean the end of the file.
    if (out > 0) return static_cast<ssize_t>(out);
  }
}

ssize_t TextWrite(void* cookie, const char* buffer, size_t size) {
  auto* file = static_cast<TextFile*>(cookie);
  std::string out;
  out.reserve(size + size / 8);
  for (size_t i = 0; i < size; ++i) {
    // Each "\n" gains a "\r", even after one that is already there, so "\r\n" is written as
    // "\r\r\n".
    if (buffer[i] == '\n') out += '\r';
    out += buffer[i];
  }
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t wrote = write(file->fd, out.data() + done, out.size() - done);
    if (wrote < 0) return -1;
    done += static_cast<std::size_t>(wrote);
  }
  // The count is in the caller's bytes, not the expanded ones: "a\n" puts three bytes in the file
  // and returns 2. A larger number would claim more than stdio handed over.
  return static_cast<ssize_t>(size);
}

int TextSeek(void* cookie, off64_t* offset, int whence) {
  auto* file = static_cast<TextFile*>(cookie);
  off_t result = lseek(file->fd, *offset, whence);
  if (result < 0) return -1;
  // A held "\r" belongs to the old position; kept, it would turn up in front of the bytes at the
  // new one.
  file->pending_cr = false;
  *offset = result;
  return 0;
}

int TextClose(void* cookie) {
  auto* file = static_cast<TextFile*>(cookie);
  int result = close(file->fd);
  delete file;
  return result;
}

}  // namespace

LPSECURITY_ATTRIBUTES OwnerOnlySecurity() { return &g_owner_only; }

std::FILE* CrtOpen(const char* windows_path, const char* mode) {
  if (windows_path == nullptr || mode == nullptr || std::strchr("rwa", mode[0]) == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  core::Drive::Resolved resolved;
  // The drive is asked directly, not through the local Resolve, so a failure shows in errno and
  // does not set the last error. Every resolve failure becomes ENOENT.
  if (core::Machine::Current().drive().Resolve(windows_path, resolved) != ERROR_SUCCESS) {
    errno = ENOENT;
    return nullptr;
  }
  bool plus = std::strchr(mode, '+') != nullptr;
  bool binary = std::strchr(mode, 'b') != nullptr;
  int flags = O_CLOEXEC | O_NOFOLLOW | (plus ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY));
  if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
  if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
  int fd = open(resolved.host.c_str(), flags, 0666);
  if (fd < 0) return nullptr;
  // Only the first letter and "+" reach stdio, because open has already created or truncated the
  // file and "b" is handled below. For "w+b" that is O_RDWR | O_CREAT | O_TRUNC, then "w+".
  std::string crt_mode(1, mode[0]);
  if (plus) crt_mode += '+';
  if (binary) {
    std::FILE* file = fdopen(fd, crt_mode.c_str());
    if (file == nullptr) close(fd);
    return file;
  }
  auto* text = new TextFile{fd};
  std::FILE* file = fopencookie(text, crt_mode.c_str(), {TextRead, TextWrite, TextSeek, TextClose});
  // No stream exists to call TextClose, so the descriptor and the record are released by hand.
  if (file == nullptr) {
    close(fd);
    delete text;
  }
  return file;
}

}  // namespace velarion::win32

using namespace velarion;
namespace fs = std::filesystem;

HANDLE CreateFile(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                  DWORD attributes, HANDLE template_file) {
  // Device names leave before anything treats them as paths on the drive.
  if (win32::IsDevicePath(name)) {
    return CreateFileA(name, access, share, security, disposition, attributes, template_file);
  }
  core::Drive::Resolved resolved;
  if (!win32::Resolve(name, resolved)) return INVALID_HANDLE_VALUE;
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    return win32::Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  std::string host = resolved.host.string();
  struct stat status {};
  bool exists = lstat(host.c_str(), &status) == 0;
  // Tested before the disposition, so CREATE_NEW on an existing folder gives access denied, not
  // "file exists".
  if (exists && S_ISDIR(status.st_mode)) return win32::Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  if (exists && disposition == CREATE_NEW) return win32::Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
  if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
    return win32::Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  }
  // Truncating changes the file even when the caller asked for no write access, so the read-only
  // check below covers it too.
  bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (exists && win32::IsReadOnly(status) && ((access & GENERIC_WRITE) || truncates)) {
    return win32::Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  }
  {
    core::LockGuard guard(win32::g_opens_lock);
    // The key is the resolved host path, so different spellings that resolve to the same path
    // share one set of records. Every open must agree; one conflict is enough to refuse.
    auto [first, last] = win32::g_opens.equal_range(host);
    for (auto it = first; it != last; ++it) {
      if (!win32::Compatible(access & win32::kReadWrite, share, it->second)) {
        return win32::Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
      }
    }
  }
  // The file is opened for both directions; the handle's access decides what is allowed.
  // A link is never followed, and a new file never replaces one made in between.
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  if (!exists) flags |= O_CREAT | O_EXCL;
  if (exists && truncates) flags |= O_TRUNC;
  // The mode matters only when open creates the file, and the process umask may narrow it further.
  // An existing file keeps its permissions.
  mode_t mode = security == win32::OwnerOnlySecurity() ? 0600 : 0666;
  int fd = open(host.c_str(), flags, mode);
  if (fd < 0) return win32::Fail(win32::ErrorFromErrno(errno), INVALID_HANDLE_VALUE);
  HANDLE handle = win32::InsertHandle(std::make_shared<win32::FileObject>(fd, host, access, share));
  // The call succeeds here, and the last error tells the caller that the file was already there.
  // OPEN_EXISTING reports plain success, since it implies as much. It is set last so that
  // inserting the handle cannot disturb it.
  bool reports_existing = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(reports_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

namespace {
// The returned pointer keeps the file object, and so its descriptor, alive for the whole call even
// if another thread closes the handle meanwhile.
std::shared_ptr<win32::FileObject> LookupFile(HANDLE handle) {
  auto file = win32::LookupHandleAs<win32::FileObject>(handle);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}
}  // namespace

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD read_count, LPVOID) {
  if (read_count != nullptr) *read_count = 0;
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  // The descriptor itself permits both directions, so this check is what enforces the access asked
  // for at open.
  if (!(file->access() & GENERIC_READ)) return win32::Fail(ERROR_ACCESS_DENIED, FALSE);
  DWORD done = 0;
  // Short reads are continued until the buffer is full or the file ends. With 10 bytes left and a
  // size of 64 the call returns TRUE and 10; the next returns TRUE and 0, which is how callers
  // detect the end.
  while (done < size) {
    ssize_t got = read(file->fd(), static_cast<char*>(buffer) + done, size - done);
    if (got < 0) return win32::Fail(ERROR_READ_FAULT, FALSE);
    if (got == 0) break;
    done += static_cast<DWORD>(got);
  }
  if (read_count != nullptr) *read_count = done;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD written, LPVOID) {
  if (written != nullptr) *written = 0;
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  if (!(file->access() & GENERIC_WRITE)) return win32::Fail(ERROR_ACCESS_DENIED, FALSE);
  DWORD done = 0;
  // write may take fewer bytes than offered, so the rest is offered again. The count stays 0 when
  // a later round fails.
  while (done < size) {
    ssize_t wrote = write(file->fd(), static_cast<const char*>(buffer) + done, size - done);
    if (wrote < 0) return win32::Fail(ERROR_WRITE_FAULT, FALSE);
    done += static_cast<DWORD>(wrote);
  }
  if (written != nullptr) *written = done;
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD high) {
  auto file = LookupFile(handle);
  struct stat status {};
  if (!file || fstat(file->fd(), &status) != 0) return INVALID_FILE_SIZE;
  auto size = static_cast<std::uint64_t>(status.st_size);
  if (high != nullptr) *high = static_cast<DWORD>(size >> 32);
  // A size whose low half is all ones looks like INVALID_FILE_SIZE; the cleared last error tells
  // the two apart.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LPLONG high, DWORD method) {
  auto file = LookupFile(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  // With a high half, the low half is taken as unsigned: high 0 and distance -1 mean 4294967295.
  // Without one, the distance keeps its sign, so -1 moves back one byte.
  std::int64_t offset = high != nullptr ? (static_cast<std::int64_t>(*high) << 32) | static_cast<DWORD>(distance)
                                        : distance;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  // A method above FILE_END fails before lseek runs; otherwise the fallback above would treat it
  // as FILE_END.
  off_t result = method > FILE_END ? -1 : lseek(file->fd(), offset, whence);
  if (result < 0) return win32::Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  if (high != nullptr) *high = static_cast<LONG>(result >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(result);
}

BOOL CopyFile(LPCSTR existing, LPCSTR destination, BOOL fail_if_exists) {
  // The source is opened first, so a missing one never creates or empties the destination. It
  // shares only reading, so copying a file onto itself ends in a sharing violation before the
  // truncating open.
  HANDLE from = CreateFile(existing, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (from == INVALID_HANDLE_VALUE) return FALSE;
  HANDLE to = CreateFile(destination, GENERIC_WRITE, 0, nullptr, fail_if_exists ? CREATE_NEW : CREATE_ALWAYS, 0,
                         nullptr);
  if (to == INVALID_HANDLE_VALUE) {
    // Saved before CloseHandle, which may set an error of its own.
    DWORD error = GetLastError();
    CloseHandle(from);
    return win32::Fail(error == ERROR_FILE_EXISTS ? ERROR_FILE_EXISTS : error, FALSE);
  }
  char buffer[65536];
  DWORD got = 0;
  BOOL ok = TRUE;
  while (ok && ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    ok = WriteFile(to, buffer, got, nullptr, nullptr);
  }
  DWORD error = GetLastError();
  CloseHandle(from);
  CloseHandle(to);
  if (!ok) return win32::Fail(error, FALSE);
  // The copy keeps the read-only attribute, as the system's does.
  DWORD attributes = GetFileAttributes(existing);
  // The data is already in place, so the result of this call does not change the outcome of the
  // copy.
  if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributes(destination, attributes);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL DeleteFile(LPCSTR name) {
  core::Drive::Resolved resolved;
  struct stat status {};
  if (!win32::ResolveExisting(name, resolved, status)) return FALSE;
  if (S_ISDIR(status.st_mode) || win32::IsReadOnly(status)) return win32::Fail(ERROR_ACCESS_DENIED, FALSE);
  {
    core::LockGuard guard(win32::g_opens_lock);
    auto [first, last] = win32::g_opens.equal_range(resolved.host.string());
    for (auto it = first; it != last; ++it) {
      // Every open of the file in the table must have allowed deletion. After unlink the name is
      // gone, but descriptors still open keep the contents until they close.
      if (!(it->second.share & FILE_SHARE_DELETE)) return win32::Fail(ERROR_SHARING_VIOLATION, FALSE);
    }
  }
  if (unlink(resolved.host.c_str()) != 0) return win32::Fail(win32::ErrorFromErrno(errno), FALSE);
  return TRUE;
}

DWORD GetFileAttributes(LPCSTR name) {
  core::Drive::Resolved resolved;
  struct stat status {};
  if (!win32::ResolveExisting(name, resolved, status)) return INVALID_FILE_ATTRIBUTES;
  return win32::AttributesOf(status, resolved.host);
}

// Read-only, hidden and system are kept; archive is accepted and not stored.
BOOL SetFileAttributes(LPCSTR name, DWORD attributes) {
  core::Drive::Resolved resolved;
  struct stat status {};
  if (!win32::ResolveExisting(name, resolved, status)) return FALSE;
  mode_t mode = status.st_mode & 07777;
  // Setting read-only clears all three write bits, while clearing it restores only the owner's:
  // 0664 becomes 0444 and then 0644.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t{S_IWUSR | S_IWGRP | S_IWOTH}) : (mode | S_IWUSR);
  if (chmod(resolved.host.c_str(), mode) != 0) return win32::Fail(win32::ErrorFromErrno(errno), FALSE);
  if (!win32::StoreAttributes(resolved.host, attributes)) return win32::Fail(win32::ErrorFromErrno(errno), FALSE);
  return TRUE;
}

HANDLE FindFirstFile(LPCSTR pattern, LPWIN32_FIND_DATA data) {
  if (pattern == nullptr || data == nullptr) return win32::Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  std::string_view text = pattern;
  std::size_t cut = text.find_last_of("\\/");
  // The separator stays with the folder, so "\*" searches "\" and not an empty name. Wildcards
  // count only in the last part; a pattern that ends in a separator has an empty mask and matches
  // nothing.
  std::string folder = cut == std::string_view::npos ? "." : std::string(text.substr(0, cut + 1));
  std::string mask(cut == std::string_view::npos ? text : text.substr(cut + 1));
  core::Drive::Resolved resolved;
  if (!win32::Resolve(folder.c_str(), resolved)) return INVALID_HANDLE_VALUE;
  if (!resolved.exists || !fs::is_directory(resolved.host)) {
    return win32::Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  }
  auto state = std::make_shared<win32::FindState>();
  std::vector<std::string> names;
  // The drive's root lists no "." or ".." entries.
  if (resolved.host != core::Machine::Current().drive().host_root()) names = {".", ".."};
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(resolved.host, error)) {
    names.push_back(entry.path().filename().string());
  }
  // The two dot entries stay in front; only the names after them are sorted.
  std::sort(names.begin() + (names.size() >= 2 && names[0] == "." ? 2 : 0), names.end(),
            [](const std::string& a, const std::string& b) { return core::LessIgnoreCase(a, b); });
  for (const std::string& name : names) {
    struct stat status {};
    // An entry deleted since the folder was read fails lstat and is left out.
    if (!win32::Matches(mask, name) || lstat((resolved.host / name).c_str(), &status) != 0) continue;
    if (S_ISLNK(status.st_mode)) continue;
    state->entries.push_back(win32::FindDataOf(name, status, resolved.host / name));
  }
  if (state->entries.empty()) return win32::Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  *data = state->entries[0];
  // The first match is handed out here, so the next call continues at index 1.
  state->next = 1;
  return core::HandleFromValue<HANDLE>(core::Machine::Current().handles().Insert(state));
}

BOOL FindNextFile(HANDLE find, LPWIN32_FIND_DATA data) {
  auto state = core::Machine::Current().handles().Lookup<win32::FindState>(core::ValueFromHandle(find));
  if (!state || data == nullptr) return win32::Fail(ERROR_INVALID_HANDLE, FALSE);
  // The index does not move at the end, so further calls keep failing with the same error.
  if (state->next >= state->entries.size()) return win32::Fail(ERROR_NO_MORE_FILES, FALSE);
  *data = state->entries[state->next++];
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  auto& handles = core::Machine::Current().handles();
  // The type is checked before removal, so a handle of another kind is refused and stays in the
  // table.
  if (!handles.Lookup<win32::FindState>(core::ValueFromHandle(find))) return win32::Fail(ERROR_INVALID_HANDLE, FALSE);
  handles.Remove(core::ValueFromHandle(find));
  return TRUE;
}
