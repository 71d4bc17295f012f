/*
 * Maps Windows paths onto a host folder in two stages. Components works on the text alone and
 * yields clean names under the root; Resolve then matches those names against real directory
 * listings, one level at a time. CreateDirectories and SetCurrentDirectory are built on Resolve.
 * The one state that changes is the current directory: it is stored in the form Resolve produces
 * and read back by Components whenever a path is relative.
 */
#include "platform/core/drive.h"

#include <system_error>
#include <vector>

#include "platform/core/text.h"

namespace velarion::core {

namespace fs = std::filesystem;

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasInvalidCharacter(std::string_view component) {
  for (unsigned char c : component) {
    if (c < 0x20) return true;
    switch (c) {
      case '<': case '>': case ':': case '"': case '|': case '?': case '*':
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

Drive::Drive(fs::path host_root) : host_root_(std::move(host_root)) {}

// With "C:\A\B" as the current directory, "..\x.txt" starts from A, B, drops B and ends as A,
// x.txt. After an error, out may hold part of the names.
LONG Drive::Components(std::string_view path, std::vector<std::string>& out) const {
  out.clear();
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return ERROR_BAD_NETPATH;
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (FoldCase(rest[0]) != 'C') return ERROR_PATH_NOT_FOUND;
    rest.remove_prefix(2);
    if (rest.empty() || !IsSeparator(rest[0])) {
      // "C:name" is relative to the current directory of the drive.
      Components(current_directory_, out);
    }
  } else if (rest.empty() || !IsSeparator(rest[0])) {
    // The recursion goes one level deep, since the current directory always begins with "C:\" and
    // so counts as rooted.
    Components(current_directory_, out);
  }
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::string component(rest.substr(start, end - start));
    start = end + 1;
    if (component.empty() || component == ".") continue;
    // This test must come before the trimming below, which would empty ".." and lose the step up.
    // "..." does get emptied there, and is skipped.
    if (component == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    // Windows drops trailing dots and blanks from a name.
    while (!component.empty() && (component.back() == '.' || component.back() == ' ')) component.pop_back();
    if (component.empty()) continue;
    if (HasInvalidCharacter(component)) return ERROR_INVALID_NAME;
    out.push_back(std::move(component));
  }
  return ERROR_SUCCESS;
}

LONG Drive::Resolve(std::string_view windows_path, Resolved& out) const {
  std::vector<std::string> components;
  if (LONG error = Components(windows_path, components); error != ERROR_SUCCESS) return error;
  out = {};
  out.host = host_root_;
  out.windows = "C:";
  bool exists = true;
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string name = components[i];
    if (exists) {
      std::error_code error;
      bool found = false;
      // A folder that cannot be listed gives an empty range, so the name counts as missing.
      for (const fs::directory_entry& entry : fs::directory_iterator(out.host, error)) {
        std::string entry_name = entry.path().filename().string();
        if (EqualsIgnoreCase(entry_name, name)) {
          if (entry.is_symlink()) return ERROR_ACCESS_DENIED;
          // Taking the entry's own spelling keeps the host path valid on a case-sensitive file
          // system: "readme.TXT" becomes "ReadMe.txt" if that is on disk.
          name = entry_name;
          found = true;
          break;
        }
      }
      if (!found) exists = false;
      if (found && i + 1 < components.size() && !fs::is_directory(out.host / name)) {
        return ERROR_PATH_NOT_FOUND;
      }
    }
    // Only the last name may be missing; that is the path a caller could create.
    if (!exists && i + 1 < components.size()) return ERROR_PATH_NOT_FOUND;
    out.host /= name;
    out.windows += "\\" + name;
  }
  if (components.empty()) out.windows += "\\";
  // The longest path let through has 259 characters, which leaves room for the closing null within
  // 260.
  if (out.windows.size() >= kMaxPath) return ERROR_FILENAME_EXCED_RANGE;
  out.exists = exists;
  return ERROR_SUCCESS;
}

// Each longer prefix is resolved from the root again, so "C:\a" is made before "C:\a\b" is looked
// up. Folders made before a failure stay.
LONG Drive::CreateDirectories(std::string_view windows_path) const {
  std::vector<std::string> components;
  if (LONG error = Components(windows_path, components); error != ERROR_SUCCESS) return error;
  std::string prefix = "C:";
  for (const std::string& component : components) {
    prefix += "\\" + component;
    Resolved resolved;
    if (LONG error = Resolve(prefix, resolved); error != ERROR_SUCCESS) return error;
    if (resolved.exists) {
      if (!fs::is_directory(resolved.host)) return ERROR_ALREADY_EXISTS;
      continue;
    }
    std::error_code error;
    // A false result without an error means the folder appeared since Resolve looked, which is as
    // good as making it.
    if (!fs::create_directory(resolved.host, error) && error) return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

LONG Drive::SetCurrentDirectory(std::string_view windows_path) {
  Resolved resolved;
  if (LONG error = Resolve(windows_path, resolved); error != ERROR_SUCCESS) return error;
  if (!resolved.exists) return ERROR_FILE_NOT_FOUND;
  if (!fs::is_directory(resolved.host)) return ERROR_DIRECTORY;
  current_directory_ = resolved.windows;
  return ERROR_SUCCESS;
}

}  // namespace velarion::core
