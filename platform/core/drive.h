#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/win_types.h"

namespace velarion::core {

// The emulated C: drive, a folder on the host. Windows paths ("C:\WINDOWS\file.txt",
// "sub/dir", "\root-relative") resolve under it case-insensitively: an existing entry is found
// whatever the case it was asked in, and a new one keeps the case it was given. ".." stops at
// the drive's root, and no path leaves the folder, through ".." or through a link.
class Drive {
 public:
  explicit Drive(std::filesystem::path host_root);

  const std::filesystem::path& host_root() const { return host_root_; }

  struct Resolved {
    std::filesystem::path host;  // where the path is, or would be created, on the host
    std::string windows;         // the canonical Windows form, "C:\..." with the case found
    bool exists = false;
  };
  // ERROR_SUCCESS with the result; ERROR_PATH_NOT_FOUND when a folder on the way is
  // missing or another drive is named, ERROR_INVALID_NAME for characters Windows refuses,
  // ERROR_BAD_NETPATH for UNC names, ERROR_ACCESS_DENIED for a link on the way,
  // ERROR_FILENAME_EXCED_RANGE past MAX_PATH.
  LONG Resolve(std::string_view windows_path, Resolved& out) const;

  // Makes every folder of the path that is missing (the case given is kept).
  LONG CreateDirectories(std::string_view windows_path) const;

  // The current directory relative paths start from (a canonical "C:\..." path).
  const std::string& current_directory() const { return current_directory_; }
  LONG SetCurrentDirectory(std::string_view windows_path);

  static constexpr std::size_t kMaxPath = 260;

 private:
  // Splits a path into its components under the drive's root, applying "." and "..".
  LONG Components(std::string_view windows_path, std::vector<std::string>& out) const;

  std::filesystem::path host_root_;
  std::string current_directory_ = "C:\\";
};

}  // namespace velarion::core
