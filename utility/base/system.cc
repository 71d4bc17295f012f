/*
 * Matches the running Windows version exactly and builds file paths in the program's own folder.
 */
#include "utility/base/system.h"

bool IsWindowsVersion(DWORD platform_id, DWORD major, DWORD minor) {
  OSVERSIONINFOEX extended{};
  extended.dwOSVersionInfoSize = sizeof extended;
  OSVERSIONINFO* info = reinterpret_cast<OSVERSIONINFO*>(&extended);
  if (!GetVersionEx(info)) {
    // Older systems reject the extended size, so retry with the basic record, whose fields come
    // first in both.
    extended = {};
    extended.dwOSVersionInfoSize = sizeof(OSVERSIONINFO);
    if (!GetVersionEx(info)) return false;
  }
  return info->dwPlatformId == platform_id && info->dwMajorVersion == major && info->dwMinorVersion == minor;
}

bool IsWindows95() { return IsWindowsVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 0); }

bool IsWindowsNT4() { return IsWindowsVersion(VER_PLATFORM_WIN32_NT, 4, 0); }

std::string GetModuleDirFilePath(const std::string& file_name) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileName(nullptr, path, sizeof path);
  // A length that fills the buffer means a truncated path.
  if (length == 0 || length >= sizeof path) return file_name;
  std::string program(path, length);
  std::size_t slash = program.find_last_of('\\');
  // The backslash stays: C:\App\tool.exe with a.ini gives C:\App\a.ini.
  return (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + file_name;
}
