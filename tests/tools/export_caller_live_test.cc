// velarion-call --live as a person at the screen meets it: a script of the welcome and licence
// pages on a private Xvfb (tests/support/xvfb.h). Each page shows as a window of its own with
// the pixels of the same page drawn headless, takes a click on Next through XTEST, and the
// caller prints each page's answer and ends. Without Xvfb the test is skipped with the reason.

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

class ExportCallerLiveTest : public XvfbTest {};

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
    std::string error;
    auto whole = gdi::Surface::ReadPng(headless / (std::string(page.picture) + ".png"), &error);
    ASSERT_TRUE(whole) << error;
    // The page paints once it shows: compare until the pixels agree or the limit passes.
    Picture expected = ClientOf(*whole, window->width, window->height);
    Picture live;
    std::string differences = "nothing grabbed";
    xvfb_.WaitForPicture(*window, [&](const Picture& grabbed) {
      live = grabbed;
      differences = Differences(live, expected);
      return differences.empty();
    });
    SavePicture(live, LiveCallFolder() / (std::string(page.picture) + "_live.png"));
    EXPECT_EQ(differences, "") << "the live page differs from its headless picture";
    // Next: 225,248 dialog units, 50 x 14 (6 / 4 pixels a unit across, 13 / 8 down).
    xvfb_.Click(window->x + (225 + 25) * 6 / 4, window->y + (248 + 7) * 13 / 8);
    EXPECT_TRUE(xvfb_.Closed(*window)) << "Next did not end the page";
  }
  int status = -1;
  auto deadline = LiveClock::now() + kLiveLimit;
  while (status < 0 && LiveClock::now() < deadline) {
    caller.Output();
    status = caller.Exited();
    if (status < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  caller.Output();
  EXPECT_EQ(status, 0) << caller.Output();
  for (const char* line : {"DrawMFCDialogWelcome = 1\n", "DrawMFCDialogLicense = 1\n"}) {
    EXPECT_NE(caller.Output().find(line), std::string::npos) << line << "missing in\n" << caller.Output();
  }
}

}  // namespace
}  // namespace velarion::testing
