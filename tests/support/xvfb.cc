/*
 * Runs a private Xvfb as a child process, talks to it over one XCB connection, and gives tests its
 * windows, their pixels and faked input. Start has to succeed before the other Xvfb methods that
 * use the server, since it sets the connection and the screen they work on. For a comparison, Grab
 * reads a live window and ClientOf cuts the matching part out of a headless picture; both give
 * 0xRRGGBB pixels, which Differences compares. XCB replies are allocated with malloc and belong to
 * the caller, so they are released with std::free, which also accepts the null of a failed
 * request.
 */
#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velarion::testing {

std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The end position itself is still a valid start: a PATH of "/bin:" has a last, empty entry at
  // 5, and an empty entry means the current folder.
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

std::string Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  // The length is counted in 32-bit units, so at most 1024 bytes of the property are read.
  auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                       nullptr);
  std::string text;
  if (reply != nullptr) {
    // Copied by length, as a value such as WM_CLASS holds zero bytes between its strings.
    text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  }
  std::free(reply);
  return text;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  // The 0 is only_if_exists: a name the server does not know yet becomes a new atom.
  auto* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t value = reply != nullptr ? reply->atom : XCB_NONE;
  std::free(reply);
  return value;
}

std::string Title(xcb_connection_t* c, const XWindow& window) { return Property(c, window.window, XCB_ATOM_WM_NAME); }

Picture Grab(xcb_connection_t* c, const XWindow& window) {
  Picture picture;
  if (window.width <= 0 || window.height <= 0) return picture;
  // The server refuses this for a window that is not viewable or lies partly off the screen; the
  // reply is then null and the picture stays empty.
  auto* image = xcb_get_image_reply(c,
                                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window.window, 0, 0,
                                                  static_cast<std::uint16_t>(window.width),
                                                  static_cast<std::uint16_t>(window.height), ~0u),
                                    nullptr);
  if (image == nullptr) return picture;
  const std::uint8_t* data = xcb_get_image_data(image);
  // The loop below reads four bytes a pixel, so a display with a smaller pixel format gives an
  // empty picture.
  if (xcb_get_image_data_length(image) >= window.width * window.height * 4) {
    picture.width = window.width;
    picture.height = window.height;
    picture.pixels.resize(static_cast<std::size_t>(window.width * window.height));
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
      std::uint32_t word;
      std::memcpy(&word, data + i * 4, 4);
      // The top byte carries no colour and is dropped, so that equal colours compare equal.
      picture.pixels[i] = word & 0xFFFFFF;
    }
  }
  std::free(image);
  return picture;
}

Picture ClientOf(const gdi::Surface& whole, int width, int height) {
  Picture picture;
  // The frame is taken to be equally wide left, right and below, and what remains above is frame
  // plus caption. A 300x200 client in a 306x225 picture gives border 3 and top 225 - 200 - 3 = 22;
  // a client as large as the picture gives 0 and 0.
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

std::string Differences(const Picture& live, const Picture& headless, const std::vector<Area>& masked) {
  // Sizes come first because the loop reads both pictures at the same coordinates.
  if (live.width != headless.width || live.height != headless.height) {
    return "sizes differ: live " + std::to_string(live.width) + "x" + std::to_string(live.height) + ", headless " +
           std::to_string(headless.width) + "x" + std::to_string(headless.height);
  }
  int count = 0;
  // Starts inside out, so the first differing pixel sets all four edges. Unlike in Area::Holds,
  // right and bottom are inclusive here: differences at 9,2 and 4,7 are reported as x 4..9, y
  // 2..7.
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
  ASSERT_TRUE(surface) << "no picture to save as " << file;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      std::uint32_t p = picture.at(x, y);
      // Swaps red and blue for COLORREF: 0x112233 is written as 0x332211.
      surface->SetPixel(x, y, ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF));
    }
  }
  std::filesystem::create_directories(file.parent_path());
  EXPECT_TRUE(surface->WritePng(file)) << file;
}

// A failure after the fork leaves pid_, and perhaps c_, set; Stop, which the destructor also
// calls, then ends the child and the connection.
std::string Xvfb::Start() {
  std::optional<std::string> program = FindProgram("Xvfb");
  if (!program) return "Xvfb is not installed (package xvfb), so no display can be had";
  int fds[2];
  // Xvfb writes its display number and a newline to the descriptor named by -displayfd. A plain
  // pipe stays open across exec, so the child can inherit the write end.
  if (pipe(fds) != 0) return "no pipe for Xvfb's display number";
  pid_ = fork();
  if (pid_ < 0) {
    close(fds[0]);
    close(fds[1]);
    return "Xvfb could not be started (fork failed)";
  }
  if (pid_ == 0) {
    close(fds[0]);
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDERR_FILENO);
    dup2(quiet, STDOUT_FILENO);
    std::string fd = std::to_string(fds[1]);
    execl(program->c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
          "-noreset", static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit skips the exit handlers and buffered output copied from
    // the test process.
    _exit(127);
  }
  // With the parent's write end closed, a server that dies early shows up as end of file in the
  // loop below instead of using up the whole limit.
  close(fds[1]);
  std::string number;
  auto deadline = LiveClock::now() + kLiveLimit;
  // The number may arrive in pieces, so only the newline ends it: "99\n" becomes ":99". The 100 ms
  // poll lets the deadline be checked while nothing comes.
  while (number.find('\n') == std::string::npos && LiveClock::now() < deadline) {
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
  // This points into setup data the connection owns, so screen_ and root() hold only until Stop
  // disconnects.
  screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  return "";
}

// Each part is cleared once released, so a second call does nothing. The wait after SIGTERM reaps
// the child and returns only when it has ended.
void Xvfb::Stop() {
  if (c_ != nullptr) xcb_disconnect(c_);
  c_ = nullptr;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

std::vector<XWindow> Xvfb::Windows() const {
  std::vector<XWindow> found;
  auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root()), nullptr);
  if (tree == nullptr) return found;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    // A prefix test on WM_CLASS. A window destroyed since the tree was read gives an empty string
    // and is passed over.
    if (Property(c_, children[i], XCB_ATOM_WM_CLASS).rfind("velarion", 0) != 0) continue;
    XWindow one;
    one.window = children[i];
    auto* attributes = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
    auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, children[i]), nullptr);
    // The window can also vanish between these requests; it is then left out rather than listed
    // half filled.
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

XWindow Xvfb::Now(const XWindow& window) const {
  for (const XWindow& w : Windows()) {
    if (w.window == window.window) return w;
  }
  return XWindow{};
}

std::optional<XWindow> Xvfb::WaitForTitle(const std::string& title) const {
  return WaitFor([&](const XWindow& w) { return w.viewable && Title(c_, w) == title; });
}

bool Xvfb::Closed(const XWindow& window) const {
  auto deadline = LiveClock::now() + kLiveLimit;
  while (LiveClock::now() < deadline) {
    bool shows = false;
    // A destroyed window is missing from the list and an unmapped one is listed as not viewable;
    // both count as closed.
    for (const XWindow& w : Windows()) shows = shows || (w.window == window.window && w.viewable);
    if (!shows) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool Xvfb::HasFocus(const XWindow& window) const {
  auto deadline = LiveClock::now() + kLiveLimit;
  while (LiveClock::now() < deadline) {
    auto* focus = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    // Focus on a child of the window does not count, only on the window itself.
    bool has = focus != nullptr && focus->focus == window.window;
    std::free(focus);
    if (has) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void Xvfb::MovePointer(int x, int y) {
  xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), 0);
  // No reply is awaited, so without the flush the event could stay in the client's buffer.
  xcb_flush(c_);
}

void Xvfb::Click(int x, int y, int times, std::uint8_t button) {
  // Button events carry no position and act where the pointer is, so the move goes first.
  xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), 0);
  for (int i = 0; i < times; ++i) {
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  xcb_flush(c_);
}

bool Xvfb::PressKey(xcb_keysym_t symbol, bool down, bool up) {
  const xcb_setup_t* setup = xcb_get_setup(c_);
  int count = setup->max_keycode - setup->min_keycode + 1;
  auto* mapping = xcb_get_keyboard_mapping_reply(
      c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
  if (mapping == nullptr) return false;
  const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
  int per = mapping->keysyms_per_keycode;
  xcb_keycode_t code = 0;
  for (int i = 0; i < count && code == 0; ++i) {
    // Only the first keysym of each keycode is compared, the one given without Shift, so a symbol
    // that needs Shift is not found. With a lowest keycode of 8, a match at i = 2 is keycode 10.
    if (symbols[i * per] == symbol) code = static_cast<xcb_keycode_t>(setup->min_keycode + i);
  }
  std::free(mapping);
  if (code == 0) return false;
  // With neither flag both events are sent; with both flags neither is, and the result is still
  // true.
  if (!up) xcb_test_fake_input(c_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  if (!down) xcb_test_fake_input(c_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(c_);
  return true;
}

bool Xvfb::AltKey(xcb_keysym_t symbol) {
  constexpr xcb_keysym_t kAltL = 0xffe9;
  bool pressed = PressKey(kAltL, true) && PressKey(symbol);
  // The release stands left of && so that Alt is let go even when the symbol has no key; otherwise
  // it would stay held for later keys.
  return PressKey(kAltL, false, true) && pressed;
}

bool Xvfb::Type(const std::string& text) {
  for (char c : text) {
    // Printable ASCII characters have keysyms equal to their codes. The first character without a
    // key ends the typing, with those before it already sent.
    if (!PressKey(static_cast<xcb_keysym_t>(c))) return false;
  }
  return true;
}

void Xvfb::PlayWindowManager() {
  xcb_window_t check = xcb_generate_id(c_);
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, check, root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_atom_t supporting = Atom(c_, "_NET_SUPPORTING_WM_CHECK");
  // The root points to the check window and the check window to itself, which lets a client tell a
  // live window manager from a property left behind. The window lasts as long as this connection.
  for (xcb_window_t on : {root(), check}) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, on, supporting, XCB_ATOM_WINDOW, 32, 1, &check);
  }
  // A round trip: the server has set both before any program started afterwards asks.
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

void Xvfb::Screenshot(const std::filesystem::path& file) const {
  // The root is passed off as an ordinary window at 0,0 of the screen's size, so Grab can read it.
  XWindow screen{root(), 0, 0, screen_->width_in_pixels, screen_->height_in_pixels, true, false};
  SavePicture(Grab(c_, screen), file);
}

}  // namespace velarion::testing
