#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/find_window.h"
#include "platform/user/message_box.h"
#include "tests/platform/user/ui_test.h"

namespace velarion::testing {
namespace {

using ::testing::ElementsAre;

class WindowTest : public UiTest {};

TEST_F(WindowTest, SentMessagesRunAtOncePostedOnesInOrderThroughTheLoop) {
  HWND window = MakeWindow();
  ASSERT_NE(window, nullptr);
  PostMessage(window, WM_USER, 1, 0);
  PostMessage(window, WM_USER, 2, 0);
  EXPECT_EQ(SendMessage(window, WM_USER, 3, 0), 30);
  EXPECT_THAT(Log(), ElementsAre("user 3"));
  EXPECT_EQ(ui::PumpMessages(), 2 + 1) << "two posted messages and the first paint";
  EXPECT_THAT(Log(), ElementsAre("user 3", "user 1", "user 2"));
}

// A message sent from another thread runs on the window's thread, inside its wait; a message
// the window then sends back to a window of the waiting thread runs inside that thread's wait.
TEST_F(WindowTest, SendMessageAcrossThreadsIsSynchronousAndReentrant) {
  static HWND s_back = nullptr;
  struct Procedures {
    static LRESULT Main(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
      if (message == WM_USER) {
        LRESULT from_back = SendMessage(s_back, WM_USER + 1, wparam, 0);
        return from_back + 1;
      }
      return DefWindowProc(window, message, wparam, lparam);
    }
    static LRESULT Back(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
      if (message == WM_USER + 1) return static_cast<LRESULT>(wparam) * 100;
      return DefWindowProc(window, message, wparam, lparam);
    }
  };
  WNDCLASS main_class{};
  main_class.lpfnWndProc = &Procedures::Main;
  main_class.lpszClassName = "Main";
  RegisterClass(&main_class);
  WNDCLASS back_class{};
  back_class.lpfnWndProc = &Procedures::Back;
  back_class.lpszClassName = "Back";
  RegisterClass(&back_class);
  HWND main = CreateWindow("Main", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  DWORD main_thread = GetCurrentThreadId();

  std::atomic<LRESULT> answer{0};
  auto worker = clock().StartThread("worker", [&] {
    s_back = CreateWindow("Back", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    answer = SendMessage(main, WM_USER, 7, 0);
    PostThreadMessage(main_thread, WM_QUIT, 0, 0);
  });
  MSG message;
  while (GetMessage(&message, nullptr, 0, 0) > 0) DispatchMessage(&message);
  worker.Join();
  EXPECT_EQ(answer.load(), 701);
}

TEST_F(WindowTest, SendMessageTimeoutGivesUpAfterItsTimeInVirtualTime) {
  HWND busy = nullptr;
  win32::JoinThreads();
  core::Event created(clock(), core::Event::Reset::Manual, false);
  auto worker = clock().StartThread("busy", [&] {
    busy = MakeWindow("busy", WS_OVERLAPPED);
    created.Set();
    Sleep(10'000);  // never looks at its queue in that time
    ui::PumpMessages();
  });
  created.Wait();
  DWORD_PTR result = 99;
  std::int64_t start = NowMs();
  EXPECT_EQ(SendMessageTimeout(busy, WM_USER, 5, 0, SMTO_NORMAL, 1000, &result), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(NowMs() - start, 1000);
  EXPECT_EQ(result, 99u);
  worker.Join();
}

// SMTO_ABORTIFHUNG gives up at once only on a thread that has taken no message for 5 s and
// waits for none; a thread idle in GetMessage, or busy for less than that, gets the full wait.
TEST_F(WindowTest, SendMessageTimeoutAbortsAtOnceOnlyOnAHungThread) {
  enum class Thread { BusyForTenSeconds, IdleInGetMessage };
  struct Case {
    const char* name;
    Thread thread;
    DWORD send_after_ms;  // after the window was made
    UINT flags;
    LRESULT expected;
    std::int64_t expected_wait_ms;
  };
  const Case cases[] = {
      {"busy 6 s, abort if hung", Thread::BusyForTenSeconds, 6000, SMTO_ABORTIFHUNG, 0, 0},
      {"busy 6 s, normal", Thread::BusyForTenSeconds, 6000, SMTO_NORMAL, 0, 2000},
      {"busy 1 s, abort if hung", Thread::BusyForTenSeconds, 1000, SMTO_ABORTIFHUNG, 0, 2000},
      {"idle 6 s in GetMessage", Thread::IdleInGetMessage, 6000, SMTO_ABORTIFHUNG, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND target = nullptr;
    core::Event created(clock(), core::Event::Reset::Manual, false);
    auto worker = clock().StartThread("target", [&] {
      target = MakeWindow("target", WS_OVERLAPPED);
      created.Set();
      if (c.thread == Thread::BusyForTenSeconds) Sleep(10'000);
      MSG message;
      while (GetMessage(&message, nullptr, 0, 0) > 0) DispatchMessage(&message);
      DestroyWindow(target);
    });
    created.Wait();
    Sleep(c.send_after_ms);
    DWORD_PTR answer = 0;
    std::int64_t start = NowMs();
    EXPECT_EQ(SendMessageTimeout(target, WM_USER, 4, 0, c.flags, 2000, &answer), c.expected);
    EXPECT_EQ(NowMs() - start, c.expected_wait_ms);
    if (c.expected != 0) {
      EXPECT_EQ(answer, 40u);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    }
    PostThreadMessage(GetWindowThreadProcessId(target, nullptr), WM_QUIT, 0, 0);
    worker.Join();
  }
}

// A window that sends back to the caller while the caller waits: served inside the wait
// normally, held until the answer with SMTO_BLOCK (so the send times out here).
TEST_F(WindowTest, SendMessageTimeoutWithBlockServesNoMessageSentToTheCaller) {
  static HWND s_caller = nullptr;
  static std::atomic<int> s_served{0};
  struct Procedures {
    static LRESULT Target(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
      if (message == WM_USER) return SendMessage(s_caller, WM_USER + 1, 0, 0) + 1;
      return DefWindowProc(window, message, wparam, lparam);
    }
    static LRESULT Caller(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
      if (message == WM_USER + 1) return ++s_served * 10;
      return DefWindowProc(window, message, wparam, lparam);
    }
  };
  WNDCLASS target_class{};
  target_class.lpfnWndProc = &Procedures::Target;
  target_class.lpszClassName = "SendsBack";
  RegisterClass(&target_class);
  WNDCLASS caller_class{};
  caller_class.lpfnWndProc = &Procedures::Caller;
  caller_class.lpszClassName = "Caller";
  RegisterClass(&caller_class);
  s_served = 0;
  s_caller = CreateWindow("Caller", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND target = nullptr;
  core::Event created(clock(), core::Event::Reset::Manual, false);
  auto worker = clock().StartThread("target", [&] {
    target = CreateWindow("SendsBack", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    created.Set();
    MSG message;
    while (GetMessage(&message, nullptr, 0, 0) > 0) DispatchMessage(&message);
    DestroyWindow(target);
  });
  created.Wait();
  DWORD_PTR answer = 0;
  EXPECT_EQ(SendMessageTimeout(target, WM_USER, 0, 0, SMTO_NORMAL, 1000, &answer), 1);
  EXPECT_EQ(answer, 11u);
  std::int64_t start = NowMs();
  EXPECT_EQ(SendMessageTimeout(target, WM_USER, 0, 0, SMTO_BLOCK, 1000, &answer), 0);
  EXPECT_EQ(NowMs() - start, 1000);
  EXPECT_EQ(s_served.load(), 1) << "the message sent back ran inside the blocking wait";
  // Held, not lost: it runs at the caller's next look at its queue.
  ui::PumpMessages();
  EXPECT_EQ(s_served.load(), 2);
  PostThreadMessage(GetWindowThreadProcessId(target, nullptr), WM_QUIT, 0, 0);
  worker.Join();
  DestroyWindow(s_caller);
}

// A timer comes due on the machine clock; the loop waits for it without real time passing.
TEST_F(WindowTest, TimersFireOnTheMachineClock) {
  HWND window = MakeWindow();
  ui::PumpMessages();
  std::int64_t start = NowMs();
  ASSERT_EQ(SetTimer(window, 7, 200, nullptr), 7u);
  std::vector<std::int64_t> fired;
  MSG message;
  while (fired.size() < 3 && GetMessage(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) fired.push_back(NowMs() - start);
    DispatchMessage(&message);
  }
  EXPECT_THAT(fired, ElementsAre(200, 400, 600));
  EXPECT_TRUE(KillTimer(window, 7));
  EXPECT_FALSE(KillTimer(window, 7));
  EXPECT_TRUE(ui::RunMessagesFor(std::chrono::seconds(1)));
  EXPECT_THAT(Log(), ElementsAre("timer 7", "timer 7", "timer 7")) << "a killed timer fired";
}

TEST_F(WindowTest, ThreadTimersGetTheirOwnIdsAndCallTheirProcedure) {
  static std::vector<std::pair<UINT_PTR, DWORD>> s_calls;
  s_calls.clear();
  TIMERPROC procedure = [](HWND window, UINT, UINT_PTR id, DWORD time) {
    EXPECT_EQ(window, nullptr);
    s_calls.emplace_back(id, time);
  };
  UINT_PTR first = SetTimer(nullptr, 0, 300, procedure);
  UINT_PTR second = SetTimer(nullptr, 0, 500, procedure);
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  std::int64_t start = NowMs();
  ui::RunMessagesFor(std::chrono::milliseconds(650));
  ASSERT_EQ(s_calls.size(), 3u);
  EXPECT_EQ(s_calls[0].first, first);
  EXPECT_EQ(s_calls[1].first, second);
  EXPECT_EQ(s_calls[2].first, first);
  EXPECT_EQ(static_cast<std::int64_t>(s_calls[2].second) - start, 600);
}

TEST_F(WindowTest, PostedMessagesComeBeforeADueTimer) {
  HWND window = MakeWindow();
  ui::PumpMessages();
  SetTimer(window, 1, 100, nullptr);
  Sleep(150);
  PostMessage(window, WM_USER, 1, 0);
  MSG message;
  ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_USER);
  ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_TIMER);
  EXPECT_FALSE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) << "a late timer fired twice";
}

TEST_F(WindowTest, MsgWaitForMultipleObjectsWakesForObjectsInputAndTimeOut) {
  HWND window = MakeWindow();
  ui::PumpMessages();
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  std::int64_t start = NowMs();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 50, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_EQ(NowMs() - start, 50);

  auto setter = clock().StartThread("setter", [&] {
    Sleep(100);
    SetEvent(event);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  EXPECT_EQ(NowMs() - start, 150);
  setter.Join();

  PostMessage(window, WM_USER, 1, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10, QS_KEY), WAIT_TIMEOUT)
      << "a posted message woke a wait for keys only";
  SetTimer(window, 3, 40, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_TIMER), WAIT_OBJECT_0 + 1);
  CloseHandle(event);
}

// Waits count only input that arrived since the thread last looked at its queue; a message
// or paint already seen, but left in the queue, wakes only a wait that asks for input present.
TEST_F(WindowTest, MessageWaitsCountInputThatArrivedSinceTheLastLook) {
  HWND window = MakeWindow();
  ui::PumpMessages();
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  InvalidateRect(window, nullptr, FALSE);
  PostMessage(window, WM_USER, 1, 0);
  MSG message;
  ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_NOREMOVE));
  std::int64_t start = NowMs();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 30, QS_ALLINPUT), WAIT_TIMEOUT) << "seen input woke the wait";
  EXPECT_EQ(NowMs() - start, 30);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 30, QS_PAINT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 30, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);

  // Input arriving during the wait ends it, whether or not older input is still queued.
  auto poster = clock().StartThread("poster", [&] {
    Sleep(100);
    PostMessage(window, WM_USER, 2, 0);
  });
  start = NowMs();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(NowMs() - start, 100);
  poster.Join();

  // GetQueueStatus tells what is queued (low word) and what arrived since the last look (high
  // word), and is itself a look.
  DWORD status = GetQueueStatus(QS_ALLINPUT);
  EXPECT_EQ(LOWORD(status) & (QS_PAINT | QS_POSTMESSAGE), static_cast<DWORD>(QS_PAINT | QS_POSTMESSAGE));
  EXPECT_EQ(HIWORD(status), static_cast<DWORD>(QS_POSTMESSAGE));
  EXPECT_EQ(HIWORD(GetQueueStatus(QS_ALLINPUT)), 0u);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);

  // A timer falling due counts as it arrives, and a timer already seen does not.
  SetTimer(window, 4, 40, nullptr);
  start = NowMs();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_TIMER), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(NowMs() - start, 40);
  GetQueueStatus(QS_ALLINPUT);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10, QS_TIMER), WAIT_TIMEOUT);
  KillTimer(window, 4);
  ui::PumpMessages();
  CloseHandle(event);
}

// The frame metrics give the client area its place in the window.
TEST_F(WindowTest, ClientAreaSitsInsideTheFrame) {
  struct Case {
    DWORD style;
    DWORD ex_style;
    RECT client_in_window;  // left and top inset, width and height of the client
  };
  const Case cases[] = {
      {WS_POPUP, 0, {0, 0, 200, 100}},
      {WS_POPUP | WS_BORDER, 0, {1, 1, 198, 98}},
      {WS_OVERLAPPED | WS_CAPTION, 0, {3, 3 + 19, 194, 100 - 6 - 19}},
      {WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME, 0, {4, 4 + 19, 192, 100 - 8 - 19}},
      {WS_POPUP, WS_EX_CLIENTEDGE, {2, 2, 196, 96}},
      {WS_POPUP | WS_CAPTION, WS_EX_TOOLWINDOW, {3, 3 + 15, 194, 100 - 6 - 15}},
  };
  WNDCLASS window_class{};
  window_class.lpfnWndProc = &DefWindowProc;
  window_class.lpszClassName = "Plain";
  RegisterClass(&window_class);
  for (const Case& c : cases) {
    HWND window = CreateWindowEx(c.ex_style, "Plain", "", c.style, 10, 20, 200, 100, nullptr, nullptr, nullptr, nullptr);
    RECT client;
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    EXPECT_EQ(origin.x - 10, c.client_in_window.left) << c.style;
    EXPECT_EQ(origin.y - 20, c.client_in_window.top) << c.style;
    EXPECT_EQ(client.right, c.client_in_window.right) << c.style;
    EXPECT_EQ(client.bottom, c.client_in_window.bottom) << c.style;
    RECT adjusted = {0, 0, client.right, client.bottom};
    AdjustWindowRectEx(&adjusted, c.style, FALSE, c.ex_style);
    EXPECT_EQ(adjusted.right - adjusted.left, 200) << c.style;
    EXPECT_EQ(adjusted.bottom - adjusted.top, 100) << c.style;
    DestroyWindow(window);
  }
}

TEST_F(WindowTest, WindowFromPointFindsTheChildUnderTheCursor) {
  HWND parent = MakeWindow("parent", WS_POPUP | WS_VISIBLE, {100, 100, 300, 300});
  HWND button = CreateWindow("Button", "b", WS_CHILD | WS_VISIBLE, 10, 10, 50, 20, parent, reinterpret_cast<HMENU>(5),
                             nullptr, nullptr);
  HWND label = CreateWindow("Static", "l", WS_CHILD | WS_VISIBLE, 10, 50, 50, 20, parent, nullptr, nullptr, nullptr);
  HWND link = CreateWindow("Static", "k", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 10, 80, 50, 20, parent, nullptr, nullptr,
                           nullptr);
  EXPECT_EQ(WindowFromPoint({115, 115}), button);
  EXPECT_EQ(WindowFromPoint({115, 155}), parent) << "a plain static took the mouse";
  EXPECT_EQ(WindowFromPoint({115, 185}), link);
  EXPECT_EQ(WindowFromPoint({99, 99}), nullptr);
  ShowWindow(button, SW_HIDE);
  EXPECT_EQ(WindowFromPoint({115, 115}), parent);
  (void)label;
}

// The hit test passes the mouse over the same controls whichever thread asks: a group box and a
// plain static pass it to what lies under them, a closed drop-down list to what lies below its
// field, a tip to the window it stands over. The live display's reader asks from its own
// thread, where the controls cannot answer for themselves, and must find what the window's
// own thread finds.
TEST_F(WindowTest, HitTestPassesOverTheSameControlsFromAnyThread) {
  HWND parent = MakeWindow("parent", WS_POPUP | WS_VISIBLE, {100, 100, 400, 300});
  auto make = [&](const char* kind, DWORD style, int x, int y, int cx, int cy) {
    return CreateWindow(kind, "x", WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent, nullptr, nullptr, nullptr);
  };
  // Made in the templates' order: the group box first, the controls inside it after it.
  HWND group = make("Button", BS_GROUPBOX, 5, 5, 250, 150);
  HWND combo = make("ComboBox", CBS_DROPDOWNLIST, 20, 20, 150, 120);  // its list would cover the rest
  HWND check = make("Button", BS_AUTOCHECKBOX, 20, 60, 100, 16);
  HWND label = make("Static", SS_LEFT, 20, 90, 100, 13);
  HWND link = make("Static", SS_LEFT | SS_NOTIFY, 20, 110, 100, 13);
  HWND tip = CreateWindowEx(WS_EX_TOPMOST, "tooltips_class32", "tip", WS_POPUP | WS_VISIBLE, 130, 165, 60, 20, nullptr,
                            nullptr, nullptr, nullptr);
  ASSERT_TRUE(group && combo && check && label && link && tip);
  struct Case {
    POINT at;
    HWND expected;
    const char* what;
  };
  const std::vector<Case> closed = {
      {{130, 128}, combo, "the drop-down list's field"},
      {{130, 168}, check, "a check box in the group box, under the closed list"},
      {{130, 195}, parent, "a plain static in the group box"},
      {{130, 215}, link, "a notifying static"},
      {{240, 240}, parent, "the group box's inside"},
      {{135, 170}, check, "the check box under a tip"},
  };
  auto both = [&](const std::vector<Case>& cases) {
    std::vector<HWND> other(cases.size());
    std::thread reader([&] {
      for (std::size_t i = 0; i < cases.size(); ++i) other[i] = WindowFromPoint(cases[i].at);
    });
    reader.join();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(WindowFromPoint(cases[i].at), cases[i].expected) << cases[i].what << ", on the window's thread";
      EXPECT_EQ(other[i], cases[i].expected) << cases[i].what << ", on another thread";
    }
  };
  both(closed);
  // Dropped, the list takes the mouse over its whole window.
  SendMessage(combo, CB_SHOWDROPDOWN, TRUE, 0);
  both({{{130, 168}, combo, "the dropped list over the check box"}});
  SendMessage(combo, CB_SHOWDROPDOWN, FALSE, 0);
  both({{{130, 168}, check, "the check box once the list closed"}});
  DestroyWindow(tip);
}

// The mouse hook sees each move with the window under the cursor before the window does.
TEST_F(WindowTest, MouseHookSeesInjectedMovesFirst) {
  static std::vector<std::pair<HWND, POINT>> s_seen;
  static HHOOK s_hook = nullptr;
  s_seen.clear();
  HWND window = MakeWindow("hooked", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
  s_hook = SetWindowsHookEx(
      WH_MOUSE,
      [](int code, WPARAM wparam, LPARAM lparam) -> LRESULT {
        auto* data = reinterpret_cast<MOUSEHOOKSTRUCT*>(lparam);
        if (code >= 0 && wparam == WM_MOUSEMOVE) s_seen.emplace_back(data->hwnd, data->pt);
        return CallNextHookEx(s_hook, code, wparam, lparam);
      },
      nullptr, GetCurrentThreadId());
  ASSERT_NE(s_hook, nullptr);
  ui::MoveMouse({10, 20});
  ui::MoveMouse({30, 40});
  ui::PumpMessages();
  ASSERT_EQ(s_seen.size(), 2u);
  EXPECT_EQ(s_seen[1].first, window);
  EXPECT_EQ(s_seen[1].second.x, 30);
  EXPECT_EQ(s_seen[1].second.y, 40);
  EXPECT_TRUE(UnhookWindowsHookEx(s_hook));
  ui::MoveMouse({50, 50});
  ui::PumpMessages();
  EXPECT_EQ(s_seen.size(), 2u);
}

TEST_F(WindowTest, TwoClicksWithinTheDoubleClickTimeMakeADoubleClick) {
  MakeWindow("clicks", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
  ui::PumpMessages();
  Log().clear();
  ui::DoubleClick({20, 20});
  ui::PumpMessages();
  Sleep(GetDoubleClickTime() + 1);
  ui::Click({20, 20});
  Sleep(100);
  ui::Click({40, 40});  // too far from the first
  ui::PumpMessages();
  EXPECT_THAT(Log(), ElementsAre("down", "dblclk", "down", "down"));
}

// The caption and frame of a top-level window are the system's part of it: a press there is no
// client click (the window gets the non-client message with the part's hit-test code) but
// activates the window, and a press in the client area keeps its client coordinates.
TEST_F(WindowTest, PressesOnTheCaptionAndFrameAreNoClientClicksButActivateTheWindow) {
  static std::vector<std::string> s_seen;
  s_seen.clear();
  WNDCLASS window_class{};
  window_class.lpszClassName = "Framed";
  window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    auto at = [lparam] { return std::to_string(GET_X_LPARAM(lparam)) + "," + std::to_string(GET_Y_LPARAM(lparam)); };
    if (message == WM_LBUTTONDOWN) s_seen.push_back("down " + at());
    if (message == WM_LBUTTONUP) s_seen.push_back("up " + at());
    if (message == WM_NCLBUTTONDOWN) s_seen.push_back("nc down " + std::to_string(wparam) + " at " + at());
    if (message == WM_NCLBUTTONUP) s_seen.push_back("nc up " + std::to_string(wparam));
    return DefWindowProc(window, message, wparam, lparam);
  };
  RegisterClass(&window_class);
  // A dialog frame of 3 pixels and a caption of 19: the client area starts at 103, 122.
  HWND back = CreateWindow("Framed", "back", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                           nullptr, nullptr, nullptr);
  HWND front = CreateWindow("Framed", "front", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 500, 100, 200, 200, nullptr,
                            nullptr, nullptr, nullptr);
  ui::PumpMessages();
  ASSERT_EQ(GetActiveWindow(), front);
  ui::Click({150, 110});  // the caption bar
  ui::PumpMessages();
  EXPECT_EQ(GetActiveWindow(), back) << "a press on the caption did not activate the window";
  Sleep(GetDoubleClickTime() + 1);
  ui::Click({101, 150});  // the left frame
  Sleep(GetDoubleClickTime() + 1);
  ui::Click({113, 132});  // the client area
  ui::PumpMessages();
  EXPECT_THAT(s_seen, ElementsAre("nc down 2 at 150,110", "nc up 2", "nc down 18 at 101,150", "nc up 18", "down 10,10",
                                  "up 10,10"));
}

TEST_F(WindowTest, AltF4ClosesTheActiveWindow) {
  HWND window = MakeWindow();
  ui::PumpMessages();
  EXPECT_EQ(GetActiveWindow(), window);
  ui::PressAltKey(VK_F4);
  ui::PumpMessages();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(GetKeyState(VK_MENU), 0) << "Alt stayed down";
}

TEST_F(WindowTest, AnotherApplicationTakesTheActivationAway) {
  HWND window = MakeWindow();
  HWND edit = CreateWindow("Edit", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, window, nullptr, nullptr, nullptr);
  SetFocus(edit);
  Log().clear();
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_EQ(GetForegroundWindow(), window);
  ui::ActivateOtherApplication();
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_THAT(Log(), ElementsAre("app inactive"));
  SetForegroundWindow(window);
  EXPECT_EQ(GetActiveWindow(), window);
  EXPECT_THAT(Log(), ElementsAre("app inactive", "app active", "setfocus"));
}

TEST_F(WindowTest, FocusMovesWithKillAndSetFocusInOrder) {
  HWND window = MakeWindow();
  HWND a = CreateWindow("Recording", "", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, window, nullptr, nullptr, nullptr);
  HWND b = CreateWindow("Recording", "", WS_CHILD | WS_VISIBLE, 5, 0, 5, 5, window, nullptr, nullptr, nullptr);
  SetFocus(a);
  Log().clear();
  EXPECT_EQ(SetFocus(b), a);
  EXPECT_THAT(Log(), ElementsAre("killfocus", "setfocus"));
  DestroyWindow(b);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(WindowTest, ScreenSizeAndCursorMetricsAreSettableAndFixed) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  ui::SetScreenSize(800, 600);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
  EXPECT_EQ(GetSystemMetrics(SM_CXCURSOR), 32);
  SetCursorPos(5000, -3);
  POINT at;
  GetCursorPos(&at);
  EXPECT_EQ(at.x, 799);
  EXPECT_EQ(at.y, 0);
}

// A subclassed window answers its own hit test: a plain static that a program subclassed to
// take clicks gets them; one answering "transparent" lets them through.
TEST_F(WindowTest, HitTestsReachTheWindowsProcedureAndPaintAndTimersComeLast) {
  static WNDPROC s_static = nullptr;
  HWND parent = MakeWindow("parent", WS_POPUP | WS_VISIBLE, {100, 100, 300, 300});
  HWND label = CreateWindow("Static", "l", WS_CHILD | WS_VISIBLE, 10, 10, 50, 20, parent, nullptr, nullptr, nullptr);
  EXPECT_EQ(WindowFromPoint({115, 115}), parent);
  s_static = reinterpret_cast<WNDPROC>(SetWindowLongPtr(
      label, GWLP_WNDPROC,
      reinterpret_cast<LONG_PTR>(+[](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
        if (message == WM_NCHITTEST) return HTCLIENT;
        return CallWindowProc(s_static, window, message, wparam, lparam);
      })));
  EXPECT_EQ(WindowFromPoint({115, 115}), label);

  // A timer that is due waits for the posted messages and the paint.
  ui::PumpMessages();
  SetTimer(parent, 7, 10, nullptr);
  Sleep(20);
  InvalidateRect(parent, nullptr, TRUE);
  PostMessage(parent, WM_USER, 1, 0);
  std::vector<UINT> order;
  MSG message;
  while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
    order.push_back(message.message);
    DispatchMessage(&message);
    if (message.message == WM_TIMER) break;
  }
  EXPECT_THAT(order, ElementsAre(WM_USER, WM_PAINT, WM_TIMER));
  KillTimer(parent, 7);
}

TEST_F(WindowTest, TheDoubleClickTimeIsSettable) {
  MakeWindow("clicks", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
  ui::PumpMessages();
  EXPECT_EQ(GetDoubleClickTime(), 500u);
  SetDoubleClickTime(200);
  EXPECT_EQ(GetDoubleClickTime(), 200u);
  Log().clear();
  ui::Click({20, 20});
  Sleep(300);  // beyond the new time, within the default one
  ui::Click({20, 20});
  ui::PumpMessages();
  EXPECT_THAT(Log(), ElementsAre("down", "down"));
  SetDoubleClickTime(0);
  EXPECT_EQ(GetDoubleClickTime(), 500u);
}

// Every show or hide goes through WM_WINDOWPOSCHANGING, whose handler may take it out.
TEST_F(WindowTest, AShowRequestCanBeRefusedInWindowPosChanging) {
  static int s_requests = 0;
  static bool s_refuse = true;
  s_requests = 0;
  WNDCLASS window_class{};
  window_class.lpszClassName = "Shy";
  window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    if (message == WM_WINDOWPOSCHANGING) {
      auto* position = reinterpret_cast<WINDOWPOS*>(lparam);
      if (position->flags & SWP_SHOWWINDOW) {
        ++s_requests;
        if (s_refuse) position->flags &= ~SWP_SHOWWINDOW;
      }
      return 0;
    }
    return DefWindowProc(window, message, wparam, lparam);
  };
  RegisterClass(&window_class);
  HWND window = CreateWindow("Shy", "shy", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(window, SW_SHOW);
  SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(s_requests, 2);
  s_refuse = false;
  ShowWindow(window, SW_SHOWNORMAL);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(s_requests, 3);
  s_refuse = true;
}

TEST_F(WindowTest, EnumWindowsVisitsTopLevelWindowsUntilTheCallbackStops) {
  HWND first = MakeWindow("first");
  HWND second = MakeWindow("second");
  static std::vector<HWND> s_seen;
  s_seen.clear();
  EnumWindows([](HWND window, LPARAM) -> BOOL {
    s_seen.push_back(window);
    return TRUE;
  }, 0);
  EXPECT_THAT(s_seen, ::testing::UnorderedElementsAre(first, second));
  s_seen.clear();
  EnumWindows([](HWND window, LPARAM) -> BOOL {
    s_seen.push_back(window);
    return FALSE;
  }, 0);
  EXPECT_EQ(s_seen.size(), 1u);
}

}  // namespace
}  // namespace velarion::testing
