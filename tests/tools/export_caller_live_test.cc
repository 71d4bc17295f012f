// velarion-call --live as a person at the screen meets it: a script of the welcome and licence
// pages on a private Xvfb (tests/support/xvfb.h). Each page shows as a window of its own with
// the pixels of the same page drawn headless, takes a click on Next through XTEST, and the
// caller prints each page's answer and ends. The settings library's dialog, which its adapter
// key asks for, shows the same way on its own thread, takes a typed VPI and a click on OK, and
// its values reach the PC's registry. Without Xvfb the tests are skipped with the reason.

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/machine.h"
#include "platform/core/registry_api.h"
#include "platform/gdi/surface.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb.h"

namespace velarion::testing {
namespace {

const std::filesystem::path& LiveCallFolder() {
  static const std::filesystem::path folder = std::filesystem::path(VELARION_CALL_ARTIFACTS) / "call-live";
  return folder;
}

// The two pages, each under its own window title so the test can tell them apart. The licence
// text is a file on the machine, which both runs are given; the answers serve the headless
// run only (live, a person answers).
constexpr char kScript[] =
    "call setupwiz DrawMFCDialogWelcome 0 \"Velarion Setup\" \"Welcome\" \"< Back\" \"Next >\" Cancel "
    "\"This installs the modem's software.\" \"\" \"\"\n"
    "  answer after 300 click 1\n"
    "call setupwiz DrawMFCDialogLicense 0 \"Velarion Licence\" \"Licence\" \"Read it\" \"< Back\" \"I agree\" "
    "Cancel \"Please read\" \"Do you accept it?\" \"C:\\\\licence.txt\" \"\"\n"
    "  answer after 300 click 1\n";

// A machine root holding the licence file.
std::filesystem::path MakeRoot(const std::string& name) {
  std::filesystem::path root = LiveCallFolder() / name;
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "drive_c");
  std::ofstream(root / "drive_c" / "licence.txt", std::ios::binary)
      << "Velarion modem software licence.\r\nYou may use it with the modem it came with.\r\n";
  return root;
}

class ExportCallerLiveTest : public XvfbTest {
 protected:
  // Where the window's pixels differ from the client area of its headless picture, empty when
  // they agree; the window paints once it shows, so they are compared until they agree or the
  // limit passes. The last picture grabbed is kept as `kept`.
  std::string AgreesWithHeadless(const XWindow& window, const std::filesystem::path& headless,
                                 const std::filesystem::path& kept) {
    std::string error;
    auto whole = gdi::Surface::ReadPng(headless, &error);
    if (!whole) return "no headless picture: " + error;
    Picture expected = ClientOf(*whole, window.width, window.height);
    Picture live;
    std::string differences = "nothing grabbed";
    xvfb_.WaitForPicture(window, [&](const Picture& grabbed) {
      live = grabbed;
      differences = Differences(live, expected);
      return differences.empty();
    });
    SavePicture(live, kept);
    return differences;
  }
};

// Waits for the caller to end; its status, or -1 when it did not end in time.
int WaitForEnd(ChildProcess& caller) {
  int status = -1;
  auto deadline = LiveClock::now() + kLiveLimit;
  while (status < 0 && LiveClock::now() < deadline) {
    caller.Output();
    status = caller.Exited();
    if (status < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  caller.Output();
  return status;
}

TEST_F(ExportCallerLiveTest, TheWelcomeAndLicencePagesShowTheirHeadlessPixelsAndTakeAClickOnNext) {
  const std::filesystem::path script = LiveCallFolder() / "welcome_licence.txt";
  std::filesystem::create_directories(LiveCallFolder());
  std::ofstream(script, std::ios::binary) << kScript;

  // The same pages drawn headless, on the virtual clock with the robot's answers.
  const std::filesystem::path headless = LiveCallFolder() / "headless";
  std::filesystem::remove_all(headless);
  Ended drawn = RunToEnd({VELARION_CALL, "--root", MakeRoot("root-headless").string(), "--pictures",
                          headless.string(), "--script", script.string()});
  ASSERT_EQ(drawn.status, 0) << drawn.output;

  ChildProcess caller;
  ASSERT_TRUE(caller.Start({"/bin/sh", "-c", "exec 2>&1; exec /usr/bin/env \"$@\"", "sh",
                            "DISPLAY=" + xvfb_.display(), VELARION_CALL, "--live", "--root",
                            MakeRoot("root-live").string(), "--script", script.string()}));
  struct Page {
    const char* title;
    const char* picture;
  };
  for (const Page& page : {Page{"Velarion Setup", "1_DrawMFCDialogWelcome"},
                           Page{"Velarion Licence", "2_DrawMFCDialogLicense"}}) {
    SCOPED_TRACE(page.title);
    std::optional<XWindow> window = xvfb_.WaitForTitle(page.title);
    ASSERT_TRUE(window) << "no window titled " << page.title << "; the caller printed:\n" << caller.Output();
    EXPECT_EQ(AgreesWithHeadless(*window, headless / (std::string(page.picture) + ".png"),
                                 LiveCallFolder() / (std::string(page.picture) + "_live.png")),
              "")
        << "the live page differs from its headless picture";
    // Next: 225,248 dialog units, 50 x 14 (6 / 4 pixels a unit across, 13 / 8 down), in the
    // client area inside the caption and frame the page draws.
    const ClientCorner client = kClientInDrawnFrame;
    xvfb_.Click(window->x + client.x + (225 + 25) * 6 / 4, window->y + client.y + (248 + 7) * 13 / 8);
    EXPECT_TRUE(xvfb_.Closed(*window)) << "Next did not end the page";
  }
  EXPECT_EQ(WaitForEnd(caller), 0) << caller.Output();
  for (const char* line : {"DrawMFCDialogWelcome = 1\n", "DrawMFCDialogLicense = 1\n"}) {
    EXPECT_NE(caller.Output().find(line), std::string::npos) << line << "missing in\n" << caller.Output();
  }
}

// An XP adapter of this system's that asks for the dialog once, and an ini with a new VCI and
// VPI for it.
constexpr char kSettingsAdapter[] =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000";
std::string SettingsFixture() {
  std::string key = std::string("HKEY_LOCAL_MACHINE\\") + kSettingsAdapter;
  std::string fixture = "windows xp\n";
  for (const char* value : {R"(ComponentId sz USB\VID_17A4&PID_4470)", R"(DriverDesc sz "Velarion ADSL Ethernet")",
                            "AdvConfig sz 1", "LineType sz 2", "Rfc1483Vci sz 32", "Rfc1483Vpi sz 0",
                            "Rfc1483Mode sz 0"}) {
    fixture += "value " + key + " " + value + "\n";
  }
  return fixture + R"(file C:\WINDOWS\cvldsl.ini [ATM] VCI=35 VPI=8)" + "\n";
}

// A value of the adapter key in the machine below the root, as "sz:TEXT" or "-".
std::string AdapterValue(const std::filesystem::path& root, const char* name) {
  core::MachineOptions options;
  options.root = root;
  options.os = core::OsVersion::WinXP;
  core::Machine machine(options);
  core::Machine::ScopedCurrent current(machine);
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsAdapter, 0, KEY_READ, &key) != ERROR_SUCCESS) return "-";
  char value[64] = "";
  DWORD size = sizeof value - 1, type = 0;
  LONG read = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS) return "-";
  return (type == REG_SZ ? "sz:" : "type " + std::to_string(type) + ":") + std::string(value);
}

// velarion-call runs the settings library's exports on their own thread with the X display: the
// dialog the adapter key asks for shows the ini's values as its headless picture does, takes a
// VPI typed through XTEST and a click on OK, and the library's "see registry" box a Return; the
// values reach the registry and the dialog is not asked for again. The removal export then
// returns 1, as on every NT system.
TEST_F(ExportCallerLiveTest, TheSettingsDialogTakesATypedVpiAndAClickOnOkAndSavesTheValues) {
  std::filesystem::create_directories(LiveCallFolder());
  const std::filesystem::path fixture = LiveCallFolder() / "settings_fixture.txt";
  std::ofstream(fixture, std::ios::binary) << SettingsFixture();
  // Both exports; the answer serves the headless run only.
  const std::filesystem::path script = LiveCallFolder() / "settings_script.txt";
  std::ofstream(script, std::ios::binary) << "call AdCVLx32 AddCVLxShellProc\n"
                                             "  answer after 300 click 2\n"
                                             "call AdCVLx32 RemoveCVLxShellProc\n";
  auto make_root = [](const std::string& name) {
    std::filesystem::path root = LiveCallFolder() / name;
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    return root;
  };

  // The same dialog drawn headless, on the virtual clock, its picture taken before Cancel.
  const std::filesystem::path headless = LiveCallFolder() / "settings-headless";
  std::filesystem::remove_all(headless);
  Ended drawn = RunToEnd({VELARION_CALL, "--root", make_root("settings-root-headless").string(), "--fixture",
                          fixture.string(), "--pictures", headless.string(), "--script", script.string()});
  ASSERT_EQ(drawn.status, 0) << drawn.output;

  const std::filesystem::path root = make_root("settings-root-live");
  ChildProcess caller;
  ASSERT_TRUE(caller.Start({"/bin/sh", "-c", "exec 2>&1; exec /usr/bin/env \"$@\"", "sh",
                            "DISPLAY=" + xvfb_.display(), VELARION_CALL, "--live", "--root", root.string(),
                            "--fixture", fixture.string(), "--script", script.string()}));
  std::optional<XWindow> dialog = xvfb_.WaitForTitle("Velarion ADSL Ethernet");
  ASSERT_TRUE(dialog) << "no settings dialog; the caller printed:\n" << caller.Output();
  EXPECT_EQ(AgreesWithHeadless(*dialog, headless / "1_AddCVLxShellProc.png",
                               LiveCallFolder() / "settings_dialog_live.png"),
            "")
      << "the live dialog differs from its headless picture";
  xvfb_.Screenshot(LiveCallFolder() / "settings_screen.png");

  // Dialog units to pixels (6 / 4 across, 13 / 8 down) in the client area inside the caption
  // and frame the dialog draws: the VPI edit at 74,65 54x12, clicked after its text so the
  // caret stands at the end; OK at 95,106 41x15.
  const ClientCorner client = kClientInDrawnFrame;
  auto at = [&](int x, int y) {
    return std::pair{dialog->x + client.x + x * 6 / 4, dialog->y + client.y + y * 13 / 8};
  };
  auto [vpi_x, vpi_y] = at(74 + 48, 65 + 6);
  xvfb_.Click(vpi_x, vpi_y);
  ASSERT_TRUE(xvfb_.PressKey(0xff08));  // BackSpace
  ASSERT_TRUE(xvfb_.Type("9"));
  auto [ok_x, ok_y] = at(95 + 20, 106 + 7);
  xvfb_.Click(ok_x, ok_y);
  EXPECT_TRUE(xvfb_.Closed(*dialog)) << "OK did not end the dialog; the caller printed:\n" << caller.Output();
  std::optional<XWindow> box = xvfb_.WaitForTitle("AdCVLx32");
  ASSERT_TRUE(box) << "no message box; the caller printed:\n" << caller.Output();
  ASSERT_TRUE(xvfb_.PressKey(0xff0d));  // Return
  EXPECT_TRUE(xvfb_.Closed(*box)) << "Return did not end the box";

  EXPECT_EQ(WaitForEnd(caller), 0) << caller.Output();
  for (const char* line : {"AddCVLxShellProc = 1\n", "RemoveCVLxShellProc = 1\n"}) {
    EXPECT_NE(caller.Output().find(line), std::string::npos) << line << "missing in\n" << caller.Output();
  }
  EXPECT_EQ(AdapterValue(root, "Rfc1483Vci"), "sz:35") << "the ini's VCI was not saved";
  EXPECT_EQ(AdapterValue(root, "Rfc1483Vpi"), "sz:9") << "the typed VPI was not saved";
  EXPECT_EQ(AdapterValue(root, "LineType"), "sz:2");
  EXPECT_EQ(AdapterValue(root, "AdvConfig"), "sz:0");
}

}  // namespace
}  // namespace velarion::testing
