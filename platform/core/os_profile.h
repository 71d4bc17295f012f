#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/win_types.h"

namespace velarion::core {

enum class OsVersion { Win95, Win98, Win98SE, WinMe, WinNT4, Win2000, WinXP };

inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// The Windows version an emulated machine runs, with what follows from it: the version
// numbers the system reports and where its Windows and system folders are.
struct OsProfile {
  OsVersion version;
  std::string_view key;  // the name in machine.conf and on the command line: "98se", "xp"...
  std::string_view display_name;
  DWORD major;
  DWORD minor;
  DWORD build;
  DWORD platform_id;
  std::string_view service_pack;  // szCSDVersion
  std::string_view windows_directory;
  std::string_view system_directory;

  bool is_nt() const { return platform_id == VER_PLATFORM_WIN32_NT; }
  bool is_9x() const { return platform_id == VER_PLATFORM_WIN32_WINDOWS; }
  // Where kernel drivers and their data files live: the system folder on the 9x family,
  // its drivers subfolder on the NT family.
  std::string drivers_directory() const;

  static const OsProfile& Get(OsVersion version);
  static std::optional<OsVersion> Parse(std::string_view key);
};

// The numbers and text that the version calls report. A machine reports its profile's, or a
// record made by hand (Machine::SetVersionRecord), so a test can give any major, minor, build,
// platform and service-pack text, such as 3.51, 5.2 or 6.1, that no profile has. Folders and
// the rest of the machine stay the profile's.
struct VersionRecord {
  DWORD major = 0;
  DWORD minor = 0;
  DWORD build = 0;
  DWORD platform_id = VER_PLATFORM_WIN32_NT;
  std::string service_pack;

  bool is_nt() const { return platform_id == VER_PLATFORM_WIN32_NT; }
  static VersionRecord Of(const OsProfile& profile);
};

}  // namespace velarion::core
