#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/screen_back_end.h"
#include "platform/user/window_system.h"
#include "tests/platform/user/ui_test.h"

namespace velarion::testing {
namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kFace = RGB(192, 192, 192);
constexpr COLORREF kShadow = RGB(128, 128, 128);

class PaintTest : public UiTest {};

// A text's width on a context, in its font.
int WidthOf(HDC dc, const std::string& text) {
  SIZE size{};
  GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return static_cast<int>(size.cx);
}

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

// A pop-up owned by another window (its GetParent is the owner) is top-level: it draws its
// own frame, caption and face as an unowned one does.
TEST_F(PaintTest, AnOwnedPopupDrawsItsOwnFrameAndFace) {
  HWND owner = MakeWindow("Owner", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, {10, 10, 310, 210});
  HWND alone = CreateWindowEx(0, "Recording", "Popup", WS_POPUP | WS_CAPTION | WS_VISIBLE, 40, 40, 160, 100, nullptr,
                              nullptr, nullptr, nullptr);
  HWND owned = CreateWindowEx(0, "Recording", "Popup", WS_POPUP | WS_CAPTION | WS_VISIBLE, 40, 40, 160, 100, owner,
                              nullptr, nullptr, nullptr);
  ASSERT_TRUE(alone && owned);
  ASSERT_EQ(GetParent(owned), owner);
  auto unowned_picture = ui::RenderWindow(alone);
  auto owned_picture = ui::RenderWindow(owned);
  ASSERT_TRUE(unowned_picture && owned_picture);
  EXPECT_EQ(owned_picture->GetPixel(80, 80), kFace);
  for (POINT at : {POINT{10, 8}, POINT{80, 80}, POINT{0, 0}, POINT{159, 99}}) {
    EXPECT_EQ(owned_picture->GetPixel(at.x, at.y), unowned_picture->GetPixel(at.x, at.y)) << at.x << "," << at.y;
  }
  EXPECT_NE(owned_picture->GetPixel(10, 8), kFace) << "a caption bar";
}

// A caption with a system menu draws its close box at its right, a raised button with a
// cross (no caption drew one, so a box shown without a window manager could not be closed by
// the mouse); a click on the box closes the window, a click elsewhere on the caption does not.
// A caption without a system menu has no box.
TEST_F(PaintTest, ACaptionWithASystemMenuDrawsACloseBoxThatCloses) {
  HWND with = MakeWindow("Box", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, {40, 40, 200, 140});
  HWND without = MakeWindow("Box", WS_POPUP | WS_CAPTION | WS_VISIBLE, {240, 40, 400, 140});
  ASSERT_TRUE(with && without);
  RECT box = ui::CloseBoxRect(with);
  EXPECT_EQ(box.right - box.left, 16);
  EXPECT_EQ(box.bottom - box.top, 14);
  POINT client{0, 0};
  ClientToScreen(with, &client);
  EXPECT_LT(box.bottom, client.y - 40) << "inside the caption bar";
  EXPECT_EQ(box.right, 160 - (client.x - 40) - 2);
  RECT none = ui::CloseBoxRect(without);
  EXPECT_TRUE(none.right <= none.left);
  EXPECT_TRUE(ui::CloseBoxRect(GetDesktopWindow()).right <= 0);

  auto with_picture = ui::RenderWindow(with);
  auto without_picture = ui::RenderWindow(without);
  ASSERT_TRUE(with_picture && without_picture);
  int dark = 0, caption = 0;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      dark += with_picture->GetPixel(x, y) == RGB(0, 0, 0);
      caption += without_picture->GetPixel(x, y) == GetSysColor(COLOR_ACTIVECAPTION);
    }
  }
  EXPECT_EQ(with_picture->GetPixel(box.left, box.top), kWhite) << "the raised button's light edge";
  EXPECT_EQ(with_picture->GetPixel(box.left + 2, box.top + 2), kFace);
  EXPECT_GT(dark, 20) << "the cross and the button's dark edge";
  EXPECT_EQ(caption, 16 * 14) << "no box without a system menu";

  ui::Click(POINT{40 + box.left - 30, 40 + (box.top + box.bottom) / 2});
  ui::PumpMessages();
  EXPECT_TRUE(IsWindow(with)) << "the caption beside the box does not close";
  ui::Click(POINT{40 + (box.left + box.right) / 2, 40 + (box.top + box.bottom) / 2});
  ui::PumpMessages();
  EXPECT_FALSE(IsWindow(with)) << "the close box closes";
  DestroyWindow(without);
}

// A read-only edit is drawn on the face colour, as the system colours it; an editable one on
// the window's white.
TEST_F(PaintTest, AReadOnlyEditShowsOnTheFaceColour) {
  HWND top = MakeWindow("Edits", WS_POPUP | WS_VISIBLE, {0, 0, 200, 80});
  ASSERT_TRUE(CreateWindowEx(0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 80, 20, top, nullptr, nullptr,
                             nullptr));
  ASSERT_TRUE(CreateWindowEx(0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_READONLY | ES_MULTILINE, 100, 10,
                             80, 50, top, nullptr, nullptr, nullptr));
  auto picture = ui::RenderWindow(top);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->GetPixel(50, 20), kWhite);
  EXPECT_EQ(picture->GetPixel(140, 35), kFace);
}

// The letter after "&" is underlined in buttons and statics (unless the static says no
// prefix, when the "&" shows); the colours come from the scheme, which a program may change.
TEST_F(PaintTest, MnemonicsAreUnderlinedAndTheSchemeGivesTheColours) {
  HWND top = MakeWindow("Look", WS_POPUP | WS_VISIBLE, {10, 10, 210, 90});
  auto make = [&](const char* kind, const char* text, DWORD style, int y) {
    return CreateWindowEx(0, kind, text, WS_CHILD | WS_VISIBLE | style, 10, y, 150, 16, top, nullptr, nullptr, nullptr);
  };
  ASSERT_TRUE(make("STATIC", "A&bc", SS_LEFT, 0));
  ASSERT_TRUE(make("STATIC", "A&bc", SS_LEFT | SS_NOPREFIX, 20));
  ASSERT_TRUE(make("BUTTON", "&Go", BS_PUSHBUTTON, 40));
  ASSERT_TRUE(make("STATIC", "Abc", SS_LEFT, 60));
  HDC dc = GetDC(top);
  TEXTMETRIC metrics{};
  GetTextMetrics(dc, &metrics);
  auto width = [dc](const char* text) { return WidthOf(dc, text); };
  const int a = width("A"), b = width("b"), ab = width("Ab"), g = width("G"), go = width("Go");
  ReleaseDC(top, dc);
  auto picture = ui::RenderWindow(top);
  ASSERT_NE(picture, nullptr);
  // The row one below the base line, across a character's advance: how many black pixels.
  auto underline = [&](int x, int y, int across) {
    int dark = 0;
    for (int i = 0; i < across; ++i) dark += picture->GetPixel(x + i, y + metrics.tmAscent + 1) == RGB(0, 0, 0);
    return dark;
  };
  EXPECT_EQ(underline(10 + a, 0, b), b) << "the b of A&bc";
  EXPECT_EQ(underline(10, 0, a), 0) << "the A";
  EXPECT_EQ(underline(10 + ab, 0, 10), 0) << "the c";
  EXPECT_EQ(underline(10 + a, 20, ab), 0) << "no prefix: the & is shown, nothing underlined";
  EXPECT_EQ(underline(10, 60, ab + 10), 0) << "no mark";
  int left = 10 + (150 - go) / 2;
  EXPECT_EQ(underline(left, 40 + (16 - metrics.tmHeight) / 2, g), g) << "the G of &Go";
  EXPECT_EQ(underline(left + g, 40 + (16 - metrics.tmHeight) / 2, go - g), 0) << "the o of &Go";
  EXPECT_EQ(picture->GetPixel(5, 5), kFace);

  const int elements[] = {COLOR_BTNFACE, COLOR_BTNTEXT};
  const COLORREF values[] = {RGB(200, 220, 240), RGB(0, 0, 255)};
  const int bad[] = {COLOR_BTNFACE, 99};
  EXPECT_FALSE(SetSysColors(2, bad, values));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), kFace) << "a refused change changes nothing";
  ASSERT_TRUE(SetSysColors(2, elements, values));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(200, 220, 240));
  EXPECT_EQ(GetSysColor(99), 0u);
  picture = ui::RenderWindow(top);
  EXPECT_EQ(picture->GetPixel(5, 5), RGB(200, 220, 240));
  // Text pixels at least half covered: their red stays well below the face's.
  int blue = 0;
  for (int x = 10; x < 10 + ab + 10; ++x)
    for (int y = 60; y < 60 + metrics.tmHeight; ++y) {
      COLORREF pixel = picture->GetPixel(x, y);
      blue += GetRValue(pixel) < 100 && GetBValue(pixel) >= 240;
    }
  EXPECT_GT(blue, 10) << "the text in the scheme's button text colour";
  ui::ResetWindowSystem();
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), kFace);
}

// Whether a text fits a control as the control draws it: wrapped lines within a static's
// height, one line beside a check box's mark or inside a button's edge, an edit's margins, a
// drop-down list's button; an ellipsis static always fits, cutting its text itself.
TEST_F(PaintTest, TextsAreMeasuredAgainstTheirControlsAsDrawn) {
  HWND top = MakeWindow("Fit", WS_POPUP | WS_VISIBLE, {10, 10, 410, 310});
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  auto width = [dc](const std::string& text) { return WidthOf(dc, text); };
  const std::string label = "Line settings";
  const int w = width(label);
  struct Case {
    const char* kind;
    DWORD style;
    int cx, cy;
    std::string text;
    bool fits;
  };
  const Case cases[] = {
      {"STATIC", SS_LEFT, w, 13, label, true},
      {"STATIC", SS_LEFT, w - 1, 13, label, false},     // wraps into a second line it has no room for
      {"STATIC", SS_LEFT, w - 1, 26, label, true},      // room for both lines
      {"STATIC", SS_LEFT, w + 4, 14, "&" + label, true},  // the mark takes no room
      {"STATIC", SS_LEFT | SS_SUNKEN, w + 2, 16, label, false},  // the edge's inset
      {"STATIC", SS_LEFT, 20, 40, "Unbreakable", false},  // one word wider than the control
      {"STATIC", SS_RIGHT | SS_SUNKEN | SS_ENDELLIPSIS, 30, 16, label + " and more", true},
      {"BUTTON", BS_AUTOCHECKBOX, 17 + w, 16, label, true},
      {"BUTTON", BS_AUTOCHECKBOX, 16 + w, 16, label, false},  // beside its mark
      {"BUTTON", BS_PUSHBUTTON, 4 + w, 20, label, true},
      {"BUTTON", BS_PUSHBUTTON, 3 + w, 20, label, false},
      {"BUTTON", BS_GROUPBOX, 16 + w, 40, label, true},
      {"BUTTON", BS_GROUPBOX, 15 + w, 40, label, false},
      {"EDIT", ES_AUTOHSCROLL, 6 + w, 16, label, true},
      {"EDIT", ES_AUTOHSCROLL, 5 + w, 16, label, false},
      {"EDIT", ES_MULTILINE, 6 + w, 30, label + " " + label, true},  // two lines
      {"EDIT", ES_MULTILINE, 6 + w, 20, label + " " + label, false},
      {"STATIC", SS_ICON, 4, 4, label, true},  // no text drawn
  };
  for (const Case& c : cases) {
    HWND control = CreateWindowEx(0, c.kind, "", WS_CHILD | WS_VISIBLE | c.style, 5, 5, c.cx, c.cy, top, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(control, nullptr);
    std::string overflow = ui::TextOverflow(control, c.text);
    EXPECT_EQ(overflow.empty(), c.fits) << c.kind << " " << c.cx << "x" << c.cy << " \"" << c.text << "\": " << overflow;
    DestroyWindow(control);
  }
  DeleteDC(dc);
}

// A control with a font of its own is measured in that font, as it draws its text: a bold
// title that fits in the dialog face may not fit in its own.
// A text's lines end at LF or CR LF; the CR of CR LF is no character of the line (it was drawn
// as a box). A CR elsewhere stays.
TEST_F(PaintTest, CrLfEndsALineAsLfDoes) {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  using Lines = std::vector<std::string>;
  EXPECT_EQ(ui::WrappedLines(dc, "one\r\ntwo\nthree", 1000), (Lines{"one", "two", "three"}));
  EXPECT_EQ(ui::WrappedLines(dc, "one\r\n\r\n", 1000), (Lines{"one", "", ""}));
  EXPECT_EQ(ui::WrappedLines(dc, "a\rb", 1000), (Lines{"a\rb"}));
  DeleteDC(dc);
}

TEST_F(PaintTest, TextsAreMeasuredInTheControlsOwnFont) {
  HWND top = MakeWindow("Fit", WS_POPUP | WS_VISIBLE, {10, 10, 410, 310});
  const std::string title = "Welcome to the set-up";
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  const int regular = WidthOf(dc, title);
  LOGFONT bold_face{};
  bold_face.lfHeight = -12;
  bold_face.lfWeight = FW_BOLD;
  HFONT bold = CreateFontIndirect(&bold_face);
  ASSERT_NE(bold, nullptr);
  HGDIOBJ previous = SelectObject(dc, bold);
  const int wide = WidthOf(dc, title);
  SelectObject(dc, previous);
  DeleteDC(dc);
  ASSERT_GT(wide, regular) << "the bold face is wider";
  HWND label = CreateWindowEx(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_LEFT, 5, 5, regular, 20, top, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(ui::TextOverflow(label, title), "") << "in the dialog face";
  SendMessage(label, WM_SETFONT, reinterpret_cast<WPARAM>(bold), FALSE);
  EXPECT_NE(ui::TextOverflow(label, title), "") << "in its own bold face the title wraps past its height";
  DestroyWindow(label);
  DeleteObject(bold);
}

// The end ellipsis keeps as much of the start as fits with "..." after it; an ellipsis static
// draws exactly that, on one line.
TEST_F(PaintTest, EndEllipsisCutsTheTextToTheWidth) {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  auto width = [dc](const std::string& text) { return WidthOf(dc, text); };
  const std::string text = "Tarvex Velarion ADSL Ethernet Modem Simulator";
  EXPECT_EQ(ui::EndEllipsis(dc, text, width(text)), text);
  for (int room : {width(text) - 1, 100, 40}) {
    std::string cut = ui::EndEllipsis(dc, text, room);
    ASSERT_GT(cut.size(), 3u) << room;
    EXPECT_EQ(cut.substr(cut.size() - 3), "...") << room;
    EXPECT_EQ(text.substr(0, cut.size() - 3), cut.substr(0, cut.size() - 3)) << room;
    EXPECT_LE(width(cut), room);
    EXPECT_GT(width(text.substr(0, cut.size() - 2) + "..."), room) << "one character more would fit at " << room;
  }
  EXPECT_EQ(ui::EndEllipsis(dc, text, width("..")), "..");
  EXPECT_EQ(ui::EndEllipsis(dc, text, 0), "");
  DeleteDC(dc);

  // Drawn: the cut text's ink and nothing past the control.
  HWND top = MakeWindow("Cut", WS_POPUP | WS_VISIBLE, {10, 10, 210, 60});
  HWND field = CreateWindowEx(0, "STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_ENDELLIPSIS, 10, 10, 100,
                              26, top, nullptr, nullptr, nullptr);
  ASSERT_NE(field, nullptr);
  auto picture = ui::RenderWindow(top);
  ASSERT_NE(picture, nullptr);
  int ink_second_line = 0, ink_first_line = 0;
  for (int x = 10; x < 110; ++x) {
    for (int y = 10; y < 23; ++y) ink_first_line += GetRValue(picture->GetPixel(x, y)) < 128;
    for (int y = 23; y < 36; ++y) ink_second_line += GetRValue(picture->GetPixel(x, y)) < 128;
  }
  EXPECT_GT(ink_first_line, 20);
  EXPECT_EQ(ink_second_line, 0) << "an ellipsis static does not wrap";
}

// A list box shows its items in the rows its clicks count in, on the window's colour, the
// selected one in the selection's colours (it was not drawn at all): a plain one from its top
// edge, a bordered one with a scroll bar (the wizard's and the open dialog's) inside its sunken
// edge, scrolled by the keyboard so that the selection stays in view.
TEST_F(PaintTest, AListBoxDrawsItsItemsAndTheSelection) {
  struct Case {
    const char* name;
    DWORD style;
    int inset;  // the border's width
  };
  for (const Case& kind : {Case{"plain", 0u, 0}, Case{"bordered", DWORD{WS_BORDER | WS_VSCROLL}, 1}}) {
    SCOPED_TRACE(kind.name);
    HWND top = MakeWindow("List", WS_POPUP | WS_VISIBLE, {0, 0, 300, 200});
    HWND list = CreateWindowEx(0, "LISTBOX", "", WS_CHILD | WS_VISIBLE | LBS_NOTIFY | kind.style, 10, 10, 150, 100,
                               top, nullptr, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    const std::vector<std::string> items{"Tarvex Net", "Velarion Online", "Dial Direct"};
    for (const std::string& item : items) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    SendMessage(list, LB_SETCURSEL, 1, 0);
    auto picture = ui::RenderWindow(top);
    ASSERT_NE(picture, nullptr);
    // The rows from the client area's corner: inside the border, left of the scroll bar.
    const int left = 10 + kind.inset, first = 10 + kind.inset;
    const int right = 160 - kind.inset - ((kind.style & WS_VSCROLL) != 0 ? kListScrollWidth : 0);
    RECT client{};
    GetClientRect(list, &client);
    EXPECT_EQ(client.right, right - left);
    auto count_in_row = [&](int row, auto&& wanted) {
      int found = 0;
      for (int y = first + row * kListItemHeight; y < first + (row + 1) * kListItemHeight; ++y)
        for (int x = left; x < right; ++x) found += wanted(picture->GetPixel(x, y));
      return found;
    };
    auto is = [](COLORREF colour) { return [colour](COLORREF pixel) { return pixel == colour; }; };
    // Ink: the text's dark pixels, antialiased or not.
    auto ink = [](COLORREF pixel) { return GetRValue(pixel) + GetGValue(pixel) + GetBValue(pixel) < 3 * 128; };
    const int row_pixels = (right - left) * kListItemHeight;
    EXPECT_GT(count_in_row(1, is(GetSysColor(COLOR_HIGHLIGHT))), row_pixels / 2) << "the selected row";
    EXPECT_EQ(count_in_row(0, is(GetSysColor(COLOR_HIGHLIGHT))), 0);
    EXPECT_GT(count_in_row(0, is(GetSysColor(COLOR_WINDOW))), row_pixels / 2) << "the window's colour";
    EXPECT_GT(count_in_row(0, ink), 20) << "the first item's text";
    EXPECT_GT(count_in_row(2, ink), 20) << "the third item's text";
    EXPECT_EQ(count_in_row(5, ink), 0) << "no item there";
    // The border: a dark line round a bordered list, none round a plain one; the scroll bar's
    // arrow buttons in the face colour at its ends.
    EXPECT_EQ(picture->GetPixel(80, 10) == GetSysColor(COLOR_3DDKSHADOW), kind.inset != 0);
    EXPECT_EQ(picture->GetPixel(159, 60) == GetSysColor(COLOR_3DDKSHADOW), kind.inset != 0);
    if ((kind.style & WS_VSCROLL) != 0) {
      EXPECT_EQ(picture->GetPixel(right + 3, first + 3), kFace) << "the up arrow's button";
      EXPECT_EQ(picture->GetPixel(right + 3, 110 - kind.inset - 3), kFace) << "the down arrow's button";
    }

    // A click counts in the rows as they are drawn.
    ui::Click(POINT{60, first + 2 * kListItemHeight + kListItemHeight / 2});
    ui::PumpMessages();
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 2);

    // More items than rows: the last one chosen by the keyboard is scrolled into the last row.
    for (int i = 0; i < 20; ++i) {
      std::string item = "Provider " + std::to_string(i);
      SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    const int rows = (100 - 2 * kind.inset) / kListItemHeight;
    SetFocus(list);
    SendMessage(list, WM_KEYDOWN, VK_END, 0);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 22);
    EXPECT_EQ(SendMessage(list, LB_GETTOPINDEX, 0, 0), 23 - rows);
    picture = ui::RenderWindow(top);
    EXPECT_GT(count_in_row(rows - 1, is(GetSysColor(COLOR_HIGHLIGHT))), row_pixels / 2) << "the last row";
    EXPECT_EQ(count_in_row(0, is(GetSysColor(COLOR_HIGHLIGHT))), 0);
    if ((kind.style & WS_VSCROLL) != 0) {
      // The thumb at the track's foot; the up arrow scrolls a line back.
      // The thumb's raised edge: its light left side, where the track above has none.
      EXPECT_EQ(picture->GetPixel(right, 110 - kind.inset - kListScrollWidth - 4), kWhite) << "the thumb";
      EXPECT_EQ(picture->GetPixel(right, first + kListScrollWidth + 4), GetSysColor(COLOR_SCROLLBAR));
      ui::Click(POINT{right + 8, first + kListScrollWidth / 2});
      ui::PumpMessages();
      EXPECT_EQ(SendMessage(list, LB_GETTOPINDEX, 0, 0), 22 - rows);
    }
    DestroyWindow(top);
  }
}

// A drop-down list answers the mouse: a click on its field drops the list, drawn below the
// field over what lies there with the selected item marked; a click on an item chooses it and
// closes the list; the focus going elsewhere closes it too.
TEST_F(PaintTest, DropDownListDropsChoosesAnItemAndCloses) {
  HWND top = MakeWindow("Lists", WS_POPUP | WS_VISIBLE, {0, 0, 300, 200});
  HWND combo = CreateWindowEx(0, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 10, 10, 150, 100,
                              top, reinterpret_cast<HMENU>(7), nullptr, nullptr);
  HWND below = CreateWindowEx(0, "BUTTON", "Below", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 40, 150, 20, top, nullptr,
                              nullptr, nullptr);
  ASSERT_TRUE(combo && below);
  for (const char* item : {"ANSI T1.413", "G.dmt", "G.lite"}) {
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  SendMessage(combo, CB_SETCURSEL, 0, 0);
  const int field = ui::ComboFieldHeight(combo);
  const int item = ui::ComboItemHeight();
  auto picture = ui::RenderWindow(top);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->GetPixel(100, 10 + field + 1 + item + 2), kFace) << "closed, nothing is drawn below the field";

  ui::Click(POINT{60, 10 + field / 2});
  ui::PumpMessages();
  EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), TRUE);
  picture = ui::RenderWindow(top);
  // The list over the button: the window's colour, the first (selected) item in the selection's.
  EXPECT_EQ(picture->GetPixel(150, 10 + field + 1 + item + 2), kWhite);
  EXPECT_EQ(picture->GetPixel(150, 10 + field + 1 + 2), GetSysColor(COLOR_HIGHLIGHT));
  ui::Click(POINT{60, 10 + field + 1 + 2 * item + item / 2});  // the third item
  ui::PumpMessages();
  EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
  char text[32] = {};
  GetWindowText(combo, text, sizeof text);
  EXPECT_STREQ(text, "G.lite");
  picture = ui::RenderWindow(top);
  EXPECT_NE(picture->GetPixel(150, 10 + field + 1 + item + 2), kWhite) << "the button shows again";

  ui::Click(POINT{60, 10 + field / 2});
  ui::PumpMessages();
  ASSERT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), TRUE);
  SetFocus(below);
  EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE) << "the focus left and the list stayed";
}

// A screen that shows each top-level window as the headless rendering makes it, as the live
// display does, and keeps what it last showed.
class ShowingScreen final : public ui::ScreenBackEnd {
 public:
  void Idle() override { ++idles; }
  void PaintedAtOnce(HWND window) override {
    ++paints_at_once;
    shown = ui::RenderWindow(GetAncestor(window, GA_ROOT));
  }
  int idles = 0;
  int paints_at_once = 0;
  std::shared_ptr<gdi::Surface> shown;
};

// Pixels off the face colour in an area of a picture: the text drawn there.
int InkIn(const gdi::Surface& picture, RECT area) {
  int ink = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) ink += picture.GetPixel(x, y) != kFace;
  return ink;
}

// A thread that repaints a field at once and then blocks on work of its own (no message wait,
// so no idle step) has the new text on the screen before it blocks; an UpdateWindow with
// nothing to paint sends nothing.
TEST_F(PaintTest, APaintAtOnceReachesTheScreenWithoutAnIdleStep) {
  HWND top = MakeWindow("Busy", WS_POPUP | WS_VISIBLE, {10, 10, 210, 70});
  HWND field = CreateWindowEx(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_LEFT, 10, 10, 150, 16, top, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(field, nullptr);
  RECT text_area{10, 10, 160, 26};
  auto before = ui::RenderWindow(top);
  ASSERT_TRUE(before);
  EXPECT_EQ(InkIn(*before, text_area), 0);
  ShowingScreen screen;
  ui::SetScreenBackEnd(&screen);
  SetWindowText(field, "Testing...");
  UpdateWindow(field);
  int idles = screen.idles;
  int paints = screen.paints_at_once;
  UpdateWindow(field);  // nothing pending
  ui::SetScreenBackEnd(nullptr);
  EXPECT_EQ(idles, 0);
  EXPECT_EQ(paints, 1);
  EXPECT_EQ(screen.paints_at_once, 1) << "an UpdateWindow with nothing to paint went to the screen";
  ASSERT_TRUE(screen.shown) << "the repainted field never reached the screen";
  EXPECT_GT(InkIn(*screen.shown, text_area), 20) << "the screen does not show the field's new text";
}

// A screen that draws the thread's window in every message wait, as the live display does.
class DrawingScreen final : public ui::ScreenBackEnd {
 public:
  explicit DrawingScreen(HWND window) : window_(window) {}
  void Idle() override {
    ++idles;
    shown = ui::RenderWindow(window_);
  }
  void PaintedAtOnce(HWND) override {}
  int idles = 0;
  std::shared_ptr<gdi::Surface> shown;

 private:
  HWND window_;
};

// The screen's drawing inside a wait that also ends on input (the utility's tick waits so for
// the modem's data lock) is no input: the wait runs to its object or its time-out, as it does
// without a screen, and a message posted meanwhile still ends it.
TEST_F(PaintTest, TheScreensDrawingInAMessageWaitIsNoInputThatEndsIt) {
  HWND top = MakeWindow("Waiting", WS_POPUP | WS_VISIBLE, {10, 10, 210, 70});
  ASSERT_NE(CreateWindowEx(0, "STATIC", "Connected", WS_CHILD | WS_VISIBLE | SS_LEFT, 10, 10, 150, 16, top, nullptr,
                           nullptr, nullptr),
            nullptr);
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  constexpr DWORD kInputWithoutTimers = QS_ALLINPUT & ~QS_TIMER;
  MSG message;
  while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&message);
  DrawingScreen screen(top);
  ui::SetScreenBackEnd(&screen);
  DWORD drawn = MsgWaitForMultipleObjects(1, &event, FALSE, 200, kInputWithoutTimers);
  int idles = screen.idles;
  PostMessage(top, WM_NULL, 0, 0);
  DWORD posted = MsgWaitForMultipleObjects(1, &event, FALSE, 200, kInputWithoutTimers);
  ui::SetScreenBackEnd(nullptr);
  CloseHandle(event);
  EXPECT_GT(idles, 0) << "the screen never drew in the wait";
  ASSERT_TRUE(screen.shown);
  EXPECT_GT(InkIn(*screen.shown, RECT{10, 10, 160, 26}), 20) << "the screen's drawing did not paint the field";
  EXPECT_EQ(drawn, static_cast<DWORD>(WAIT_TIMEOUT)) << "the screen's own drawing ended the wait as input";
  EXPECT_EQ(posted, static_cast<DWORD>(WAIT_OBJECT_0 + 1)) << "a posted message did not end the wait";
}

}  // namespace
}  // namespace velarion::testing
