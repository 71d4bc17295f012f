#pragma once

// The window system's own records (windows, classes, thread queues, timers, hooks) and the
// small helpers its files share. Only the window system's files include this.

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/lock.h"
#include "platform/gdi/gdi.h"
#include "platform/user/window.h"
#include "platform/user/window_system.h"

namespace velarion::ui {

using core::Duration;
using core::Instant;

struct WindowClass {
  WNDCLASS info{};
  std::string name;
  std::string menu_name;
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> window_class;
  WNDPROC procedure = nullptr;
  HWND parent = nullptr;  // for a child; top-level windows have none
  HWND owner = nullptr;   // for a top-level window
  std::vector<HWND> children;  // top of the z-order first
  UINT id = 0;
  std::string text;
  DWORD style = 0;
  DWORD ex_style = 0;
  RECT rect{};  // the window rectangle in the parent's client coordinates (screen for top-level)
  DWORD thread = 0;
  DWORD process = 0;  // the creating thread's (emulated) process
  HINSTANCE instance = nullptr;
  HMENU menu = nullptr;
  std::map<int, LONG_PTR> longs;
  std::vector<std::pair<std::string, HANDLE>> properties;
  bool needs_paint = false;
  bool erase = false;
  RECT update{};
  bool destroying = false;
  HICON big_icon = nullptr;  // WM_SETICON
  HICON small_icon = nullptr;
  WPARAM font = 0;  // WM_SETFONT
  // A top-level window's pixels, which its children draw on too; made at the first device
  // context and remade when the window's size changes.
  std::shared_ptr<gdi::Surface> surface;
};

struct WindowTimer {
  HWND window;
  UINT_PTR id;
  DWORD thread;
  Instant due;
  Duration period;
  TIMERPROC procedure;
};

struct SentMessage {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  LRESULT result = 0;
  bool done = false;
  DWORD sender;
  std::function<void(LRESULT)> on_done;  // a message from another process
};

struct Hook {
  HHOOK handle;
  HOOKPROC procedure;
};

struct ThreadQueue {
  DWORD id = 0;
  // Set whenever something arrives for the thread; its waits are on this event.
  std::unique_ptr<core::Event> wake;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quit_code = 0;
  HWND active = nullptr;
  HWND focus = nullptr;
  // Counts the focus's moves, so SetFocus sees one made by a handler of its WM_KILLFOCUS.
  unsigned focus_moves = 0;
  std::vector<Hook> mouse_hooks;  // newest first
  int in_send = 0;
  DWORD message_time = 0;
  // The kinds of input (QS_ bits) that arrived since the thread last looked at its queue
  // (GetMessage, PeekMessage, GetQueueStatus), and when it last looked; a message wait
  // counts only such input unless it asks for input already there.
  DWORD arrived = 0;
  Instant looked{};
  // When the thread last took a message (looked at its queue or ran a sent one), and whether it
  // waits for messages now; SMTO_ABORTIFHUNG reads both (HungLocked).
  Instant took{};
  int waiting_for_messages = 0;
  // The keyboard as the thread's key messages tell it, from the first it took on: what
  // GetKeyState answers on that thread, so that a key read late still sees the Ctrl or Shift
  // that was down when it was pressed.
  std::array<bool, 256> keys{};
  bool keys_followed = false;
};

struct LastClick {
  UINT message = 0;
  HWND window = nullptr;
  Instant when{};
  POINT at{};
};

struct State {
  core::Lock lock;
  std::map<std::uint32_t, std::shared_ptr<Window>> windows VEL_GUARDED_BY(lock);
  std::vector<HWND> top_level VEL_GUARDED_BY(lock);  // top of the z-order first
  std::map<std::string, std::shared_ptr<WindowClass>> classes VEL_GUARDED_BY(lock);
  bool system_classes = false;
  std::map<DWORD, std::shared_ptr<ThreadQueue>> queues VEL_GUARDED_BY(lock);
  std::vector<WindowTimer> timers VEL_GUARDED_BY(lock);
  UINT_PTR next_thread_timer VEL_GUARDED_BY(lock) = 1;
  std::uintptr_t next_hook VEL_GUARDED_BY(lock) = 0x100;
  HWND foreground VEL_GUARDED_BY(lock) = nullptr;
  HWND capture VEL_GUARDED_BY(lock) = nullptr;
  POINT cursor VEL_GUARDED_BY(lock){0, 0};
  SIZE screen VEL_GUARDED_BY(lock){1024, 768};
  std::array<bool, 256> keys VEL_GUARDED_BY(lock){};
  // The focus cues (the dotted frame) show once the keyboard has moved about a dialog.
  bool focus_cues VEL_GUARDED_BY(lock) = false;
  LastClick last_click VEL_GUARDED_BY(lock);
  HCURSOR cursor_shape VEL_GUARDED_BY(lock) = nullptr;
  std::vector<UINT> beeps VEL_GUARDED_BY(lock);
};

State& TheState();

extern thread_local CreationHook t_creation_hook;

std::string Upper(std::string_view text);
std::uint32_t Key(HWND window);
std::shared_ptr<Window> FindLocked(State& state, HWND window) VEL_REQUIRES(state.lock);
std::shared_ptr<Window> Find(HWND window);
std::shared_ptr<ThreadQueue> QueueLocked(State& state, DWORD thread) VEL_REQUIRES(state.lock);
std::shared_ptr<ThreadQueue> MyQueue();
DWORD Milliseconds(Instant instant);
core::Clock& MachineClock();
bool IsTopLevel(const Window& window);
// Sends WM_WINDOWPOSCHANGING for a show or hide; false when the window took it out.
bool AskWindowPosChanging(HWND window, bool show);
// ShowWindow; `asked` when the caller has sent WM_WINDOWPOSCHANGING itself.
BOOL ShowWindowAsked(HWND window, int command, bool asked);
// A registered class by name (the system's are registered at the first look-up); null when none.
std::shared_ptr<WindowClass> FindClass(LPCSTR class_name);
// The frame around the client area that the window's styles give it.
RECT NonClientInsets(DWORD style, DWORD ex_style, bool menu);
// The screen position of a window's client origin.
POINT ClientOriginLocked(State& state, const Window& window) VEL_REQUIRES(state.lock);
// The screen position of a window's top-left corner, frame included.
POINT WindowOriginLocked(State& state, const Window& window) VEL_REQUIRES(state.lock);
RECT ClientRectOf(const Window& window);
bool VisibleLocked(State& state, const Window& window) VEL_REQUIRES(state.lock);
HWND RootLocked(State& state, HWND window) VEL_REQUIRES(state.lock);
void WakeLocked(ThreadQueue& queue);
// Something of these kinds (QS_ bits) arrived for the thread: note it and wake the thread.
void ArrivedLocked(ThreadQueue& queue, DWORD kinds);
// The thread looks at its queue: what arrived before now is no longer new.
void LookedLocked(ThreadQueue& queue);
// The queue-status kind of a posted message.
DWORD QueueKindOf(const MSG& message);
// Calls a window's procedure on the calling thread.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Makes a top-level window (again, after its text changed) known to other processes.
void PublishTopLevel(HWND window);

// Runs the messages other threads sent to this thread; true when any ran.
bool ReceiveSentMessages(ThreadQueue& queue);
// Waits on the thread's wake event (and the given objects) until the deadline; sent messages
// that arrive meanwhile are run. Returns the clock's answer. A thread in this wait counts as
// taking messages unless `takes_messages` is false (a send with SMTO_BLOCK serves none).
core::WaitResult WaitForWake(ThreadQueue& queue, std::span<core::Waitable* const> others, Instant deadline,
                             bool all, bool takes_messages = true);
// How long a thread may take no message before the system counts it as hung.
inline constexpr Duration kHungAfter = std::chrono::seconds(5);

// The thread took no message for kHungAfter and is not waiting for one.
bool HungLocked(State& state, DWORD thread) VEL_REQUIRES(state.lock);
Instant NextTimerDueLocked(State& state, DWORD thread) VEL_REQUIRES(state.lock);
void PostToQueueLocked(State& state, DWORD thread, const MSG& message) VEL_REQUIRES(state.lock);
// A message to a window that may belong to another thread: sent when it is this thread's,
// posted otherwise, so that activation changes never block on a busy thread.
void NotifyWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Destroys owned windows, the window and its children, in the order the system does.
void DestroyTree(HWND window);

// Counts toward WindowActivity (screen_back_end.h).
void NoteActivity();
// A thread is about to wait for messages: the screen, if any, shows what its windows drew.
void BeforeMessageWait();
// A thread painted the window at once (UpdateWindow): the screen, if any, shows it now.
void AfterPaintAtOnce(HWND window);
// While one lives on a thread, its paints at once are a rendering's own (RenderWindow paints
// every window at once) and go to no screen.
class RenderingScope {
 public:
  RenderingScope();
  ~RenderingScope();
  RenderingScope(const RenderingScope&) = delete;
  RenderingScope& operator=(const RenderingScope&) = delete;
};
// Whether a RenderingScope lives on the calling thread.
bool Rendering();

// A context over the window's client area (or its whole window) on its top-level window's
// surface; null for a window of no size.
HDC SurfaceDC(HWND window, bool whole_window);

}  // namespace velarion::ui
