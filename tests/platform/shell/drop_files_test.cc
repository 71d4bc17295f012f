/*
 * Drops files on a window from the test's side and follows them to the window procedure.
 * ui::DropFiles looks for a window that accepts files, starting at the point and going up through
 * its parents, and posts WM_DROPFILES; the procedure runs only when messages are pumped. Each drop
 * is a handle that stays open until DragFinish, and ui::UnfinishedDrops counts those still open.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/drop_files.h"
#include "platform/user/robot.h"
#include "tests/platform/user/ui_test.h"

namespace velarion::testing {
namespace {

class DropFilesTest : public UiTest {
 protected:
  // The drops the window procedure got, each read and released at once unless `keep_`.
  static LRESULT DropProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_DROPFILES) return DefWindowProc(window, message, wparam, lparam);
    HDROP drop = reinterpret_cast<HDROP>(wparam);
    dropped_.push_back(drop);
    std::vector<std::string> paths;
    UINT count = DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // The call with a null buffer returns the length without the NUL, so the next call is given
      // one place more for it.
      std::string path(DragQueryFile(drop, i, nullptr, 0), '\0');
      DragQueryFile(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
      paths.push_back(path);
    }
    drops_.push_back(paths);
    if (!keep_) DragFinish(drop);
    return 0;
  }
  HWND MakeDropTarget() {
    WNDCLASS window_class{};
    window_class.lpfnWndProc = &DropProc;
    window_class.lpszClassName = "DropTarget";
    RegisterClass(&window_class);
    // The records are static and outlive a test, so they are cleared before a new window can
    // receive anything.
    dropped_.clear();
    drops_.clear();
    keep_ = false;
    return CreateWindowEx(0, "DropTarget", "Drops", WS_OVERLAPPED | WS_VISIBLE, 100, 100, 300, 200, nullptr, nullptr,
                          nullptr, nullptr);
  }
  // Static because a window procedure is a plain function and has no fixture object to reach.
  static inline std::vector<HDROP> dropped_;
  static inline std::vector<std::vector<std::string>> drops_;
  static inline bool keep_ = false;
};

TEST_F(DropFilesTest, DroppedFilesReachTheAcceptingAncestorAndEveryDropMustBeReleased) {
  HWND target = MakeDropTarget();
  HWND child = CreateWindowEx(0, "BUTTON", "", WS_CHILD | WS_VISIBLE, 10, 10, 100, 50, target, nullptr, nullptr, nullptr);
  // The point lies on the button, which never accepts files itself, so a drop there can only
  // succeed through its parent.
  const POINT on_child = ui::robot::CentreOf(child);
  ASSERT_EQ(WindowFromPoint(on_child), child);
  EXPECT_FALSE(ui::DropFiles(on_child, {"C:\\a.img"})) << "nobody accepts files yet";

  DragAcceptFiles(target, TRUE);
  EXPECT_TRUE(GetWindowLong(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  ASSERT_TRUE(ui::DropFiles(on_child, {"C:\\a.img", "C:\\images\\b.rom"}));
  EXPECT_EQ(ui::UnfinishedDrops(), 1u) << "posted, not yet read";
  ui::PumpMessages();
  ASSERT_EQ(drops_.size(), 1u);
  EXPECT_EQ(drops_[0], (std::vector<std::string>{"C:\\a.img", "C:\\images\\b.rom"}));
  EXPECT_EQ(ui::UnfinishedDrops(), 0u);
  // A released handle names nothing any more.
  EXPECT_EQ(DragQueryFile(dropped_[0], 0xFFFFFFFF, nullptr, 0), 0u);

  // A buffer too small gets the path cut with its terminator; past the last index is nothing.
  keep_ = true;
  // With keep_ set the procedure leaves the handle open, so it can still be queried here and the
  // test must finish it.
  ASSERT_TRUE(ui::DropFiles(on_child, {"C:\\abcdef.img"}));
  ui::PumpMessages();
  ASSERT_EQ(dropped_.size(), 2u);
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  // Five bytes hold four characters and the NUL, and the result counts only the four.
  EXPECT_EQ(DragQueryFile(dropped_[1], 0, small, sizeof small), 4u);
  EXPECT_STREQ(small, "C:\\a");
  EXPECT_EQ(DragQueryFile(dropped_[1], 1, small, sizeof small), 0u);
  EXPECT_EQ(DragQueryFile(dropped_[1], 0, small, 0), 0u);
  EXPECT_EQ(ui::UnfinishedDrops(), 1u) << "a drop never finished is a leak";
  DragFinish(dropped_[1]);
  DragFinish(dropped_[1]);  // a second release is ignored
  EXPECT_EQ(ui::UnfinishedDrops(), 0u);

  DragAcceptFiles(target, FALSE);
  EXPECT_FALSE(ui::DropFiles(on_child, {"C:\\a.img"}));
  // The refused drop posted nothing, so the count stays at the two earlier ones.
  EXPECT_EQ(dropped_.size(), 2u);
}

}  // namespace
}  // namespace velarion::testing
