// The billboards in virtual time: the progress bar's positions tick by tick, the animation
// played from its file and stopped and closed at the take-down, and the kinds that move
// nothing. Every take-down leaves no window, thread or drawing object.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/find_window.h"
#include "platform/win32/test_surface.h"
#include "tests/setup/wizard/wizard_test.h"

namespace velarion::testing {
namespace {

constexpr const char* kBillboardTitle = "Copying the files";

int ShowBillboard(const char* animation, int kind) {
  return DrawMFCDialogShowMsg(nullptr, kBillboardTitle, "Please wait", "The files are being copied.", "", "", animation, kind, 1);
}
int TakeBillboardDown() { return DrawMFCDialogShowMsg(nullptr, kBillboardTitle, "", "", "", "", "", 0, 0); }

class BillboardTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    WriteDriveFile("C:\\copy.avi", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '});
  }
  void TearDown() override {
    win32::ForgetInjectedFailures();
    WizardTest::TearDown();
  }
  static HWND Billboard() { return FindWindow(nullptr, kBillboardTitle); }
  static int Position() {
    return static_cast<int>(SendMessage(GetDlgItem(Billboard(), 1089), PBM_GETPOS, 0, 0));
  }
  // Takes the billboard down and expects nothing left of it.
  void ExpectTakenDown() {
    EXPECT_EQ(TakeBillboardDown(), 1);
    EXPECT_EQ(Billboard(), nullptr);
    EXPECT_EQ(win32::RunningThreadCount(), 0u);
    EXPECT_EQ(gdi::LiveObjectCount(), live_objects_);
  }
};

// With a duration N the bar stands at ticks x 100 / (N - 1) after each second and is full
// after N - 1 seconds, where it stays.
TEST_F(BillboardTest, TheProgressBarFillsInOneSecondLessThanItsDuration) {
  struct Case {
    int kind;
    unsigned divisor;  // N - 1
  };
  for (const Case& c : {Case{60, 59}, Case{0, 29}, Case{2, 1}}) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(ShowBillboard("PROGRESSBAR", c.kind), 1);
    HWND page = Billboard();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(GetDlgItem(page, 1089) != nullptr && ui::robot::IsShown(page, 1089), true);
    EXPECT_EQ(ui::robot::Text(page, 1031), "The files are being copied.");
    EXPECT_EQ(Position(), 0);
    std::vector<int> seen, expected;
    // Read between the ticks, so that no read falls on a tick's own instant.
    Sleep(500);
    for (unsigned tick = 1; tick <= c.divisor + 2; ++tick) {
      Sleep(1000);
      seen.push_back(Position());
      expected.push_back(static_cast<int>(std::min(100u, tick * 100u / c.divisor)));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seen[c.divisor - 1], 100);
    if (c.divisor > 1) {
      EXPECT_LT(seen[c.divisor - 2], 100);
    }
    EXPECT_FALSE(ui::AnimationClipOf(GetDlgItem(page, 1086)).open);
    ExpectTakenDown();
  }
}

TEST_F(BillboardTest, KindOneShowsTheAnimationPageWithNothingMoving) {
  ASSERT_EQ(ShowBillboard("PROGRESSBAR", 1), 1);
  HWND page = Billboard();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(GetDlgItem(page, 1089), nullptr) << "page 174 has no bar";
  ASSERT_NE(GetDlgItem(page, 1086), nullptr);
  EXPECT_FALSE(ui::AnimationClipOf(GetDlgItem(page, 1086)).open);
  ExpectTakenDown();
}

TEST_F(BillboardTest, AnAviFilePlaysOnTheBarPageAndIsStoppedAndClosedAtTheTakeDown) {
  ASSERT_EQ(ShowBillboard("C:\\copy.avi", 0), 1);
  HWND page = Billboard();
  ASSERT_NE(page, nullptr);
  ASSERT_NE(GetDlgItem(page, 1089), nullptr) << "page 156";
  EXPECT_FALSE(ui::robot::IsShown(page, 1089));
  HWND animation = GetDlgItem(page, 1086);
  ui::AnimationClip clip = ui::AnimationClipOf(animation);
  EXPECT_TRUE(clip.open);
  EXPECT_EQ(clip.path, "C:\\copy.avi");
  EXPECT_TRUE(clip.playing);
  EXPECT_EQ(clip.repeat, -1);
  EXPECT_EQ(clip.from, 0);
  EXPECT_EQ(clip.to, 0xFFFF);
  // The take-down's order, seen by the control as the thread ends.
  std::vector<UINT> seen;
  static std::vector<UINT>* log = nullptr;
  log = &seen;
  static WNDPROC original = nullptr;
  original = reinterpret_cast<WNDPROC>(SetWindowLongPtr(
      animation, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == ACM_STOP || message == ACM_OPEN) log->push_back(message == ACM_OPEN && lparam == 0 ? 0 : message);
        return CallWindowProc(original, window, message, wparam, lparam);
      })));
  ExpectTakenDown();
  EXPECT_EQ(seen, (std::vector<UINT>{ACM_STOP, 0}));
}

TEST_F(BillboardTest, AMissingAviLeavesTheControlEmpty) {
  ASSERT_EQ(ShowBillboard("C:\\missing.avi", 3), 1);
  HWND page = Billboard();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(GetDlgItem(page, 1089), nullptr);
  EXPECT_FALSE(ui::AnimationClipOf(GetDlgItem(page, 1086)).open);
  ExpectTakenDown();
}

TEST_F(BillboardTest, TakingDownWithNothingUpAnswersOne) { ExpectTakenDown(); }

TEST_F(BillboardTest, ASecondShowReplacesTheFirstBillboard) {
  ASSERT_EQ(ShowBillboard("C:\\copy.avi", 1), 1);
  HWND first = Billboard();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(ShowBillboard("PROGRESSBAR", 10), 1);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_EQ(win32::RunningThreadCount(), 1u);
  Sleep(3500);
  EXPECT_EQ(Position(), 3 * 100 / 9);
  ExpectTakenDown();
}

TEST_F(BillboardTest, ABillboardThatCannotBeMadeStillAnswersOneAndLeavesNothing) {
  for (const char* call : {"CreateEvent", "CreateThread", "CDialog::Create"}) {
    SCOPED_TRACE(call);
    win32::FailNextCall(call);
    EXPECT_EQ(ShowBillboard("PROGRESSBAR", 60), 1);
    EXPECT_EQ(Billboard(), nullptr);
    EXPECT_EQ(win32::RunningThreadCount(), 0u);
    EXPECT_FALSE(win32::TakeInjectedFailure(call));
  }
  ExpectTakenDown();
}

}  // namespace
}  // namespace velarion::testing
