/*
 * Builds a dialog from an in-memory template, attaches a graph to its static control and fills two
 * series. The window is then saved as a PNG, and the checks read pixels from that file rather than
 * from the live window. Window positions are still needed to find those pixels, so the window is
 * destroyed only after the last check.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/gdi/gdi.h"
#include "platform/resources/dialog_template.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "tests/platform/user/ui_test.h"
#include "utility/ui/graph.h"

namespace {

constexpr COLORREF kFace = RGB(192, 192, 192);
constexpr COLORREF kGrid = RGB(128, 128, 128);
constexpr COLORREF kDown = RGB(0, 255, 0);
constexpr COLORREF kUp = RGB(255, 255, 0);

// TRUE for WM_INITDIALOG lets the system set the initial focus; FALSE leaves every other message
// to the default dialog handling.
INT_PTR SampleProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

class SampleDialogTest : public velarion::testing::UiTest {};

// A dialog holding a two-series area graph and a button, drawn by the window system and kept
// as a PNG in the build folder.
TEST_F(SampleDialogTest, DialogWithATwoSeriesGraphAsPng) {
  velarion::ui::DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  dialog.cx = 160;
  dialog.cy = 112;
  dialog.caption = "Monitor";
  velarion::ui::DialogItemTemplate item;
  item.class_name = "STATIC";
  item.id = 1000;
  item.style = WS_VISIBLE | SS_NOTIFY;
  item.x = 8;
  item.y = 8;
  item.cx = 144;  // 216 pixels
  item.cy = 80;   // 130 pixels
  dialog.items.push_back(item);
  velarion::ui::DialogItemTemplate button;
  button.class_name = "BUTTON";
  button.id = IDOK;
  button.style = WS_VISIBLE | BS_PUSHBUTTON;
  button.text = "OK";
  button.x = 8;
  button.y = 92;
  button.cx = 40;
  button.cy = 14;
  dialog.items.push_back(button);
  HWND window = CreateDialogIndirectParam(nullptr, &dialog, nullptr, &SampleProc, 0);
  ASSERT_NE(window, nullptr);

  GraphArea graph("Down", false);
  // The graph takes over the static control the template created, so the id must match item.id and
  // the dialog must already exist.
  ASSERT_TRUE(graph.SubclassDlgItem(1000, CWnd::FromHandle(window)));
  graph.SetPixelsPerBin(6);
  // 36 bins of 6 pixels fill the control's 216 pixels exactly, which the width check below relies
  // on.
  graph.SetBinCount(36, true);
  graph.AddSeries("Up");
  graph.SetSeriesColor(kDown, 0);
  graph.SetSeriesColor(kUp, 1);
  graph.SetSeriesWidth(1, 0);
  graph.SetSeriesWidth(1, 1);
  // The first series cycles through 60 to 85, so it stays below the rows sampled at 90 and 95. The
  // second is 0 in bins 0 to 19 and 20 from there on, so bins 10 and 25 show both cases.
  for (int i = 0; i < graph.GetBinCount(); ++i) {
    graph.AddValue(60 + (i % 6) * 5, 0);
    graph.AddValue(i < 20 ? 0 : 20, 1);
  }

  std::filesystem::path png = std::filesystem::path(VELARION_ARTIFACT_DIR) / "sample_dialog.png";
  ASSERT_TRUE(velarion::ui::SaveWindowPng(window, png));
  auto read = velarion::gdi::Surface::ReadPng(png);
  ASSERT_TRUE(read);
  RECT whole{};
  GetWindowRect(window, &whole);
  EXPECT_EQ(read->width(), whole.right - whole.left);
  // The PNG holds the whole window, frame and caption included.
  auto place = [&](HWND control) {
    RECT area{};
    GetClientRect(control, &area);
    MapWindowPoints(control, nullptr, reinterpret_cast<LPPOINT>(&area), 2);
    OffsetRect(&area, -whole.left, -whole.top);
    return area;
  };
  RECT area = place(graph.m_hWnd);
  RECT dialog_client = place(window);
  RECT ok = place(GetDlgItem(window, IDOK));
  EXPECT_EQ(area.right - area.left, 36 * 6);
  int height = area.bottom - area.top;
  // Higher values lie nearer the top: with a height of 130, value 90 is 10 * 130 / 100 = 13 rows
  // down and value 30 is 91 rows down.
  auto at = [&](int x, int value) {
    // The pixel row of a value with the default range 0..100.
    return read->GetPixel(area.left + x, area.top + (100 - value) * height / 100);
  };
  EXPECT_EQ(read->GetPixel(dialog_client.left + 2, dialog_client.top + 2), kFace) << "the dialog around the graph";
  EXPECT_EQ(read->GetPixel(ok.left, ok.top + 3), RGB(255, 255, 255)) << "the button's lit edge";
  EXPECT_EQ(read->GetPixel(ok.right - 1, ok.top + 3), RGB(0, 0, 0)) << "the button's dark edge";
  EXPECT_EQ(read->GetPixel(ok.right - 2, ok.top + 3), RGB(128, 128, 128)) << "the button's shadow";
  EXPECT_EQ(read->GetPixel(ok.left + 3, ok.top + 3), kFace) << "the button's face";
  EXPECT_EQ(at(3, 95), RGB(0, 0, 0)) << "background above the series";
  EXPECT_EQ(at(3, 30), kDown) << "the first series' area";
  // Both series cover value 10 in bin 25 (65 and 20), so the colour shows which was drawn last.
  // The added 3 samples the middle of a 6-pixel bin.
  EXPECT_EQ(at(25 * 6 + 3, 10), kUp) << "the second series drawn over the first";
  EXPECT_EQ(at(10 * 6 + 3, 10), kDown) << "the second series is zero there";
  EXPECT_EQ(at(0, 90), kGrid) << "the dotted grid line at 90, above the series";
  EXPECT_EQ(at(1, 90), RGB(0, 0, 0));
  DestroyWindow(window);
}

}  // namespace
