#pragma once

// A private X server for a test that shows our programs live, as a person at the screen meets
// them: Xvfb on a display number the server picks itself (so parallel runs never collide), our
// top-level windows on it (WM_CLASS "velarion"), their pixels read back and compared with a
// headless rendering, clicks and keys through the XTEST extension, and screenshots written as
// PNG. Without Xvfb a test is skipped with the reason (XvfbTest). The programs run on the real
// clock: the waits here are bounded in real time, with limits that no loaded run reaches.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi/surface.h"

namespace velarion::testing {

using LiveClock = std::chrono::steady_clock;
// How long a live test waits for anything the screen should show.
inline constexpr std::chrono::seconds kLiveLimit{20};

// The program's path on PATH, or none.
std::optional<std::string> FindProgram(const std::string& name);

// A top-level window, with where it is and whether it shows.
struct XWindow {
  xcb_window_t window = XCB_NONE;
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
  bool override_redirect = false;  // shown past the window manager: a menu or a tip
};

// Where a captioned window's client area stands in the X window that shows it. With a window
// manager the X window is the client area alone; without one (the tests' Xvfb runs none unless
// a test plays one) it is the whole window, with the caption and dialog frame the window system
// draws itself: 3 pixels of frame each side (SM_CXDLGFRAME), 19 of caption (SM_CYCAPTION).
struct ClientCorner {
  int x = 0, y = 0;
};
inline constexpr ClientCorner kClientInDrawnFrame{3, 3 + 19};
inline constexpr ClientCorner kClientUnderWindowManager{0, 0};

// A window's property as bytes (empty when it has none).
std::string Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property);
xcb_atom_t Atom(xcb_connection_t* c, const char* name);
// The window's title (WM_NAME).
std::string Title(xcb_connection_t* c, const XWindow& window);

// An opaque picture as 0xRRGGBB words, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// The window's pixels as the display shows them; empty when they cannot be read.
Picture Grab(xcb_connection_t* c, const XWindow& window);
// The part of a headless window picture (frame and caption around the client area) that a live
// window of this size shows: the client area under a window manager (the frame is as wide on
// each side, the caption is the rest of the height), the whole picture without one. Empty when
// the headless picture is smaller.
Picture ClientOf(const gdi::Surface& whole, int width, int height);

struct Area {
  int left, top, right, bottom;
  bool Holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};
// Where two pictures differ outside the masked areas: empty when they agree.
std::string Differences(const Picture& live, const Picture& headless, const std::vector<Area>& masked = {});
// Writes the picture as a PNG (a failure is the test's failure).
void SavePicture(const Picture& picture, const std::filesystem::path& file);

class Xvfb {
 public:
  Xvfb() = default;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() { Stop(); }

  // Empty when the server runs and this test is connected to it; otherwise why no display
  // can be had.
  std::string Start();
  void Stop();

  // ":N", for the DISPLAY of the programs the test starts.
  const std::string& display() const { return display_; }
  xcb_connection_t* c() const { return c_; }
  xcb_window_t root() const { return screen_->root; }

  // Our programs' top-level windows (WM_CLASS "velarion").
  std::vector<XWindow> Windows() const;
  // The window as it is now (a window grows or moves once it shows); an empty record when it
  // is gone.
  XWindow Now(const XWindow& window) const;
  // Waits until one of our windows passes the test; it, or none when the limit passed first.
  template <typename Test>
  std::optional<XWindow> WaitFor(Test test) const {
    auto deadline = LiveClock::now() + kLiveLimit;
    while (LiveClock::now() < deadline) {
      for (const XWindow& window : Windows()) {
        if (test(window)) return window;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  // A window of ours with this title once it shows, or none.
  std::optional<XWindow> WaitForTitle(const std::string& title) const;
  // Whether the window left the screen (unmapped or destroyed) in time.
  bool Closed(const XWindow& window) const;
  // Waits until the window's pixels pass the test, as a person waits to see a field change.
  template <typename Test>
  bool WaitForPicture(const XWindow& window, Test test) const {
    auto deadline = LiveClock::now() + kLiveLimit;
    while (LiveClock::now() < deadline) {
      Picture picture = Grab(c_, window);
      if (picture.width > 0 && test(picture)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Whether the window got the keyboard in time.
  bool HasFocus(const XWindow& window) const;

  // The pointer moved and a button pressed and released, as a person's hand does.
  void Click(int x, int y, int times = 1, std::uint8_t button = 1);
  // The pointer moved there and left resting, as a hand hovers.
  void MovePointer(int x, int y);
  // A key pressed and released, or only pressed (`down`) or only released (`up`); false when no
  // key gives the symbol.
  bool PressKey(xcb_keysym_t symbol, bool down = false, bool up = false);
  // Alt held while the key is pressed, as a person reaches a control by its underlined letter.
  bool AltKey(xcb_keysym_t symbol);
  bool Type(const std::string& text);

  // The whole screen written as a PNG.
  void Screenshot(const std::filesystem::path& file) const;

  // Plays a window manager to the programs started afterwards, as far as they can tell one runs
  // (the EWMH check window on the root, naming itself): they leave the caption and frame to it.
  // It frames, moves and maps nothing.
  void PlayWindowManager();

 private:
  pid_t pid_ = -1;
  std::string display_;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

// A test with its own Xvfb running, skipped with the reason when none can be had.
class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem = xvfb_.Start();
    if (!problem.empty()) GTEST_SKIP() << problem;
    c_ = xvfb_.c();
  }

  Xvfb xvfb_;
  xcb_connection_t* c_ = nullptr;
};

}  // namespace velarion::testing
