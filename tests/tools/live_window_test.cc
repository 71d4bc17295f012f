// TVXVelarion on a live X display, as a person at the screen meets it: each test starts its own
// Xvfb on a display number the server picks itself (so parallel runs never collide), starts the
// utility live against the USB demo modem, and reads the screen back over its own connection:
// the sheet's pixels against the headless rendering of the same page, clicks and keys through
// the XTEST extension, the close box, and the display going away. Without Xvfb the tests are
// skipped with the reason. The waits are bounded in real time (the program runs on the real
// clock, the test only waits for what the screen shows), with limits that no loaded run reaches.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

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

namespace velarion::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(20);
constexpr char kCaption[] = "Tarvex Velarion ADSL Utility";

std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// A private X server for one test, on the display number it chose itself (-displayfd).
class Xvfb {
 public:
  ~Xvfb() { Stop(); }
  // Empty when it runs; otherwise why the display cannot be had.
  std::string Start() {
    std::optional<std::string> program = FindProgram("Xvfb");
    if (!program) return "Xvfb is not installed (package xvfb), so no display can be had";
    int fds[2];
    if (pipe(fds) != 0) return "no pipe for Xvfb's display number";
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDERR_FILENO);
      dup2(quiet, STDOUT_FILENO);
      std::string fd = std::to_string(fds[1]);
      execl(program->c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    auto deadline = Clock::now() + kLimit;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd ready{fds[0], POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char buffer[32];
      ssize_t got = read(fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      number.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return "Xvfb started but named no display";
    display_ = ":" + number.substr(0, number.find('\n'));
    c_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) return "cannot connect to Xvfb on " + display_;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    return "";
  }
  void Stop() {
    if (c_ != nullptr) xcb_disconnect(c_);
    c_ = nullptr;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  const std::string& display() const { return display_; }
  xcb_connection_t* c() const { return c_; }
  xcb_window_t root() const { return screen_->root; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

struct Found {
  xcb_window_t window = XCB_NONE;
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
  bool override_redirect = false;  // shown past the window manager: a menu or a tip
};

std::string Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                       nullptr);
  std::string text;
  if (reply != nullptr) {
    text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  }
  std::free(reply);
  return text;
}

// The utility's top-level windows (its WM_CLASS), with where they are and whether they show.
std::vector<Found> UtilityWindows(xcb_connection_t* c, xcb_window_t root) {
  std::vector<Found> found;
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (tree == nullptr) return found;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    if (Property(c, children[i], XCB_ATOM_WM_CLASS).rfind("velarion", 0) != 0) continue;
    Found one;
    one.window = children[i];
    auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
    if (attributes != nullptr && geometry != nullptr) {
      one.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      one.override_redirect = attributes->override_redirect != 0;
      one.x = geometry->x;
      one.y = geometry->y;
      one.width = geometry->width;
      one.height = geometry->height;
      found.push_back(one);
    }
    std::free(attributes);
    std::free(geometry);
  }
  std::free(tree);
  return found;
}

// An opaque picture as 0xRRGGBB words, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

Picture Grab(xcb_connection_t* c, const Found& window) {
  Picture picture;
  auto* image = xcb_get_image_reply(c,
                                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window.window, 0, 0,
                                                  static_cast<std::uint16_t>(window.width),
                                                  static_cast<std::uint16_t>(window.height), ~0u),
                                    nullptr);
  if (image == nullptr) return picture;
  const std::uint8_t* data = xcb_get_image_data(image);
  if (xcb_get_image_data_length(image) >= window.width * window.height * 4) {
    picture.width = window.width;
    picture.height = window.height;
    picture.pixels.resize(static_cast<std::size_t>(window.width * window.height));
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
      std::uint32_t word;
      std::memcpy(&word, data + i * 4, 4);
      picture.pixels[i] = word & 0xFFFFFF;
    }
  }
  std::free(image);
  return picture;
}

// The client area of a headless window picture (frame and caption around it), at the live
// window's size: the frame is as wide on each side, the caption is the rest of the height.
Picture ClientOf(const gdi::Surface& whole, int width, int height) {
  Picture picture;
  int border = (whole.width() - width) / 2;
  int top = whole.height() - height - border;
  if (border < 0 || top < 0) return picture;
  picture.width = width;
  picture.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      COLORREF colour = whole.GetPixel(x + border, y + top);
      // COLORREF is 0x00BBGGRR.
      picture.pixels.push_back(((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF));
    }
  }
  return picture;
}

struct Area {
  int left, top, right, bottom;
  bool Holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// Where two pictures differ outside the masked areas: empty when they agree.
std::string Differences(const Picture& live, const Picture& headless, const std::vector<Area>& masked) {
  if (live.width != headless.width || live.height != headless.height) {
    return "sizes differ: live " + std::to_string(live.width) + "x" + std::to_string(live.height) + ", headless " +
           std::to_string(headless.width) + "x" + std::to_string(headless.height);
  }
  int count = 0;
  Area box{live.width, live.height, -1, -1};
  for (int y = 0; y < live.height; ++y) {
    for (int x = 0; x < live.width; ++x) {
      bool hidden = false;
      for (const Area& area : masked) hidden = hidden || area.Holds(x, y);
      if (hidden || live.at(x, y) == headless.at(x, y)) continue;
      ++count;
      box = Area{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
    }
  }
  if (count == 0) return "";
  return std::to_string(count) + " pixels differ, within x " + std::to_string(box.left) + ".." +
         std::to_string(box.right) + ", y " + std::to_string(box.top) + ".." + std::to_string(box.bottom);
}

void SavePicture(const Picture& picture, const std::filesystem::path& file) {
  auto surface = gdi::Surface::Create(picture.width, picture.height);
  ASSERT_TRUE(surface);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      std::uint32_t p = picture.at(x, y);
      surface->SetPixel(x, y, ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF));
    }
  }
  std::filesystem::create_directories(file.parent_path());
  EXPECT_TRUE(surface->WritePng(file)) << file;
}

// The selected tab stands two pixels above the others: the first row of the picture with a
// long white run is its top edge, and its middle a point on it.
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
    if (best_length >= 20) return std::make_pair(best_start + best_length / 2, y + 8);
  }
  return std::nullopt;
}

class LiveWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem = xvfb_.Start();
    if (!problem.empty()) GTEST_SKIP() << problem;
    c_ = xvfb_.c();
  }

  bool StartUtility(const std::vector<std::string>& more = {}, const std::string& demo = "usb") {
    std::vector<std::string> arguments = {"/usr/bin/env", "DISPLAY=" + xvfb_.display(), VELARION_TVX, "--live",
                                          "--demo", demo, "--seconds", "120"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return utility_.Start(arguments);
  }

  // Waits until a window of the utility matching the test shows; its record, or none.
  template <typename Test>
  std::optional<Found> WaitFor(Test test) {
    auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
      for (const Found& window : UtilityWindows(c_, xvfb_.root())) {
        if (test(window)) return window;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    return std::nullopt;
  }
  std::optional<Found> Sheet() {
    return WaitFor([this](const Found& w) { return w.viewable && Property(c_, w.window, XCB_ATOM_WM_NAME) == kCaption; });
  }
  // The window as it is now (a sheet grows for a larger page once it shows).
  Found Now(const Found& window) {
    for (const Found& w : UtilityWindows(c_, xvfb_.root())) {
      if (w.window == window.window) return w;
    }
    return Found{};
  }
  std::optional<Found> TrayStandIn() {
    return WaitFor([](const Found& w) { return w.viewable && w.width == 24 && w.height == 24; });
  }
  bool SheetHidden(const Found& sheet) {
    return WaitFor([&](const Found& w) { return w.window == sheet.window && !w.viewable; }).has_value();
  }

  // The pointer moved and a button pressed and released, as a person's hand does.
  void Click(int x, int y, int times = 1, std::uint8_t button = 1) {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, xvfb_.root(), static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    for (int i = 0; i < times; ++i) {
      xcb_test_fake_input(c_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    xcb_flush(c_);
  }
  // The utility's pop-up menu once it shows (override-redirect, not a tip: it is taller than a
  // line), or none.
  std::optional<Found> Menu() {
    return WaitFor([](const Found& w) { return w.viewable && w.override_redirect && w.height > 30; });
  }
  // Whether the window left the screen (unmapped or destroyed) in time.
  bool Closed(const Found& window) {
    auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
      bool shows = false;
      for (const Found& w : UtilityWindows(c_, xvfb_.root())) shows = shows || (w.window == window.window && w.viewable);
      if (!shows) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }
  // Waits until the window's pixels pass the test, as a person waits to see a field change.
  template <typename Test>
  bool WaitForPicture(const Found& window, Test test) {
    auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
      Picture picture = Grab(c_, window);
      if (picture.width > 0 && test(picture)) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }
  bool MenuGone() {
    auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
      bool shows = false;
      for (const Found& w : UtilityWindows(c_, xvfb_.root())) shows = shows || (w.viewable && w.override_redirect);
      if (!shows) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }
  // Alt held while the key is pressed, as a person reaches a control by its underlined letter.
  void AltKey(xcb_keysym_t symbol) {
    PressKey(0xffe9, true);  // Alt_L down
    PressKey(symbol);
    PressKey(0xffe9, false, true);
  }
  void Type(const std::string& text) {
    for (char c : text) PressKey(static_cast<xcb_keysym_t>(c));
  }
  // A key pressed and released, or only pressed (`down`) or only released (`up`).
  void PressKey(xcb_keysym_t symbol, bool down = false, bool up = false) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    int count = setup->max_keycode - setup->min_keycode + 1;
    auto* mapping = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
    ASSERT_NE(mapping, nullptr);
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    int per = mapping->keysyms_per_keycode;
    xcb_keycode_t code = 0;
    for (int i = 0; i < count && code == 0; ++i) {
      if (symbols[i * per] == symbol) code = static_cast<xcb_keycode_t>(setup->min_keycode + i);
    }
    std::free(mapping);
    ASSERT_NE(code, 0) << "no key gives the symbol " << symbol;
    if (!up) xcb_test_fake_input(c_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    if (!down) xcb_test_fake_input(c_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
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
  bool HasFocus(const Found& window) {
    auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
      auto* focus = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
      bool has = focus != nullptr && focus->focus == window.window;
      std::free(focus);
      if (has) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  Xvfb xvfb_;
  xcb_connection_t* c_ = nullptr;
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
    // The page's inside shows what the modem and the PC's network report: the headless pictures
    // are taken on the virtual clock over a scripted network, the live sheet runs on the real
    // clock over the host's, so those figures differ. The tabs (which page is selected), the
    // sheet's frame and its buttons must be the same pixels.
    int tab_top = tab->second - 8;
    std::vector<Area> masked = {Area{0, tab_top + 24, headless.width, headless.height - 34}};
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
  auto atom = [this](const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t value = reply != nullptr ? reply->atom : XCB_NONE;
    std::free(reply);
    return value;
  };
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
  for (const Found& w : UtilityWindows(c_, xvfb_.root())) EXPECT_FALSE(w.viewable) << "a window shows beside the tray";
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
  for (const Found& w : UtilityWindows(c_, xvfb_.root())) {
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
std::vector<std::uint32_t> RegionOf(const Picture& picture, const Area& area) {
  std::vector<std::uint32_t> pixels;
  for (int y = area.top; y < area.bottom && y < picture.height; ++y)
    for (int x = area.left; x < area.right && x < picture.width; ++x) pixels.push_back(picture.at(x, y));
  return pixels;
}

// Controls inside group boxes take the mouse on the display as they do headless: over the USB
// demo with the advanced pages (the About page's logo clicked with Alt), a click on Test+'s
// check box and a spin button, both in group boxes, and on Configuration+'s standard list and
// one of its items change what the sheet shows. Places are those of the pages' templates
// in the sheet's client area.
TEST_F(LiveWindowTest, ControlsInsideGroupBoxesTakeClicks) {
  ASSERT_TRUE(StartUtility({"--switches", "/advanced"}));
  std::optional<Found> sheet = OpenSheet();
  ASSERT_TRUE(sheet) << utility_.Output();
  std::string error;
  auto about = gdi::Surface::ReadPng(HeadlessPictures() / "usb_English_About.png", &error);
  ASSERT_TRUE(about) << error;
  // The headless pictures hold the frame and caption: a place in them less these is a place in
  // the client area, which the display shows.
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
  // The demo's line trains on the real clock: the list highlights its chosen item once the
  // modem has told the page its standard, which the field then shows in ink.
  const Area field = area(155, 80, 300, 91);
  auto shows_standard = [&](const Picture& p) {
    for (int y = field.top; y < field.bottom; ++y)
      for (int x = field.left; x < field.right; ++x)
        if ((p.at(x, y) & 0xFFFFFF) != 0xFFFFFF) return true;
    return false;
  };
  bool trained = false;
  for (int wait = 0; wait < 4 && !trained; ++wait) trained = WaitForPicture(*sheet, shows_standard);
  ASSERT_TRUE(trained) << "the page never showed the modem's standard";
  click(250, 85);  // the ADSL standard list, inside its group
  ASSERT_TRUE(WaitForPicture(*sheet, highlighted)) << "the standard list did not drop";
  EXPECT_TRUE(changes(area(155, 76, 320, 94), [&] { click(250, 97 + 2 * 13 + 6); }))
      << "choosing the third item did not show it";
  EXPECT_TRUE(WaitForPicture(*sheet, [&](const Picture& p) { return !highlighted(p); })) << "the list stayed open";

  ASSERT_TRUE(changes(area(20, 60, 380, 200), [&] { click(342, 40); })) << "Test+ did not show";
  EXPECT_TRUE(changes(area(150, 166, 192, 184), [&] { click(201, 171); }))
      << "the F4 segment spin inside its group ignored the click";
  // Last, as the spectrum test it starts keeps the sheet on this page while it runs.
  EXPECT_TRUE(changes(area(33, 75, 48, 90), [&] { click(40, 82); }))
      << "the Spectrum Reverb box inside its group ignored the click";
  SavePicture(Grab(c_, *sheet), std::filesystem::path(VELARION_BUILD_FOLDER) / "live" / "usb_clicks.png");
}

TEST_F(LiveWindowTest, ThePasswordDialogIsAWindowOverTheSheetThatTakesTypedText) {
  const std::filesystem::path root = std::filesystem::path(VELARION_BUILD_FOLDER) / "live" / "password_root";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  {
    // The utility's key, as its installation leaves it: the password is stored under it.
    std::ofstream hive(root / "registry.reg");
    hive << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Tarvex\\Velarion ADSL Utility]\r\n\r\n";
  }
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
  // Dialog 129 is 267 x 126 dialog units: 400 x 204 pixels of client area.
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
    Found screen{xvfb_.root(), 0, 0, 800, 600, true, false};
    SavePicture(Grab(c_, screen), shots / "eth_dialog_129_not_closed.png");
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

}  // namespace
}  // namespace velarion::testing
