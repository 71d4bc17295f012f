#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi/gdi.h"
#include "tests/platform/ui/ui_test.h"

namespace velarion::testing {
namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kFace = RGB(192, 192, 192);
constexpr COLORREF kShadow = RGB(128, 128, 128);

class PaintTest : public UiTest {};

void FillAll(HDC dc, RECT area, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &area, brush);
  DeleteObject(brush);
}

// A child's context has its origin at the child's client corner on the top-level window's
// surface and does not reach past the child, whatever it is asked to fill.
TEST_F(PaintTest, ChildContextIsOriginedAndClippedOnItsTopLevelSurface) {
  HWND top = MakeWindow("Top", WS_POPUP | WS_VISIBLE, {100, 50, 300, 150});
  HWND child = CreateWindowEx(0, "Recording", "", WS_CHILD | WS_VISIBLE, 20, 10, 50, 30, top, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(child, nullptr);
  HDC dc = GetDC(child);
  ASSERT_NE(dc, nullptr);
  FillAll(dc, {-10, -10, 500, 500}, kRed);
  EXPECT_EQ(GetPixel(dc, 0, 0), kRed);
  ReleaseDC(child, dc);

  dc = GetDC(top);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetPixel(dc, 20, 10), kRed);
  EXPECT_EQ(GetPixel(dc, 69, 39), kRed);
  EXPECT_EQ(GetPixel(dc, 19, 10), kWhite);
  EXPECT_EQ(GetPixel(dc, 20, 9), kWhite);
  EXPECT_EQ(GetPixel(dc, 70, 39), kWhite);
  EXPECT_EQ(GetPixel(dc, 69, 40), kWhite);
  ReleaseDC(top, dc);
}

// The window context starts at the frame's corner, the client context inside the frame; both
// are over the same pixels.
TEST_F(PaintTest, ClientAndWindowContextsShareTheSurface) {
  HWND top = MakeWindow();
  POINT client{0, 0};
  ClientToScreen(top, &client);
  RECT whole{};
  GetWindowRect(top, &whole);
  ASSERT_GT(client.y - whole.top, 0) << "the caption makes a frame";
  HDC dc = GetDC(top);
  SetPixel(dc, 0, 0, kRed);
  ReleaseDC(top, dc);
  dc = GetWindowDC(top);
  EXPECT_EQ(GetPixel(dc, client.x - whole.left, client.y - whole.top), kRed);
  ReleaseDC(top, dc);
}

// A paint leaves no context behind, and the surface follows the window's new size.
TEST_F(PaintTest, PaintReleasesItsContextAndTheSurfaceFollowsResizing) {
  HWND top = MakeWindow("Top", WS_POPUP | WS_VISIBLE, {0, 0, 40, 30});
  std::size_t live = gdi::LiveObjectCount();
  ui::PumpMessages();
  PAINTSTRUCT paint;
  ASSERT_NE(BeginPaint(top, &paint), nullptr);
  EndPaint(top, &paint);
  EXPECT_EQ(gdi::LiveObjectCount(), live);

  MoveWindow(top, 0, 0, 80, 60, TRUE);
  HDC dc = GetDC(top);
  SetPixel(dc, 79, 59, kRed);
  EXPECT_EQ(GetPixel(dc, 79, 59), kRed);
  ReleaseDC(top, dc);
  MoveWindow(top, 0, 0, 0, 0, TRUE);
  EXPECT_EQ(GetDC(top), nullptr) << "no pixels to draw on";
}

// Each control kind gets its look: the edit's sunken edge, the check box's white box and its
// mark, the group box's etched line, and a default button's black outline.
TEST_F(PaintTest, SavedPngShowsTheClassicLookOfTheControls) {
  HWND top = MakeWindow("Look", WS_POPUP | WS_VISIBLE, {10, 10, 210, 130});
  auto make = [&](const char* kind, const char* text, DWORD style, RECT r, int id) {
    return CreateWindowEx(0, kind, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                          r.bottom - r.top, top, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                          nullptr);
  };
  HWND edit = make("EDIT", "", 0, {10, 10, 90, 30}, 1);
  HWND check = make("BUTTON", "Check", BS_AUTOCHECKBOX, {10, 40, 90, 56}, 2);
  HWND unchecked = make("BUTTON", "Check", BS_AUTOCHECKBOX, {100, 40, 190, 56}, 3);
  HWND group = make("BUTTON", "Group", BS_GROUPBOX, {10, 60, 190, 110}, 4);
  HWND ok = make("BUTTON", "OK", BS_DEFPUSHBUTTON, {100, 10, 160, 30}, IDOK);
  ASSERT_TRUE(edit && check && unchecked && group && ok);
  SendMessage(check, BM_SETCHECK, BST_CHECKED, 0);

  std::filesystem::path png = std::filesystem::temp_directory_path() / "velarion_paint_look.png";
  ASSERT_TRUE(ui::SaveWindowPng(top, png));
  auto read = gdi::Surface::ReadPng(png);
  std::filesystem::remove(png);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width(), 200);
  EXPECT_EQ(read->GetPixel(5, 5), kFace);
  EXPECT_EQ(read->GetPixel(10, 10), kShadow) << "the edit's outer edge";
  EXPECT_EQ(read->GetPixel(11, 11), RGB(0, 0, 0)) << "the edit's inner edge";
  EXPECT_EQ(read->GetPixel(50, 20), kWhite) << "inside the edit";
  EXPECT_EQ(read->GetPixel(100, 10), RGB(0, 0, 0)) << "the default button's outline";
  EXPECT_EQ(read->GetPixel(101, 11), kWhite) << "the default button's lit edge";
  // The boxes sit at the left of each check box, 13 pixels square, centred on its 16 rows.
  int box_top = 40 + (16 - 13) / 2;
  EXPECT_EQ(read->GetPixel(10 + 2, box_top + 2), kWhite);
  int dark_checked = 0;
  int dark_unchecked = 0;
  for (int y = box_top + 2; y < box_top + 11; ++y) {
    for (int x = 2; x < 11; ++x) {
      dark_checked += read->GetPixel(10 + x, y) == RGB(0, 0, 0);
      dark_unchecked += read->GetPixel(100 + x, y) == RGB(0, 0, 0);
    }
  }
  EXPECT_GT(dark_checked, 5) << "the mark";
  EXPECT_EQ(dark_unchecked, 0);
  EXPECT_EQ(read->GetPixel(150, 110 - 1), kWhite) << "the group box's etched bottom edge";
  EXPECT_EQ(read->GetPixel(150, 110 - 2), kShadow);
}

}  // namespace
}  // namespace velarion::testing
