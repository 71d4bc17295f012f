// velarion-install as CI runs it: headless on the virtual clock, the installation script's
// pages answered by the robot, the modem plugged in on the plug-in page, the line in showtime,
// the dial-up call made and the removal compared with the machine as it was; and live on a
// private Xvfb. Each run is a process of its own; what it printed is checked line by line.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gdi/surface.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb.h"

namespace velarion::testing {
namespace {

Ended Install(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), VELARION_INSTALL);
  return RunToEnd(arguments);
}

void ExpectLines(const Ended& ended, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const std::string& line : lines) {
    std::size_t found = ended.output.find(line, at);
    EXPECT_NE(found, std::string::npos) << "'" << line << "' missing (in order) in\n" << ended.output;
    if (found != std::string::npos) at = found + line.size();
  }
}

// The lines a page printed: from its "page LABEL:" line up to its call's result or the next
// page; empty when no page's label ends in `label_end` ("_DrawMFCDialogUSB@31s").
std::string PageLines(const std::string& output, const std::string& label_end) {
  std::size_t at = output.find(label_end + ": ");
  if (at == std::string::npos) return "";
  std::size_t start = output.rfind("\npage ", at);
  if (start == std::string::npos) return "";
  std::string label = output.substr(start + 6, at + label_end.size() - start - 6);
  std::string export_name = label.substr(label.find('_') + 1);
  export_name = export_name.substr(0, export_name.find('@'));
  std::size_t end = std::min(output.find("\n" + export_name + " ", at), output.find("\npage ", at));
  return output.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
}

// Every page the run shows, with the texts read back from its windows: the script's own texts,
// what the robot typed, and a greyed button where the page disables it.
struct PageTexts {
  const char* label_end;
  std::vector<std::string> lines;
};
const std::vector<PageTexts>& EveryPage() {
  static const std::vector<PageTexts> pages = {
      {"_DrawMFCDialogWelcome",
       {": \"Velarion Setup\"\n", "  1017 \"Welcome to the Velarion ADSL modem\"\n",
        "  1018 \"This installs the drivers and the utility of your Velarion ADSL modem.\"\n", "  1 \"Next >\"\n",
        "  2 \"Cancel\"\n"}},
      {"_DrawMFCDialogLicense",
       {"  1022 \"Licence agreement\"\n", "  1023 \"Please read the licence.\"\n", "  1025 \"Read the whole licence.\"\n",
        "  1024 \"The Velarion ADSL modem's licence.", "  1026 \"Do you accept it?\"\n", "  4 \"< Back\"\n",
        "  1 \"I agree\"\n"}},
      {"_DrawMFCDialogOptions2",
       {"  1030 \"Your modem\"\n", "  1031 \"Which modem do you have?\"\n", "  1033 \"USB modem\"\n",
        "  1034 \"Ethernet modem\"\n"}},
      {"_DrawMFCDialogDestPath",
       {"  1054 \"Destination\"\n", "  1056 \"Destination folder\"\n", "  1057 \"C:\\\\Program Files\\\\Velarion\"\n",
        "  1059 \"Browse...\"\n"}},
      {"_DrawMFCDialogISP", {"  1054 \"Your provider\"\n", "  300 \"Choose your Internet service provider.\"\n"}},
      {"_DrawMFCDialog",
       {": \"Velarion Settings\"\n", "  1054 \"Your connection\"\n", "  1000 \"VPI:\"\n", "  1001 \"VCI:\"\n",
        "  1003 \"PPPoA VC-Mux\"\n", "  1006 \"G.DMT\"\n", "  1106 \"Tarvex Net\"\n"}},
      // The settings page again once the robot typed the VC.
      {"_DrawMFCDialog@0.7s", {"  301 \"8\"\n", "  302 \"35\"\n"}},
      // The billboard the copy runs under, as its call left it up.
      {"_DrawMFCDialogShowMsg", {"  1030 \"Installing\"\n", "  1031 \"The drivers are copied.\"\n"}},
      // Cancel stays greyed for the first 30 s of the wait.
      {"_DrawMFCDialogUSB",
       {"  1017 \"Plug in your modem\"\n", "  1045 \"Plug the modem into a USB port now.\"\n",
        "  2 \"Cancel\" greyed\n"}},
      {"_DrawMFCDialogSYSCheck",
       {"  1054 \"System check\"\n", "  1070 \"Your PC:\"\n", "  1032 \"Every check passed.\"\n", "  1085 \"More\"\n"}},
      {"_DrawMFCDialogReport", {"  1022 \"Installation report\"\n", "  1025 \"The report:\"\n", "  1024 \"[System]"}},
      {"_DrawMFCDialogFinishBoot",
       {"  1030 \"Finished\"\n", "  1031 \"The modem is installed.\"\n", "  1068 \"Restart now\"\n",
        "  1069 \"Restart later\"\n", "  1 \"Finish\"\n"}},
      {"_DrawMFCDialogOptions3",
       {"  1030 \"Maintenance\"\n", "  1040 \"Modify\"\n", "  1041 \"Repair\"\n", "  1042 \"Remove\"\n",
        "  1039 \"Remove the modem's software.\"\n"}},
  };
  return pages;
}

// A picture of one colour shows nothing of its page.
bool OneColour(const gdi::Surface& picture) {
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (picture.GetPixel(x, y) != picture.GetPixel(0, 0)) return false;
    }
  }
  return true;
}

struct RunCase {
  const char* windows;
  const char* mode;
  const char* sub_folder;  // the media's sub-folder for the version and mode
  const char* drivers;     // where code 12 puts the network driver
  const char* drivers_folder;  // the drivers folder as the version names it, where the arrivals map from
  // The INF as the version installs it; on 2000 and XP the loader's OEM copy (oem1.inf), which the
  // removal's copy export deletes, as the uninstaller deletes the network driver's oem0.inf first.
  const char* inf;
  const char* windows_folder;
};

// Each version in each mode.
const std::vector<RunCase>& EveryRun() {
  static const std::vector<RunCase> runs = {
      {"98se", "wan", "WAN\\Win98SEME2KXP", "C:\\WINDOWS\\System\\cvlusbaw.sys", "C:\\WINDOWS\\SYSTEM",
       "Dst=\"C:\\WINDOWS\\inf\\cvlusbaw.inf\"", "C:\\WINDOWS"},
      {"me", "wan", "WAN\\Win98SEME2KXP", "C:\\WINDOWS\\System\\cvlusbaw.sys", "C:\\WINDOWS\\SYSTEM",
       "Dst=\"C:\\WINDOWS\\inf\\cvlusbaw.inf\"", "C:\\WINDOWS"},
      {"2000", "wan", "WAN\\Win98SEME2KXP", "C:\\WINNT\\System32\\Drivers\\cvlusbaw.sys",
       "C:\\WINNT\\system32\\drivers", "File found and deleted# C:\\WINNT\\inf\\oem1.inf", "C:\\WINNT"},
      {"xp", "wan", "WAN\\Win98SEME2KXP", "C:\\WINDOWS\\System32\\Drivers\\cvlusbaw.sys",
       "C:\\WINDOWS\\system32\\drivers", "File found and deleted# C:\\WINDOWS\\inf\\oem1.inf", "C:\\WINDOWS"},
      {"98se", "lan", "LAN\\Win98SEME", "C:\\WINDOWS\\System\\cvlusbae.sys", "C:\\WINDOWS\\SYSTEM",
       "Dst=\"C:\\WINDOWS\\inf\\cvlusbae.inf\"", "C:\\WINDOWS"},
      {"me", "lan", "LAN\\Win98SEME", "C:\\WINDOWS\\System\\cvlusbae.sys", "C:\\WINDOWS\\SYSTEM",
       "Dst=\"C:\\WINDOWS\\inf\\cvlusbae.inf\"", "C:\\WINDOWS"},
      {"2000", "lan", "LAN\\Win2KXP", "C:\\WINNT\\System32\\Drivers\\cvlusbae.sys",
       "C:\\WINNT\\system32\\drivers", "File found and deleted# C:\\WINNT\\inf\\oem1.inf", "C:\\WINNT"},
      {"xp", "lan", "LAN\\Win2KXP", "C:\\WINDOWS\\System32\\Drivers\\cvlusbae.sys",
       "C:\\WINDOWS\\system32\\drivers", "File found and deleted# C:\\WINDOWS\\inf\\oem1.inf", "C:\\WINDOWS"},
  };
  return runs;
}

// The lines of the line in use: the call in WAN mode; in LAN mode the settings library's dialog,
// which the INF's AdvConfig asks for once, then the pings.
std::vector<std::string> UseLines(bool wan, bool nt) {
  if (wan) {
    return {"CreateDUNConnection = 1", "dial-up entry: \"Tarvex Net\" on ISDN USBADSL-Line0",
            "dial-up entry: its shortcut ", "Desktop\\Velarion DSL.lnk",
            "call: \"Tarvex Net\" on ISDN USBADSL-Line0: connected, PPP open with the far end's peer",
            "call: hung up, the link is down"};
  }
  return {"_AddCVLxShellProc: \"Tarvex Velarion ADSL Ethernet\"", "  1001 \"35\"", "  1002 \"8\"",
          ": AdvConfig \"0\", LineType \"1\", Rfc1483Vpi \"8\", Rfc1483Vci \"35\"\n",
          std::string(nt ? "settings: PostTcpip 0" : "settings: no PostTcpip") + " under SOFTWARE\\Pelmarq\\CVLMonEx",
          nt ? "AddCVLxShellProc = 1" : "AddCVLxShellProc ended its thread",
          "media: the Ethernet adapter reports its medium connected",
          "ping: 10.0.0.1 to the far end's 10.0.0.2 answered, the far end's to 10.0.0.1 answered"};
}

// One whole run of a case, its lines checked in order.
void CheckRun(const RunCase& c) {
  const std::string name = std::string(c.windows) + "-" + c.mode;
  SCOPED_TRACE(name);
  const bool wan = std::string(c.mode) == "wan";
  const bool nt = std::string(c.windows) == "xp" || std::string(c.windows) == "2000";
  const std::string network = wan ? "cvlusbaw" : "cvlusbae";
  std::filesystem::path pictures = std::filesystem::path(VELARION_INSTALL_ARTIFACTS) / "install-pages" / name;
  std::filesystem::remove_all(pictures);
  Ended ended = Install({"--windows", c.windows, "--mode", c.mode, "--pictures", pictures.string()});
  EXPECT_EQ(ended.status, 0) << ended.output;
  // Every page shown is pictured in the build folder, and shows its texts.
  std::size_t pages = 0;
  for (std::size_t at = ended.output.find("\npage "); at != std::string::npos;
       at = ended.output.find("\npage ", at + 1)) {
    std::string label = ended.output.substr(at + 6, ended.output.find(':', at) - at - 6);
    std::string error;
    std::shared_ptr<gdi::Surface> picture = gdi::Surface::ReadPng(pictures / (label + ".png"), &error);
    EXPECT_NE(picture, nullptr) << label << ": " << error;
    if (picture != nullptr) {
      EXPECT_FALSE(OneColour(*picture)) << label << ": the picture is blank";
    }
    ++pages;
  }
  EXPECT_EQ(pages, EveryPage().size() + (wan ? 0 : 1)) << "every page and, in LAN mode, the adapter's settings";
  for (const PageTexts& page : EveryPage()) {
    SCOPED_TRACE(page.label_end);
    const std::string shown = PageLines(ended.output, page.label_end);
    ASSERT_FALSE(shown.empty()) << "not shown:\n" << ended.output;
    for (const std::string& line : page.lines) EXPECT_NE(shown.find(line), std::string::npos) << line << "in\n" << shown;
  }
  // The system check lists dial-up networking where it was checked, in WAN mode.
  EXPECT_EQ(PageLines(ended.output, "_DrawMFCDialogSYSCheck").find("Dial-up networking") != std::string::npos, wan)
      << ended.output;
  std::vector<std::string> lines = {
      std::string("media: laid out on C:\\Media from this build (Installer\\") + c.sub_folder + " for this PC)",
      "DrawMFCDialogWelcome = 1", "DrawMFCDialogLicense = 1", "DrawMFCDialogOptions2 = 1",
      "DrawMFCDialogDestPath = 1", "  argument 9: \"Tarvex Net\"", "DrawMFCDialog = 1", "  argument 3: \"8\"",
      "  argument 5: \"35\"", "TurnSigningOff = 1", std::string("Dst=\"") + c.drivers + "\"",
      wan ? "InstallWAN = 1" : "InstallLAN = 1",
      // The script's own copies of the utility and the uninstaller: the build's modules.
      "made: the folder C:\\Program Files\\Velarion",
      "copied: C:\\Media\\Installer\\Programs\\TVXVelarion.exe to C:\\Program Files\\Velarion\\TVXVelarion.exe",
      "installed: C:\\Program Files\\Velarion\\TVXVelarion.exe digest ", ", the build's TVXVelarion.so digest ",
      ": the same",
      "copied: C:\\Media\\Installer\\Programs\\UnCV5903.exe to C:\\Program Files\\Velarion\\UnCV5903.exe",
      "installed: C:\\Program Files\\Velarion\\UnCV5903.exe digest ", ", the build's UnCV5903.so digest ", ": the same",
      "EnumerateDevice = 1", "plug: the modem goes in, 3000 ms into the page",
      std::string("installed: ") + c.drivers_folder + "\\" + network + ".sys digest ", ", the build's ",
      ": the same", std::string("installed: ") + c.drivers_folder + "\\cvlldr.sys digest ", ": the same",
      "far end: the peer listens on VC 8/35",
      // The page polls every 2 s: plugged in at 3 s, the modem's keys are there at the tick of 4 s.
      "plug-in page: up 4.0 s on the machine's clock, ended 1.0 s after the plug", "DrawMFCDialogUSB = 1",
      // Each device to the driver its keys name, mapped from the file the copy put on the drive.
      std::string("arrival: the blank controller 17A4:4400 went to cvlldr (") + c.drivers_folder +
          "\\cvlldr.sys), its start 0x00000000",
      "arrival: the modem 17A4:447F went to " + network + " (" + c.drivers_folder + "\\" + network +
          ".sys), its start 0x00000000",
      "driver key: ",
      wan ? "\\0001: Rfc2364Vpi \"8\", Rfc2364Vci \"35\"" : "\\0001: Rfc1483Vpi \"8\", Rfc1483Vci \"35\", AdvConfig \"1\"",
      " (the adapter's, as the device's Driver value names it)",
      "showtime: ",
      "CheckUSB = 1", "DrawMFCDialogSYSCheck = 1"};
  const std::vector<std::string> use = UseLines(wan, nt);
  lines.insert(lines.end(), use.begin(), use.end());
  // The utility from its installed file reads the simulator's line (7680 and 1024 kbit/s) on its
  // Monitor; the removal finds it running, CloseApp ends it as Exit does, and the uninstaller
  // runs from its installed copy.
  for (const char* line : {"TurnSigningOn = 0", "UpdateReportFile = 1", "DrawMFCDialogReport = 1",
                           "DrawMFCDialogFinishBoot = 1",
                           "started: \"C:\\Program Files\\Velarion\\TVXVelarion.exe\" as process ",
                           "Monitor: \"Connected\", downstream 7,680 kbit/s, upstream 1,024 kbit/s, the rates the line "
                           "trained at\n",
                           "DrawMFCDialogOptions3 = 1", "  argument 18: \"Remove\"", "IsModuleLoaded = 1", "CloseApp = 0",
                           "IsModuleLoaded = 0", "unplug: the modem left the bus as the user pulls it out"}) {
    lines.push_back(line);
  }
  if (wan) lines.push_back("RemoveDUNConnection = 0");
  const std::string deleted = std::string("deleted: ") + c.windows_folder + "\\dialup.ini";
  for (const std::string& line :
       {std::string("started: \"C:\\Program Files\\Velarion\\UnCV5903.exe\" as process "),
        std::string("ended: C:\\Program Files\\Velarion\\UnCV5903.exe with exit code 0"),
        std::string("RemoveDevice returned"), std::string(wan ? "InstallWAN = 1" : "InstallLAN = 1"), deleted,
        std::string("deleted: C:\\Program Files\\Velarion\\TVXVelarion.exe"),
        std::string("deleted: C:\\Program Files\\Velarion\\UnCV5903.exe"),
        std::string("deleted: the folder C:\\Program Files\\Velarion"),
        std::string("compare: allowed: + file diag.txt"), std::string("compare: the machine is as before"),
        std::string("installed, used and removed")}) {
    lines.push_back(line);
  }
  ExpectLines(ended, lines);
  ExpectLines(ended, {c.inf});
  EXPECT_EQ(ended.output.find("compare: +"), std::string::npos) << ended.output;
  // On 2000 and XP the INF's services stay, each allowed with its reason; 98 and Me have none.
  const std::string services =
      "compare: allowed: + registry HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\";
  const std::string reason =
      " (the INF made the driver's service; neither the uninstaller nor the device removal deletes a service)\n";
  if (nt) {
    for (const std::string& service : {network, std::string("cvlldr")}) {
      ExpectLines(ended, {services + service + " " + reason, services + service + "\\[ImagePath] "});
    }
  } else {
    EXPECT_EQ(ended.output.find(services), std::string::npos) << ended.output;
  }
  // PostTcpip, with the keys made to hold it, on 2000 and XP after the LAN settings only.
  const std::string monitor = "compare: allowed: + registry HKEY_LOCAL_MACHINE\\SOFTWARE\\Pelmarq";
  if (nt && !wan) {
    ExpectLines(ended, {monitor + "  (the settings library made it to hold PostTcpip)\n",
                        monitor + "\\CVLMonEx  (the settings library made it to hold PostTcpip)\n",
                        monitor + "\\CVLMonEx\\[PostTcpip] 4:00000000 (the settings library writes PostTcpip under "
                                  "the sibling monitor's key and nothing removes it)\n"});
  } else {
    EXPECT_EQ(ended.output.find(monitor), std::string::npos) << ended.output;
  }
}

// The whole run in each mode on 98 SE, Me, 2000 and XP, a test a mode: the settings page's VPI
// and VCI (8/35, not the driver's 0/32) go into the copied INF, the device tree gives the modem
// the INF's driver key, the driver reads its VC from it and the far end's peer on that VC
// answers the call or the pings. In LAN mode the settings library's dialog, which the INF's
// AdvConfig asks for, shows once with the INF's VC and saves the confirmed line type. The
// removal leaves the machine as it was but for diag.txt and, on 2000 and XP, the services and
// (LAN) the monitor's PostTcpip.
TEST(InstallRunTest, TheWanRunInstallsReachesShowtimeCallsAndRemovesOnEveryVersion) {
  for (const RunCase& c : EveryRun()) {
    if (std::string(c.mode) == "wan") CheckRun(c);
  }
}

TEST(InstallRunTest, TheLanRunInstallsReachesShowtimeSetsTheAdapterPingsAndRemovesOnEveryVersion) {
  for (const RunCase& c : EveryRun()) {
    if (std::string(c.mode) == "lan") CheckRun(c);
  }
}

// The failures the script handles, each on XP WAN (the copy also on 98 SE): the stated result,
// the removal, exit 3 naming it, and the machine as before.
TEST(InstallRunTest, EachInjectedFailureTakesTheScriptsPathAndLeavesTheMachineAsBefore) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> shown;
    const char* stopped;
  };
  const Case cases[] = {
      {{"--inject", "copy"},
       {"inject: C:\\Media\\Installer\\WAN\\Win98SEME2KXP\\fpga.bin, which the list names, is missing",
        "InstallWAN = 0", "\"The driver files could not be copied.\"", "failure: copy"},
       "copy"},
      {{"--inject", "copy", "--windows", "98se"}, {"InstallWAN = 0", "\"The driver files could not be copied.\""}, "copy"},
      {{"--inject", "no-modem"},
       {"plug-in: no modem is plugged in (the injected failure)", "plug-in page: up 92.0 s on the machine's clock\n",
        "DrawMFCDialogUSB = 8", "\"No modem was found.\"",
        "failure: plug-in"},
       "plug-in"},
      {{"--inject", "dial-up-entry"},
       {"showtime: the driver reports", "CreateDUNConnection = 0", "\"The dial-up connection could not be created.\"",
        "failure: dial-up entry", "Monitor: \"Connected\""},
       "dial-up entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1] + (c.arguments.size() > 2 ? " " + c.arguments[3] : ""));
    Ended ended = Install(c.arguments);
    EXPECT_EQ(ended.status, 3) << ended.output;
    if (c.arguments[1] == "no-modem") {
      // Without a modem the page waits on: Cancel greyed at 29 s, enabled at 31 s.
      EXPECT_NE(PageLines(ended.output, "_DrawMFCDialogUSB@29s").find("  2 \"Cancel\" greyed\n"), std::string::npos)
          << ended.output;
      EXPECT_NE(PageLines(ended.output, "_DrawMFCDialogUSB@31s").find("  2 \"Cancel\"\n"), std::string::npos)
          << ended.output;
    }
    std::vector<std::string> lines = c.shown;
    lines.push_back("InstallWAN = 1");  // the removal's, with the flag clear
    lines.push_back("compare: the machine is as before");
    lines.push_back(std::string("stopped at: ") + c.stopped);
    ExpectLines(ended, lines);
  }
}

// A file below a machine root by the parts of its Windows path, each matched in any case as the
// mapped drive matches it; empty when one is not there.
std::filesystem::path OnDrive(const std::filesystem::path& root, const std::vector<std::string>& parts) {
  auto same = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  std::filesystem::path at = root / "drive_c";
  for (const std::string& part : parts) {
    std::filesystem::path found;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(at, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
      if (same(it->path().filename().string(), part)) found = it->path();
    }
    if (found.empty()) return {};
    at = found;
  }
  return at;
}

// The installation left in place (the test switch no-removal, in a root of the test's, which
// the comparison then finds not as before): the INF as the version keeps it, in \inf on 98 SE
// and as the class installer's oem0.inf on XP, with the settings page's VPI and VCI filled into
// its runs, each closed by its quote and blanks to the run's end; and the drivers and data
// files in the folder code 12 names.
TEST(InstallRunTest, TheInstalledInfHoldsTheTypedVcInItsRunsAndTheDriversAreInTheDriversFolder) {
  struct Case {
    const char* windows;
    std::vector<std::string> inf;
    std::vector<std::string> drivers;
  };
  const Case cases[] = {
      {"98se", {"WINDOWS", "inf", "cvlusbaw.inf"}, {"WINDOWS", "System"}},
      {"xp", {"WINDOWS", "inf", "oem0.inf"}, {"WINDOWS", "System32", "Drivers"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windows);
    const std::filesystem::path root = std::filesystem::path(VELARION_INSTALL_ARTIFACTS) / "install-kept" / c.windows;
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    Ended ended = Install({"--windows", c.windows, "--root", root.string(), "--inject", "no-removal"});
    EXPECT_EQ(ended.status, 1) << ended.output;
    ExpectLines(ended, {"showtime: the driver reports", "call: hung up, the link is down",
                        "failed at: the comparison: the machine is not as before"});
    EXPECT_EQ(ended.output.find("DrawMFCDialogOptions3"), std::string::npos) << "the removal ran:\n" << ended.output;
    const std::filesystem::path inf = OnDrive(root, c.inf);
    ASSERT_FALSE(inf.empty()) << "no " << c.inf.back() << "; the run printed:\n" << ended.output;
    std::ifstream file(inf, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.starts_with(";TVX-cvlusbaw.inf\r\n")) << text;
    EXPECT_NE(text.find("\r\nHKR,,Rfc2364Vpi,,\"8\"      \r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nHKR,,Rfc2364Vci,,\"35\"     \r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of("\xE4\xE5"), std::string::npos) << "a run left unfilled";
    for (const char* name : {"cvlusbaw.sys", "cvlldr.sys", "rtbld0.bnm", "fpga.bin"}) {
      std::vector<std::string> parts = c.drivers;
      parts.push_back(name);
      EXPECT_FALSE(OnDrive(root, parts).empty()) << name << " is not in the drivers folder";
    }
    std::filesystem::remove_all(root);
  }
}

// The comparison can fail: without RemoveDevice the modem's enum and driver keys stay, and
// are printed as added.
TEST(InstallRunTest, ARemovalThatSkipsRemoveDeviceFailsTheComparison) {
  Ended ended = Install({"--inject", "no-remove-device"});
  EXPECT_EQ(ended.status, 1) << ended.output;
  // The uninstaller takes the modem's own device away; the blank controller's (4400), which none
  // of its IDs names, stays without RemoveDevice.
  ExpectLines(ended, {"compare: + registry HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_17A4&PID_4400\\1 ",
                      "failed at: the comparison: the machine is not as before"});
  EXPECT_EQ(ended.output.find("RemoveDevice returned"), std::string::npos);
}

TEST(InstallRunTest, HelpListsTheOptionsAndABadArgumentIsRefusedWithTwo) {
  Ended help = Install({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--windows", "--mode", "--live", "--root", "--inject", "--pictures"}) {
    EXPECT_NE(help.output.find(option), std::string::npos) << option << " missing in\n" << help.output;
  }
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--windows", "98"}, {"--mode", "atm"}, {"--inject", "power-cut"}, {"extra"}}) {
    Ended refused = Install(arguments);
    EXPECT_EQ(refused.status, 2) << arguments[0] << "\n" << refused.output;
    EXPECT_NE(refused.output.find("velarion-install"), std::string::npos) << refused.output;
  }
}

// Live on a private Xvfb: the welcome and licence pages show as windows, take a click on Next
// through XTEST and are pictured in the build folder; SIGINT then ends the run with 130 and its
// temporary machine root gone. Skipped with the reason without Xvfb.
class InstallRunLiveTest : public XvfbTest {};

TEST_F(InstallRunLiveTest, WelcomeAndLicenceAreClickedThroughThenSigintEndsTheRunWithItsRootRemoved) {
  const std::filesystem::path pictures = std::filesystem::path(VELARION_INSTALL_ARTIFACTS) / "install-live";
  std::filesystem::remove_all(pictures);
  std::filesystem::create_directories(pictures);
  ChildProcess run;
  ASSERT_TRUE(run.Start({"/bin/sh", "-c", "exec 2>&1; exec /usr/bin/env \"$@\"", "sh", "DISPLAY=" + xvfb_.display(),
                         VELARION_INSTALL, "--live"}));
  std::string first = run.FirstLine(kLiveLimit);
  std::size_t on = first.find(" on "), end = first.find(" (", on);
  ASSERT_NE(end, std::string::npos) << first;
  const std::filesystem::path root = first.substr(on + 4, end - on - 4);
  EXPECT_TRUE(std::filesystem::exists(root)) << root;
  for (const char* page : {"welcome", "licence"}) {
    SCOPED_TRACE(page);
    std::optional<XWindow> window = xvfb_.WaitForTitle("Velarion Setup");
    ASSERT_TRUE(window) << "no page window; the run printed:\n" << run.Output();
    Picture shown;
    xvfb_.WaitForPicture(*window, [&](const Picture& grabbed) {
      shown = grabbed;
      return !grabbed.pixels.empty();
    });
    SavePicture(shown, pictures / (std::string(page) + ".png"));
    // Next: 225,248 dialog units, 50 x 14 (6 / 4 pixels a unit across, 13 / 8 down), in the
    // client area inside the caption and frame the page draws.
    const ClientCorner client = kClientInDrawnFrame;
    xvfb_.Click(window->x + client.x + (225 + 25) * 6 / 4, window->y + client.y + (248 + 7) * 13 / 8);
    EXPECT_TRUE(xvfb_.Closed(*window)) << "Next did not end the page";
  }
  // The product page waits for the person.
  ASSERT_TRUE(xvfb_.WaitForTitle("Velarion Setup")) << run.Output();
  EXPECT_EQ(run.Stop(SIGINT), 130) << run.Output();
  for (const char* line : {"DrawMFCDialogWelcome = 1\n", "DrawMFCDialogLicense = 1\n", "stopped by a signal\n"}) {
    EXPECT_NE(run.Output().find(line), std::string::npos) << line << "missing in\n" << run.Output();
  }
  EXPECT_FALSE(std::filesystem::exists(root)) << "the temporary root " << root << " is left";
}

}  // namespace
}  // namespace velarion::testing
