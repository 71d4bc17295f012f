// The pages shown while the script works or waits, drawn to PNGs in the build folder
// (pages_<template>_<name>.png) and checked there: the destination page and its busy copy, the
// billboards mid-progress and with their animation, and the plug-in pages before and after
// their restart. Each shows its banner and pictures (a script's .bmp or the library's own), its
// etched lines, its texts as the export's arguments gave them, none cut by its control.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/find_window.h"
#include "tests/setup/wizard/page_pictures.h"
#include "tests/setup/wizard/wizard_test.h"

namespace velarion::testing {
namespace {

// What a drawn page must show.
struct DrawnPage {
  const char* name;
  int title_id;
  std::vector<std::pair<int, std::string>> texts;
  // Picture frames and whether each came from the striped .bmp (else the library's own), with
  // the x rule of the frame.
  struct Frame {
    int id;
    bool from_file;
    bool twice_left = false;
  };
  std::vector<Frame> frames;
  bool banner_from_file = true;
};

class WaitPicturesTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    WriteDriveFile("C:\\banner.bmp", Striped(600, 60));
    WriteDriveFile("C:\\side.bmp", Striped(200, 300));
    WriteDriveFile("C:\\copy.avi", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '});
  }

  // Draws the page to its PNG and checks it; the drawn picture is given back for more checks.
  // A page of a page thread paints here on the test's thread, which speaks for the library
  // meanwhile as the page's own thread does (its fallback pictures are the library's).
  Picture Check(HWND page, const DrawnPage& c) {
    SCOPED_TRACE(c.name);
    AFX_MANAGE_STATE(setupwiz::WizardModuleState());
    Picture picture = Draw(page);
    EXPECT_TRUE(ui::SaveWindowPng(page, kPictures / (std::string("pages_") + c.name + ".png")));
    std::vector<std::string> clipped = ClippedTexts(page);
    EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
    for (const auto& [id, text] : c.texts) EXPECT_EQ(ui::robot::Text(page, id), text) << id;
    EXPECT_GT(InkIn(picture, ClientRectOf(page, c.title_id)), 40) << "the title's ink";
    RECT banner = ClientRectOf(page, 141);
    if (c.banner_from_file) {
      EXPECT_EQ(picture.At(banner.left + 2, banner.top + 10), RGB(250, 200, 0));
      EXPECT_EQ(picture.At(banner.left + 10, banner.top + 10), RGB(200, 40, 40));
    } else {
      EXPECT_GT(InkIn(picture, banner), (banner.right - banner.left) * (banner.bottom - banner.top) / 2);
    }
    for (const DrawnPage::Frame& frame : c.frames) {
      RECT place = ClientRectOf(page, frame.id);
      int x = (frame.twice_left ? 2 * place.left : place.left) + 2;
      COLORREF at = picture.At(x, place.top + (place.bottom - place.top) / 2);
      if (frame.from_file) {
        EXPECT_EQ(at, RGB(250, 200, 0)) << frame.id;
      } else {
        EXPECT_NE(at, GetSysColor(COLOR_BTNFACE)) << frame.id << ": the library's own picture";
      }
    }
    EXPECT_TRUE(EtchedRow(picture, ClientRectOf(page, 1201))) << "line 1201";
    EXPECT_TRUE(EtchedRow(picture, ClientRectOf(page, 1202))) << "line 1202";
    EXPECT_TRUE(BoxTexts().empty()) << ::testing::PrintToString(BoxTexts());
    return picture;
  }
};

int ShowDestination(LPCSTR title, int mode) {
  return DrawMFCDialogDestPath(nullptr, title, "Choose the destination folder",
                               "Set-up installs the modem's utility in this folder.", "< Back", "Next >", "Cancel",
                               "Browse...", "To install it elsewhere, press Browse and choose another folder.",
                               "Press Next to copy the files.", "Destination folder",
                               "C:\\Program Files\\Tarvex\\Velarion", "", "C:\\banner.bmp", mode);
}

const DrawnPage kDrawnDestination{"153_destination",
                         1054,
                         {{1054, "Choose the destination folder"},
                          {1031, "Set-up installs the modem's utility in this folder."},
                          {1032, "To install it elsewhere, press Browse and choose another folder."},
                          {1055, "Press Next to copy the files."},
                          {1056, "Destination folder"},
                          {1057, "C:\\Program Files\\Tarvex\\Velarion"},
                          {1059, "Browse..."},
                          {IDOK, "Next >"},
                          {4, "< Back"}},
                         {}};

TEST_F(WaitPicturesTest, TheDestinationPageAndItsBusyCopy) {
  OnPage({[&](HWND page) { Check(page, kDrawnDestination); }, Press(IDOK)});
  EXPECT_EQ(ShowDestination("Destination", 0), 1);
  ASSERT_EQ(ShowDestination("Copying the files", 1), 1);
  HWND busy = FindWindow(nullptr, "Copying the files");
  ASSERT_NE(busy, nullptr);
  DrawnPage copy = kDrawnDestination;
  copy.name = "167_destination_busy";
  Check(busy, copy);
  for (int id : {4, IDOK, IDCANCEL, 1059}) EXPECT_FALSE(ui::robot::IsEnabled(busy, id)) << id;
  EXPECT_EQ(ShowDestination("Copying the files", 2), 1);
}

TEST_F(WaitPicturesTest, TheBillboardMidProgressAndTheCopyWaitPage) {
  ASSERT_EQ(DrawMFCDialogShowMsg(nullptr, "Installing", "Installing the modem's drivers",
                                 "Please wait while the files are copied...", "C:\\banner.bmp", "C:\\side.bmp",
                                 "PROGRESSBAR", 21, 1),
            1);
  Sleep(10000);  // half of the 20 s the bar takes
  HWND page = FindWindow(nullptr, "Installing");
  ASSERT_NE(page, nullptr);
  Picture picture = Check(page, {"156_billboard_progress",
                                 1030,
                                 {{1030, "Installing the modem's drivers"},
                                  {1031, "Please wait while the files are copied..."}},
                                 {{1200, true, true}}});
  EXPECT_EQ(SendMessage(GetDlgItem(page, 1089), PBM_GETPOS, 0, 0), 50);
  RECT bar = ClientRectOf(page, 1089);
  int middle = (bar.top + bar.bottom) / 2;
  int width = bar.right - bar.left;
  EXPECT_EQ(picture.At(bar.left + width / 4, middle), GetSysColor(COLOR_HIGHLIGHT)) << "the filled half";
  EXPECT_EQ(picture.At(bar.left + 3 * width / 4, middle), GetSysColor(COLOR_BTNFACE)) << "the empty half";
  EXPECT_EQ(DrawMFCDialogShowMsg(nullptr, "", "", "", "", "", "", 0, 0), 1);

  ASSERT_EQ(DrawMFCDialogShowMsg(nullptr, "Copying", "Copying the files", "The files are copied now.", "", "",
                                 "C:\\copy.avi", 1, 1),
            1);
  page = FindWindow(nullptr, "Copying");
  ASSERT_NE(page, nullptr);
  Check(page, {"174_copy_wait",
               1030,
               {{1030, "Copying the files"}, {1031, "The files are copied now."}},
               {{1200, false, true}},
               false});
  EXPECT_TRUE(ui::AnimationClipOf(GetDlgItem(page, 1086)).playing);
  EXPECT_EQ(DrawMFCDialogShowMsg(nullptr, "", "", "", "", "", "", 0, 0), 1);
  EXPECT_EQ(gdi::LiveObjectCount(), live_objects_);
}

// Each plug-in page before its restart (Cancel disabled) and after it (enabled, its caption
// set again), with nothing plugged in.
TEST_F(WaitPicturesTest, ThePlugInPagesBeforeAndAfterTheirRestart) {
  const std::vector<std::pair<int, std::string>> texts = {
      {1017, "Plug in the modem"},
      {1045, "Please plug in your USB Modem now, if you want to install the modem later, click Cancel."},
      {IDCANCEL, "Cancel"}};
  bool before_enabled = true, after_enabled = false;
  OnPage({[&](HWND page) {
    Check(page, {"143_plug_in_before", 1017, texts, {{1200, true}}});
    before_enabled = ui::robot::IsEnabled(page, IDCANCEL);
  }});
  ui::robot::After(31000, [&] {
    HWND page = GetActiveWindow();
    Check(page, {"143_plug_in_after", 1017, texts, {{1200, true}}});
    after_enabled = ui::robot::IsEnabled(page, IDCANCEL);
    ui::robot::Click(page, IDCANCEL);
  });
  EXPECT_EQ(DrawMFCDialogUSB(nullptr, "Plug in", "Plug in the modem",
                             "Please plug in your USB Modem now, if you want to install the modem later, click Cancel.",
                             "< Back", "Next >", "Cancel", "Enum\\USB\\VID_0A5C&PID_6608", "", "", "", 30,
                             "C:\\copy.avi", "C:\\side.bmp", "C:\\banner.bmp"),
            2);
  EXPECT_FALSE(before_enabled);
  EXPECT_TRUE(after_enabled);

  before_enabled = true;
  after_enabled = false;
  OnPage({[&](HWND page) {
    Check(page, {"185_plug_in_before", 1017, texts, {{1203, true}, {1072, false}}, false});
    before_enabled = ui::robot::IsEnabled(page, IDCANCEL);
  }});
  ui::robot::After(21000, [&] {
    HWND page = GetActiveWindow();
    Check(page, {"185_plug_in_after", 1017, texts, {{1203, true}, {1072, false}}, false});
    after_enabled = ui::robot::IsEnabled(page, IDCANCEL);
    ui::robot::Click(page, IDCANCEL);
  });
  EXPECT_EQ(DrawMFCDialogPlugUSB(nullptr, "Plug in", "Plug in the modem",
                                 "Please plug in your USB Modem now, if you want to install the modem later, click "
                                 "Cancel.",
                                 "< Back", "Next >", "Cancel", "Enum\\USB\\VID_0A5C&PID_6608", "", "", "", 30,
                                 "C:\\side.bmp", "", ""),
            2);
  EXPECT_FALSE(before_enabled);
  EXPECT_TRUE(after_enabled);
  EXPECT_EQ(gdi::LiveObjectCount(), live_objects_);
}

}  // namespace
}  // namespace velarion::testing
