/*
 * Holds the fixed table of Windows versions a machine can run and the lookups into it. Parse turns
 * a key such as "98se" into a version, Get turns the version into its row, and VersionRecord::Of
 * copies the row's reported numbers into a record that can then be changed on its own.
 */
#include "platform/core/os_profile.h"

#include <array>

#include "platform/core/text.h"

namespace velarion::core {

namespace {

// Rows are filled by position, so they must follow the field order of OsProfile.
constexpr std::array<OsProfile, 7> kProfiles = {{
    {OsVersion::Win95, "95", "Windows 95", 4, 0, 950, VER_PLATFORM_WIN32_WINDOWS, "",
     "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
    {OsVersion::Win98, "98", "Windows 98", 4, 10, 1998, VER_PLATFORM_WIN32_WINDOWS, "",
     "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
    {OsVersion::Win98SE, "98se", "Windows 98 Second Edition", 4, 10, 2222,
     VER_PLATFORM_WIN32_WINDOWS, " A ", "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
    {OsVersion::WinMe, "me", "Windows Me", 4, 90, 3000, VER_PLATFORM_WIN32_WINDOWS, "",
     "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
    {OsVersion::WinNT4, "nt4", "Windows NT 4.0", 4, 0, 1381, VER_PLATFORM_WIN32_NT,
     "Service Pack 6", "C:\\WINNT", "C:\\WINNT\\system32"},
    {OsVersion::Win2000, "2000", "Windows 2000", 5, 0, 2195, VER_PLATFORM_WIN32_NT,
     "Service Pack 4", "C:\\WINNT", "C:\\WINNT\\system32"},
    {OsVersion::WinXP, "xp", "Windows XP", 5, 1, 2600, VER_PLATFORM_WIN32_NT, "Service Pack 2",
     "C:\\WINDOWS", "C:\\WINDOWS\\system32"},
}};

}  // namespace

std::string OsProfile::drivers_directory() const {
  if (is_9x()) return std::string(system_directory);
  // For Windows NT 4.0 this gives C:\WINNT\system32\drivers.
  return std::string(system_directory) + "\\drivers";
}

VersionRecord VersionRecord::Of(const OsProfile& profile) {
  return {profile.major, profile.minor, profile.build, profile.platform_id, std::string(profile.service_pack)};
}

const OsProfile& OsProfile::Get(OsVersion version) {
  for (const OsProfile& profile : kProfiles) {
    if (profile.version == version) return profile;
  }
  // A version without a row gets the last one, Windows XP, so a row added at the end changes this
  // fallback.
  return kProfiles.back();
}

std::optional<OsVersion> OsProfile::Parse(std::string_view key) {
  for (const OsProfile& profile : kProfiles) {
    if (EqualsIgnoreCase(profile.key, key)) return profile.version;
  }
  return std::nullopt;
}

}  // namespace velarion::core
