#pragma once

// The machine's own files as its processes share them: replaced whole or not at all, read
// within a bound, and locked between processes with flock.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velarion::core {

// Replaces `file` by `text` so that a reader, or the next start after a kill, finds the old
// file or the new one and never a part of either: the text goes to `temporary` (in the same
// folder), is flushed to the disk and renamed over the file, and the folder is flushed too.
// Two writers must not share one temporary file at once (hold a FileLock around it). On a
// failure the temporary file goes, the file stays as it was and *error says why
// ("<file>: No space left on device").
bool ReplaceFile(const std::filesystem::path& file, const std::filesystem::path& temporary, std::string_view text,
                 std::string* error);

// The whole of a file that may hold at most `limit` bytes. A folder, a file that cannot be
// read and one that holds more (a device that never ends among them) are refused: empty,
// and *error names the file and says why.
std::optional<std::string> ReadFileWithin(const std::filesystem::path& file, std::size_t limit, std::string* error);

// An flock on a file (made when missing, owner-only, never through a symbolic link) for as
// long as this lives. The file is opened anew by each, since an flock belongs to an open file
// and a forked child must not share its parent's.
class FileLock {
 public:
  enum class Mode { Shared, Exclusive };
  enum class Wait { UntilFree, NotAtAll };
  FileLock(const std::filesystem::path& path, Mode mode, Wait wait = Wait::UntilFree);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return fd_ >= 0 && error_ == 0; }
  // With Wait::NotAtAll: another holds it.
  bool taken_by_another() const;
  // The errno of the open or the lock that failed; 0 when held.
  int error() const { return error_; }
  // The open lock file, for what a holder keeps in it; -1 when it could not be opened.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace velarion::core
