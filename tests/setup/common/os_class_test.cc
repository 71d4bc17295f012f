/*
 * Checks how GetOS sorts a Windows version into an OsClass. The version comes either from a booted
 * profile or from a hand-made record laid over the running machine, which allows versions that no
 * profile here has. A record stays in force until another replaces it or std::nullopt removes it,
 * and it changes the version calls but not the profile's folders.
 */
#include "setup/common/os_class.h"

#include <gtest/gtest.h>

#include "tests/support/machine_test.h"

namespace velarion::setup {
namespace {

using core::OsVersion;
using core::VER_PLATFORM_WIN32_NT;
using core::VER_PLATFORM_WIN32_WINDOWS;

class OsClassTest : public testing::MachineTest {};

TEST_F(OsClassTest, EveryProfileAndHandMadeRecords) {
  struct ProfileCase {
    OsVersion version;
    OsClass expected;
  };
  const ProfileCase profiles[] = {
      {OsVersion::Win95, kOsUnsupported}, {OsVersion::Win98, kOsWin98},      {OsVersion::Win98SE, kOsWin98SE},
      {OsVersion::WinMe, kOsWinMe},       {OsVersion::WinNT4, kOsUnsupported}, {OsVersion::Win2000, kOsWin2000},
      {OsVersion::WinXP, kOsWinXP},
  };
  for (const ProfileCase& c : profiles) {
    // The last pass leaves the machine on XP, so the records below are judged on top of an XP
    // profile and a Windows 98 answer can come from the record alone.
    Reboot(c.version);
    EXPECT_EQ(GetOS(), c.expected) << core::OsProfile::Get(c.version).display_name;
  }

  struct RecordCase {
    core::VersionRecord record;
    OsClass expected;
  };
  // Windows 98 and its second edition are told apart by the service pack text, not the build: 4.10
  // build 2222 is SE with " A" in front and plain 98 with "A" or " a". Version 4.0 is unsupported
  // on both platforms, and 5.2 falls in the XP class.
  const RecordCase records[] = {
      {{3, 51, 1057, VER_PLATFORM_WIN32_NT, "Service Pack 5"}, kOsUnsupported},
      {{3, 10, 0, VER_PLATFORM_WIN32_WINDOWS, ""}, kOsUnsupported},
      {{4, 0, 1381, VER_PLATFORM_WIN32_NT, ""}, kOsUnsupported},
      {{4, 0, 950, VER_PLATFORM_WIN32_WINDOWS, " B"}, kOsUnsupported},
      {{4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS, " A"}, kOsWin98SE},
      {{4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS, " A "}, kOsWin98SE},
      {{4, 10, 1998, VER_PLATFORM_WIN32_WINDOWS, ""}, kOsWin98},
      // The text must begin with the blank.
      {{4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS, "A"}, kOsWin98},
      {{4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS, " a"}, kOsWin98},
      // 4.10 on the NT platform is no Windows 98.
      {{4, 10, 2222, VER_PLATFORM_WIN32_NT, " A"}, kOsUnsupported},
      {{4, 90, 3000, VER_PLATFORM_WIN32_WINDOWS, ""}, kOsWinMe},
      {{4, 20, 0, VER_PLATFORM_WIN32_WINDOWS, ""}, kOsUnsupported},
      {{5, 0, 2195, VER_PLATFORM_WIN32_NT, ""}, kOsWin2000},
      {{5, 1, 2600, VER_PLATFORM_WIN32_NT, "Service Pack 3"}, kOsWinXP},
      {{5, 2, 3790, VER_PLATFORM_WIN32_NT, ""}, kOsWinXP},
      // Above 5 the same rule: 6.0 counts as 2000, 6.1 as XP or later.
      {{6, 0, 6000, VER_PLATFORM_WIN32_NT, ""}, kOsWin2000},
      {{6, 1, 7600, VER_PLATFORM_WIN32_NT, ""}, kOsWinXP},
  };
  for (const RecordCase& c : records) {
    machine().SetVersionRecord(c.record);
    EXPECT_EQ(GetOS(), c.expected) << c.record.major << "." << c.record.minor << " platform " << c.record.platform_id
                                   << " \"" << c.record.service_pack << "\"";
  }
}

TEST_F(OsClassTest, AHandMadeRecordReachesBothVersionCalls) {
  Reboot(OsVersion::Win98);
  // Build 0x12345 is wider than 16 bits, so the check below can see it cut to 0x2345 beneath 4 and
  // 90 (0x5A).
  machine().SetVersionRecord(core::VersionRecord{4, 90, 0x12345, VER_PLATFORM_WIN32_WINDOWS, " X"});
  OSVERSIONINFO info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionEx(&info));
  EXPECT_EQ(info.dwMinorVersion, 90u);
  // The 9x family's build number carries its version in the high word and only 16 bits of build.
  EXPECT_EQ(info.dwBuildNumber, 0x045A2345u);
  EXPECT_STREQ(info.szCSDVersion, " X");
  // The top bit marks the 9x family, 0x5A is minor version 90 and 04 the major version; the build
  // does not appear.
  EXPECT_EQ(GetVersion(), 0x80005A04u);
  // Removing the record brings back the profile's own version without a reboot.
  machine().SetVersionRecord(std::nullopt);
  EXPECT_EQ(GetOS(), kOsWin98);
  // The folders stay the profile's.
  EXPECT_EQ(machine().os().windows_directory, "C:\\WINDOWS");
}

}  // namespace
}  // namespace velarion::setup
