#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/user/menu.h"
#include "platform/user/message_box.h"
#include "platform/user/robot.h"
#include "platform/user/tray.h"
#include "platform/user/window_system.h"
#include "platform/win32/synch.h"
#include "tests/support/machine_test.h"

namespace velarion::testing {

// A machine with an empty window system; everything the test made is destroyed before the
// machine goes away.
class UiTest : public MachineTest {
 protected:
  void TearDown() override {
    win32::JoinThreads();
    ui::ResetWindowSystem();
    MachineTest::TearDown();
  }

  // A plain window class whose procedure records what it gets in `Log()`.
  static std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
  }
  static LRESULT RecordingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_USER:
        Log().push_back("user " + std::to_string(wparam));
        return static_cast<LRESULT>(wparam) * 10;
      case WM_TIMER:
        Log().push_back("timer " + std::to_string(wparam));
        return 0;
      case WM_ACTIVATEAPP:
        Log().push_back(wparam ? "app active" : "app inactive");
        return 0;
      case WM_SETFOCUS:
        Log().push_back("setfocus");
        return 0;
      case WM_KILLFOCUS:
        Log().push_back("killfocus");
        return 0;
      case WM_LBUTTONDOWN:
        Log().push_back("down");
        return 0;
      case WM_LBUTTONDBLCLK:
        Log().push_back("dblclk");
        return 0;
      case WM_DESTROY:
        Log().push_back("destroy");
        return 0;
      default:
        return DefWindowProc(window, message, wparam, lparam);
    }
  }
  HWND MakeWindow(const char* title = "Test", DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE,
                  RECT rect = {100, 100, 400, 300}) {
    WNDCLASS window_class{};
    window_class.style = CS_DBLCLKS;
    window_class.lpfnWndProc = &RecordingProc;
    window_class.lpszClassName = "Recording";
    WNDCLASS existing;
    if (!GetClassInfo(nullptr, "Recording", &existing)) RegisterClass(&window_class);
    HWND window = CreateWindowEx(0, "Recording", title, style, rect.left, rect.top, rect.right - rect.left,
                                 rect.bottom - rect.top, nullptr, nullptr, nullptr, nullptr);
    Log().clear();
    return window;
  }

 public:
  // A program's message loop in a test's other thread or emulated process: it runs until
  // WM_QUIT or until `release` is set.
  static void RunMessagesUntilQuitOr(HANDLE release) {
    HANDLE handles[] = {release};
    for (bool quit = false; !quit;) {
      if (MsgWaitForMultipleObjects(1, handles, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0) break;
      MSG message;
      while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) quit = true;
        DispatchMessage(&message);
      }
    }
  }

 protected:
  // Runs the steps on the active window, one every 50 ms of machine time, from whatever loop
  // the thread is in (a dialog's modal loop). Steps left over from an earlier call (its window
  // ended before them) are dropped.
  static void OnActiveWindow(std::vector<std::function<void(HWND)>> steps) {
    static std::atomic<int> latest{0};
    int series = ++latest;
    UINT delay = 50;
    for (auto& step : steps) {
      ui::robot::After(delay, [step, series] {
        if (series != latest.load()) return;
        if (HWND window = GetActiveWindow()) step(window);
      });
      delay += 50;
    }
  }
  std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().Now()).count();
  }
};

}  // namespace velarion::testing
