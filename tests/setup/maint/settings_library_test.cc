/*
 * Runs the two exports, AddCVLxShellProc and RemoveCVLxShellProc, on emulated Windows versions and
 * checks what they leave behind. A test seeds adapter keys and cvldsl.ini, queues steps for the
 * dialog that may appear, calls the export, then reads back the registry, the message boxes, the
 * debugger output and the started programs. Seeded adapter settings are REG_EXPAND_SZ while the
 * library writes REG_SZ, so the type alone tells whether a value was rewritten. Steps must be
 * queued before the call, which does not return while the dialog is open. On 98 and Me the export
 * ends its calling thread, so it runs on a thread of its own there.
 */
#include "setup/maint/settings_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/registry_api.h"
#include "platform/gdi/surface.h"
#include "platform/user/controls.h"
#include "platform/user/find_window.h"
#include "platform/user/menu.h"
#include "platform/user/robot.h"
#include "platform/win32/crt.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "platform/win32/process.h"
#include "platform/win32/system.h"
#include "setup/maint/adcvlx32.h"
#include "tests/platform/user/ui_test.h"

namespace velarion::adcvlx32 {
namespace {

using core::OsVersion;

const std::filesystem::path kPictures = VELARION_ARTIFACT_DIR;

// Fixture that pairs a machine with the Windows version in os_. The registry root, the adapter
// paths and the machine options all follow that field, so a test changes versions through Use and
// not by setting os_ alone.
class SettingsLibraryTest : public testing::UiTest {
 protected:
  using Step = std::function<void(HWND dialog)>;

  core::MachineOptions Options() override {
    core::MachineOptions options = UiTest::Options();
    options.os = os_;
    return options;
  }
  // The base goes first so that the machine exists. The module, the recorded boxes, the programs
  // and the debugger output live outside the fixture, so what an earlier test left is cleared
  // here.
  void SetUp() override {
    UiTest::SetUp();
    UnloadSettingsModule();
    ui::ResetMessageBoxes();
    win32::ResetPrograms();
    win32::ClearDebugOutput();
  }
  // The module is unloaded while the base's machine and windows are still there.
  void TearDown() override {
    UnloadSettingsModule();
    win32::ResetPrograms();
    win32::ResetModules();
    UiTest::TearDown();
  }
  // A new machine: what the threads and windows of the one before held goes with it.
  void Use(OsVersion os) {
    UnloadSettingsModule();
    // No thread may still be running on the old machine's windows when they are reset and Reboot
    // replaces the machine.
    win32::JoinThreads();
    ui::ResetWindowSystem();
    os_ = os;
    Reboot(os);
  }
  std::string Windows() { return std::string(machine().os().windows_directory); }
  std::string Root() const { return os_ == OsVersion::Win98 || os_ == OsVersion::WinMe ? kRoot9x : kRootNt; }
  // The number becomes a four-digit subkey: 2 gives the root followed by \0002. The eight-byte
  // buffer holds the backslash, up to six digits and the NUL.
  std::string Adapter(int n) const {
    char name[8];
    std::snprintf(name, sizeof name, "\\%04d", n);
    return Root() + name;
  }

  // Creates the key when it is missing. The stored size counts the NUL, so this serves string
  // types only; the NT 4.0 test writes its DWORDs itself. A failed ASSERT leaves just this helper,
  // and the test goes on.
  static void Set(const std::string& key, const char* name, const std::string& value, DWORD type = REG_SZ) {
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(opened, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                  static_cast<DWORD>(value.size() + 1));
    RegCloseKey(opened);
  }
  // "type:value" of a value ("sz:35", "expand:2", "dword:0"), "-" when it is not there.
  static std::string Get(const std::string& key, const char* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return "-";
    char data[300] = "";
    DWORD size = sizeof data, type = 0;
    LONG error = RegQueryValueEx(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(opened);
    // A value longer than the buffer fails with ERROR_MORE_DATA and so reads as "-" too.
    if (error != ERROR_SUCCESS) return "-";
    if (type == REG_DWORD) return "dword:" + std::to_string(*reinterpret_cast<DWORD*>(data));
    // Every type other than REG_DWORD and REG_SZ comes out as "expand:". The length stops at the
    // NUL but never runs past the stored size, so a string stored without its NUL is read
    // correctly.
    return std::string(type == REG_SZ ? "sz:" : "expand:") + std::string(data, strnlen(data, size));
  }
  // An adapter key of this system's modem as the installer leaves it. Its values are stored
  // as REG_EXPAND_SZ, so that a rewrite (REG_SZ) shows.
  void MakeAdapter(int n, const std::string& description, const std::string& line_type, const std::string& vci,
                   const std::string& vpi, const std::string& mode) {
    std::string key = Adapter(n);
    bool nine_x = Root() == kRoot9x;
    // The 9x family names the device in MatchingDeviceId and the NT family in ComponentId; the
    // product IDs differ, the vendor 17A4 is the same.
    Set(key, nine_x ? "MatchingDeviceId" : "ComponentId", nine_x ? "usb\\vid_17a4&pid_4470" : "usb\\vid_17a4&pid_447f");
    Set(key, "DriverDesc", description);
    for (auto [name, value] : {std::pair<const char*, std::string>{"LineType", line_type},
                               {"Rfc1483Vci", vci},
                               {"Rfc1483Vpi", vpi},
                               {"Rfc1483Mode", mode}}) {
      // An empty argument leaves the value out but does not delete one that is already there; a
      // test that reuses a key must delete it itself.
      if (!value.empty()) Set(key, name, value, REG_EXPAND_SZ);
    }
  }
  // Binary mode keeps the CR LF pairs as given, and each call replaces the whole file.
  void WriteIni(const std::string& text) {
    std::FILE* file = win32::CrtOpen((Windows() + "\\cvldsl.ini").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  // Only the file's existence matters, so it stays empty. The path needs a backslash, since
  // everything before the last one is created as folders.
  void MakeFile(const std::string& path) {
    core::Machine::Current().drive().CreateDirectories(path.substr(0, path.rfind('\\')));
    std::FILE* file = win32::CrtOpen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }

  // Runs the steps on the shown dialog (the active window), one every 50 ms of machine time;
  // steps left from an earlier call are dropped.
  static void OnDialog(std::vector<Step> steps) { OnActiveWindow(std::move(steps)); }
  static Step Press(int id) {
    return [id](HWND dialog) { ui::robot::Click(dialog, id); };
  }
  // The step keeps the pointer, not a copy of the text, so the text must outlive the call; the
  // tests pass literals.
  static Step SetText(int id, const char* text) {
    return [id, text](HWND dialog) { SetDlgItemText(dialog, id, text); };
  }
  static std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (const auto& box : ui::ShownMessageBoxes()) texts.push_back(box.text);
    return texts;
  }
  // What the shown dialog held when a step looked at it.
  struct Seen {
    // The defaults are chosen against the checks: shown stays false when no step ran on a visible
    // dialog, and list_enabled starts true so that a test expecting a disabled list fails if Look
    // never ran.
    bool shown = false;
    std::string title, line_type, vci, vpi, mode;
    std::vector<std::string> items;
    bool list_enabled = true;
  };
  // The step writes through a reference, so the Seen must live until the export returns. The
  // controls are 1000 for the line type list, 1001 for VCI, 1002 for VPI and 1003 for the mode.
  static Step Look(Seen& seen) {
    return [&seen](HWND dialog) {
      seen.shown = IsWindowVisible(dialog) != FALSE;
      seen.title = ui::robot::Text(dialog);
      seen.line_type = ui::robot::Text(dialog, 1000);
      seen.vci = ui::robot::Text(dialog, 1001);
      seen.vpi = ui::robot::Text(dialog, 1002);
      seen.mode = ui::robot::Text(dialog, 1003);
      seen.list_enabled = ui::robot::IsEnabled(dialog, 1000);
      HWND list = GetDlgItem(dialog, 1000);
      seen.items.clear();
      for (int i = 0; i < SendMessage(list, CB_GETCOUNT, 0, 0); ++i) {
        // CB_GETLBTEXT is given no buffer size, so item texts have to stay below 300 characters.
        char text[300] = "";
        SendMessage(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        seen.items.emplace_back(text);
      }
    };
  }

  // The export on a thread of its own, which it may end (98 and Me), with the steps run on the
  // dialog it shows there; the thread's exit code.
  static DWORD OnThread(int (*export_function)(), std::vector<Step> steps = {}, int* result = nullptr,
                        bool* returned = nullptr) {
    // Lives on this function's stack, which holds because the wait below lasts until the thread
    // has ended. When the export ends the thread, result stays -100 and returned stays false.
    struct Call {
      int (*function)();
      std::vector<Step> steps;
      int result = -100;
      bool returned = false;
    } call{export_function, std::move(steps)};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
          auto* call = static_cast<Call*>(parameter);
          // Queued on the new thread, because the dialog appears there and not on the test's
          // thread.
          OnDialog(std::move(call->steps));
          call->result = call->function();
          call->returned = true;
          // Marks a normal return: 77 can only come from here, so another exit code means the
          // thread ended inside the export.
          return 77;
        },
        &call, 0, nullptr);
    EXPECT_NE(thread, nullptr);
    // The wait has no limit, so steps for a dialog that may be shown must also close it.
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    if (result != nullptr) *result = call.result;
    if (returned != nullptr) *returned = call.returned;
    return code;
  }

  OsVersion os_ = OsVersion::WinXP;
};

// The ini's values against the key's on the silent path, on each family: a 17A4 adapter is
// found by its MatchingDeviceId (98), its DeviceVxDs when that is missing (Me) and its
// ComponentId (XP); the changed values are written with LineType and Rfc1483Mode, no dialog.
TEST_F(SettingsLibraryTest, NewIniValuesAreAppliedSilentlyToTheAdapterKey) {
  for (OsVersion os : {OsVersion::Win98, OsVersion::WinMe, OsVersion::WinXP}) {
    SCOPED_TRACE(core::OsProfile::Get(os).key);
    Use(os);
    MakeAdapter(2, "Velarion ADSL Ethernet", "2", "32", "0", "1");
    // Removing MatchingDeviceId leaves DeviceVxDs as the only way to find the adapter, and its
    // upper case must match as well.
    if (os == OsVersion::WinMe) {
      HKEY key = nullptr;
      RegOpenKeyEx(HKEY_LOCAL_MACHINE, Adapter(2).c_str(), 0, KEY_ALL_ACCESS, &key);
      RegDeleteValue(key, "MatchingDeviceId");
      RegCloseKey(key);
      Set(Adapter(2), "DeviceVxDs", "CVLUSBAE.sys");
    }
    // The key holds 32 and 0, so both numbers count as changed. ENCAP is left out, so the mode
    // keeps the key's 1.
    WriteIni("[ATM]\r\nVCI=35\r\nVPI=8\r\n");
    Seen seen;
    // The Cancel step is a way out: if the dialog did appear, it would close instead of holding
    // the thread forever.
    DWORD code = OnThread(&AddCVLxShellProc, {Look(seen), Press(IDCANCEL)});
    EXPECT_FALSE(seen.shown) << "the dialog was shown";
    EXPECT_EQ(code, os == OsVersion::WinXP ? 77u : 0u) << "the thread's end";
    EXPECT_EQ(Get(Adapter(2), "Rfc1483Vci"), "sz:35");
    EXPECT_EQ(Get(Adapter(2), "Rfc1483Vpi"), "sz:8");
    EXPECT_EQ(Get(Adapter(2), "LineType"), "sz:2") << "rewritten with its value";
    EXPECT_EQ(Get(Adapter(2), "Rfc1483Mode"), "sz:1") << "rewritten with its value";
    EXPECT_TRUE(ui::ShownMessageBoxes().empty());
  }
}

// The ini repeats the key's 35, 8 and 0, so all four values must keep their REG_EXPAND_SZ type.
// PostTcpip does not depend on a change here: the silent path sets it to 0 on 2000 and XP, and 98
// gets none.
TEST_F(SettingsLibraryTest, EqualValuesWriteNothingWhile2000AndLaterStillSetPostTcpip) {
  for (OsVersion os : {OsVersion::Win98, OsVersion::Win2000, OsVersion::WinXP}) {
    SCOPED_TRACE(core::OsProfile::Get(os).key);
    Use(os);
    MakeAdapter(0, "Velarion ADSL Ethernet", "3", "35", "8", "0");
    WriteIni("[ATM]\r\nVCI=35\r\nVPI=8\r\nENCAP=0\r\n");
    OnThread(&AddCVLxShellProc);
    for (const char* name : {"LineType", "Rfc1483Vci", "Rfc1483Vpi", "Rfc1483Mode"}) {
      EXPECT_TRUE(Get(Adapter(0), name).starts_with("expand:")) << name << " was written";
    }
    EXPECT_EQ(Get(kMonitorKey, "PostTcpip"), os == OsVersion::Win98 ? "-" : "dword:0");
  }
}

// A line type is the item's index in the list: 1 selects G.DMT, and one press of the down key
// moves to T1.413, which is saved as 2. A single change rewrites the other values too, so VCI
// turns into REG_SZ with its old 32.
TEST_F(SettingsLibraryTest, AdvConfigShowsTheDialogOnceAndOkSavesWhatTheUserChanged) {
  MakeAdapter(0, "Velarion ADSL Ethernet #2", "1", "32", "0", "0");
  Set(Adapter(0), "AdvConfig", "1");
  Seen seen;
  OnDialog({Look(seen),
            [](HWND dialog) {
              // The user picks T1.413 with the keys: a confirmed selection.
              ui::robot::Key(dialog, 1000, VK_DOWN);
            },
            Press(IDOK)});
  // Called directly, which works on XP because the export returns there; on 98 it would end the
  // test's own thread.
  EXPECT_EQ(AddCVLxShellProc(), IDOK);
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.title, "Velarion ADSL Ethernet #2");
  EXPECT_EQ(seen.line_type, "G.DMT");
  EXPECT_EQ(seen.items, (std::vector<std::string>{"G.LITE", "G.DMT", "T1.413", "Multi Mode",
                                                  "Default cmv.txt File Settings"}));
  EXPECT_EQ(seen.vci, "32");
  EXPECT_EQ(seen.mode, "0");
  EXPECT_EQ(Get(Adapter(0), "AdvConfig"), "sz:0");
  EXPECT_EQ(Get(Adapter(0), "LineType"), "sz:2") << "the selection alone counts as a change";
  EXPECT_EQ(Get(Adapter(0), "Rfc1483Vci"), "sz:32");
  EXPECT_EQ(Get(kMonitorKey, "PostTcpip"), "dword:0");
  ASSERT_EQ(BoxTexts(), std::vector<std::string>{"1:Please see registry"});
  EXPECT_EQ(ui::ShownMessageBoxes()[0].caption, "AdCVLx32");

  // The next call applies silently: AdvConfig is 0 now.
  Seen again;
  OnDialog({Look(again), Press(IDCANCEL)});
  EXPECT_EQ(AddCVLxShellProc(), IDCANCEL);
  EXPECT_FALSE(again.shown);
}

// The message comes with OK itself, not with a save. Unlike the silent path, an unchanged dialog
// leaves PostTcpip unwritten.
TEST_F(SettingsLibraryTest, OkWithAnUnchangedDialogSavesNothingButStillTellsToSeeTheRegistry) {
  MakeAdapter(0, "Velarion", "1", "32", "0", "0");
  Set(Adapter(0), "AdvConfig", "1");
  OnDialog({Press(IDOK)});
  EXPECT_EQ(AddCVLxShellProc(), IDOK);
  EXPECT_EQ(Get(Adapter(0), "Rfc1483Vci"), "expand:32");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"1:Please see registry"});
  EXPECT_EQ(Get(kMonitorKey, "PostTcpip"), "-");
}

// Line type 10 is the exception to the index rule: it selects the fifth item, index 4, and locks
// the list. The save must put 10 back and not 4. The new VPI is there only to make a save happen.
TEST_F(SettingsLibraryTest, LineType10WithoutAParameterDescriptionSelectsTheCmvFileItem) {
  MakeAdapter(0, "Velarion", "10", "32", "0", "0");
  Set(Adapter(0), "AdvConfig", "1");
  Seen seen;
  OnDialog({Look(seen), SetText(1002, "5"), Press(IDOK)});
  EXPECT_EQ(AddCVLxShellProc(), IDOK);
  EXPECT_EQ(seen.line_type, "Default cmv.txt File Settings");
  EXPECT_FALSE(seen.list_enabled);
  EXPECT_EQ(Get(Adapter(0), "LineType"), "sz:10");
  EXPECT_EQ(Get(Adapter(0), "Rfc1483Vpi"), "sz:5");
}

// The dialog is filled from the lowest key, and OK writes its whole contents to both. The second
// adapter thus loses its own 3, 50, 2 and 1 to the shown 0, 41, 1 and 0.
TEST_F(SettingsLibraryTest, TwoAdapterKeysShowTheFirstAndSaveBoth) {
  MakeAdapter(1, "First adapter", "0", "40", "1", "0");
  MakeAdapter(3, "Second adapter", "3", "50", "2", "1");
  Set(Adapter(1), "AdvConfig", "1");
  Seen seen;
  OnDialog({Look(seen), SetText(1001, "41"), Press(IDOK)});
  EXPECT_EQ(AddCVLxShellProc(), IDOK);
  EXPECT_EQ(seen.title, "First adapter");
  EXPECT_EQ(seen.vci, "40");
  EXPECT_EQ(seen.vpi, "1");
  EXPECT_EQ(seen.line_type, "G.LITE");
  for (int n : {1, 3}) {
    EXPECT_EQ(Get(Adapter(n), "Rfc1483Vci"), "sz:41") << n;
    EXPECT_EQ(Get(Adapter(n), "Rfc1483Vpi"), "sz:1") << n;
    EXPECT_EQ(Get(Adapter(n), "LineType"), "sz:0") << n;
    EXPECT_EQ(Get(Adapter(n), "Rfc1483Mode"), "sz:0") << n;
  }
}

TEST_F(SettingsLibraryTest, OkWithAVciOutOfRangePromptsAndSavesNothing) {
  MakeAdapter(0, "Velarion", "2", "32", "0", "0");
  Set(Adapter(0), "AdvConfig", "1");
  bool open_after = false;
  // The third step runs after OK was refused and sees whether the dialog is still open; Cancel
  // then ends the call.
  OnDialog({SetText(1001, "70000"), Press(IDOK), [&](HWND dialog) { open_after = IsWindowVisible(dialog) != FALSE; },
            Press(IDCANCEL)});
  EXPECT_EQ(AddCVLxShellProc(), IDCANCEL);
  EXPECT_TRUE(open_after) << "the dialog closed on a bad VCI";
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Please enter an integer between 0 and 65535."});
  EXPECT_EQ(Get(Adapter(0), "Rfc1483Vci"), "expand:32");
}

TEST_F(SettingsLibraryTest, IniValuesOutsideTheDriversRangesAreNotTaken) {
  MakeAdapter(0, "Velarion", "2", "32", "0", "1");
  WriteIni("[ATM]\r\nVCI=70000\r\nVPI=300\r\nENCAP=4\r\n");
  OnThread(&AddCVLxShellProc);
  EXPECT_EQ(Get(Adapter(0), "Rfc1483Vci"), "expand:32") << "nothing counts as changed";
  EXPECT_EQ(Get(Adapter(0), "Rfc1483Vpi"), "expand:0");
  EXPECT_EQ(Get(Adapter(0), "Rfc1483Mode"), "expand:1");
  int said = 0;
  // Counted before the second run below, which has the same bad VCI and could add a line of its
  // own.
  for (const std::string& line : win32::DebugOutput()) {
    if (line.find("cvldsl.ini: VCI 70000 is outside 0 to 65535") != std::string::npos) ++said;
  }
  EXPECT_EQ(said, 1);
  // One value in range among them is still taken.
  WriteIni("[ATM]\r\nVCI=70000\r\nVPI=9\r\n");
  OnThread(&AddCVLxShellProc);
  // The 32 is the key's old value, not the ini's: the changed VPI caused the save, and the save
  // rewrites the rest as it stands.
  EXPECT_EQ(Get(Adapter(0), "Rfc1483Vci"), "sz:32");
  EXPECT_EQ(Get(Adapter(0), "Rfc1483Vpi"), "sz:9");
}

TEST_F(SettingsLibraryTest, WithoutAnAdapterTheDialogShowsTheBuiltInDefaults) {
  Set(Adapter(0), "ComponentId", "pci\\ven_8086");
  Set(Adapter(0), "DriverDesc", "Another card");
  Set(Adapter(0), "AdvConfig", "1");
  Seen seen;
  // No adapter key asks for the dialog: it is applied silently and never shown.
  OnThread(&AddCVLxShellProc, {Look(seen), Press(IDCANCEL)});
  EXPECT_FALSE(seen.shown);
  EXPECT_EQ(Get(Adapter(0), "AdvConfig"), "sz:1") << "another card's key was touched";
  EXPECT_EQ(Get(kMonitorKey, "PostTcpip"), "dword:0");

  // Seen from an adapter key without a description, which is passed over.
  Set(Adapter(1), "ComponentId", "USB\\VID_17A4&PID_4491");
  Set(Adapter(1), "AdvConfig", "1");
  OnDialog({Look(seen), Press(IDOK)});
  EXPECT_EQ(AddCVLxShellProc(), IDOK);
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.title, "");
  EXPECT_EQ(seen.items, (std::vector<std::string>{"G.LITE", "G.DMT", "T1.413", "Multi Mode", "Other"}));
  EXPECT_EQ(seen.line_type, "T1.413");
  EXPECT_EQ(seen.vci, "32");
  EXPECT_EQ(seen.vpi, "0");
  EXPECT_EQ(seen.mode, "0");
}

TEST_F(SettingsLibraryTest, TheParameterDescriptionGivesTheItemTexts) {
  struct Case {
    // The key's LineType wins over the parameter's Default: 1 with a default of 2 shows Mode B.
    // Without LineType the default 2 shows Mode C, and with neither nothing is selected.
    const char* line_type;
    const char* fallback;
    const char* shown;
  } cases[] = {{"1", "2", "Mode B"}, {"", "2", "Mode C"}, {"", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line_type);
    MakeAdapter(0, "Velarion", c.line_type, "32", "0", "0");
    // All cases share one machine, and MakeAdapter skips empty values, so the LineType of the
    // first case has to be deleted here.
    if (*c.line_type == '\0') {
      HKEY key = nullptr;
      RegOpenKeyEx(HKEY_LOCAL_MACHINE, Adapter(0).c_str(), 0, KEY_ALL_ACCESS, &key);
      RegDeleteValue(key, "LineType");
      RegCloseKey(key);
    }
    // Needed in every round, because even Cancel sets AdvConfig back to 0.
    Set(Adapter(0), "AdvConfig", "1");
    std::string parameter = Adapter(0) + "\\Ndi\\params\\LineType";
    Set(parameter, "ParamDesc", "ADSL Line Type");
    Set(parameter, "Type", "enum");
    Set(parameter, "Default", c.fallback);
    // The empty text at index 3 ends the list, so Mode E at 4 does not appear.
    for (auto [index, text] : {std::pair<const char*, const char*>{"0", "Mode A"}, {"1", "Mode B"}, {"2", "Mode C"},
                               {"3", ""}, {"4", "Mode E"}}) {
      Set(parameter + "\\enum", index, text);
    }
    Seen seen;
    OnDialog({Look(seen), Press(IDCANCEL)});
    EXPECT_EQ(AddCVLxShellProc(), IDCANCEL);
    EXPECT_EQ(seen.items, (std::vector<std::string>{"Mode A", "Mode B", "Mode C"})) << "up to the first empty text";
    EXPECT_EQ(seen.line_type, c.shown);
    EXPECT_EQ(seen.mode, "0") << "the parameter's description went into the mode field";
    EXPECT_TRUE(ui::ShownMessageBoxes().empty());
    EXPECT_EQ(Get(Adapter(0), "AdvConfig"), "sz:0") << "Cancel kept the dialog asked for";
  }
}

// A list without a selection and an adapter without a mode: the mode field holds the driver's
// default 0 (never the parameter's description, which no validation could take), and a save
// leaves the line type as it was, since the driver refuses -1.
TEST_F(SettingsLibraryTest, WithoutASelectionTheSaveLeavesTheLineTypeAndTheModeFieldHoldsZero) {
  // The two empty strings leave LineType and Rfc1483Mode out of the key. No Default is set below
  // either, so the list has items but no selection.
  MakeAdapter(0, "Velarion", "", "32", "0", "");
  Set(Adapter(0), "AdvConfig", "1");
  std::string parameter = Adapter(0) + "\\Ndi\\params\\LineType";
  Set(parameter, "ParamDesc", "ADSL Line Type");
  Set(parameter, "Type", "enum");
  Set(parameter + "\\enum", "0", "Mode A");
  Seen seen;
  OnDialog({Look(seen), SetText(1001, "33"), Press(IDOK)});
  EXPECT_EQ(AddCVLxShellProc(), IDOK);
  EXPECT_EQ(seen.line_type, "");
  EXPECT_EQ(seen.mode, "0");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"1:Please see registry"}) << "a validation message was shown";
  EXPECT_EQ(Get(Adapter(0), "Rfc1483Vci"), "sz:33");
  EXPECT_EQ(Get(Adapter(0), "LineType"), "-") << "a line type was written without a selection";
  EXPECT_EQ(Get(Adapter(0), "Rfc1483Mode"), "sz:0");
}

TEST_F(SettingsLibraryTest, TheHiddenWindowHasAnEmptySystemMenuAndLivesWithTheDialog) {
  MakeAdapter(0, "Velarion", "1", "32", "0", "0");
  // The second round shows that the window class can be used again after the first dialog has
  // gone.
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    Set(Adapter(0), "AdvConfig", "1");
    HWND hidden = nullptr;
    // Starting values that fail the checks below unless the step really found the window.
    int items = -1;
    bool visible = true;
    OnDialog({[&](HWND dialog) {
                // The window exists only while the dialog is open, so it must be looked up from a
                // step. For an owned top-level window GetParent returns the owner.
                hidden = FindWindowEx(nullptr, nullptr, kHiddenWindowClass, nullptr);
                if (hidden == nullptr) return;
                items = GetMenuItemCount(GetSystemMenu(hidden, FALSE));
                visible = IsWindowVisible(hidden) != FALSE;
                EXPECT_EQ(GetParent(hidden), dialog) << "not owned by the dialog";
              },
              Press(IDCANCEL)});
    EXPECT_EQ(AddCVLxShellProc(), IDCANCEL);
    ASSERT_NE(hidden, nullptr) << "no hidden window (a second registration of its class refused it?)";
    EXPECT_EQ(items, 0);
    EXPECT_FALSE(visible);
    EXPECT_FALSE(IsWindow(hidden)) << "the hidden window outlived the dialog";
  }
}

// The system folder is tried before the Windows folder, so with both files present the one under
// SYSTEM starts. The full path matters because of the decoy in C:\, which must not be picked up.
TEST_F(SettingsLibraryTest, TheAddressProgramStartsByFullPathOnlyOn98AndMe) {
  struct Case {
    OsVersion os;
    const char* protocol;
    bool in_system, in_windows;
    const char* started;  // under the Windows folder; empty for nothing
  } cases[] = {
      {OsVersion::Win98, "1", true, true, "\\SYSTEM\\Addrset.exe"},
      {OsVersion::WinMe, "1", false, true, "\\Addrset.exe"},
      {OsVersion::Win98, "1", false, false, ""},
      {OsVersion::Win98, "2", true, true, ""},
      {OsVersion::WinXP, "1", true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(core::OsProfile::Get(c.os).key) + " PROTOCOL " + c.protocol);
    Use(c.os);
    win32::ResetPrograms();
    win32::ClearDebugOutput();
    MakeAdapter(0, "Velarion", "1", "32", "0", "0");
    char system[MAX_PATH] = "";
    GetSystemDirectory(system, sizeof system);
    // Both places are emptied first, so that only the files this case asks for can be found.
    for (const std::string& path : {std::string(system) + "\\Addrset.exe", Windows() + "\\Addrset.exe"}) DeleteFile(path.c_str());
    if (c.in_system) MakeFile(std::string(system) + "\\Addrset.exe");
    if (c.in_windows) MakeFile(Windows() + "\\Addrset.exe");
    MakeFile("C:\\Addrset.exe");  // where a search from the current folder would look first
    WriteIni(std::string("[ATM]\r\nPROTOCOL=") + c.protocol + "\r\n");
    OnThread(&AddCVLxShellProc);
    auto calls = win32::WinExecCalls();
    if (*c.started == '\0') {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].command_line, Windows() + c.started);
      EXPECT_EQ(calls[0].show, static_cast<UINT>(SW_SHOW));
    }
    bool said = false;
    for (const std::string& line : win32::DebugOutput()) said = said || line.find("nothing started") != std::string::npos;
    // The note is expected only where a start was wanted, on 98 or Me with PROTOCOL 1, and neither
    // folder had the program.
    EXPECT_EQ(said, c.os != OsVersion::WinXP && std::string(c.protocol) == "1" && !c.in_system && !c.in_windows);
  }
}

// NT 4.0 keeps DWORDs in one parameters key instead of strings in adapter keys. VCI goes from 32
// to 36, and VPI 9 and mode 2 are created, since the key had neither.
TEST_F(SettingsLibraryTest, OnNt4TheThreeNumbersGoSilentlyIntoTheParametersKey) {
  Use(OsVersion::WinNT4);
  HKEY key = nullptr;
  RegCreateKeyEx(HKEY_LOCAL_MACHINE, kParametersNt4, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  DWORD line_type = 3, vci = 32;
  RegSetValueEx(key, "LineType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&line_type), sizeof line_type);
  RegSetValueEx(key, "Rfc1483Vci", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&vci), sizeof vci);
  RegSetValueEx(key, "AdvConfig", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
  RegCloseKey(key);
  WriteIni("[ATM]\r\nVCI=36\r\nVPI=9\r\nENCAP=2\r\n");
  Seen seen;
  OnDialog({Look(seen), Press(IDOK)});
  // The queued step presses OK and the result is still IDCANCEL, so this is the silent path's own
  // return value.
  EXPECT_EQ(AddCVLxShellProc(), IDCANCEL);
  EXPECT_FALSE(seen.shown) << "NT 4.0 reads no AdvConfig";
  EXPECT_EQ(Get(kParametersNt4, "Rfc1483Vci"), "dword:36");
  EXPECT_EQ(Get(kParametersNt4, "Rfc1483Vpi"), "dword:9");
  EXPECT_EQ(Get(kParametersNt4, "Rfc1483Mode"), "dword:2");
  EXPECT_EQ(Get(kParametersNt4, "LineType"), "dword:3") << "the line type is not written on NT 4.0";
  EXPECT_EQ(Get(kMonitorKey, "PostTcpip"), "-");
  EXPECT_TRUE(ui::ShownMessageBoxes().empty());
}

TEST_F(SettingsLibraryTest, RemoveReturnsOneOnNtAndEndsTheCallingThreadOn98) {
  int result = 0;
  bool returned = false;
  EXPECT_EQ(OnThread(&RemoveCVLxShellProc, {}, &result, &returned), 77u);
  EXPECT_TRUE(returned);
  EXPECT_EQ(result, 1);
  Use(OsVersion::Win2000);
  EXPECT_EQ(RemoveCVLxShellProc(), 1);
  Use(OsVersion::Win98);
  // Both outputs are filled from a fresh Call, so the true left by the XP run above cannot hide a
  // thread that was ended.
  EXPECT_EQ(OnThread(&RemoveCVLxShellProc, {}, &result, &returned), 0u);
  EXPECT_FALSE(returned) << "the thread went on after the export";
  // Add ends it too, with the dialog and its hidden window gone first.
  MakeAdapter(0, "Velarion", "1", "32", "0", "0");
  Set(Adapter(0), "AdvConfig", "1");
  HWND hidden = nullptr;
  EXPECT_EQ(OnThread(&AddCVLxShellProc,
                     {[&](HWND) { hidden = FindWindowEx(nullptr, nullptr, kHiddenWindowClass, nullptr); },
                      Press(IDCANCEL)},
                     &result, &returned),
            0u);
  EXPECT_FALSE(returned);
  EXPECT_NE(hidden, nullptr);
  EXPECT_FALSE(IsWindow(hidden));
}

TEST_F(SettingsLibraryTest, TheLoadTurnsThreadCallsOffAndNotesTheNtPlatform) {
  for (OsVersion os : {OsVersion::Win98, OsVersion::WinNT4}) {
    Use(os);
    // The module is loaded afresh by the next SettingsModuleState call, so the checks see this
    // version's load and not an earlier one. The list must then hold the module's own handle
    // exactly once.
    win32::ResetModules();
    SettingsModuleState();
    auto* application = dynamic_cast<CAdCVLx32App*>(SettingsModuleState()->m_pCurrentWinApp.load());
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(application->m_bIsNT, os == OsVersion::WinNT4);
    EXPECT_EQ(win32::ThreadCallsDisabled(),
              std::vector<HMODULE>{reinterpret_cast<HMODULE>(SettingsModuleState()->m_hCurrentInstanceHandle)});
  }
}

// The dialog as a person sees it, drawn to the build folder: the list, both edits with the
// adapter key's values, and the validation box over it.
TEST_F(SettingsLibraryTest, TheDialogAndItsValidationBoxAreDrawnWithTheKeysValues) {
  // Boxes now open as real windows and become the active one, so the step after the refused OK
  // receives the box and has to close it itself.
  ui::ShowMessageBoxesAsWindows(true);
  MakeAdapter(0, "Velarion ADSL Ethernet Adapter", "3", "38", "1", "0");
  Set(Adapter(0), "AdvConfig", "1");
  std::filesystem::create_directories(kPictures);
  bool dialog_saved = false, box_saved = false;
  std::string vci, vpi, line, box_text, box_caption;
  // CLR_INVALID is not white, so a rendering that fails is caught by the check of the edit's
  // colour.
  COLORREF edit_face = CLR_INVALID, dialog_face = CLR_INVALID;
  OnDialog({[&](HWND dialog) {
              dialog_saved = ui::SaveWindowPng(dialog, kPictures / "settings_dialog.png");
              vci = ui::robot::Text(dialog, 1001);
              vpi = ui::robot::Text(dialog, 1002);
              line = ui::robot::Text(dialog, 1000);
              auto surface = ui::RenderWindow(dialog);
              RECT frame, edit;
              GetWindowRect(dialog, &frame);
              GetWindowRect(GetDlgItem(dialog, 1001), &edit);
              if (surface) {
                // Screen positions are turned into positions in the picture by taking off the
                // frame's corner. With the edit's right edge at 150 and the frame's left at 20,
                // the samples are at x 126 inside the edit and x 150 on the dialog beside it.
                edit_face = surface->GetPixel(edit.right - frame.left - 4, (edit.top + edit.bottom) / 2 - frame.top);
                dialog_face = surface->GetPixel(edit.right - frame.left + 20, (edit.top + edit.bottom) / 2 - frame.top);
              }
            },
            SetText(1001, "70000"), Press(IDOK),
            [&](HWND box) {
              box_caption = ui::robot::Text(box);
              HWND shown = ui::robot::FindByText(box, "Please enter an integer between 0 and 65535.");
              box_text = shown != nullptr ? ui::robot::Text(shown) : "";
              box_saved = ui::SaveWindowPng(box, kPictures / "settings_validation_box.png");
              ui::robot::Click(box, IDOK);
            },
            Press(IDCANCEL)});
  EXPECT_EQ(AddCVLxShellProc(), IDCANCEL);
  EXPECT_TRUE(dialog_saved);
  EXPECT_TRUE(box_saved);
  // Drops the seven characters of "expand:", so "expand:38" gives 38. This relies on Cancel having
  // written nothing: "sz:38" is shorter than seven characters and substr would throw.
  EXPECT_EQ(vci, Get(Adapter(0), "Rfc1483Vci").substr(7));
  EXPECT_EQ(vpi, Get(Adapter(0), "Rfc1483Vpi").substr(7));
  EXPECT_EQ(line, "Multi Mode");
  EXPECT_EQ(box_text, "Please enter an integer between 0 and 65535.");
  EXPECT_EQ(box_caption, "AdCVLx32");
  EXPECT_EQ(edit_face, RGB(255, 255, 255)) << "the edit is not drawn white";
  EXPECT_NE(dialog_face, RGB(255, 255, 255)) << "the dialog's face is white";
}

}  // namespace
}  // namespace velarion::adcvlx32
