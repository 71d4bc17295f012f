// The destination page: shown modally with its four ends, and its busy copy up in a page
// thread between mode 1 and mode 2, deaf to the user, gone with its thread when mode 2
// returns, and never left behind by a failure.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/find_window.h"
#include "platform/win32/test_surface.h"
#include "tests/setup/wizard/wizard_test.h"

namespace velarion::testing {
namespace {

// Runs the destination page through its modes, with one helper fixing every text but the title,
// the path and the mode. Mode 0 blocks until the page ends, so the steps that press its buttons
// are queued with OnPage before the call. Mode 1 returns with the page still up in a thread of its
// own, and the tests then act on its window directly until a call with mode 2 takes it down. The
// busy page outlives the call that made it, so each test that raises one also ends it, then checks
// that no window, thread or drawing object remains.
int DestPath(const char* title, LPCSTR path, int mode) {
  return DrawMFCDialogDestPath(nullptr, title, "Choose the destination", "The files go to this folder.", "< Back",
                               "Next >", "Cancel", "Browse...", "Press Browse for another folder.",
                               "Press Next to go on.", "Destination folder", path, "unused", "", mode);
}

class DestPathTest : public WizardTest {
 protected:
  // A failure still armed when a test stops early is dropped first, so that it meets neither the
  // base's clean-up nor the next test.
  void TearDown() override {
    win32::ForgetInjectedFailures();
    WizardTest::TearDown();
  }
  // The busy page is up, by its title, with its thread running.
  static HWND BusyPage(const char* title) { return FindWindow(nullptr, title); }
  // The window is looked up by title, so the caller passes the title it gave the page; the thread
  // count covers pages of any title.
  void ExpectNothingLeft(const char* title) {
    EXPECT_EQ(BusyPage(title), nullptr);
    EXPECT_EQ(win32::RunningThreadCount(), 0u);
    EXPECT_EQ(gdi::LiveObjectCount(), live_objects_);
  }
};

TEST_F(DestPathTest, ModeZeroEndsWithEachButtonAndLeavesThePathAsItWas) {
  struct Case {
    Step step;
    int result;
  };
  // Browse (1059) ends the page as well, with 16, and Escape answers the same 2 as IDCANCEL.
  const Case cases[] = {{Press(4), 4}, {Press(IDOK), 1}, {Press(IDCANCEL), 2}, {Press(1059), 16}, {Escape(), 2}};
  for (const Case& c : cases) {
    char path[64] = "C:\\Program Files\\Velarion";
    std::string shown, browse, title;
    // The texts are read in a step before the one that ends the page, since the controls are gone
    // once DestPath returns.
    OnPage({[&](HWND page) {
              shown = ui::robot::Text(page, 1057);
              browse = ui::robot::Text(page, 1059);
              title = ui::robot::Text(page);
            },
            c.step});
    EXPECT_EQ(DestPath("Destination", path, 0), c.result);
    EXPECT_STREQ(path, "C:\\Program Files\\Velarion");
    EXPECT_EQ(shown, "C:\\Program Files\\Velarion");
    EXPECT_EQ(browse, "Browse...");
    EXPECT_EQ(title, "Destination");
    ExpectNothingLeft("Destination");
  }
}

TEST_F(DestPathTest, APathIsShownCutTo259Characters) {
  std::string path(300, 'p');
  // Three characters replace three, so the path stays 300 long; 259 characters and a NUL fill
  // MAX_PATH.
  path.replace(0, 3, "C:\\");
  std::string shown;
  OnPage({[&](HWND page) { shown = ui::robot::Text(page, 1057); }, Press(IDOK)});
  EXPECT_EQ(DestPath("Destination", path.c_str(), 0), 1);
  EXPECT_EQ(shown, path.substr(0, 259));
  std::string busy_shown;
  ASSERT_EQ(DestPath("Copying", path.c_str(), 1), 1);
  // Read between the two modes, while the window still exists.
  busy_shown = ui::robot::Text(BusyPage("Copying"), 1057);
  EXPECT_EQ(DestPath("Copying", path.c_str(), 2), 1);
  EXPECT_EQ(busy_shown, path.substr(0, 259));
}

TEST_F(DestPathTest, TheBusyPageStaysUpDeafToTheUserUntilModeTwoTakesItAndItsThreadAway) {
  char path[] = "C:\\Velarion";
  ASSERT_EQ(DestPath("Copying", path, 1), 1);
  HWND page = BusyPage("Copying");
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(IsWindowVisible(page));
  EXPECT_EQ(win32::RunningThreadCount(), 1u);
  EXPECT_EQ(ui::robot::Text(page, 1057), "C:\\Velarion");
  EXPECT_EQ(ui::robot::Text(page, 1054), "Choose the destination");
  // The page belongs to another thread, which leaves the caller free to go on with its work while
  // the page is up.
  EXPECT_NE(GetWindowThreadProcessId(page, nullptr), GetCurrentThreadId());
  for (int id : {4, IDOK, IDCANCEL, 1059}) {
    EXPECT_FALSE(ui::robot::IsEnabled(page, id)) << id;
    ui::robot::Click(page, id);
    // The wait gives the page's thread time to handle the click, so a page that did react would be
    // gone by the checks below.
    Sleep(100);
  }
  // Keys go to the foreground window, so the page is brought there before Escape and Enter are
  // tried.
  SetForegroundWindow(page);
  for (int key : {VK_ESCAPE, VK_RETURN}) {
    ui::PressKey(key);
    Sleep(100);
  }
  ui::robot::CloseBox(page);
  Sleep(100);
  EXPECT_TRUE(IsWindow(page));
  EXPECT_TRUE(IsWindowVisible(page));
  EXPECT_EQ(DestPath("Copying", path, 2), 1);
  EXPECT_FALSE(IsWindow(page));
  EXPECT_STREQ(path, "C:\\Velarion");
  ExpectNothingLeft("Copying");
}

TEST_F(DestPathTest, ModeTwoAloneAndAnotherModeDoNothing) {
  // Mode 2 with no page up is no error and answers 1, while an unknown mode answers 0.
  EXPECT_EQ(DestPath("Copying", "C:\\Velarion", 2), 1);
  for (int mode : {3, -1}) {
    EXPECT_EQ(DestPath("Copying", "C:\\Velarion", mode), 0) << mode;
    ExpectNothingLeft("Copying");
  }
}

TEST_F(DestPathTest, ASecondModeOneReplacesTheFirstPage) {
  ASSERT_EQ(DestPath("First", "C:\\One", 1), 1);
  HWND first = BusyPage("First");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(DestPath("Second", "C:\\Two", 1), 1);
  EXPECT_FALSE(IsWindow(first));
  HWND second = BusyPage("Second");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ui::robot::Text(second, 1057), "C:\\Two");
  // One thread, not two: the first page's thread has ended by the time the second call returns.
  EXPECT_EQ(win32::RunningThreadCount(), 1u);
  EXPECT_EQ(DestPath("Second", "C:\\Two", 2), 1);
  ExpectNothingLeft("Second");
}

// The event, the thread or the page's window that cannot be made: -1, and no window, thread
// or drawing object is left. The thread that never started is not waited for.
TEST_F(DestPathTest, ABusyPageThatCannotBeMadeLeavesNothingAndAnswersMinusOne) {
  for (const char* call : {"CreateEvent", "CreateThread", "CDialog::Create"}) {
    SCOPED_TRACE(call);
    win32::FailNextCall(call);
    EXPECT_EQ(DestPath("Copying", "C:\\Velarion", 1), -1);
    ExpectNothingLeft("Copying");
    EXPECT_FALSE(win32::TakeInjectedFailure(call)) << "the fault was not met";
    // Mode 2 after a failed mode 1 finds no page to end and still answers 1.
    EXPECT_EQ(DestPath("Copying", "C:\\Velarion", 2), 1);
  }
  // Once the faults are gone the page comes up again.
  ASSERT_EQ(DestPath("Copying", "C:\\Velarion", 1), 1);
  EXPECT_NE(BusyPage("Copying"), nullptr);
  EXPECT_EQ(DestPath("Copying", "C:\\Velarion", 2), 1);
  ExpectNothingLeft("Copying");
}

}  // namespace
}  // namespace velarion::testing
