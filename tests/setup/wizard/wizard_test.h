#pragma once

// The wizard library's tests: a machine with an empty window system, the library loaded
// afresh for each test, steps run on the page while its modal loop runs, files written on the
// machine's C: drive, and the page's pixels read in client coordinates.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/resources/bitmap_resource.h"
#include "platform/user/find_window.h"
#include "platform/user/message_box.h"
#include "platform/user/robot.h"
#include "platform/user/window.h"
#include "platform/user/window_system.h"
#include "platform/win32/files.h"
#include "platform/win32/synch.h"
#include "setup/wizard/setupwiz.h"
#include "setup/wizard/text_pages.h"
#include "setup/wizard/wizard_module.h"
#include "tests/platform/user/ui_test.h"

namespace velarion::testing {

// A .bmp file of one colour.
inline std::vector<BYTE> SolidBmp(int width, int height, COLORREF colour) {
  auto surface = gdi::Surface::Create(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) surface->SetPixel(x, y, colour);
  return resources::EncodeBmpFile(*surface);
}

class WizardTest : public UiTest {
 public:
  using Step = std::function<void(HWND page)>;
  // The page as drawn, and one of its pixels in client coordinates.
  struct Picture {
    std::shared_ptr<gdi::Surface> surface;
    POINT client;  // the client area's corner in the picture
    COLORREF At(int x, int y) const { return surface ? surface->GetPixel(client.x + x, client.y + y) : CLR_INVALID; }
  };

 protected:
  void SetUp() override {
    UiTest::SetUp();
    setupwiz::UnloadWizardModule();
    ui::ResetMessageBoxes();
    // The library's own objects (its fallback pictures are made per paint) are not counted.
    setupwiz::WizardModuleState();
    live_objects_ = gdi::LiveObjectCount();
  }
  void TearDown() override {
    gdi::FailPensAfter(-1);
    setupwiz::SetTextFileOpener(nullptr);
    setupwiz::UnloadWizardModule();
    UiTest::TearDown();
  }

  // Runs the steps on the shown page (the active window), one every 50 ms of machine time.
  // Steps left over from an earlier call (its page ended before them) are dropped.
  static void OnPage(std::vector<Step> steps) { OnActiveWindow(std::move(steps)); }
  static Step Press(int id) {
    return [id](HWND page) { ui::robot::Click(page, id); };
  }
  // Escape, pressed on one of the page's buttons.
  static Step Escape(int on = IDOK) {
    return [on](HWND page) { ui::robot::Key(page, on, VK_ESCAPE); };
  }
  static Step CloseBox() {
    return [](HWND page) { ui::robot::CloseBox(page); };
  }

  // Writes a file on the machine's C: drive.
  static void WriteDriveFile(const std::string& path, const std::vector<BYTE>& bytes) {
    HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
  }

  // C:\red.bmp, C:\green.bmp and C:\blue.bmp, pictures of those colours for the pages that
  // show one of several.
  static void WriteColourPictures() {
    WriteDriveFile("C:\\red.bmp", SolidBmp(40, 40, RGB(255, 0, 0)));
    WriteDriveFile("C:\\green.bmp", SolidBmp(40, 40, RGB(0, 255, 0)));
    WriteDriveFile("C:\\blue.bmp", SolidBmp(40, 40, RGB(0, 0, 255)));
  }
  // The drawing objects are as they were when the test began, and no window is left.
  void ExpectObjectsBack(const char* what) {
    EXPECT_EQ(gdi::LiveObjectCount(), live_objects_) << what;
    int windows = 0;
    EnumWindows([](HWND, LPARAM count) -> BOOL { return ++*reinterpret_cast<int*>(count), TRUE; },
                reinterpret_cast<LPARAM>(&windows));
    EXPECT_EQ(windows, 0) << what << ": windows left";
  }

  static Picture Draw(HWND page) {
    Picture picture{ui::RenderWindow(page), {0, 0}};
    RECT window;
    GetWindowRect(page, &window);
    POINT corner{0, 0};
    ClientToScreen(page, &corner);
    picture.client = {corner.x - window.left, corner.y - window.top};
    return picture;
  }
  // A control's rectangle in the page's client coordinates.
  static RECT ClientRectOf(HWND page, int id) {
    RECT rect{};
    HWND control = GetDlgItem(page, id);
    if (control == nullptr) return rect;
    GetWindowRect(control, &rect);
    POINT corner{rect.left, rect.top};
    ScreenToClient(page, &corner);
    return RECT{corner.x, corner.y, corner.x + rect.right - rect.left, corner.y + rect.bottom - rect.top};
  }
  // The texts of the boxes shown so far.
  static std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (const auto& box : ui::ShownMessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  std::size_t live_objects_ = 0;
};

}  // namespace velarion::testing
