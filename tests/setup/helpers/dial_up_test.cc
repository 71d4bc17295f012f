/*
 * Checks the set-up helpers that make and remove a dial-up connection, switch the driver signing
 * policy and detect Dial-Up Networking, all against an emulated machine. Connection tests register
 * devices with the simulated RAS, write an ini, call the helper, then read back the phone book and
 * the desktop folder instead of relying on the return value alone. The signing and detection tests
 * do the same with registry values. The fixture owns the shared state (modules, RAS, shell, debug
 * output) and rebuilds it for each test, and again after a reboot to another Windows version. The
 * last two tests need no machine fixture: they feed hand-built bytes to the item list and STRRET
 * functions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/core/registry.h"
#include "platform/core/registry_api.h"
#include "platform/setup/com.h"
#include "platform/setup/ras.h"
#include "platform/setup/shell_namespace.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "platform/win32/system.h"
#include "setup/helpers/dial_up.h"
#include "setup/helpers/tvxinst.h"
#include "tests/support/machine_test.h"

namespace velarion::testing {
namespace {

constexpr const char* kIni = "C:\\Setup\\dialup.ini";
// Only the path matters: the tests compare it with the one stored in the link, and none of them
// writes an icon file here.
constexpr const char* kIcon = "C:\\Setup\\modem.ico";

class DialUpTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Prepare();
  }
  void TearDown() override {
    ras::ResetRas();
    win32::ResetModules();
    MachineTest::TearDown();
  }
  // The new version needs Prepare again before a case can go on, since WriteIni relies on the
  // C:\Setup folder and the helpers on the RAS and shell modules it installs.
  void RebootAs(core::OsVersion os) {
    Reboot(os);
    Prepare();
  }
  // The resets come before the installs, so a missing export or failing switch set by an earlier
  // case does not carry over. The folder must exist before WriteFile opens a file in it, and the
  // debug output is cleared last so that later checks see only lines written after this point.
  void Prepare() {
    win32::ResetModules();
    ras::ResetRas();
    ras::InstallRasModule();
    shell::InstallShell();
    machine().drive().CreateDirectories("C:\\Setup");
    win32::ClearDebugOutput();
  }
  // An ini with both sections alike but for the section's name.
  void WriteIni(const std::string& device, const std::string& type, const std::string& number,
                const std::string& shortcut, const std::string& connection = "DSL Connection") {
    std::string text;
    // Whichever of the two sections is read, the values are the same, so one call serves cases on
    // both Windows families.
    for (const char* section : {"RASSetting9X", "RASSettingNT"}) {
      text += std::string("[") + section + "]\r\nDevice=" + device + "\r\nDeviceType=" + type + "\r\nPhoneNumber=" +
              number + "\r\nConnectionName=" + connection + "\r\nShortcutName=" + shortcut + "\r\n";
    }
    WriteFile(kIni, text);
  }
  // Binary mode keeps the \r\n pairs exactly as given. A failed ASSERT here leaves only this
  // helper; the calling test goes on.
  void WriteFile(const std::string& windows_path, const std::string& text) {
    std::FILE* file = win32::CrtOpen(windows_path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << windows_path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  // Gives nullopt when the file cannot be opened, which the tests use as proof of absence; an
  // existing empty file gives an empty string instead.
  std::optional<std::string> ReadFile(const std::string& windows_path) {
    std::FILE* file = win32::CrtOpen(windows_path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::string text;
    char buffer[512];
    // Appends the n bytes really read, so a file of 600 bytes arrives as 512 and then 88, and the
    // next read of 0 ends the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
  }
  // The names of the desktop folder's files.
  std::vector<std::string> DesktopFiles() {
    core::Drive::Resolved resolved;
    std::vector<std::string> names;
    // The directory iterator would throw on a folder that does not exist, so a desktop not yet
    // made counts as one without files.
    if (machine().drive().Resolve(shell::DesktopDirectory(), resolved) != ERROR_SUCCESS || !resolved.exists) return names;
    for (const auto& entry : std::filesystem::directory_iterator(resolved.host)) names.push_back(entry.path().filename().string());
    // The iterator promises no order; sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Returns a copy of the first entry with exactly this name. No phone book and no such entry both
  // give nullopt, so a test cannot tell the two apart from the result.
  std::optional<ras::PhoneBookEntry> Entry(const std::string& name) {
    auto book = ras::ReadPhoneBook();
    if (!book) return std::nullopt;
    for (const auto& entry : *book) {
      if (entry.name == name) return entry;
    }
    return std::nullopt;
  }
  // A null name only makes sure that the key exists. An existing key is opened rather than
  // replaced, so values it already holds stay.
  static void SetValue(const char* key_path, const char* name, DWORD type, std::vector<BYTE> data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (name != nullptr) {
      ASSERT_EQ(RegSetValueEx(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }
  // Equality covers the type and the exact bytes, so a policy written back with another type or
  // length fails the comparison even if its number is the same.
  struct Value {
    DWORD type = 0;
    std::vector<BYTE> data;
    bool operator==(const Value&) const = default;
  };
  static std::optional<Value> GetValue(const char* key_path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key_path, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    Value value;
    // The size goes in as the room available and comes back as the bytes stored, to which the
    // vector is then cut. A value over 64 bytes makes the query fail and is reported as nullopt,
    // like a missing one.
    value.data.resize(64);
    DWORD size = 64;
    LONG read = RegQueryValueEx(key, name, nullptr, &value.type, value.data.data(), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS) return std::nullopt;
    value.data.resize(size);
    return value;
  }
};

// One Windows version with one of the three forms in which a shell folder can return a display
// name, and what must come of it: the entry's option bits, the link's chain of items and the
// desktop folder.
struct ShapeCase {
  core::OsVersion os;
  UINT display_name_form;
  DWORD options;
  std::vector<std::string> items;
  std::string desktop;
};

TEST_F(DialUpTest, TheEntryAndItsShortcutThroughEitherShapeOfTheNamespace) {
  // The chains differ in depth: on the NT family the connections folder lies below Control Panel,
  // on 9x the dial-up folder lies directly below My Computer. The cases run each chain with all
  // three name forms.
  const std::vector<std::string> nt = {"My Computer", "Control Panel", shell::kNetworkConnectionsFolder, "DSL Connection"};
  const std::vector<std::string> nine = {"My Computer", shell::kDialUpFolder, "DSL Connection"};
  const std::string nt_desktop = "C:\\Documents and Settings\\Administrator\\Desktop";
  const ShapeCase cases[] = {
      {core::OsVersion::WinXP, STRRET_WSTR, 0x05000118, nt, nt_desktop},
      {core::OsVersion::WinXP, STRRET_OFFSET, 0x05000118, nt, nt_desktop},
      {core::OsVersion::Win2000, STRRET_CSTR, 0x05000118, nt, nt_desktop},
      {core::OsVersion::Win98, STRRET_WSTR, 0x01000018, nine, "C:\\WINDOWS\\Desktop"},
      {core::OsVersion::Win98SE, STRRET_OFFSET, 0x01000018, nine, "C:\\WINDOWS\\Desktop"},
      {core::OsVersion::WinMe, STRRET_CSTR, 0x01000018, nine, "C:\\WINDOWS\\Desktop"},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(std::string(core::OsProfile::Get(c.os).display_name) + " form " + std::to_string(c.display_name_form));
    RebootAs(c.os);
    shell::ShellSwitches switches;
    switches.display_name_form = c.display_name_form;
    // Replaces the plain shell that RebootAs has just installed, so that names come back in this
    // case's form.
    shell::InstallShell(switches);
    ras::AddDevice({"ISDN", "USBADSL-Line0"});
    WriteIni("USBADSL-Line0", "isdn", "0101", "DSL");
    // Counted after the set-up, so that a difference at the end can only come from the call under
    // test.
    std::size_t blocks = com::LiveTaskBlocks();

    ASSERT_EQ(CreateDUNConnection(kIni, kIcon), TRUE);
    auto entry = Entry("DSL Connection");
    ASSERT_TRUE(entry);
    // The ini's "isdn" matches the registered "ISDN" without regard to case, and the entry keeps
    // the ini's spelling of the type. For the device name it is the system's spelling that is
    // kept, as the next test shows.
    EXPECT_EQ(*entry, (ras::PhoneBookEntry{"DSL Connection", c.options, 1, 1, "111", "0101", RASNP_Ip, RASFP_Ppp,
                                           "isdn", "USBADSL-Line0"}));
    EXPECT_EQ(shell::DesktopDirectory(), c.desktop);
    auto link_text = ReadFile(c.desktop + "\\DSL.lnk");
    ASSERT_TRUE(link_text);
    auto link = shell::ParseLinkFile(*link_text);
    ASSERT_TRUE(link) << *link_text;
    EXPECT_EQ(link->items, c.items);
    EXPECT_EQ(link->icon_path, kIcon);
    EXPECT_EQ(link->icon_index, 0);
    EXPECT_EQ(com::ThreadInitializeCount(), 0) << "COM was started and not ended";
    EXPECT_EQ(com::LiveTaskBlocks(), blocks) << "a shell allocation was not freed";
  }
}

TEST_F(DialUpTest, TheSecondDeviceOfTheTypeIsChosenByItsName) {
  // The first device matches by type only and the second by name only; a search that checked just
  // one of the two would stop too early, before the third.
  ras::AddDevice({"ISDN", "Other-Line0"});
  ras::AddDevice({"modem", "USBADSL-Line0"});
  ras::AddDevice({"ISDN", "USBADSL-Line0"});
  WriteIni("usbadsl-line0", "ISDN", "0101", "DSL");
  ASSERT_EQ(CreateDUNConnection(kIni, nullptr), TRUE);
  EXPECT_EQ(Entry("DSL Connection")->device_name, "USBADSL-Line0") << "the system's own spelling";
  EXPECT_EQ(Entry("DSL Connection")->device_type, "ISDN");
}

TEST_F(DialUpTest, AShortcutNameWithItsExtensionInCapitalsGetsNoSecond) {
  ras::AddDevice({"ISDN", "USBADSL-Line0"});
  // The extension must be recognised whatever its case; otherwise the file would become
  // DSL.LNK.lnk. The null icon passed below must leave the link's icon path empty.
  WriteIni("USBADSL-Line0", "ISDN", "0101", "DSL.LNK");
  ASSERT_EQ(CreateDUNConnection(kIni, nullptr), TRUE);
  EXPECT_EQ(DesktopFiles(), std::vector<std::string>{"DSL.LNK"});
  auto link = shell::ParseLinkFile(*ReadFile(shell::DesktopDirectory() + "\\DSL.LNK"));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->icon_path, "");
}

TEST_F(DialUpTest, AShortcutThatCannotBeMadeLeavesTheEntryAndTrue) {
  ras::AddDevice({"ISDN", "USBADSL-Line0"});
  WriteIni("USBADSL-Line0", "ISDN", "0101", "DSL");
  shell::ShellSwitches failing;
  // Only saving the link fails, after COM has been started. The result reports on the entry alone,
  // the entry is not rolled back, and COM must still be ended on this path.
  failing.link_save_fails = true;
  shell::InstallShell(failing);
  EXPECT_EQ(CreateDUNConnection(kIni, kIcon), TRUE);
  EXPECT_TRUE(Entry("DSL Connection"));
  EXPECT_TRUE(DesktopFiles().empty());
  EXPECT_EQ(com::ThreadInitializeCount(), 0);
}

TEST_F(DialUpTest, RefusalsMakeNothing) {
  struct Case {
    const char* what;
    std::string device, type, number, shortcut;
    // Whether the phone book entry is still made. A bad device, type or number stops everything,
    // while a bad shortcut name costs only the shortcut.
    bool entry;
  };
  // RAS allows 128 characters in a phone number, so 129 is the first length to be refused; the
  // check after the loop covers 128 itself.
  const std::string long_number(129, '9');
  const Case cases[] = {
      {"a number of 129", "USBADSL-Line0", "ISDN", long_number, "DSL", false},
      {"no device of that name", "USBADSL-Line1", "ISDN", "0101", "DSL", false},
      {"no device of that type", "USBADSL-Line0", "modem", "0101", "DSL", false},
      {"an empty device", "", "ISDN", "0101", "DSL", false},
      {"a shortcut into a folder", "USBADSL-Line0", "ISDN", "0101", "sub\\DSL", true},
      {"a shortcut out of the desktop", "USBADSL-Line0", "ISDN", "0101", "..\\DSL", true},
      {"a shortcut with a slash", "USBADSL-Line0", "ISDN", "0101", "a/DSL", true},
      {"a shortcut on a drive", "USBADSL-Line0", "ISDN", "0101", "D:DSL", true},
      {"a shortcut of dots", "USBADSL-Line0", "ISDN", "0101", "DSL..x", true},
      {"no shortcut name", "USBADSL-Line0", "ISDN", "0101", "", true},
  };
  ras::AddDevice({"ISDN", "USBADSL-Line0"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the entry made by one case would still be there for the next and satisfy its
    // check.
    std::filesystem::remove(root() / ras::kPhoneBookFile);
    WriteIni(c.device, c.type, c.number, c.shortcut);
    EXPECT_EQ(CreateDUNConnection(kIni, kIcon), c.entry ? TRUE : FALSE);
    EXPECT_EQ(Entry("DSL Connection").has_value(), c.entry);
    EXPECT_TRUE(DesktopFiles().empty());
    // This is where "..\DSL" would land, one folder above the desktop, where DesktopFiles does not
    // look.
    EXPECT_EQ(ReadFile("C:\\Documents and Settings\\Administrator\\DSL.lnk"), std::nullopt);
  }
  // The last case left an entry of the same name with the number 0101, so reading back 128 nines
  // also shows that a second call replaces the entry's data.
  WriteIni("USBADSL-Line0", "ISDN", std::string(128, '9'), "DSL");
  EXPECT_EQ(CreateDUNConnection(kIni, kIcon), TRUE) << "128 characters fit the entry";
  EXPECT_EQ(Entry("DSL Connection")->local_phone_number, std::string(128, '9'));
}

TEST_F(DialUpTest, WithoutRasOrWithEveryEntryRefusedNothingIsMade) {
  ras::AddDevice({"ISDN", "USBADSL-Line0"});
  WriteIni("USBADSL-Line0", "ISDN", "0101", "DSL");
  struct Case {
    const char* what;
    ras::RasSwitches switches;
  };
  // The three set-ups fail at successive points: the library does not load, the library lacks an
  // export, and the entry is refused when it is written.
  ras::RasSwitches missing;
  missing.installed = false;
  ras::RasSwitches no_enumeration;
  no_enumeration.missing_entries = {"RasEnumDevicesA"};
  ras::RasSwitches refusing;
  refusing.set_entry_error = ERROR_CANNOT_WRITE_PHONEBOOK;
  for (const Case& c : {Case{"no rasapi32.dll", missing}, Case{"no RasEnumDevicesA", no_enumeration},
                        Case{"every entry refused", refusing}}) {
    win32::ResetModules();
    ras::InstallRasModule(c.switches);
    shell::InstallShell();
    EXPECT_EQ(CreateDUNConnection(kIni, kIcon), FALSE) << c.what;
    EXPECT_FALSE(Entry("DSL Connection")) << c.what;
    EXPECT_TRUE(DesktopFiles().empty()) << c.what;
  }
  // With RAS and the shell working again, the FALSE below can only come from the missing ini.
  win32::ResetModules();
  ras::InstallRasModule();
  shell::InstallShell();
  EXPECT_EQ(CreateDUNConnection("C:\\Setup\\missing.ini", kIcon), FALSE) << "no ini: no device matches";
}

TEST_F(DialUpTest, RemovalDeletesTheEntryAndTheShortcut) {
  ras::AddDevice({"ISDN", "USBADSL-Line0"});
  WriteIni("USBADSL-Line0", "ISDN", "0101", "DSL");
  ASSERT_EQ(CreateDUNConnection(kIni, kIcon), TRUE);
  ASSERT_EQ(DesktopFiles(), std::vector<std::string>{"DSL.lnk"});
  EXPECT_EQ(RemoveDUNConnection(kIni), 0);
  EXPECT_FALSE(Entry("DSL Connection"));
  EXPECT_TRUE(DesktopFiles().empty());
  // The result is the RAS error code of the deletion, so a second removal reports that the entry
  // is no longer there.
  EXPECT_EQ(RemoveDUNConnection(kIni), static_cast<int>(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY));
}

TEST_F(DialUpTest, RemovalWithoutRasSaysSoAndLeavesTheShortcut) {
  ras::AddDevice({"ISDN", "USBADSL-Line0"});
  WriteIni("USBADSL-Line0", "ISDN", "0101", "DSL");
  ASSERT_EQ(CreateDUNConnection(kIni, kIcon), TRUE);
  // The empty string stands for the whole library being absent, the other for a library without
  // the one export that deletion needs.
  for (const char* missing : {"RasDeleteEntryA", ""}) {
    win32::ResetModules();
    ras::RasSwitches switches;
    if (*missing != '\0') {
      switches.missing_entries = {missing};
    } else {
      switches.installed = false;
    }
    ras::InstallRasModule(switches);
    win32::ClearDebugOutput();
    // Here 0 does not mean that something was deleted: the entry and shortcut both stay, and the
    // debug line naming rasapi32.dll tells what happened.
    EXPECT_EQ(RemoveDUNConnection(kIni), 0);
    auto lines = win32::DebugOutput();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("rasapi32.dll") != std::string::npos; }));
    EXPECT_EQ(DesktopFiles(), std::vector<std::string>{"DSL.lnk"});
    EXPECT_TRUE(Entry("DSL Connection"));
  }
}

TEST_F(DialUpTest, RemovalDeletesNoFileOutsideTheDesktop) {
  ras::AddDevice({"ISDN", "USBADSL-Line0"});
  machine().drive().CreateDirectories("C:\\Documents and Settings\\Administrator");
  WriteFile("C:\\Documents and Settings\\Administrator\\keep.lnk", "kept");
  // Joined to the desktop folder with .lnk added, this name would point at the keep.lnk written
  // above. Removal must refuse it just as creation does.
  WriteIni("USBADSL-Line0", "ISDN", "0101", "..\\keep");
  RemoveDUNConnection(kIni);
  EXPECT_EQ(ReadFile("C:\\Documents and Settings\\Administrator\\keep.lnk"), "kept");
}

constexpr const char* kSigning = "SOFTWARE\\Microsoft\\Driver Signing";

// TurnSigningOff returns the old policy and writes zeros over it; TurnSigningOn takes that number
// and writes it back at the value's present type and length. For the DWORD of 2, Off returns 2 and
// leaves {0, 0, 0, 0}, and On(2) restores {2, 0, 0, 0}. Comparing with the first byte is enough,
// as the numbers are small and stored low byte first.
TEST_F(DialUpTest, SigningGoesOffAndComesBackInTheValuesOwnTypeAndSize) {
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> on;
    std::vector<BYTE> off;
  };
  const Case cases[] = {
      {"a 1-byte binary", REG_BINARY, {1}, {0}},
      {"a DWORD", REG_DWORD, {1, 0, 0, 0}, {0, 0, 0, 0}},
      {"a DWORD of 2", REG_DWORD, {2, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetValue(kSigning, "Policy", c.type, c.on);
    int previous = TurnSigningOff();
    EXPECT_EQ(previous, c.on[0]);
    EXPECT_EQ(GetValue(kSigning, "Policy"), (Value{c.type, c.off}));
    EXPECT_EQ(TurnSigningOn(previous), 0);
    EXPECT_EQ(GetValue(kSigning, "Policy"), (Value{c.type, c.on}));
  }
}

// Goes from no key, to a key without the value, to a value of eight bytes. Off returns 0 in all
// three, the same as for a policy that is already off; On returns an error only when the key
// cannot be opened.
TEST_F(DialUpTest, SigningWithoutItsKeyOrValueChangesNothing) {
  EXPECT_EQ(TurnSigningOff(), 0);
  EXPECT_EQ(TurnSigningOn(1), static_cast<int>(ERROR_FILE_NOT_FOUND)) << "the open's error";
  SetValue(kSigning, nullptr, 0, {});
  EXPECT_EQ(TurnSigningOff(), 0);
  EXPECT_EQ(TurnSigningOn(1), 0);
  EXPECT_EQ(GetValue(kSigning, "Policy"), std::nullopt) << "no value is made";
  SetValue(kSigning, "Policy", REG_BINARY, {1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(TurnSigningOff(), 0) << "a value longer than four bytes is not a policy";
  EXPECT_EQ(TurnSigningOn(0), 0);
  EXPECT_EQ(GetValue(kSigning, "Policy"), (Value{REG_BINARY, {1, 0, 0, 0, 0, 0, 0, 0}}));
}

TEST_F(DialUpTest, AFailingWriteIsReported) {
  SetValue(kSigning, "Policy", REG_DWORD, {1, 0, 0, 0});
  // Refuses writing only, so the value can still be read: Off returns the 1 it holds while the
  // bytes stay as they were, and On returns the refusal's code.
  ASSERT_EQ(machine().registry().SetRefusedRights(std::string("HKEY_LOCAL_MACHINE\\") + kSigning, KEY_SET_VALUE),
            ERROR_SUCCESS);
  EXPECT_EQ(TurnSigningOff(), 1);
  EXPECT_EQ(GetValue(kSigning, "Policy"), (Value{REG_DWORD, {1, 0, 0, 0}}));
  EXPECT_EQ(TurnSigningOn(0), static_cast<int>(ERROR_ACCESS_DENIED));
}

TEST_F(DialUpTest, DialUpNetworkingIsFoundWhereEachVersionKeepsIt) {
  // This key is the parent of the next one, so creating kProvider creates it too. The case with
  // kService alone on Windows 98 shows that the parent is not enough there, while on Me and XP it
  // is.
  constexpr const char* kService = "system\\currentcontrolset\\services\\remoteaccess";
  constexpr const char* kProvider = "system\\currentcontrolset\\services\\remoteaccess\\networkprovider";
  constexpr const char* kRna = "SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\PerUser_RNA_Inis";
  struct Case {
    core::OsVersion os;
    const char* key;
    bool found;
  };
  const Case cases[] = {
      {core::OsVersion::WinMe, kService, true},     {core::OsVersion::Win98, kService, false},
      {core::OsVersion::Win98, kProvider, true},    {core::OsVersion::Win98SE, kProvider, true},
      {core::OsVersion::WinXP, kService, true},     {core::OsVersion::WinXP, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(core::OsProfile::Get(c.os).display_name) + " " + (c.key != nullptr ? c.key : "none"));
    RebootAs(c.os);
    // The child goes first, because RegDeleteKey on the NT family does not delete a key that still
    // has subkeys.
    RegDeleteKey(HKEY_LOCAL_MACHINE, kProvider);
    RegDeleteKey(HKEY_LOCAL_MACHINE, kService);
    if (c.key != nullptr) SetValue(c.key, nullptr, 0, {});
    EXPECT_EQ(CheckDUN(), c.found ? TRUE : FALSE);
  }
  // The last case left XP running. With both service keys gone, the component's IsInstalled value
  // alone decides the results below.
  RegDeleteKey(HKEY_LOCAL_MACHINE, kProvider);
  RegDeleteKey(HKEY_LOCAL_MACHINE, kService);
  struct Installed {
    DWORD type;
    std::vector<BYTE> data;
    bool found;
  };
  // The type does not have to be a DWORD: a single binary byte of 1 and the string "1" count as
  // installed too. Five bytes with only the fifth set do not.
  const Installed values[] = {
      {REG_DWORD, {1, 0, 0, 0}, true},
      {REG_DWORD, {0, 0, 0, 0}, false},
      {REG_BINARY, {1}, true},
      {REG_BINARY, {0, 0, 0, 0, 1}, false},
      {REG_SZ, {'1', 0}, true},
  };
  for (const Installed& v : values) {
    SetValue(kRna, "IsInstalled", v.type, v.data);
    EXPECT_EQ(CheckDUN(), v.found ? TRUE : FALSE) << v.type << " of " << v.data.size();
  }
  RegDeleteValue(HKEY_LOCAL_MACHINE, "");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRna, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegDeleteValue(key, "IsInstalled");
  RegCloseKey(key);
  EXPECT_EQ(CheckDUN(), FALSE) << "the component's key without its value";
}

TEST(ItemListTest, SizesNextAndConcatenation) {
  // Two items of 5 and 6 bytes, then the terminator.
  const BYTE two[] = {5, 0, 1, 'a', 0, 6, 0, 2, 'b', 'c', 0, 0, 0};
  auto list = reinterpret_cast<LPCITEMIDLIST>(two);
  EXPECT_EQ(tvxinst::ItemListSize(list), 13u);
  EXPECT_EQ(reinterpret_cast<const BYTE*>(tvxinst::NextItem(list)), two + 5);
  LPCITEMIDLIST end = tvxinst::NextItem(tvxinst::NextItem(list));
  // At the terminator NextItem stays where it is, so a loop that steps once too often does not run
  // past the list.
  EXPECT_EQ(tvxinst::NextItem(end), end);
  LPITEMIDLIST joined = tvxinst::ConcatenateItemLists(list, list);
  ASSERT_NE(joined, nullptr);
  // The first list loses its two-byte terminator and the second keeps its own: 11 + 13 = 24. The
  // result is a new task allocation that the caller must free.
  EXPECT_EQ(tvxinst::ItemListSize(joined), 24u);
  const BYTE expected[] = {5, 0, 1, 'a', 0, 6, 0, 2, 'b', 'c', 0, 5, 0, 1, 'a', 0, 6, 0, 2, 'b', 'c', 0, 0, 0};
  EXPECT_EQ(std::memcmp(joined, expected, sizeof expected), 0);
  CoTaskMemFree(joined);
}

TEST(StrRetTest, EachFormAndItsBounds) {
  // The length 8 covers the two length bytes, one byte of data, "Name" and its zero. The offset
  // counts from the start of the item, so 3 is the N and 8 is already the list's terminator.
  const BYTE item[] = {8, 0, 2, 'N', 'a', 'm', 'e', 0, 0, 0};
  auto list = reinterpret_cast<LPCITEMIDLIST>(item);
  char text[8];
  STRRET offset{};
  offset.uType = STRRET_OFFSET;
  offset.uOffset = 3;
  ASSERT_TRUE(tvxinst::StrRetToBuf(offset, list, text, sizeof text));
  EXPECT_STREQ(text, "Name");
  offset.uOffset = 8;
  EXPECT_FALSE(tvxinst::StrRetToBuf(offset, list, text, sizeof text)) << "an offset past the item";
  // With a length of 7 the item ends at the e. The zero after it belongs to the terminator and
  // must not be taken as the end of the text.
  const BYTE unterminated[] = {7, 0, 2, 'N', 'a', 'm', 'e', 0, 0};
  offset.uOffset = 3;
  EXPECT_FALSE(tvxinst::StrRetToBuf(offset, reinterpret_cast<LPCITEMIDLIST>(unterminated), text, sizeof text));
  STRRET inline_text{};
  inline_text.uType = STRRET_CSTR;
  std::strcpy(inline_text.cStr, "A long name");
  ASSERT_TRUE(tvxinst::StrRetToBuf(inline_text, list, text, sizeof text));
  // The eight bytes hold seven characters and the closing zero; a longer name still counts as
  // success.
  EXPECT_STREQ(text, "A long ") << "cut to the buffer";
  STRRET wide{};
  wide.uType = STRRET_WSTR;
  // Counted before the string is allocated, so an equal count afterwards means that StrRetToBuf
  // itself freed it. Callers must not free it again.
  std::size_t blocks = com::LiveTaskBlocks();
  wide.pOleStr = static_cast<LPWSTR>(CoTaskMemAlloc(4 * sizeof(WCHAR)));
  std::u16string source = u"\u00e9t\u00e9";
  std::copy(source.c_str(), source.c_str() + 4, wide.pOleStr);
  ASSERT_TRUE(tvxinst::StrRetToBuf(wide, list, text, sizeof text));
  EXPECT_STREQ(text, "\xe9t\xe9");
  EXPECT_EQ(com::LiveTaskBlocks(), blocks) << "the wide string is freed";
  STRRET unknown{};
  // Matches none of the three known forms, so there is no text to fetch and the call must fail.
  unknown.uType = 7;
  EXPECT_FALSE(tvxinst::StrRetToBuf(unknown, list, text, sizeof text));
}

}  // namespace
}  // namespace velarion::testing
