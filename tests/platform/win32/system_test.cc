/*
 * Calls the Win32 layer's system functions on a simulated machine and compares the answers with
 * literal values: versions and folders, the temp path, number formats, ini files, captured debug
 * text and MulDiv. Version and folder answers depend on the profile that is booted, and a test may
 * boot another one midway. Environment variables and the locale are set just before the call that
 * reads them, so the order of statements inside a test matters. The MulDiv cases are plain
 * arithmetic and run without the machine.
 */
#include <climits>
#include <cstring>

#include "tests/platform/win32/win32_test.h"

namespace velarion::testing {
namespace {

using SystemTest = Win32Test;

// GetVersion packs the major version in the low byte, the minor in the next and, on NT, the build
// in the high word: 0x08930005 is 5.0 build 2195 (0x0893). The 9x rows have the top bit set. Their
// dwBuildNumber repeats the version above the build: 0x040A08AE is 4, 10 and 2222 (0x08AE).
TEST_F(SystemTest, VersionsAndFoldersFollowTheProfile) {
  struct Case {
    core::OsVersion os;
    DWORD get_version;
    DWORD build_number;
    bool extended;
    const char* windows;
    const char* system;
  } cases[] = {
      {core::OsVersion::Win95, 0x80000004, 0x040003B6, false, "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
      {core::OsVersion::Win98SE, 0x80000A04, 0x040A08AE, false, "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
      {core::OsVersion::WinNT4, 0x05650004, 1381, true, "C:\\WINNT", "C:\\WINNT\\system32"},
      {core::OsVersion::Win2000, 0x08930005, 2195, true, "C:\\WINNT", "C:\\WINNT\\system32"},
      {core::OsVersion::WinXP, 0x0A280105, 2600, true, "C:\\WINDOWS", "C:\\WINDOWS\\system32"},
  };
  for (const Case& c : cases) {
    Reboot(c.os);
    SCOPED_TRACE(machine().os().display_name.data());
    EXPECT_EQ(GetVersion(), c.get_version);
    OSVERSIONINFO basic{};
    basic.dwOSVersionInfoSize = sizeof basic;
    ASSERT_TRUE(GetVersionEx(&basic));
    EXPECT_EQ(basic.dwBuildNumber, c.build_number);
    EXPECT_EQ(basic.dwPlatformId, machine().os().platform_id);
    EXPECT_STREQ(basic.szCSDVersion, machine().os().service_pack.data());
    OSVERSIONINFOEX extended{};
    extended.dwOSVersionInfoSize = sizeof extended;
    // The size field tells the call which structure it was given. The 9x rows refuse the larger
    // one, so wProductType is checked just for the NT rows, where the call filled it.
    EXPECT_EQ(GetVersionEx(&extended) != FALSE, c.extended);
    if (c.extended) {
      EXPECT_EQ(extended.wProductType, VER_NT_WORKSTATION);
    }
    char buffer[MAX_PATH];
    EXPECT_EQ(GetWindowsDirectory(buffer, sizeof buffer), std::strlen(c.windows));
    EXPECT_STREQ(buffer, c.windows);
    GetSystemDirectory(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.system);
    // Success returns the length without the terminator, a short buffer the size with it: C:\WINNT
    // gives 8 above and 9 here.
    EXPECT_EQ(GetWindowsDirectory(buffer, 3), std::strlen(c.windows) + 1) << "a short buffer gets the size needed";
  }
  OSVERSIONINFO wrong{};
  // 100 is the size of neither structure, so the call must refuse it.
  wrong.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(GetVersionEx(&wrong));
}

TEST_F(SystemTest, TempPathComesFromTmpThenTempAndIsPerUser) {
  char buffer[MAX_PATH];
  DWORD length = GetTempPath(sizeof buffer, buffer);
  ASSERT_GT(length, 0u);
  std::string temp(buffer, length);
  EXPECT_TRUE(temp.starts_with("C:\\Documents and Settings\\")) << temp;
  EXPECT_TRUE(temp.ends_with("\\Local Settings\\Temp\\")) << temp;
  EXPECT_EQ(GetFileAttributes(temp.c_str()), FILE_ATTRIBUTE_DIRECTORY);

  // TMP has no closing backslash and the call adds one; the value of TEMP below already ends in
  // one, which is not doubled.
  SetEnvironmentVariable("TMP", "C:\\mytemp");
  GetTempPath(sizeof buffer, buffer);
  EXPECT_STREQ(buffer, "C:\\mytemp\\");
  SetEnvironmentVariable("TMP", nullptr);
  SetEnvironmentVariable("TEMP", "C:\\other\\");
  GetTempPath(sizeof buffer, buffer);
  EXPECT_STREQ(buffer, "C:\\other\\");
  EXPECT_EQ(GetTempPath(5, buffer), std::strlen("C:\\other\\") + 1);
  SetEnvironmentVariable("TEMP", nullptr);
  SetEnvironmentVariable("USERPROFILE", nullptr);
  // With TMP, TEMP and USERPROFILE all removed there is nothing left to build a path from, so the
  // result is 0 and the last error names the reason.
  EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  Reboot(core::OsVersion::Win98);
  // The environment belongs to the process, so the removals above have to be undone before the
  // Windows 98 default can show.
  win32::ResetEnvironment();
  GetTempPath(sizeof buffer, buffer);
  EXPECT_STREQ(buffer, "C:\\WINDOWS\\TEMP\\");
}

// The input uses a point for decimals whatever the locale prints. A closing 0 in the grouping
// repeats the group before it: 3;2;0 takes 789, then 56, 34 and 12. Rounding can add a digit that
// needs a separator, as -999.995 becomes -1 000,00.
TEST_F(SystemTest, NumberFormatFollowsTheMachineLocale) {
  struct Case {
    const char* decimal;
    const char* thousand;
    const char* grouping;
    const char* value;
    const char* formatted;
  } cases[] = {
      {".", ",", "3;0", "1234567.891", "1,234,567.89"},
      {",", ".", "3;0", "1234567.891", "1.234.567,89"},
      {",", " ", "3;0", "-999.995", "-1 000,00"},
      {".", ",", "3;2;0", "123456789", "12,34,56,789.00"},
      {".", ",", "3;0", ".5", "0.50"},
  };
  for (const Case& c : cases) {
    win32::LocaleSettings locale;
    locale.decimal = c.decimal;
    locale.thousand = c.thousand;
    locale.grouping = c.grouping;
    win32::SetMachineLocale(locale);
    char buffer[64];
    ASSERT_GT(GetNumberFormat(LOCALE_USER_DEFAULT, 0, c.value, nullptr, buffer, sizeof buffer), 0) << c.value;
    EXPECT_STREQ(buffer, c.formatted);
    // The length returned by GetLocaleInfo counts the terminator, so a one-character separator
    // gives 2.
    ASSERT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, sizeof buffer),
              static_cast<int>(std::strlen(c.decimal)) + 1);
    EXPECT_STREQ(buffer, c.decimal);
  }
  char buffer[4];
  EXPECT_EQ(GetNumberFormat(LOCALE_USER_DEFAULT, 0, "12a", nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(GetNumberFormat(LOCALE_USER_DEFAULT, 0, "123456", nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A size of 0 asks for the room needed: 123,456.00 has 10 characters, plus the terminator.
  EXPECT_EQ(GetNumberFormat(LOCALE_USER_DEFAULT, 0, "123456", nullptr, nullptr, 0), 11);
}

TEST_F(SystemTest, PrivateProfileReadsWritesAndDeletes) {
  const char* file = "velarion.ini";
  EXPECT_TRUE(WritePrivateProfileString("Settings", "Port", "8", file));
  EXPECT_TRUE(WritePrivateProfileString("Settings", "Name", "modem one", file));
  EXPECT_TRUE(WritePrivateProfileString("Other", "Key", "v", file));
  char buffer[64];
  EXPECT_EQ(GetPrivateProfileString("settings", "NAME", "none", buffer, sizeof buffer, file), 9u);
  EXPECT_STREQ(buffer, "modem one");
  EXPECT_EQ(GetPrivateProfileInt("Settings", "Port", 3, file), 8u);
  EXPECT_EQ(GetPrivateProfileInt("Settings", "Missing", 3, file), 3u);
  // Trailing blanks of the default are cut off before it is returned.
  GetPrivateProfileString("Settings", "Missing", "default  ", buffer, sizeof buffer, file);
  EXPECT_STREQ(buffer, "default");
  EXPECT_EQ(GetPrivateProfileString("Settings", "Name", "", buffer, 6, file), 5u) << "a long value is cut";

  // A null key lists the section's key names, each closed by a zero. The strings are compared by
  // length because a C string comparison would stop after Port.
  DWORD length = GetPrivateProfileString("Settings", nullptr, "", buffer, sizeof buffer, file);
  EXPECT_EQ(std::string(buffer, length), std::string("Port\0Name\0", 10));
  length = GetPrivateProfileString(nullptr, nullptr, "", buffer, sizeof buffer, file);
  EXPECT_EQ(std::string(buffer, length), std::string("Settings\0Other\0", 15));

  EXPECT_TRUE(WritePrivateProfileString("Settings", "Port", nullptr, file));
  // The deleted key falls back to the default, and -1 comes back as the largest UINT.
  EXPECT_EQ(GetPrivateProfileInt("Settings", "Port", -1, file), static_cast<UINT>(-1));
  // A null key deletes the whole section, while a null value above removed one key; Settings stays
  // because Name is still in it.
  EXPECT_TRUE(WritePrivateProfileString("Other", nullptr, nullptr, file));
  length = GetPrivateProfileString(nullptr, nullptr, "", buffer, sizeof buffer, file);
  EXPECT_EQ(std::string(buffer, length), std::string("Settings\0", 9));
  EXPECT_EQ(GetFileAttributes("C:\\WINDOWS\\velarion.ini"), FILE_ATTRIBUTE_NORMAL) << "the Windows folder holds it";
}

TEST_F(SystemTest, DebugOutputIsCaptured) {
  OutputDebugString("first");
  OutputDebugString("second\n");
  EXPECT_EQ(win32::DebugOutput(), (std::vector<std::string>{"first", "second\n"}));
}

}  // namespace
}  // namespace velarion::testing

namespace {

// The product may exceed 32 bits as long as the quotient fits: 0x40000000 * 2 / 2 passes, but
// 0x40000000 * 4 / 2 is 2^31, one above the largest int, and gives -1 like a zero denominator.
// Halves move away from zero: 7.5 becomes 8 and -7.5 becomes -8.
TEST(MulDivTest, RoundsHalfAwayFromZeroAndRefusesWhatDoesNotFit) {
  struct Case {
    int number, numerator, denominator, expected;
  };
  const Case cases[] = {
      {9, 96, 72, 12},   {8, 96, 72, 11},          {5, 3, 2, 8},   {-5, 3, 2, -8},          {5, -3, 2, -8},
      {5, 3, -2, -8},    {-5, -3, -2, -8},         {7, 1, 0, -1},  {0x40000000, 4, 1, -1},  {0x40000000, 4, 2, -1},  {0x40000000, 2, 2, 0x40000000},
      {3, 1, 3, 1},      {1, 1, 3, 0},             {2, 1, 4, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
        << c.number << " * " << c.numerator << " / " << c.denominator;
  }
}

}  // namespace
