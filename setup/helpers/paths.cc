#include "setup/helpers/paths.h"

#include "platform/win32/files.h"
#include "platform/win32/system.h"
#include "setup/helpers/debug_output.h"

namespace velarion::tvxusbvw {

std::string WindowsFolder() {
  char folder[501];
  UINT length = GetWindowsDirectory(folder, sizeof folder);
  if (length == 0 || length >= sizeof folder) return {};
  return std::string(folder, length);
}

bool JoinPath(const std::string& folder, const std::string& name, std::string& out) {
  std::string joined = folder + "\\" + name;
  if (joined.size() + 1 > MAX_PATH) return false;
  out = std::move(joined);
  return true;
}

bool CopyFileTraced(const std::string& source, const std::string& destination, bool fail_if_exists) {
  DebugPrintf("\nCopyFile: Src=\"%s\" \n Dst=\"%s\" \n FailIfExist =%d\n", source.c_str(), destination.c_str(),
              fail_if_exists ? 1 : 0);
  bool copied = CopyFile(source.c_str(), destination.c_str(), fail_if_exists ? TRUE : FALSE);
  DebugPrintf("Res=%s\n", copied ? "OK" : "failed");
  return copied;
}

bool IsReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributes(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void ClearReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributes(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributes(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

bool FileExists(const std::string& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace velarion::tvxusbvw
