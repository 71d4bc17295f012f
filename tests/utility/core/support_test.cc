/*
 * Checks the utility's small helpers (hashing, hex text, random numbers, Windows version tests,
 * number formatting, paths, dialog validation, DLL entry lookup, opening a link) on the scripted
 * machine behind Win32Test. A test that depends on the system first sets that part up, such as a
 * failing crypto call, a locale, a program path or a registered DLL. It then calls the helper and
 * compares the result, or reads back what the machine recorded, such as message boxes and shell
 * calls.
 */
#include <set>

#include "tests/platform/win32/win32_test.h"
#include "utility/core/support.h"

namespace velarion::testing {
namespace {

using SupportTest = Win32Test;

TEST_F(SupportTest, Md5HexStringGivesTheRfc1321VectorsInUpperCase) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) {
    // The old text must be gone afterwards: a helper that appended to its output, or left it alone
    // for empty input, would fail here.
    std::string out = "left over";
    ASSERT_TRUE(Md5HexString(c.text, out)) << c.text;
    EXPECT_EQ(out, c.digest);
  }
}

TEST_F(SupportTest, Md5HexStringReportsEveryFailingCallWithAnEmptyResult) {
  for (auto call : {win32::CryptCall::AcquireContext, win32::CryptCall::CreateHash, win32::CryptCall::HashData,
                    win32::CryptCall::GetHashSize, win32::CryptCall::GetHashValue}) {
    // One step of the hashing sequence fails per round, so a forgotten check after a single call
    // shows up with that call's number. The caller must get false and an empty string, not the old
    // text.
    win32::FailCryptCall(call);
    std::string out = "left over";
    EXPECT_FALSE(Md5HexString("abc", out)) << static_cast<int>(call);
    EXPECT_EQ(out, "") << static_cast<int>(call);
  }
}

// Three bytes take two separators, and a value below 16 keeps its leading zero, so 10 becomes 0A.
TEST_F(SupportTest, BytesToHexStringPutsTheSeparatorOnlyBetweenBytes) {
  const BYTE bytes[] = {0, 10, 255};
  EXPECT_EQ(BytesToHexString(bytes, 3, ":"), "00:0A:FF");
  EXPECT_EQ(BytesToHexString(bytes, 3, ""), "000AFF");
  EXPECT_EQ(BytesToHexString(bytes, 1, " - "), "00");
  EXPECT_EQ(BytesToHexString(bytes, 0, ":"), "");
}

TEST_F(SupportTest, RandomInRangeStaysInItsBoundsEitherWayRound) {
  for (int i = 0; i < 100; ++i) EXPECT_EQ(RandomInRange(0, 0), 0);
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    int value = RandomInRange(1000, 3000);
    ASSERT_GE(value, 1000);
    ASSERT_LE(value, 3000);
    // Bounds given as 7 and 3 mean the range 3 to 7 with both ends included, which is five values.
    // If the draws are even, 2000 of them practically cannot miss one.
    int reversed = RandomInRange(7, 3);
    ASSERT_GE(reversed, 3);
    ASSERT_LE(reversed, 7);
    seen.insert(reversed);
  }
  EXPECT_EQ(seen.size(), 5u) << "every value of a small range comes up";
  EXPECT_EQ(RandomInRange(-5, -5), -5);
}

TEST_F(SupportTest, OsTestsAcrossTheProfiles) {
  struct Case {
    core::OsVersion os;
    bool windows95;
    bool nt4;
  } cases[] = {
      {core::OsVersion::Win95, true, false},   {core::OsVersion::Win98, false, false},
      {core::OsVersion::Win98SE, false, false}, {core::OsVersion::WinMe, false, false},
      {core::OsVersion::WinNT4, false, true},  {core::OsVersion::Win2000, false, false},
      {core::OsVersion::WinXP, false, false},
  };
  for (const Case& c : cases) {
    // The version changes within one process, so an answer remembered from the previous row would
    // fail, for example Windows 95 followed by Windows 98.
    Reboot(c.os);
    EXPECT_EQ(IsWindows95(), c.windows95) << machine().os().display_name;
    EXPECT_EQ(IsWindowsNT4(), c.nt4) << machine().os().display_name;
    // The 9x family knows only the basic record; the test falls back to it.
    EXPECT_TRUE(IsWindowsVersion(machine().os().platform_id, machine().os().major, machine().os().minor));
  }
}

// The input has a point before its fraction whatever the locale uses: 1234567.25 is read correctly
// where the decimal sign is a comma. 999.996 becomes 1,000 while 8000.75 stays 8,000, so rounding
// happens at some decimal place and the fraction is cut off afterwards. Empty and non-numeric text
// comes back unchanged.
TEST_F(SupportTest, FormatNumberLocaleKeepsTheGroupedIntegerPart) {
  struct Case {
    const char* decimal;
    const char* thousand;
    const char* text;
    const char* formatted;
  } cases[] = {
      {".", ",", "", ""},
      {".", ",", "1234567", "1,234,567"},
      {".", ",", "8000.75", "8,000"},
      {".", ",", "999.996", "1,000"},
      {",", ".", "1234567.25", "1.234.567"},
      {",", "\xA0", "512", "512"},
      {".", ",", "not a number", "not a number"},
  };
  for (const Case& c : cases) {
    win32::LocaleSettings locale;
    locale.decimal = c.decimal;
    locale.thousand = c.thousand;
    win32::SetMachineLocale(locale);
    std::string text = c.text;
    FormatNumberLocale(text);
    EXPECT_EQ(text, c.formatted) << c.text;
  }
}

TEST_F(SupportTest, GetModuleDirFilePathIsBesideTheProgram) {
  win32::SetProgramModule("C:\\Program Files\\Tarvex\\Velarion\\tvxutil.exe", std::nullopt);
  EXPECT_EQ(GetModuleDirFilePath("demo.cmv"), "C:\\Program Files\\Tarvex\\Velarion\\demo.cmv");
  // The root folder already ends in a backslash, and no second one may be added.
  win32::SetProgramModule("C:\\tvxutil.exe", std::nullopt);
  EXPECT_EQ(GetModuleDirFilePath("x.ini"), "C:\\x.ini");
}

TEST_F(SupportTest, DdvMinCharsMsgFailsOnlyShortTextsWhileSaving) {
  SetResourceString(300, "The password must have at least %1 characters.");
  CDataExchange loading(FALSE);
  DDV_MinCharsMsg(&loading, "", 4, 300);
  EXPECT_TRUE(win32::ShownMessageBoxes().empty()) << "checked while the dialog loads";

  CDataExchange saving(TRUE);
  DDV_MinCharsMsg(&saving, "abcd", 4, 300);
  EXPECT_TRUE(win32::ShownMessageBoxes().empty()) << "a text exactly as long as the minimum failed";
  EXPECT_THROW(DDV_MinCharsMsg(&saving, "abc", 4, 300), CUserException);
  auto boxes = win32::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The password must have at least 4 characters.");
  EXPECT_EQ(boxes[0].type, MB_ICONEXCLAMATION);
  EXPECT_EQ(boxes[0].help_id, 300u);
}

using Answer = int (*)();
// Its address is exported as GetIfTable below, so getting 42 back proves that the looked-up
// pointer is the registered one.
int FortyTwo() { return 42; }

TEST_F(SupportTest, CGetProcAddressHoldsTheLibraryWhileItLives) {
  win32::ModuleDefinition iphlpapi;
  iphlpapi.name = "iphlpapi.dll";
  iphlpapi.exports["GetIfTable"] = reinterpret_cast<FARPROC>(&FortyTwo);
  win32::RegisterModule(iphlpapi);
  {
    CGetProcAddress<Answer> entry("iphlpapi.dll", "GetIfTable");
    ASSERT_NE(entry.entry, nullptr);
    EXPECT_EQ(entry.entry(), 42);
    EXPECT_NE(GetModuleHandle("iphlpapi.dll"), nullptr);
    // A DLL that loads but lacks the export leaves a valid module handle beside a null entry, so
    // code that wants to call must test the entry.
    CGetProcAddress<Answer> missing_entry("iphlpapi.dll", "GetIfTable2");
    EXPECT_NE(missing_entry.module_handle, nullptr);
    EXPECT_EQ(missing_entry.entry, nullptr);
  }
  EXPECT_EQ(GetModuleHandle("iphlpapi.dll"), nullptr) << "the destructor did not free the library";
  CGetProcAddress<Answer> missing("snmpapi.dll", "SnmpUtilOidCpy");
  EXPECT_EQ(missing.module_handle, nullptr);
  EXPECT_EQ(missing.entry, nullptr);
}

TEST_F(SupportTest, ShellOpenIsTrueOnlyAbove32) {
  for (int result : {42, 33, 32, 2, 0}) {
    win32::StartShellRecording(result);
    EXPECT_EQ(ShellOpen("http://www.example.com/"), result > 32) << result;
  }
  auto calls = win32::RecordedShellCalls();
  // Five opens ran but one call is left, because StartShellRecording begins a new record in each
  // round.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, "open");
  EXPECT_EQ(calls[0].show, SW_SHOW);
}

}  // namespace
}  // namespace velarion::testing
