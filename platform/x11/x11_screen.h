#pragma once

// The window system on a live X11 display. Each shown top-level window gets an X window:
// captioned windows show their client area in a window the window manager frames (its close
// box is WM_DELETE_WINDOW, which becomes WM_CLOSE); pop-ups such as tool-tips show whole, past
// the window manager (override-redirect); an owned window is transient for its owner's. What
// is shown is the headless rendering of the window (ui::RenderWindow), pushed when the
// window's thread goes idle after something happened, or at once when a shown window is painted
// at once (UpdateWindow), so the display shows the same pixels that tests read. One thread reads the connection and hands pointer and key events to the
// window system's input entry in screen coordinates; double clicks, focus and activation are
// the window system's. The notification area is the display's system tray where one runs, or
// else a small undecorated window that stands in for it.

#include <functional>
#include <memory>
#include <string>

#include "platform/user/screen_back_end.h"

namespace velarion::ui::x11 {

class X11Screen final : public ScreenBackEnd {
 public:
  // Connects to the display (empty: the one DISPLAY names). Null, with the problem in *problem,
  // when no display is named, the connection is refused, or the screen is not 24-bit colour.
  static std::unique_ptr<X11Screen> Connect(const std::string& display, std::string* problem);
  ~X11Screen() override;
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;

  // Gives the window system the display's screen size, starts the thread that reads the
  // connection and installs the screen. When the connection ends under the program, `lost`
  // runs once, on the first thread that showed windows to go idle afterwards.
  void Start(std::function<void()> lost);
  void Idle() override;
  void PaintedAtOnce(HWND window) override;
  bool lost() const;
  // The display's name as the connection used it.
  std::string name() const;

  struct Impl;

 private:
  explicit X11Screen(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velarion::ui::x11
