/*
 * Runs the driver file installer against a simulated machine and checks what reaches its disk, its
 * log and the debug output. A test picks a Windows version, lays out a source folder with a
 * filespec list, calls an install function with 1 to install or 0 to uninstall, and reads the
 * machine back. An install also copies the list to the Windows folder, and an uninstall works from
 * that copy, so the order of calls within a test matters. The last test feeds the list parser
 * alone, with no machine.
 */
#include "setup/helpers/file_installer.h"

#include "platform/core/text.h"
#include "platform/win32/files.h"
#include "platform/win32/system.h"
#include "setup/helpers/debug_output.h"
#include "setup/helpers/filespec.h"
#include "setup/helpers/tvxusbvw.h"
#include "tests/setup/helpers/helpers_test.h"
#include "tests/support/machine_dump.h"

namespace velarion::tvxusbvw {
namespace {

using core::OsVersion;

// Ends in a backslash, as the sub folder is appended to it directly.
constexpr const char* kRoot = "C:\\media\\";

class FileInstallerTest : public HelpersTest {
 protected:
  std::string Source(const char* sub_folder) { return std::string(kRoot) + sub_folder; }
  // A source folder with the list and a file of each listed name holding its own name.
  void Media(const char* sub_folder, const std::string& filespec, const std::vector<std::string>& files) {
    Write(Source(sub_folder) + "\\filespec", filespec);
    // With its own name as content, a copy shows which source file it came from, even when it was
    // stored under another name.
    for (const std::string& file : files) Write(Source(sub_folder) + "\\" + file, file);
  }
};

// A null sub folder means that the version has no drivers for that mode. The first edition of
// Windows 98 has folders of its own and none for ATM, while Windows 95 and NT 4 have none at all.
TEST_F(FileInstallerTest, EachVersionIsNamedAndTakesItsSubFolder) {
  struct Case {
    OsVersion os;
    const char* name;
    const char* wan;
    const char* lan;
    const char* atm;
  };
  const Case cases[] = {
      {OsVersion::Win95, "Unknown", nullptr, nullptr, nullptr},
      {OsVersion::Win98, "Win98FE", "Installer\\WAN\\Win98FE", "Installer\\LAN\\Win98FE", nullptr},
      {OsVersion::Win98SE, "Win98SE", "Installer\\WAN\\Win98SEME2KXP", "Installer\\LAN\\Win98SEME", "Installer\\ATM\\Win98SE"},
      {OsVersion::WinMe, "WinME", "Installer\\WAN\\Win98SEME2KXP", "Installer\\LAN\\Win98SEME", "Installer\\ATM\\WinME2KXP"},
      {OsVersion::WinNT4, "Unknown", nullptr, nullptr, nullptr},
      {OsVersion::Win2000, "W2K", "Installer\\WAN\\Win98SEME2KXP", "Installer\\LAN\\Win2KXP", "Installer\\ATM\\WinME2KXP"},
      {OsVersion::WinXP, "XP or later", "Installer\\WAN\\Win98SEME2KXP", "Installer\\LAN\\Win2KXP", "Installer\\ATM\\WinME2KXP"},
  };
  // Two nulls are equal and a null never equals a text. The first test settles that before a
  // std::string is made from a, which must not be null.
  auto same = [](const char* a, const char* b) { return (a == nullptr) == (b == nullptr) && (a == nullptr || std::string(a) == b); };
  for (const Case& c : cases) {
    Use(c.os);
    // Drops what the reboot may have printed, so that exactly the two lines of GetOsType are
    // counted below.
    TakeDebugOutput();
    setup::OsClass os = GetOsType();
    std::vector<std::string> lines = TakeDebugOutput();
    ASSERT_EQ(lines.size(), 2u);
    const core::OsProfile& profile = machine().os();
    char expected[600];
    // The build number comes from GetVersionEx and not from the profile, because on Windows 9x its
    // high word also carries the version numbers and the whole value is printed.
    OSVERSIONINFO version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionEx(&version);
    std::snprintf(expected, sizeof expected, "Major:%x\nMinor:%x\nBuild #%d\nPlatform:%x\nSP:%s\n\nOS is %s", profile.major,
                  profile.minor, static_cast<int>(version.dwBuildNumber), profile.platform_id,
                  std::string(profile.service_pack).c_str(), c.name);
    EXPECT_EQ(lines[1], expected);
    // The same text is printed twice, first behind the "Debug# " title and then bare.
    EXPECT_EQ(lines[0], std::string("Debug# ") + expected);
    EXPECT_TRUE(same(SubFolder(ConnectionMode::Wan, os), c.wan)) << c.name;
    EXPECT_TRUE(same(SubFolder(ConnectionMode::Lan, os), c.lan)) << c.name;
    EXPECT_TRUE(same(SubFolder(ConnectionMode::Atm, os), c.atm)) << c.name;
  }
}

TEST_F(FileInstallerTest, AtmOnTheFirstEditionIsRefusedWithItsText) {
  Use(OsVersion::Win98);
  // The second edition's folder is filled on purpose: if the first edition fell back to it, a.sys
  // would be copied and the last check would fail.
  Media("Installer\\ATM\\Win98SE", "a.sys,12\n", {"a.sys"});
  TakeDebugOutput();
  EXPECT_EQ(InstallATM(kRoot, nullptr, nullptr, nullptr, 1), 0);
  std::vector<std::string> lines = TakeDebugOutput();
  EXPECT_TRUE(DebugOutputHas(lines, "OK# Call to DLL function InstallATM"));
  // A message reaches the debug output as its title, "# " and its text; the helper compares whole
  // lines, so the wording must match exactly.
  EXPECT_TRUE(DebugOutputHas(lines,
                             "TVX DSL Modem Installer# ATM on Windows 98 is not supported. Upgrade your system to Windows "
                             "98 SE (second edition) or Windows Millenium Edition."));
  EXPECT_FALSE(Exists(windows() + "\\SYSTEM\\a.sys"));
}

// Codes 10, 13 and 17 name the same folder on both families. Code 11 is System on Windows 98 and
// System32 on 2000, and code 12 is System on 98 but the drivers folder on 2000. Codes 5 and 0, and
// a missing code, fall back to the Windows folder.
TEST_F(FileInstallerTest, CodesNameTheirFoldersOnBothFamilies) {
  struct Case {
    OsVersion os;
    std::vector<std::pair<std::string, std::string>> placed;  // file and the folder it lands in
  };
  const std::string list = "c10.sys,10\nc11.dll,11\nc12.sys,12\nc13.bin,13\nc17.txt,17\nc5.txt,5\nnone.txt\nzero.txt,0\n";
  const Case cases[] = {
      {OsVersion::Win98,
       {{"c10.sys", "\\System32\\Drivers"}, {"c11.dll", "\\System"}, {"c12.sys", "\\System"},
        {"c13.bin", "\\System32\\Drivers"}, {"c17.txt", "\\inf"}, {"c5.txt", ""}, {"none.txt", ""}, {"zero.txt", ""}}},
      {OsVersion::Win2000,
       {{"c10.sys", "\\System32\\Drivers"}, {"c11.dll", "\\System32"}, {"c12.sys", "\\System32\\Drivers"},
        {"c13.bin", "\\System32\\Drivers"}, {"c17.txt", "\\inf"}, {"c5.txt", ""}, {"none.txt", ""}, {"zero.txt", ""}}},
  };
  for (const Case& c : cases) {
    Use(c.os);
    // Each version must get its list in the folder that SubFolder gives it, or the install would
    // find no filespec.
    const char* sub = c.os == OsVersion::Win98 ? "Installer\\WAN\\Win98FE" : "Installer\\WAN\\Win98SEME2KXP";
    std::vector<std::string> names;
    for (const auto& [file, folder] : c.placed) names.push_back(file);
    Media(sub, list, names);
    // The target folders are made beforehand, so the test does not depend on whether an install
    // creates them.
    machine().drive().CreateDirectories(windows() + "\\System32\\Drivers");
    machine().drive().CreateDirectories(windows() + "\\inf");
    EXPECT_EQ(InstallWAN(kRoot, nullptr, nullptr, nullptr, 1), 1);
    for (const auto& [file, folder] : c.placed) {
      EXPECT_EQ(Read(windows() + folder + "\\" + file), file) << file << " on " << machine().os().display_name;
    }
    // The list's own copy is what a later uninstall reads.
    EXPECT_EQ(Read(windows() + "\\filespec"), list);
  }
}

// The blank line leaves no trace in the log. A missing code is logged as 0, yet c.inf goes to the
// inf folder by its extension, where another file with code 0 would land in the Windows folder.
TEST_F(FileInstallerTest, TheLogHoldsEachEntryInItsLineFormat) {
  Use(OsVersion::Win98SE);
  // The list names b.inf and c.inf while the media holds only b.in_ and c.in_, so the installer
  // has to look for the packed names itself.
  Media("Installer\\WAN\\Win98SEME2KXP", "a.sys,12\n\nb.inf,17\nc.inf\n", {"a.sys", "b.in_", "c.in_"});
  machine().drive().CreateDirectories(windows() + "\\inf");
  EXPECT_EQ(InstallWAN(kRoot, nullptr, "X", nullptr, 1), 1);
  std::string source = std::string(kRoot) + "Installer\\WAN\\Win98SEME2KXP";
  EXPECT_EQ(Read("C:\\diag.txt"), "[a.sys](12)\r\n"
                                  "last else copytemp[" + source + ",a.sys,C:\\WINDOWS\\System]\r\n"
                                  "[b.inf](17)\r\n"
                                  "szDestTemp=[C:\\WINDOWS\\inf]\r\n"
                                  "[c.inf](0)\r\n"
                                  "inf szDestTemp=[C:\\WINDOWS\\inf]\r\n");
  // The packed files were read, the copies keep the ".inf" names.
  EXPECT_EQ(Read(windows() + "\\inf\\b.inf"), "b.in_");
  EXPECT_EQ(Read(windows() + "\\inf\\c.inf"), "c.in_");
}

// Only a lower-case ".inf" is turned into the packed name. Code 17 still sends UP.INF to the inf
// folder.
TEST_F(FileInstallerTest, InfNamesInCapitalsAreReadUnderTheirOwnName) {
  Use(OsVersion::Win98SE);
  Media("Installer\\WAN\\Win98SEME2KXP", "UP.INF,17\n", {"UP.INF"});
  // A packed file lies beside the plain one with other content, so the read below tells which of
  // the two was copied.
  Write(Source("Installer\\WAN\\Win98SEME2KXP") + "\\UP.IN_", "packed");
  machine().drive().CreateDirectories(windows() + "\\inf");
  EXPECT_EQ(InstallWAN(kRoot, nullptr, nullptr, nullptr, 1), 1);
  EXPECT_EQ(Read(windows() + "\\inf\\UP.INF"), "UP.INF");
}

// A titled line and a DebugPrintf line keep 299 characters, and the bare message line keeps 499.
// The title counts: "Debug# " takes 7, which leaves 292 of the 700 letters.
TEST_F(FileInstallerTest, MessagesAndDebugLinesAreCut) {
  std::string long_text(700, 'm');
  TakeDebugOutput();
  EXPECT_EQ(DebugMessage(nullptr, long_text.c_str(), "", 0), 1);
  std::vector<std::string> lines = TakeDebugOutput();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], ("Debug# " + long_text).substr(0, 299));
  EXPECT_EQ(lines[1], long_text.substr(0, 499));
  DebugPrintf("%s", long_text.c_str());
  EXPECT_EQ(TakeDebugOutput(), std::vector<std::string>{long_text.substr(0, 299)});
}

TEST_F(FileInstallerTest, AnUninstallOfAnotherModeDeletesWhatTheLastInstallCopied) {
  Use(OsVersion::WinXP);
  Media("Installer\\WAN\\Win98SEME2KXP", "w.sys,12\nw.dll,11\n", {"w.sys", "w.dll"});
  Media("Installer\\LAN\\Win2KXP", "l.sys,12\n", {"l.sys"});
  ASSERT_EQ(InstallWAN(kRoot, nullptr, nullptr, nullptr, 1), 1);
  ASSERT_TRUE(Exists(windows() + "\\System32\\Drivers\\w.sys"));
  // l.sys is on the LAN list but was not put here by the WAN install, so it must survive an
  // uninstall called for LAN.
  Write(windows() + "\\System32\\Drivers\\l.sys", "someone else's");
  TakeDebugOutput();
  // The mode does not choose the list when uninstalling: the copy in the Windows folder still
  // names w.sys and w.dll, so those are deleted.
  EXPECT_EQ(InstallLAN(kRoot, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_FALSE(Exists(windows() + "\\System32\\Drivers\\w.sys"));
  EXPECT_FALSE(Exists(windows() + "\\System32\\w.dll"));
  EXPECT_FALSE(Exists(windows() + "\\filespec"));
  EXPECT_TRUE(Exists(windows() + "\\System32\\Drivers\\l.sys"));
  // Nothing is left to delete, and nothing that is not there counts as a failure.
  EXPECT_EQ(InstallLAN(kRoot, nullptr, nullptr, nullptr, 0), 1);

  // A listed file that is there and cannot be deleted is reported.
  ASSERT_EQ(InstallWAN(kRoot, nullptr, nullptr, nullptr, 1), 1);
  // The read-only attribute makes the delete fail while the file is plainly there, unlike a
  // missing file, which is no failure.
  SetFileAttributes((windows() + "\\System32\\w.dll").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(InstallWAN(kRoot, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_FALSE(Exists(windows() + "\\System32\\Drivers\\w.sys"));
  EXPECT_FALSE(Exists(windows() + "\\filespec")) << "the list still goes last";
}

TEST_F(FileInstallerTest, AMissingListOrAFailedCopyIsReportedAfterTryingTheRest) {
  Use(OsVersion::WinXP);
  // No media has been written yet, so the source folder has no list to read.
  EXPECT_EQ(InstallWAN(kRoot, nullptr, nullptr, nullptr, 1), 0) << "no filespec";
  // Read gives an empty text for an empty file and nullopt for a missing one, so this also proves
  // that the log exists.
  EXPECT_EQ(Read("C:\\diag.txt"), "") << "the log is made and closed even so";
  // The missing file stands between two good ones, so b.sys arrives only if the run goes on after
  // the failure.
  Media("Installer\\WAN\\Win98SEME2KXP", "a.sys,12\nmissing.sys,12\nb.sys,12\n", {"a.sys", "b.sys"});
  EXPECT_EQ(InstallWAN(kRoot, nullptr, nullptr, nullptr, 1), 0);
  EXPECT_TRUE(Exists(windows() + "\\System32\\Drivers\\a.sys"));
  EXPECT_TRUE(Exists(windows() + "\\System32\\Drivers\\b.sys"));
  EXPECT_TRUE(Exists(windows() + "\\filespec"));
  // A read-only source gives a writable copy.
  SetFileAttributes((Source("Installer\\WAN\\Win98SEME2KXP") + "\\a.sys").c_str(), FILE_ATTRIBUTE_READONLY);
  Write(Source("Installer\\WAN\\Win98SEME2KXP") + "\\missing.sys", "here now");
  // With the source complete the same list now succeeds, over the copies left by the run before.
  EXPECT_EQ(InstallWAN(kRoot, nullptr, nullptr, nullptr, 1), 1);
  EXPECT_EQ(GetFileAttributes((windows() + "\\System32\\Drivers\\a.sys").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

// On these versions an install succeeds without touching a driver list, and only the .ini files of
// the settings folder given as second argument are copied.
TEST_F(FileInstallerTest, UnsupportedVersionsCopyOnlyTheSettingsFiles) {
  for (OsVersion os : {OsVersion::Win95, OsVersion::WinNT4}) {
    Use(os);
    // Both WAN folders are filled, so a version wrongly matched to either one would leave a.sys
    // behind.
    Media("Installer\\WAN\\Win98SEME2KXP", "a.sys,12\n", {"a.sys"});
    Media("Installer\\WAN\\Win98FE", "a.sys,12\n", {"a.sys"});
    Write("C:\\settings\\modem.ini", "[m]\r\n");
    Write("C:\\settings\\other.txt", "x");
    SetFileAttributes("C:\\settings\\modem.ini", FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(InstallWAN(kRoot, "C:\\settings", nullptr, nullptr, 1), 1);
    // The source folder is named outright here, so it is the version and not a missing sub folder
    // that stops the copy.
    EXPECT_EQ(InstallDriver(Source("Installer\\WAN\\Win98FE").c_str(), 1), 1);
    EXPECT_EQ(Read(windows() + "\\modem.ini"), "[m]\r\n");
    EXPECT_EQ(GetFileAttributes((windows() + "\\modem.ini").c_str()) & FILE_ATTRIBUTE_READONLY, 0u)
        << "a read-only copy would fail the next install's copy";
    EXPECT_FALSE(Exists(windows() + "\\other.txt"));
    EXPECT_FALSE(Exists(std::string(machine().os().system_directory) + "\\a.sys"));
    EXPECT_FALSE(Exists(machine().os().drivers_directory() + "\\a.sys"));
    EXPECT_FALSE(Exists(windows() + "\\filespec"));
    // The settings files are copied again over the earlier copies.
    EXPECT_EQ(InstallWAN(kRoot, "C:\\settings", nullptr, nullptr, 1), 1);
  }
}

// What the refused-entries run may touch: the one good entry's copy, the list's copy and the log.
bool IsRefusedRunTarget(const std::string& path) {
  // The dump's paths are relative to the drive and use forward slashes. Case is ignored, as the
  // spelling on disk may differ from the one used here.
  return core::EqualsIgnoreCase(path, "WINDOWS/system32/drivers/good.sys") ||
         core::EqualsIgnoreCase(path, "WINDOWS/filespec") || core::EqualsIgnoreCase(path, "diag.txt");
}

TEST_F(FileInstallerTest, RefusedEntriesTouchNothingOutsideTheTargets) {
  Use(OsVersion::WinXP);
  Write("C:\\boot.ini", "[boot loader]\r\n");
  Write("C:\\x", "outside");
  const std::string source = Source("Installer\\WAN\\Win98SEME2KXP");
  // Seven entries are refused: a parent path, a drive path, both kinds of slash, the two dot names
  // and a name of 300 characters. good.sys comes last to show that the run goes on past them.
  Media("Installer\\WAN\\Win98SEME2KXP", "..\\x.sys,12\nC:\\x\na\\b,12\na/b\n.\n..,0\n" + std::string(300, 'n') + "\ngood.sys,12\n",
        {"good.sys"});
  // The files behind the refused names really exist, so it is the refusal that keeps them from
  // being copied and not a missing source.
  Write(source + "\\a\\b", "nested");
  Write(std::string(kRoot) + "Installer\\WAN\\x.sys", "above the source");
  testing::MachineDump before = testing::DumpMachine(root());
  EXPECT_EQ(InstallWAN(kRoot, nullptr, nullptr, nullptr, 1), 0) << "refused entries count as failed";
  // The machine's dump: nothing changed but the targets, which are there.
  testing::MachineDump installed = testing::DumpMachine(root());
  EXPECT_EQ(testing::DumpDifference(before, installed, &IsRefusedRunTarget), "");
  // Without the filter the dumps must differ, which shows that the empty result above does not
  // come from a dump that sees nothing.
  EXPECT_NE(testing::DumpDifference(before, installed), "");
  EXPECT_TRUE(Exists(windows() + "\\System32\\Drivers\\good.sys"));
  // Where "..\x.sys" with code 12 would land, one level above the drivers folder.
  EXPECT_FALSE(Exists(windows() + "\\System32\\x.sys"));
  EXPECT_FALSE(Exists(windows() + "\\System32\\Drivers\\b"));
  std::vector<std::string> lines = TakeDebugOutput();
  EXPECT_TRUE(DebugOutputHas(lines, "filespec entry refused: [..\\x.sys,12]\n"));

  // The uninstall trusts the list's copy in the Windows folder: one edited to name a file
  // outside deletes nothing there.
  Write(windows() + "\\filespec", "..\\..\\boot.ini\n..\\x,0\ngood.sys,12\n");
  before = testing::DumpMachine(root());
  // Refused entries do not count as failures when uninstalling, though they did when installing,
  // and good.sys is still removed.
  EXPECT_EQ(InstallWAN(kRoot, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(testing::DumpDifference(before, testing::DumpMachine(root()), &IsRefusedRunTarget), "");
  EXPECT_EQ(Read("C:\\boot.ini"), "[boot loader]\r\n");
  EXPECT_EQ(Read("C:\\x"), "outside");
  EXPECT_FALSE(Exists(windows() + "\\System32\\Drivers\\good.sys"));
}

TEST_F(FileInstallerTest, TheLogIsNeverMadeThroughALink) {
  Use(OsVersion::WinXP);
  Write("C:\\target.txt", "keep");
  // Opening the log for writing through this link would empty target.txt, so its text shows
  // whether the link was followed.
  std::filesystem::create_symlink(machine().drive_c() / "target.txt", machine().drive_c() / "diag.txt");
  Media("Installer\\WAN\\Win98SEME2KXP", "a.sys,12\n", {"a.sys"});
  EXPECT_EQ(InstallWAN(kRoot, nullptr, nullptr, nullptr, 1), 1) << "the run goes on without its log";
  EXPECT_EQ(Read("C:\\target.txt"), "keep");
  EXPECT_TRUE(Exists(windows() + "\\System32\\Drivers\\a.sys"));
}

// Codes are decimal and end at the first other character, so "0x5" gives 0 and "17trailing" gives
// 17. 4294967295 still fits in 32 bits, and one more gives kUnknownCode. A line without a name
// makes no entry. A name of 259 characters is kept, while one of 260 is refused with an empty name
// and code 0, even though its line says 12.
TEST(FilespecTest, EntriesAndRefusals) {
  struct Case {
    std::string text;
    std::vector<std::tuple<std::string, std::uint32_t, bool>> entries;  // name, code, refused
  };
  const Case cases[] = {
      {"a.sys,12\r\nb.dll\r\n\r\nc.inf,0x5\n", {{"a.sys", 12, false}, {"b.dll", 0, false}, {"c.inf", 0, false}}},
      {"d,17trailing\n,12\n", {{"d", 17, false}}},
      {"big,4294967295\nbigger,4294967296\n", {{"big", 0xFFFFFFFFu, false}, {"bigger", kUnknownCode, false}}},
      {"..\\x.sys,12\nC:\\x\na\\b\na/b\n.\n..\nfine", {{"..\\x.sys", 12, true}, {"C:\\x", 0, true}, {"a\\b", 0, true},
                                                    {"a/b", 0, true}, {".", 0, true}, {"..", 0, true}, {"fine", 0, false}}},
      {std::string(259, 'n') + "\n" + std::string(260, 'o') + ",12\n",
       {{std::string(259, 'n'), 0, false}, {"", 0, true}}},
  };
  for (const Case& c : cases) {
    std::vector<FilespecEntry> entries = ParseFilespec(c.text);
    // An ASSERT, as the loop indexes the expected entries by the parsed count.
    ASSERT_EQ(entries.size(), c.entries.size()) << c.text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].name, std::get<0>(c.entries[i])) << c.text;
      EXPECT_EQ(entries[i].code, std::get<1>(c.entries[i])) << c.text;
      EXPECT_EQ(entries[i].refused, std::get<2>(c.entries[i])) << c.text;
    }
  }
}

}  // namespace
}  // namespace velarion::tvxusbvw
