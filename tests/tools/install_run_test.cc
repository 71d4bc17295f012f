// velarion-install as CI runs it: headless on the virtual clock, the installation script's
// pages answered by the robot, the modem plugged in on the plug-in page, the line in showtime,
// the dial-up call made and the removal compared with the machine as it was. Each run is a
// process of its own; what it printed is checked line by line.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/gdi/surface.h"
#include "tests/support/child_process.h"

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

struct WanCase {
  const char* windows;
  const char* drivers;  // where code 12 puts the drivers and their data files
  const char* inf;      // the INF as the version installs it
};

// The whole WAN run: the settings page's VPI and VCI (8/35, not the driver's 0/32) go into the
// copied INF, the device tree gives the modem the INF's driver key, the driver reads its VC
// from it and the far end's peer on that VC answers the call; the removal leaves the machine
// as it was but for diag.txt.
TEST(InstallRunTest, TheWanRunInstallsReachesShowtimeDialsAndRemovesOn98SeAndXp) {
  const WanCase cases[] = {
      {"98se", "C:\\WINDOWS\\System\\cvlusbaw.sys", "Dst=\"C:\\WINDOWS\\inf\\cvlusbaw.inf\""},
      {"xp", "C:\\WINDOWS\\System32\\Drivers\\cvlusbaw.sys", "File found and deleted# C:\\WINDOWS\\inf\\oem0.inf"},
  };
  for (const WanCase& c : cases) {
    SCOPED_TRACE(c.windows);
    std::filesystem::path pictures = std::filesystem::path(VELARION_INSTALL_ARTIFACTS) / "install-pages" / c.windows;
    std::filesystem::remove_all(pictures);
    Ended ended = Install({"--windows", c.windows, "--pictures", pictures.string()});
    EXPECT_EQ(ended.status, 0) << ended.output;
    // Every page answered is pictured, its texts printed as read back from its windows.
    std::size_t pages = 0;
    for (std::size_t at = ended.output.find("\npage "); at != std::string::npos;
         at = ended.output.find("\npage ", at + 1)) {
      std::string label = ended.output.substr(at + 6, ended.output.find(':', at) - at - 6);
      std::string error;
      EXPECT_NE(gdi::Surface::ReadPng(pictures / (label + ".png"), &error), nullptr) << label << ": " << error;
      ++pages;
    }
    EXPECT_EQ(pages, 10u) << "welcome, licence, product, destination, provider, settings, system check, report, finish, maintenance";
    ExpectLines(ended, {"media: laid out on C:\\Media from this build (Installer\\WAN\\Win98SEME2KXP for this PC)",
                        "DrawMFCDialogWelcome = 1", "DrawMFCDialogLicense = 1", "DrawMFCDialogOptions2 = 1",
                        "DrawMFCDialogDestPath = 1", "  argument 9: \"Tarvex Net\"", "DrawMFCDialog = 1",
                        "  argument 3: \"8\"", "  argument 5: \"35\"", "TurnSigningOff = 1",
                        std::string("Dst=\"") + c.drivers + "\"", "InstallWAN = 1", "EnumerateDevice = 1",
                        "plug: the modem goes in, 3000 ms into the page", "far end: the peer listens on VC 8/35",
                        "DrawMFCDialogUSB = 1", "arrival: the blank controller 17A4:4400 went to cvlldr",
                        "arrival: the modem 17A4:447F went to cvlusbaw", "showtime: the driver reports",
                        "CheckUSB = 1", "CheckDUN = 1", "DrawMFCDialogSYSCheck = 1", "CreateDUNConnection = 1",
                        "call: \"Tarvex Net\" on ISDN USBADSL-Line0: connected, PPP open with the far end's peer",
                        "call: hung up, the link is down", "TurnSigningOn = 0", "UpdateReportFile = 1",
                        "DrawMFCDialogReport = 1", "DrawMFCDialogFinishBoot = 1", "DrawMFCDialogOptions3 = 1",
                        "  argument 18: \"Remove\"",
                        "unplug: the modem left the bus as the user pulls it out", "RemoveDUNConnection = 0",
                        "RemoveDevice returned", "InstallWAN = 1", "deleted: C:\\WINDOWS\\dialup.ini",
                        "compare: allowed: + file diag.txt", "compare: the machine is as before",
                        "installed, used and removed"});
    ExpectLines(ended, {c.inf});
    EXPECT_EQ(ended.output.find("compare: +"), std::string::npos) << ended.output;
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
       {"plug-in: no modem is plugged in (the injected failure)", "DrawMFCDialogUSB = 8", "\"No modem was found.\"",
        "failure: plug-in"},
       "plug-in"},
      {{"--inject", "dial-up-entry"},
       {"showtime: the driver reports", "CreateDUNConnection = 0", "\"The dial-up connection could not be created.\"",
        "failure: dial-up entry"},
       "dial-up entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1] + (c.arguments.size() > 2 ? " " + c.arguments[3] : ""));
    Ended ended = Install(c.arguments);
    EXPECT_EQ(ended.status, 3) << ended.output;
    std::vector<std::string> lines = c.shown;
    lines.push_back("InstallWAN = 1");  // the removal's, with the flag clear
    lines.push_back("compare: the machine is as before");
    lines.push_back(std::string("stopped at: ") + c.stopped);
    ExpectLines(ended, lines);
  }
}

// The comparison can fail: without RemoveDevice the modem's enum and driver keys stay, and
// are printed as added.
TEST(InstallRunTest, ARemovalThatSkipsRemoveDeviceFailsTheComparison) {
  Ended ended = Install({"--inject", "no-remove-device"});
  EXPECT_EQ(ended.status, 1) << ended.output;
  ExpectLines(ended, {"compare: + registry HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_17A4&PID_447F\\1 ",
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

}  // namespace
}  // namespace velarion::testing
