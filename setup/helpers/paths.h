#pragma once

// Paths and single-file steps of the install run.

#include <string>

namespace velarion::tvxusbvw {

// The Windows folder (GetWindowsDirectory, at most 500 characters).
std::string WindowsFolder();
// folder "\" name, false when it would not fit in a path (MAX_PATH with its NUL): such an
// entry is refused instead of being cut to a name it does not have.
bool JoinPath(const std::string& folder, const std::string& name, std::string& out);
// CopyFile between the debug lines of the Part's `CopyFile`.
bool CopyFileTraced(const std::string& source, const std::string& destination, bool fail_if_exists);
bool IsReadOnly(const std::string& path);
void ClearReadOnly(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace velarion::tvxusbvw
