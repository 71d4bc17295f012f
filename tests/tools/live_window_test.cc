// TVXVelarion on a live X display, as a person at the screen meets it: each test starts its own
// Xvfb (tests/support/xvfb.h), starts the utility live against the USB demo modem, and reads the
// screen back over its own connection:
// the sheet's pixels against the headless rendering of the same page, clicks and keys through
// the XTEST extension, the close box, and the display going away. Without Xvfb the tests are
// skipped with the reason. The waits are bounded in real time (the program runs on the real
// clock, the test only waits for what the screen shows), with limits that no loaded run reaches.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi/surface.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb.h"

namespace velarion::testing {
namespace {

using std::chrono::milliseconds;
using Clock = LiveClock;
using Found = XWindow;
constexpr auto kLimit = kLiveLimit;
constexpr char kCaption[] = "Tarvex Velarion ADSL Utility";

// The selected tab stands two pixels above the others: the first row of the picture with a
// long white run is its top edge, and its middle a point on it. A run across the whole width is
// the window's own frame, drawn above its caption when no window manager draws it.
std::optional<std::pair<int, int>> SelectedTab(const Picture& page) {
  for (int y = 0; y < page.height / 4; ++y) {
    int best_start = 0, best_length = 0, start = 0, length = 0;
    for (int x = 0; x < page.width; ++x) {
      if (page.at(x, y) == 0xFFFFFF) {
        if (length++ == 0) start = x;
        if (length > best_length) best_start = start, best_length = length;
      } else {
        length = 0;
      }
    }
    if (best_length >= 20 && best_length < page.width / 2) return std::make_pair(best_start + best_length / 2, y + 8);
  }
  return std::nullopt;
}

class LiveWindowTest : public XvfbTest {
 protected:
  bool StartUtility(const std::vector<std::string>& more = {}, const std::string& demo = "usb") {
    std::vector<std::string> arguments = {"/usr/bin/env", "DISPLAY=" + xvfb_.display(), VELARION_TVX, "--live",
                                          "--demo", demo, "--seconds", "120"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return utility_.Start(arguments);
  }

  template <typename Test>
  std::optional<Found> WaitFor(Test test) {
    return xvfb_.WaitFor(test);
  }
  std::optional<Found> Sheet() { return xvfb_.WaitForTitle(kCaption); }
  Found Now(const Found& window) { return xvfb_.Now(window); }
  std::optional<Found> TrayStandIn() {
    return WaitFor([](const Found& w) { return w.viewable && w.width == 24 && w.height == 24; });
  }
  bool SheetHidden(const Found& sheet) {
    return WaitFor([&](const Found& w) { return w.window == sheet.window && !w.viewable; }).has_value();
  }
  std::vector<Found> UtilityWindows() { return xvfb_.Windows(); }

  void Click(int x, int y, int times = 1, std::uint8_t button = 1) { xvfb_.Click(x, y, times, button); }
  // The utility's pop-up menu once it shows (override-redirect, not a tip: it is taller than a
  // line), or none.
  std::optional<Found> Menu() {
    return WaitFor([](const Found& w) { return w.viewable && w.override_redirect && w.height > 30; });
  }
  bool Closed(const Found& window) { return xvfb_.Closed(window); }
  template <typename Test>
  bool WaitForPicture(const Found& window, Test test) {
    return xvfb_.WaitForPicture(window, test);
  }
  bool MenuGone() {
    auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
      bool shows = false;
      for (const Found& w : UtilityWindows()) shows = shows || (w.viewable && w.override_redirect);
      if (!shows) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }
  void AltKey(xcb_keysym_t symbol) { ASSERT_TRUE(xvfb_.AltKey(symbol)) << "no key gives the symbol " << symbol; }
  void Type(const std::string& text) { ASSERT_TRUE(xvfb_.Type(text)) << "no keys type " << text; }
  void PressKey(xcb_keysym_t symbol, bool down = false, bool up = false) {
    ASSERT_TRUE(xvfb_.PressKey(symbol, down, up)) << "no key gives the symbol " << symbol;
  }

  // The utility's exit status once it ended by itself, or -1 when it is still running.
  int WaitForExit() {
    auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
      utility_.Output();
      int status = utility_.Exited();
      if (status >= 0) return status;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return -1;
  }

  // Opens the sheet from the tray's stand-in with a double click; the sheet as shown, once it
  // has the keyboard (the window system activated it), as a person would wait to type.
  std::optional<Found> OpenSheet() {
    std::optional<Found> tray = TrayStandIn();
    if (!tray) return std::nullopt;
    Click(tray->x + tray->width / 2, tray->y + tray->height / 2, 2);
    std::optional<Found> sheet = Sheet();
    if (sheet && !HasFocus(*sheet)) return std::nullopt;
    return sheet;
  }
  bool HasFocus(const Found& window) { return xvfb_.HasFocus(window); }

  ChildProcess utility_;
};

// The headless pictures of every page, drawn once by the snapshot tool at the sheet's size. The
// suite runs each test in a process of its own, several at once: each draws into a folder named
// after its test, where no other rewrites a picture while it reads it.
const std::filesystem::path& HeadlessPictures() {
  static const std::filesystem::path folder = [] {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path out = std::filesystem::path(VELARION_BUILD_FOLDER) / "live" /
                                ("headless-" + std::string(test != nullptr ? test->name() : "all"));
    ChildProcess snapshots;
    if (snapshots.Start({VELARION_SNAPSHOTS, "--language", "English", "--basic", "--out", out.string()})) {
      auto deadline = Clock::now() + kLimit;
      while (snapshots.Exited() < 0 && Clock::now() < deadline) {
        snapshots.Output();
        std::this_thread::sleep_for(milliseconds(20));
      }
    }
    return out;
  }();
  return folder;
}

// The places of a page's fields that the snapshot tool wrote beside its picture, in the
// client area that `ClientOf` cut from it (the frame is as wide on each side, the caption the
// rest of the height).
std::vector<Area> FieldsOf(const std::filesystem::path& file, const gdi::Surface& whole, const Picture& client) {
  const int border = (whole.width() - client.width) / 2;
  const int caption = whole.height() - client.height - border;
  std::vector<Area> fields;
  std::ifstream in(file);
  Area area{};
  while (in >> area.left >> area.top >> area.right >> area.bottom) {
    fields.push_back({area.left - border, area.top - caption, area.right - border, area.bottom - caption});
  }
  return fields;
}

// The pages the sheet opens with over the USB modem, in their tab order, by the names their
// pictures have.
const std::vector<std::string> kPages = {"Monitor", "Test", "Configuration", "About"};

TEST_F(LiveWindowTest, SheetShowsTheHeadlessPixelsFollowsTabsEscapeTrayAndCloseBox) {
  ASSERT_TRUE(StartUtility());
  std::optional<Found> sheet = OpenSheet();
  ASSERT_TRUE(sheet) << "the sheet never showed; the utility printed:\n" << utility_.Output();
  const std::filesystem::path shots = std::filesystem::path(VELARION_BUILD_FOLDER) / "live";
  for (std::size_t page = 0; page < kPages.size(); ++page) {
    std::filesystem::path file = HeadlessPictures() / ("usb_English_" + kPages[page] + ".png");
    std::string error;
    auto whole = gdi::Surface::ReadPng(file, &error);
    ASSERT_TRUE(whole) << error;
    Picture headless;
    auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
      *sheet = Now(*sheet);
      headless = ClientOf(*whole, sheet->width, sheet->height);
      if (headless.width == sheet->width) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_EQ(headless.width, sheet->width) << "the live sheet (" << sheet->width << "x" << sheet->height << ") is larger than the headless one (" << whole->width() << "x" << whole->height() << ")";
    std::optional<std::pair<int, int>> tab = SelectedTab(headless);
    ASSERT_TRUE(tab) << kPages[page] << ": no selected tab in the headless picture";
    if (page > 0) Click(sheet->x + tab->first, sheet->y + tab->second);
    // The page's fields show what the modem and the PC's network report: the headless pictures
    // are taken on the virtual clock over a scripted network, the live sheet runs on the real
    // clock over the host's, so those figures differ, and only they are left out. The page's
    // labels, group boxes, pictures and buttons, the tabs (which page is
    // selected) and the sheet's frame and buttons must be the same pixels.
    std::vector<Area> masked = FieldsOf(HeadlessPictures() / ("usb_English_" + kPages[page] + ".fields"), *whole,
                                        headless);
    ASSERT_FALSE(masked.empty()) << kPages[page] << ": the snapshot tool wrote no fields beside its picture";
    std::string differences = "nothing grabbed";
    Picture live;
    deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
      live = Grab(c_, *sheet);
      differences = Differences(live, headless, masked);
      if (differences.empty()) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    SavePicture(live, shots / ("usb_" + kPages[page] + ".png"));
    EXPECT_EQ(differences, "") << kPages[page];
  }

  PressKey(0xff1b);  // Escape
  EXPECT_TRUE(SheetHidden(*sheet)) << "Escape did not hide the sheet";
  std::optional<Found> again = OpenSheet();
  ASSERT_TRUE(again) << "the tray's double click did not bring the sheet back";

  // The close box, as the window manager reports it.
  xcb_intern_atom_reply_t* protocols = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 12, "WM_PROTOCOLS"), nullptr);
  xcb_intern_atom_reply_t* remove = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 16, "WM_DELETE_WINDOW"), nullptr);
  ASSERT_TRUE(protocols != nullptr && remove != nullptr);
  xcb_client_message_event_t close{};
  close.response_type = XCB_CLIENT_MESSAGE;
  close.format = 32;
  close.window = again->window;
  close.type = protocols->atom;
  close.data.data32[0] = remove->atom;
  close.data.data32[1] = XCB_CURRENT_TIME;
  std::free(protocols);
  std::free(remove);
  xcb_send_event(c_, 0, again->window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
  xcb_flush(c_);
  EXPECT_EQ(WaitForExit(), 0) << utility_.Output();
  EXPECT_NE(utility_.Output().find("stopped: in order"), std::string::npos) << utility_.Output();
}

// The display going away under the running utility: it ends as if Exit had been chosen.
TEST_F(LiveWindowTest, TheConnectionClosedMidRunEndsTheUtilityAsAtExit) {
  ASSERT_TRUE(StartUtility());
  std::optional<Found> sheet = OpenSheet();
  ASSERT_TRUE(sheet) << utility_.Output();
  // The server closes the utility's connection, as it does when the display ends.
  xcb_kill_client(c_, sheet->window);
  xcb_flush(c_);
  EXPECT_EQ(WaitForExit(), 0) << utility_.Output();
  EXPECT_NE(utility_.Output().find("the display went away"), std::string::npos) << utility_.Output();
  EXPECT_NE(utility_.Output().find("stopped: in order"), std::string::npos) << utility_.Output();
}

// Where the display has a system tray, the icon asks to dock in it and no stand-in shows; the
// tray's clicks on the docked icon reach the utility. The test plays the tray.
TEST_F(LiveWindowTest, TheIconDocksInTheDisplaysSystemTray) {
  xcb_window_t tray = xcb_generate_id(c_);
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, tray, xvfb_.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  auto atom = [this](const char* name) { return Atom(c_, name); };
  xcb_set_selection_owner(c_, tray, atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
  xcb_atom_t opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
  xcb_flush(c_);
  ASSERT_TRUE(StartUtility());
  xcb_window_t docked = XCB_NONE;
  auto deadline = Clock::now() + kLimit;
  while (docked == XCB_NONE && Clock::now() < deadline) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message->type == opcode && message->data.data32[1] == 0) docked = message->data.data32[2];
      }
      std::free(event);
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_NE(docked, XCB_NONE) << "no dock request came";
  std::string info = Property(c_, docked, atom("_XEMBED_INFO"));
  ASSERT_EQ(info.size(), 8u);
  std::uint32_t flags;
  std::memcpy(&flags, info.data() + 4, 4);
  EXPECT_EQ(flags & 1, 1u) << "the icon does not ask to be shown";
  for (const Found& w : UtilityWindows()) EXPECT_FALSE(w.viewable) << "a window shows beside the tray";
  // The tray shows the icon (here: maps it where it is) and passes the user's double click.
  xcb_map_window(c_, docked);
  xcb_flush(c_);
  std::optional<Found> icon = WaitFor([&](const Found& w) { return w.window == docked && w.viewable; });
  ASSERT_TRUE(icon);
  Click(icon->x + icon->width / 2, icon->y + icon->height / 2, 2);
  EXPECT_TRUE(Sheet()) << "the docked icon's double click did not open the sheet";
}

// The tray icon's menu is a window of its own: the right button opens it at the pointer with
// the headless picture's pixels, a click outside closes it and nothing happens, a click on Open
// opens the sheet, and Exit chosen by its underlined letter ends the utility.
TEST_F(LiveWindowTest, TheTrayMenuTakesClicksAndKeysAndClosesOnAClickOutside) {
  ASSERT_TRUE(StartUtility());
  std::optional<Found> tray = TrayStandIn();
  ASSERT_TRUE(tray) << utility_.Output();
  const int tray_x = tray->x + tray->width / 2;
  const int tray_y = tray->y + tray->height / 2;
  Click(tray_x, tray_y, 1, 3);
  std::optional<Found> menu = Menu();
  ASSERT_TRUE(menu) << "the right button showed no menu; the utility printed:\n" << utility_.Output();
  // At the pointer, turned up and to the left in the screen's corner.
  EXPECT_EQ(menu->x + menu->width, tray_x);
  EXPECT_EQ(menu->y + menu->height, tray_y);
  // The same pixels as the menu's headless picture (menu 133 or 134, by the modem's lock).
  const std::filesystem::path shots = std::filesystem::path(VELARION_BUILD_FOLDER) / "live";
  std::string differences = "no headless menu of that size";
  Picture live;
  auto deadline = Clock::now() + kLimit;
  while (!differences.empty() && Clock::now() < deadline) {
    live = Grab(c_, *menu);
    for (const char* id : {"133", "134"}) {
      std::string error;
      auto whole = gdi::Surface::ReadPng(HeadlessPictures() / ("usb_English_menu_" + std::string(id) + ".png"), &error);
      if (!whole || whole->width() != menu->width || whole->height() != menu->height) continue;
      differences = Differences(live, ClientOf(*whole, menu->width, menu->height), {});
      if (differences.empty()) break;
    }
    if (!differences.empty()) std::this_thread::sleep_for(milliseconds(50));
  }
  SavePicture(live, shots / "usb_tray_menu.png");
  EXPECT_EQ(differences, "");

  // A click far from it closes it; nothing was chosen, so no sheet shows.
  Click(20, 20);
  EXPECT_TRUE(MenuGone()) << "a click outside left the menu open";
  for (const Found& w : UtilityWindows()) {
    EXPECT_FALSE(w.viewable && Property(c_, w.window, XCB_ATOM_WM_NAME) == kCaption) << "the dismissed menu chose";
  }

  // Open, clicked: the first item's band (2 pixels of frame, then 18 an item).
  Click(tray_x, tray_y, 1, 3);
  menu = Menu();
  ASSERT_TRUE(menu) << utility_.Output();
  Click(menu->x + 30, menu->y + 2 + 9);
  EXPECT_TRUE(Sheet()) << "Open in the menu did not open the sheet";
  EXPECT_TRUE(MenuGone());

  // Exit, by its underlined letter: the utility ends in order.
  Click(tray_x, tray_y, 1, 3);
  ASSERT_TRUE(Menu()) << utility_.Output();
  PressKey('x');
  EXPECT_EQ(WaitForExit(), 0) << utility_.Output();
  EXPECT_NE(utility_.Output().find("stopped: in order"), std::string::npos) << utility_.Output();
}

// The class library's dialogs over the sheet are X windows of their own, transient for it: the
// Monitor page's Password button opens dialog 129, which takes the typed passwords, and its OK
// stores their digest; opened again, its Cancel changes nothing.
// A region of a window's pixels, to see a control change as a person sees it.
// Whether the picture has text ink (pixels at least half black) inside the area.
bool HasInk(const Picture& picture, const Area& area) {
  for (int y = std::max(area.top, 0); y < area.bottom && y < picture.height; ++y) {
    for (int x = std::max(area.left, 0); x < area.right && x < picture.width; ++x) {
      std::uint32_t p = picture.at(x, y);
      if ((p >> 16 & 0xFF) < 128 && (p >> 8 & 0xFF) < 128 && (p & 0xFF) < 128) return true;
    }
  }
  return false;
}

std::vector<std::uint32_t> RegionOf(const Picture& picture, const Area& area) {
  std::vector<std::uint32_t> pixels;
  for (int y = area.top; y < area.bottom && y < picture.height; ++y)
    for (int x = area.left; x < area.right && x < picture.width; ++x) pixels.push_back(picture.at(x, y));
  return pixels;
}

// Controls inside group boxes take the mouse on the display as they do headless: over the USB
// demo with the advanced pages (the About page's logo clicked with Alt), a click on Test+'s
// check box, a spin button and the F4 End-End button, all in group boxes, and on
// Configuration+'s standard list and one of its items change what the sheet shows; the
// end-to-end loopback's fields show while it blocks. Places are those of the pages' templates
// in the sheet's headless picture.
TEST_F(LiveWindowTest, ControlsInsideGroupBoxesTakeClicks) {
  ASSERT_TRUE(StartUtility({"--switches", "/advanced"}));
  std::optional<Found> sheet = OpenSheet();
  ASSERT_TRUE(sheet) << utility_.Output();
  std::string error;
  auto about = gdi::Surface::ReadPng(HeadlessPictures() / "usb_English_About.png", &error);
  ASSERT_TRUE(about) << error;
  // The headless pictures hold the frame and caption, as the display does without a window
  // manager; with one, a place in them less these is a place in the client area it shows.
  const int border = (about->width() - sheet->width) / 2;
  const int caption = about->height() - sheet->height - border;
  auto click = [&](int x, int y) { Click(sheet->x + x - border, sheet->y + y - caption); };
  auto area = [&](int left, int top, int right, int bottom) {
    return Area{left - border, top - caption, right - border, bottom - caption};
  };
  auto changes = [&](const Area& where, auto act) {
    std::vector<std::uint32_t> before = RegionOf(Grab(c_, *sheet), where);
    act();
    return WaitForPicture(*sheet, [&](const Picture& p) { return RegionOf(p, where) != before; });
  };
  std::optional<std::pair<int, int>> about_tab = SelectedTab(ClientOf(*about, sheet->width, sheet->height));
  ASSERT_TRUE(about_tab);
  Click(sheet->x + about_tab->first, sheet->y + about_tab->second);
  // Alt held over the logo adds the advanced pages: the tab row grows.
  ASSERT_TRUE(changes(area(220, 30, 460, 50), [&] {
    PressKey(0xffe9, true);  // Alt_L down
    click(310, 150);
    PressKey(0xffe9, false, true);
  })) << "the advanced pages did not come";

  // The sheet grew for the advanced pages' tabs.
  auto grown = Clock::now() + kLimit;
  while (Now(*sheet).width <= sheet->width && Clock::now() < grown) std::this_thread::sleep_for(milliseconds(20));
  *sheet = Now(*sheet);

  ASSERT_TRUE(changes(area(20, 60, 380, 200), [&] { click(405, 40); })) << "Configuration+ did not show";
  const Area list = area(160, 97, 340, 140);
  auto highlighted = [&](const Picture& p) {
    for (int y = list.top; y < list.bottom; ++y)
      for (int x = list.left; x < list.right; ++x)
        if (p.at(x, y) == 0x000080) return true;
    return false;
  };
  // The list highlights its chosen item once the modem has told the page its standard, which
  // the field then shows in ink.
  const Area field = area(155, 80, 300, 91);
  auto shows_standard = [&](const Picture& p) {
    for (int y = field.top; y < field.bottom; ++y)
      for (int x = field.left; x < field.right; ++x)
        if ((p.at(x, y) & 0xFFFFFF) != 0xFFFFFF) return true;
    return false;
  };
  // Real time that stays: the demo modem reads its identity, the standard with it, in 3.3 s of
  // the real clock, and the sheet's next one-second tick publishes it.
  ASSERT_TRUE(WaitForPicture(*sheet, shows_standard)) << "the page never showed the modem's standard";
  click(250, 85);  // the ADSL standard list, inside its group
  ASSERT_TRUE(WaitForPicture(*sheet, highlighted)) << "the standard list did not drop";
  EXPECT_TRUE(changes(area(155, 76, 320, 94), [&] { click(250, 97 + 2 * 13 + 6); }))
      << "choosing the third item did not show it";
  EXPECT_TRUE(WaitForPicture(*sheet, [&](const Picture& p) { return !highlighted(p); })) << "the list stayed open";

  ASSERT_TRUE(changes(area(20, 60, 380, 200), [&] { click(342, 40); })) << "Test+ did not show";
  EXPECT_TRUE(changes(area(150, 166, 192, 184), [&] { click(201, 171); }))
      << "the F4 segment spin inside its group ignored the click";
  const Area reverb = area(33, 75, 48, 90);
  EXPECT_TRUE(changes(reverb, [&] { click(40, 82); })) << "the Spectrum Reverb box inside its group ignored the click";
  SavePicture(Grab(c_, *sheet), std::filesystem::path(VELARION_BUILD_FOLDER) / "live" / "usb_clicks.png");

  // Reverb off again: the switch updates the page's controls, so F4 End-End (dialog units 140,
  // 101, 50 x 14, inside its group) is enabled, its label in ink, while the line is up. The page
  // updates them on a switch and on its activation only, so a line that was down at the switch
  // leaves them grey until the page is shown again, as a person then does.
  ASSERT_TRUE(changes(reverb, [&] { click(40, 82); })) << "the Spectrum Reverb box did not switch off";
  const Area end_to_end = area(232, 222, 290, 233);
  bool enabled = false;
  for (int shown = 0; shown < 3 && !enabled; ++shown) {
    enabled = WaitForPicture(*sheet, [&](const Picture& p) { return HasInk(p, end_to_end); });
    if (!enabled) {
      click(405, 40);  // Configuration+, then Test+ again
      changes(area(20, 60, 380, 200), [&] { click(342, 40); });
    }
  }
  ASSERT_TRUE(enabled) << "F4 End-End never became enabled; the utility printed:\n" << utility_.Output();
  // Its sent, received and result fields show the loopback's start ("Testing...") at once,
  // although it then blocks the window's thread for 20 s (5 cells at 3 s and 5 s more) without
  // waiting for messages: a change seen within its first 10 s came while it blocked.
  const auto pressed = Clock::now();
  EXPECT_TRUE(changes(area(162, 274, 376, 292), [&] { click(258, 227); }))
      << "F4 End-End inside its group showed nothing";
  EXPECT_LT(Clock::now() - pressed, std::chrono::seconds(10))
      << "the loopback's fields reached the display only after it ended";
  SavePicture(Grab(c_, *sheet), std::filesystem::path(VELARION_BUILD_FOLDER) / "live" / "usb_end_to_end.png");
}

// A window manager runs here (the test plays its check window): it draws the captions and
// frames, so the sheet and the dialog show their client areas only, as before any window drew its
// own.
TEST_F(LiveWindowTest, ThePasswordDialogIsAWindowOverTheSheetThatTakesTypedText) {
  xvfb_.PlayWindowManager();
  const std::filesystem::path root = std::filesystem::path(VELARION_BUILD_FOLDER) / "live" / "password_root";
  std::filesystem::remove_all(root);
  // A fresh machine root, as `./run utility` makes one: the program leaves the utility's key
  // there as its installation does, so the password can be stored.
  std::filesystem::create_directories(root);
  ASSERT_TRUE(StartUtility({"--root", root.string()}, "eth"));
  std::optional<Found> sheet = OpenSheet();
  ASSERT_TRUE(sheet) << utility_.Output();
  auto dialog_shown = [&]() {
    return WaitFor([this](const Found& w) { return w.viewable && Property(c_, w.window, XCB_ATOM_WM_NAME) == "Password"; });
  };
  AltKey('w');  // Pass&word...
  std::optional<Found> dialog = dialog_shown();
  ASSERT_TRUE(dialog) << "the Password button opened no window; the utility printed:\n" << utility_.Output();
  std::string transient = Property(c_, dialog->window, XCB_ATOM_WM_TRANSIENT_FOR);
  ASSERT_EQ(transient.size(), 4u) << "the dialog is not transient for any window";
  xcb_window_t over;
  std::memcpy(&over, transient.data(), 4);
  EXPECT_EQ(over, sheet->window) << "the dialog is not transient for the sheet";
  // Dialog 129 is 267 x 126 dialog units: 400 x 204 pixels of client area, all its X window
  // shows under a window manager.
  EXPECT_EQ(dialog->width, 400);
  EXPECT_EQ(dialog->height, 204);
  EXPECT_TRUE(HasFocus(*dialog)) << "the dialog does not have the keyboard";
  const std::filesystem::path shots = std::filesystem::path(VELARION_BUILD_FOLDER) / "live";
  SavePicture(Grab(c_, *dialog), shots / "eth_dialog_129.png");

  // The fields of dialog 129 in pixels: New password at dialog units 110, 42 and Confirm at
  // 110, 58, each 90 x 12.
  auto white = [](int x, int y) { return [x, y](const Picture& p) { return p.at(x, y) == 0xFFFFFF; }; };
  // Text ink: a pixel the black text covers at least half of (its edges are antialiased).
  auto ink = [](std::uint32_t pixel) { return (pixel >> 16 & 0xFF) < 128 && (pixel >> 8 & 0xFF) < 128 && (pixel & 0xFF) < 128; };
  auto masked = [ink](int top) {
    return [top, ink](const Picture& p) {
      for (int y = top + 3; y < top + 16; ++y) {
        for (int x = 169; x < 296; ++x) {
          if (ink(p.at(x, y))) return true;
        }
      }
      return false;
    };
  };
  AltKey('e');  // &Enable password protection
  ASSERT_TRUE(WaitForPicture(*dialog, white(200, 75))) << "the protection box did not enable the new password";
  Click(dialog->x + 232, dialog->y + 77);  // into the new password
  Type("abcd");
  ASSERT_TRUE(WaitForPicture(*dialog, masked(68))) << "no mask characters in the new password";
  Click(dialog->x + 232, dialog->y + 103);  // into the confirmation
  Type("abcd");
  ASSERT_TRUE(WaitForPicture(*dialog, masked(94))) << "no mask characters in the confirmation";
  SavePicture(Grab(c_, *dialog), shots / "eth_dialog_129_typed.png");
  // OK: dialog units 210, 7, 50 x 14.
  Click(dialog->x + 352, dialog->y + 22);
  if (!Closed(*dialog)) {
    ADD_FAILURE() << "OK did not close the dialog";
    xvfb_.Screenshot(shots / "eth_dialog_129_not_closed.png");
  }
  const std::string abcd = "E2FC714C4727EE9395F324CD2E7F331F";
  auto registry = [&] {
    std::ifstream file(root / "registry.reg");
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  {
    auto deadline = Clock::now() + kLimit;
    while (registry().find(abcd) == std::string::npos && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  EXPECT_NE(registry().find(abcd), std::string::npos) << "the typed password \"abcd\" was not stored";

  // Opened again (protected now), a typed new password and Cancel: nothing changes.
  ASSERT_TRUE(HasFocus(*sheet));
  AltKey('w');
  dialog = dialog_shown();
  ASSERT_TRUE(dialog) << utility_.Output();
  ASSERT_TRUE(HasFocus(*dialog)) << "the dialog opened again does not have the keyboard";
  Click(dialog->x + 232, dialog->y + 51);  // into the old password
  Type("abcd");
  Click(dialog->x + 232, dialog->y + 77);
  Type("wxyz");
  Click(dialog->x + 232, dialog->y + 103);
  Type("wxyz");
  // What Cancel throws away, as the screen shows it.
  WaitForPicture(*dialog, masked(94));
  SavePicture(Grab(c_, *dialog), shots / "eth_dialog_129_before_cancel.png");
  // Cancel: dialog units 210, 24, 50 x 14.
  Click(dialog->x + 352, dialog->y + 50);
  EXPECT_TRUE(Closed(*dialog)) << "Cancel did not close the dialog";
  EXPECT_TRUE(HasFocus(*sheet)) << "the sheet did not get the keyboard back";
  PressKey(0xff1b);  // Escape hides the sheet
  EXPECT_TRUE(SheetHidden(*sheet));
  std::string stored = registry();
  EXPECT_NE(stored.find(abcd), std::string::npos) << "Cancel changed the password";
  EXPECT_EQ(stored.find("A7C3C2AA70D99921F9FB23AC87382997"), std::string::npos) << "the cancelled \"wxyz\" was stored";
}

// No display to be had: the live utility says what is wrong and names the headless option,
// and the environment's choice is checked like any other value.
TEST(LiveWithoutDisplayTest, SaysWhatIsMissingAndNamesTheHeadlessOption) {
  struct Case {
    std::vector<std::string> environment;
    std::vector<std::string> options;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"-u", "DISPLAY"}, {"--live"}, 1, "DISPLAY is not set; run it without a display with --headless"},
      {{"DISPLAY=:59999"}, {"--live"}, 1, "cannot open the display :59999"},
      {{"-u", "DISPLAY", "VELARION_UI=live"}, {}, 1, "DISPLAY is not set"},
      {{"VELARION_UI=bright"}, {}, 2, "VELARION_UI: 'bright' is not allowed; give live or headless"},
      {{"-u", "DISPLAY", "VELARION_UI=live"}, {"--headless"}, 0, "stopped: in order"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"/bin/sh", "-c", "exec 2>&1; exec /usr/bin/env \"$@\"", "sh"};
    arguments.insert(arguments.end(), c.environment.begin(), c.environment.end());
    arguments.insert(arguments.end(), {VELARION_TVX, "--demo", "usb", "--seconds", "1"});
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ChildProcess utility;
    ASSERT_TRUE(utility.Start(arguments));
    int status = -1;
    auto deadline = Clock::now() + kLimit;
    while (status < 0 && Clock::now() < deadline) {
      utility.Output();
      status = utility.Exited();
      std::this_thread::sleep_for(milliseconds(20));
    }
    utility.Output();
    EXPECT_EQ(status, c.status) << c.says << "\n" << utility.Output();
    EXPECT_NE(utility.Output().find(c.says), std::string::npos) << utility.Output();
  }
}



// The pages change from the keyboard as a person changes them: Ctrl+Tab to the next page,
// Ctrl+Shift+Tab back, Ctrl+PageDown and Ctrl+PageUp the same, each showing the headless
// picture's tabs with that page's tab selected.
TEST_F(LiveWindowTest, CtrlTabAndCtrlPageKeysChangePages) {
  ASSERT_TRUE(StartUtility());
  std::optional<Found> sheet = OpenSheet();
  ASSERT_TRUE(sheet) << utility_.Output();
  // The tab row of a page's headless picture, against the live sheet's.
  auto shows_page = [&](const std::string& page) {
    std::string error;
    auto whole = gdi::Surface::ReadPng(HeadlessPictures() / ("usb_English_" + page + ".png"), &error);
    if (!whole) return error;
    Picture headless = ClientOf(*whole, Now(*sheet).width, Now(*sheet).height);
    std::optional<std::pair<int, int>> tab = SelectedTab(headless);
    if (!tab) return std::string("no selected tab in the headless picture of ") + page;
    std::vector<Area> masked = {Area{0, tab->second - 8 + 24, headless.width, headless.height}};
    std::string differences = "nothing grabbed";
    auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
      differences = Differences(Grab(c_, Now(*sheet)), headless, masked);
      if (differences.empty()) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return differences;
  };
  auto chord = [&](std::vector<xcb_keysym_t> held, xcb_keysym_t key) {
    for (xcb_keysym_t h : held) PressKey(h, true);
    PressKey(key);
    for (auto it = held.rbegin(); it != held.rend(); ++it) PressKey(*it, false, true);
  };
  constexpr xcb_keysym_t kControl = 0xffe3, kShift = 0xffe1, kTab = 0xff09, kPageUp = 0xff55, kPageDown = 0xff56;
  ASSERT_EQ(shows_page("Monitor"), "");
  chord({kControl}, kTab);
  EXPECT_EQ(shows_page("Test"), "") << "Ctrl+Tab";
  chord({kControl}, kTab);
  EXPECT_EQ(shows_page("Configuration"), "") << "Ctrl+Tab again";
  chord({kControl, kShift}, kTab);
  EXPECT_EQ(shows_page("Test"), "") << "Ctrl+Shift+Tab";
  chord({kControl}, kPageUp);
  EXPECT_EQ(shows_page("Monitor"), "") << "Ctrl+PageUp";
  chord({kControl}, kPageUp);
  EXPECT_EQ(shows_page("About"), "") << "Ctrl+PageUp from the first page goes round to the last";
  chord({kControl}, kPageDown);
  EXPECT_EQ(shows_page("Monitor"), "") << "Ctrl+PageDown from the last goes round to the first";
  SavePicture(Grab(c_, Now(*sheet)), std::filesystem::path(VELARION_BUILD_FOLDER) / "live" / "usb_ctrl_tab.png");
}

// Resting the pointer on the tray's stand-in shows the icon's tip, the text the tray holds
// for it (the stand-in's name), in a small window of its own beside the pointer; moving away
// takes it off the screen.
TEST_F(LiveWindowTest, HoveringTheTrayIconShowsItsTip) {
  ASSERT_TRUE(StartUtility());
  std::optional<Found> tray = TrayStandIn();
  ASSERT_TRUE(tray) << utility_.Output();
  auto tip_window = [this](const std::string& text) {
    return WaitFor([&](const Found& w) {
      return w.viewable && w.override_redirect && w.height < 30 && Property(c_, w.window, XCB_ATOM_WM_NAME) == text;
    });
  };
  // The utility's own tip, as the tray holds it once the modem is found.
  std::string tip;
  auto deadline = Clock::now() + kLimit;
  while (Clock::now() < deadline) {
    tip = Property(c_, tray->window, XCB_ATOM_WM_NAME);
    if (!tip.empty()) break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_FALSE(tip.empty()) << "the tray holds no tip";
  xvfb_.MovePointer(tray->x + tray->width / 2, tray->y + 5);
  std::optional<Found> shown = tip_window(tip);
  if (!shown) tip = Property(c_, tray->window, XCB_ATOM_WM_NAME), shown = tip_window(tip);  // the line moved on
  ASSERT_TRUE(shown) << "no tip \"" << tip << "\" showed over the tray icon; the utility printed:\n" << utility_.Output();
  EXPECT_NE(utility_.Output().find("tray \"" + tip + "\""), std::string::npos)
      << "the tip is not the text the utility reports for its icon";
  // Within the screen, above the icon, with the text drawn in it.
  EXPECT_LE(shown->y + shown->height, tray->y + 5);
  EXPECT_GE(shown->x, 0);
  EXPECT_LE(shown->x + shown->width, 800);
  EXPECT_TRUE(WaitForPicture(*shown, [](const Picture& p) { return HasInk(p, Area{2, 2, p.width - 2, p.height - 2}); }))
      << "the tip shows no text";
  SavePicture(Grab(c_, *shown), std::filesystem::path(VELARION_BUILD_FOLDER) / "live" / "usb_tray_tip.png");
  xvfb_.MovePointer(100, 100);
  EXPECT_TRUE(Closed(*shown)) << "the tip stayed when the pointer left the icon";
}





// The Upgrade page's Browse opens the open dialog as a window over the sheet: it shows the
// machine's C: drive with the image file in it, a double click on the file takes it, and the
// page's Start button is enabled (its text drawn in black, not grey).
TEST_F(LiveWindowTest, BrowseOpensTheFileDialogAndAPickedFileEnablesStart) {
  const std::filesystem::path root = std::filesystem::path(VELARION_BUILD_FOLDER) / "live" / "browse_root";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "drive_c");
  std::ofstream(root / "drive_c" / "velarion-113.img") << "image";
  ASSERT_TRUE(StartUtility({"--root", root.string()}, "eth"));
  std::optional<Found> sheet = OpenSheet();
  ASSERT_TRUE(sheet) << utility_.Output();
  // The Upgrade tab stands where the USB modem's sheet has its About tab (the first three
  // are the same): a click on the middle of that one opens the Upgrade page.
  std::string error;
  auto about = gdi::Surface::ReadPng(HeadlessPictures() / "usb_English_About.png", &error);
  ASSERT_TRUE(about) << error;
  std::optional<std::pair<int, int>> tab = SelectedTab(ClientOf(*about, sheet->width, sheet->height));
  ASSERT_TRUE(tab);
  Click(sheet->x + tab->first, sheet->y + tab->second);
  // The Start button's middle in the sheet's client area (dialog units 188, 42, 57 x 14 on
  // the page, which stands 11, 31 pixels into the client area), which stands inside the
  // caption and frame the sheet draws.
  const ClientCorner client = kClientInDrawnFrame;
  const Area start{client.x + 11 + 282 + 20, client.y + 31 + 68 + 4, client.x + 11 + 282 + 66,
                   client.y + 31 + 68 + 17};
  ASSERT_TRUE(WaitForPicture(*sheet, [&](const Picture& p) { return !HasInk(p, start); }))
      << "Start is not greyed before an image is chosen";
  AltKey('b');  // &Browse...
  std::optional<Found> dialog =
      WaitFor([this](const Found& w) { return w.viewable && Property(c_, w.window, XCB_ATOM_WM_NAME) == "Select ROM Image File"; });
  ASSERT_TRUE(dialog) << "Browse opened no dialog; the utility printed:\n" << utility_.Output();
  std::string transient = Property(c_, dialog->window, XCB_ATOM_WM_TRANSIENT_FOR);
  ASSERT_EQ(transient.size(), 4u);
  xcb_window_t over;
  std::memcpy(&over, transient.data(), 4);
  EXPECT_EQ(over, sheet->window) << "the dialog is not transient for the sheet";
  // The list (dialog units 7, 24 on the dialog's client area): C:\'s folders first, then the
  // image.
  const int list_left = client.x + 7 * 6 / 4, list_top = client.y + 24 * 13 / 8;
  const int row = 2;  // [Program Files], [WINDOWS], velarion-113.img
  // The file in the list, as the screen shows it.
  const Area file_row{list_left + 4, list_top + 2 + row * 13, list_left + 120, list_top + 2 + (row + 1) * 13};
  bool listed = WaitForPicture(*dialog, [&](const Picture& p) { return HasInk(p, file_row); });
  SavePicture(Grab(c_, *dialog), std::filesystem::path(VELARION_BUILD_FOLDER) / "live" / "eth_open_dialog.png");
  ASSERT_TRUE(listed) << "the dialog's list shows no file where the image should be";
  Click(dialog->x + list_left + 30, dialog->y + list_top + 2 + row * 13 + 6, 2);
  EXPECT_TRUE(Closed(*dialog)) << "a double click on the image did not take it";
  EXPECT_TRUE(WaitForPicture(*sheet, [&](const Picture& p) { return HasInk(p, start); })) << "Start stayed greyed";
  SavePicture(Grab(c_, *sheet), std::filesystem::path(VELARION_BUILD_FOLDER) / "live" / "eth_upgrade_chosen.png");
}

// A second start of the utility on the same machine brings the running one's sheet up and
// ends at once, without a window of its own, with status 0.
TEST_F(LiveWindowTest, ASecondStartBringsTheRunningSheetUp) {
  const std::filesystem::path root = std::filesystem::path(VELARION_BUILD_FOLDER) / "live" / "second_root";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  ASSERT_TRUE(StartUtility({"--root", root.string()}));
  ASSERT_TRUE(TrayStandIn()) << utility_.Output();
  for (const Found& w : UtilityWindows()) {
    EXPECT_FALSE(w.viewable && Property(c_, w.window, XCB_ATOM_WM_NAME) == kCaption) << "the sheet shows at start";
  }
  ChildProcess second;
  ASSERT_TRUE(second.Start({"/usr/bin/env", "DISPLAY=" + xvfb_.display(), VELARION_TVX, "--live", "--demo", "usb",
                            "--root", root.string()}));
  int status = -1;
  auto deadline = Clock::now() + kLimit;
  while (status < 0 && Clock::now() < deadline) {
    second.Output();
    status = second.Exited();
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(status, 0) << second.Output();
  EXPECT_NE(second.Output().find("another utility runs on this machine: it was asked to show its sheet"),
            std::string::npos)
      << second.Output();
  std::optional<Found> sheet = Sheet();
  ASSERT_TRUE(sheet) << "the running utility's sheet did not come up; it printed:\n" << utility_.Output();
  EXPECT_TRUE(HasFocus(*sheet)) << "the sheet came up without the keyboard";
}

// A property of 32-bit items (atoms, windows, the size hints' words); empty when there is none.
std::vector<xcb_atom_t> AtomsOf(xcb_connection_t* c, xcb_window_t window, const char* property) {
  std::string raw = Property(c, window, Atom(c, property));
  std::vector<xcb_atom_t> items(raw.size() / sizeof(xcb_atom_t));
  std::memcpy(items.data(), raw.data(), items.size() * sizeof(xcb_atom_t));
  return items;
}

// Locking and unlocking with a password set: Lock (Alt+L) locks the modem at once and the
// tray's tip says so; unlocking asks for the password, a wrong one gives message 403 and the
// modem stays locked, the right one unlocks it.
TEST_F(LiveWindowTest, LockingAndUnlockingAskForThePasswordAndRefuseAWrongOne) {
  const std::filesystem::path root = std::filesystem::path(VELARION_BUILD_FOLDER) / "live" / "lock_root";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  {
    // The password "abcd" set earlier through the Password dialog.
    std::ofstream hive(root / "registry.reg");
    hive << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Tarvex\\Velarion ADSL Utility]\r\n"
         << "\"Password\"=\"E2FC714C4727EE9395F324CD2E7F331F\"\r\n\r\n";
  }
  ASSERT_TRUE(StartUtility({"--root", root.string()}, "eth"));
  std::optional<Found> tray = TrayStandIn();
  ASSERT_TRUE(tray) << utility_.Output();
  std::optional<Found> sheet = OpenSheet();
  ASSERT_TRUE(sheet) << utility_.Output();
  auto tip = [&] { return Property(c_, tray->window, XCB_ATOM_WM_NAME); };
  auto tip_becomes = [&](bool locked) {
    auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
      if ((tip().find("(Locked)") != std::string::npos) == locked) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  };
  // Lock is enabled once the line is up, as the tip then says.
  auto deadline = Clock::now() + 2 * kLimit;
  while (tip() != "Connected" && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(tip(), "Connected") << "the demo line never came up";
  AltKey('l');
  ASSERT_TRUE(tip_becomes(true)) << "Lock did not lock the modem; the tip reads \"" << tip() << "\"";
  auto prompt = [&] {
    return WaitFor([this](const Found& w) { return w.viewable && Property(c_, w.window, XCB_ATOM_WM_NAME) == "Authenticate"; });
  };
  // The prompt and the box are marked for a window manager as dialogs of the sheet: transient
  // for it, of the dialog type, kept out of the task bar, their size fixed (so that nothing can
  // maximize them).
  auto marked_as_dialog = [&](const Found& box) {
    EXPECT_EQ(AtomsOf(c_, box.window, "_NET_WM_WINDOW_TYPE"),
              std::vector<xcb_atom_t>{Atom(c_, "_NET_WM_WINDOW_TYPE_DIALOG")});
    EXPECT_EQ(AtomsOf(c_, box.window, "_NET_WM_STATE"), std::vector<xcb_atom_t>{Atom(c_, "_NET_WM_STATE_SKIP_TASKBAR")});
    EXPECT_EQ(AtomsOf(c_, box.window, "WM_TRANSIENT_FOR"), std::vector<xcb_atom_t>{sheet->window});
    std::vector<xcb_atom_t> hints = AtomsOf(c_, box.window, "WM_NORMAL_HINTS");
    ASSERT_GE(hints.size(), 9u);
    EXPECT_EQ(hints[0] & (16 | 32), 16u | 32u) << "no minimum and maximum size";
    EXPECT_EQ(hints[5], hints[7]) << "the width can change";
    EXPECT_EQ(hints[6], hints[8]) << "the height can change";
  };
  auto unlock_with = [&](const std::string& password) {
    EXPECT_TRUE(HasFocus(*sheet));
    AltKey('l');
    std::optional<Found> dialog = prompt();
    if (!dialog) return std::optional<Found>();
    marked_as_dialog(*dialog);
    EXPECT_TRUE(HasFocus(*dialog)) << "the prompt does not have the keyboard";
    Type(password);
    PressKey(0xff0d);  // Return: OK
    EXPECT_TRUE(Closed(*dialog));
    return dialog;
  };
  ASSERT_TRUE(unlock_with("abce")) << "unlocking asked for no password; the utility printed:\n" << utility_.Output();
  std::optional<Found> refused = WaitFor([this](const Found& w) {
    return w.viewable && !w.override_redirect && Property(c_, w.window, XCB_ATOM_WM_NAME) == kCaption &&
           w.height < 200;
  });
  ASSERT_TRUE(refused) << "a wrong password showed no message";
  marked_as_dialog(*refused);
  // The box is centred on the sheet, as far as the screen lets it: the sheet stands at the
  // screen's left edge, so a box wider than the sheet keeps its frame at that edge.
  const Found shown_sheet = Now(*sheet);
  EXPECT_NEAR(refused->y + refused->height / 2, shown_sheet.y + shown_sheet.height / 2, 1);
  if (refused->width < shown_sheet.width) {
    EXPECT_NEAR(refused->x + refused->width / 2, shown_sheet.x + shown_sheet.width / 2, 1);
  } else {
    EXPECT_LE(refused->x, shown_sheet.x + 1) << "a box wider than the sheet left the screen's edge";
  }
  // No window manager runs, so the box draws its own caption and frame and does not merge into
  // the sheet under it: at its place on the screen the caption bar (the classic dark blue, over
  // the width inside the frame, down to a row above the client area) carries the title's white
  // text at its left (its close box is at the right).
  const std::filesystem::path shots = std::filesystem::path(VELARION_BUILD_FOLDER) / "live";
  const Area bar{kClientInDrawnFrame.x, kClientInDrawnFrame.x, refused->width - kClientInDrawnFrame.x,
                 kClientInDrawnFrame.y - 1};
  auto captioned = [&](const Picture& p) {
    int dark = 0, text = 0;
    for (int y = bar.top; y < bar.bottom; ++y) {
      for (int x = bar.left; x < bar.right; ++x) {
        dark += p.at(x, y) == 0x000080;
        std::uint32_t pixel = p.at(x, y);
        // White text ink: a pixel the antialiased text covers at least half of.
        text += x < bar.left + 200 && (pixel >> 16 & 0xFF) >= 128 && (pixel >> 8 & 0xFF) >= 128 && (pixel & 0xFF) >= 128;
      }
    }
    return dark * 10 >= (bar.right - bar.left) * (bar.bottom - bar.top) * 7 && text >= 50;
  };
  EXPECT_TRUE(WaitForPicture(*refused, captioned)) << "the box shows no caption bar with its title";
  SavePicture(Grab(c_, *refused), shots / "eth_message_403.png");
  xvfb_.Screenshot(shots / "eth_message_403_screen.png");
  // Its OK, clicked by its place: 50 x 14 dialog units, centred, its foot 10 units above the
  // client area's.
  const int client_height = refused->height - kClientInDrawnFrame.y - kClientInDrawnFrame.x;
  Click(refused->x + refused->width / 2, refused->y + kClientInDrawnFrame.y + client_height - (10 + 7) * 13 / 8);
  EXPECT_TRUE(Closed(*refused)) << "a click on the box's OK did not close it";
  EXPECT_NE(tip().find("(Locked)"), std::string::npos) << "a wrong password unlocked the modem";
  ASSERT_TRUE(unlock_with("abcd"));
  EXPECT_TRUE(tip_becomes(false)) << "the right password did not unlock; the tip reads \"" << tip() << "\"";
}

}  // namespace
}  // namespace velarion::testing
