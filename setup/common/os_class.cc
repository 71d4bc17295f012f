#include "setup/common/os_class.h"

#include <cstring>

#include "platform/core/os_profile.h"

namespace velarion::setup {

OsClass ClassifyOs(const OSVERSIONINFO& version) {
  if (version.dwMajorVersion < 4) return kOsUnsupported;
  if (version.dwMajorVersion > 4) return version.dwMinorVersion == 0 ? kOsWin2000 : kOsWinXP;
  if (version.dwPlatformId == core::VER_PLATFORM_WIN32_NT) return kOsUnsupported;
  switch (version.dwMinorVersion) {
    case 10:
      // Second Edition reports " A" (a blank and a capital A) at the start of its text.
      return std::strncmp(version.szCSDVersion, " A", 2) == 0 ? kOsWin98SE : kOsWin98;
    case 90:
      return kOsWinMe;
    default:
      return kOsUnsupported;
  }
}

OsClass GetOS() {
  OSVERSIONINFO version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionEx(&version)) return kOsUnsupported;
  return ClassifyOs(version);
}

}  // namespace velarion::setup
