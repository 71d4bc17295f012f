/*
 * Wraps POSIX file calls so that callers get a result plus the reason for a failure. ReplaceFile
 * and ReadFileWithin report through a message, while FileLock keeps the errno for its holder to
 * ask about. Calls that a signal can interrupt part-way, the reads, writes and lock waits, are
 * repeated on EINTR.
 */
#include "platform/core/file_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velarion::core {

namespace {

// write may take only part of the text, so the loop drops what was taken and goes on with the
// rest.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    // A write that takes nothing without an error is a full disk as the caller sees it.
    if (written == 0) errno = ENOSPC;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool ReplaceFile(const std::filesystem::path& file, const std::filesystem::path& temporary, std::string_view text,
                 std::string* error) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The chain stops at the first failing call, so the errno saved next belongs to that call,
  // before close can overwrite it.
  bool written = fd >= 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  int failure = errno;
  // A failing close is reported only if all went well before; otherwise the earlier error is kept.
  if (fd >= 0 && ::close(fd) != 0 && written) {
    written = false;
    failure = errno;
  }
  if (written && ::rename(temporary.c_str(), file.c_str()) == 0) {
    if (int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
    return true;
  }
  // If written is still true here, it was the rename that failed.
  if (written) failure = errno;
  ::unlink(temporary.c_str());
  *error = file.string() + ": " + std::strerror(failure);
  return false;
}

std::optional<std::string> ReadFileWithin(const std::filesystem::path& file, std::size_t limit, std::string* error) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = file.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat status;
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(fd);
    *error = file.string() + ": is a folder, not a file";
    return std::nullopt;
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = file.string() + ": " + std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    // One byte past the limit is enough to know: a device that never ends is not read on.
    if (static_cast<std::size_t>(got) > limit - text.size()) {
      *error = file.string() + ": longer than " + std::to_string(limit) + " bytes";
      ::close(fd);
      return std::nullopt;
    }
    // The check above keeps text within limit, so its unsigned subtraction cannot wrap. With a
    // limit of 10 and 8 bytes held, 2 more fit and 3 are refused.
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

FileLock::FileLock(const std::filesystem::path& path, Mode mode, Wait wait) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | (wait == Wait::NotAtAll ? LOCK_NB : 0);
  int result;
  do {
    result = ::flock(fd_, operation);
  } while (result != 0 && errno == EINTR);
  // The descriptor stays open after a failed lock; taken_by_another relies on that to tell a busy
  // lock from a failed open.
  if (result != 0) error_ = errno;
}

FileLock::~FileLock() {
  // No unlock call is needed, as an flock ends when the last descriptor of its open file closes.
  if (fd_ >= 0) ::close(fd_);
}

bool FileLock::taken_by_another() const { return fd_ >= 0 && error_ == EWOULDBLOCK; }

}  // namespace velarion::core
