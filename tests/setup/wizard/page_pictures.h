#pragma once

// What the pictures' tests check on a page as drawn: a striped .bmp to tell a script's picture
// from the library's own, texts cut by their controls, the etched lines' rows and a control's
// ink. The pictures go to the build folder for people to look at.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/resources/bitmap_resource.h"
#include "platform/user/controls.h"
#include "tests/setup/wizard/wizard_test.h"

namespace velarion::testing {

inline const std::filesystem::path kPictures(VELARION_ARTIFACT_DIR);

inline std::vector<BYTE> Striped(int width, int height) {
  auto surface = gdi::Surface::Create(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) surface->SetPixel(x, y, (x / 8) % 2 ? RGB(200, 40, 40) : RGB(250, 200, 0));
  return resources::EncodeBmpFile(*surface);
}

// The texts of the page's visible text controls that do not fit their control: a line wider
// than the control, or more lines than its height holds.
inline std::vector<std::string> ClippedTexts(HWND page) {
  std::vector<std::string> clipped;
  for (HWND child = GetWindow(page, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;
    char name[32] = {};
    GetClassName(child, name, sizeof name);
    std::string kind = name;
    std::string text = ui::robot::Text(child);
    if (text.empty() || (kind != "Static" && kind != "STATIC" && kind != "Button" && kind != "BUTTON")) continue;
    RECT client;
    GetClientRect(child, &client);
    HDC dc = CreateCompatibleDC(nullptr);
    auto font = reinterpret_cast<HGDIOBJ>(SendMessage(child, WM_GETFONT, 0, 0));
    HGDIOBJ previous = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    DWORD style = static_cast<DWORD>(GetWindowLong(child, GWL_STYLE));
    bool radio = kind[0] == 'B' || kind[0] == 'b' ? (style & BS_TYPEMASK) == BS_AUTORADIOBUTTON : false;
    // A radio button's text starts after its mark.
    int width = client.right - (radio && !(style & BS_PUSHLIKE) ? 16 : 0);
    auto lines = ui::WrappedLines(dc, ui::SplitMnemonic(text).shown, width);
    int height = 0;
    for (const std::string& line : lines) {
      SIZE size{};
      GetTextExtentPoint32(dc, line.empty() ? " " : line.c_str(), static_cast<int>(std::max<std::size_t>(line.size(), 1)),
                           &size);
      height += size.cy;
      if (size.cx > width) clipped.push_back(text + " (too wide)");
    }
    // A one-line push button or radio centres its text; a static stacks its lines from the top.
    if (height > client.bottom + 2) clipped.push_back(text + " (too tall)");
    SelectObject(dc, previous);
    DeleteDC(dc);
  }
  return clipped;
}

// Rows of the etched lines: the shadow colour along the line control's row.
inline bool EtchedRow(const WizardTest::Picture& picture, const RECT& line) {
  int x = line.left + (line.right - line.left) / 2;
  return picture.At(x, line.top) == GetSysColor(COLOR_BTNSHADOW) && picture.At(x, line.top + 1) == RGB(255, 255, 255);
}

// Pixels that differ from the face inside a control: the ink of its text.
inline int InkIn(const WizardTest::Picture& picture, const RECT& area) {
  int ink = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x)
      if (picture.At(x, y) != GetSysColor(COLOR_BTNFACE)) ++ink;
  return ink;
}

}  // namespace velarion::testing
