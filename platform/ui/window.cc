/*
 * Keeps a window system in memory and serves it through the Win32 calls for windows, messages,
 * timers, painting, hooks and input. One State behind one lock holds the windows by handle, the
 * z-order, the classes, a ThreadQueue per thread and the simulated mouse and keyboard. Posted
 * messages and injected input enter the queue of the window's thread and set its wake event;
 * RetrieveOnce takes them out, and DispatchMessage hands them to the window procedure. A send to
 * another thread waits for the answer while still running sends that arrive. Window procedures,
 * hooks and timer callbacks run with the lock released, because they call back into these
 * functions.
 */
#include "platform/ui/window.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/ui/cdialog.h"
#include "platform/ui/cross_process.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/message_box.h"
#include "platform/ui/tray.h"
#include "platform/ui/system_classes.h"
#include "platform/ui/ui.h"
#include "platform/win32/synch.h"

namespace velarion::ui {
namespace {

using core::Duration;
using core::Instant;

// Owns copies of the class's strings; the pointers inside info are redirected to them at
// registration, so a record must stay where it was allocated.
struct WindowClass {
  WNDCLASS info{};
  std::string name;
  std::string menu_name;
};

// Records are held by shared_ptr: a function that found one can go on using it although a window
// procedure it called has destroyed the window. After such a call the handle has to be looked up
// again to learn whether the window still exists.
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
  HINSTANCE instance = nullptr;
  HMENU menu = nullptr;
  // Values set under an index that has no field of its own here; an index that was not set reads
  // as 0.
  std::map<int, LONG_PTR> longs;
  std::vector<std::pair<std::string, HANDLE>> properties;
  // Painting is requested as state and not as a queued message. Repeated InvalidateRect calls
  // merge into this flag and one bounding rectangle, and retrieval makes up a WM_PAINT for as long
  // as the flag stays set.
  bool needs_paint = false;
  bool erase = false;
  RECT update{};
  bool destroying = false;
  // A top-level window's pixels, which its children draw on too; made at the first device
  // context and remade when the window's size changes.
  std::shared_ptr<gdi::Surface> surface;
};

// A timer with a window is identified by window and id; one without is identified by thread and
// id, so two threads can hold the same id.
struct WindowTimer {
  HWND window;
  UINT_PTR id;
  DWORD thread;
  Instant due;
  Duration period;
  TIMERPROC procedure;
};

// Shared by the sender, which waits for done, and the receiving queue, so it stays valid when the
// sender gives up first. The result and done are written under the state lock. The sender is 0 for
// a message from another process, which is answered through on_done.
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

// What one thread waits for and works on. Quit is a flag beside the posted messages and not one of
// them, so messages posted after PostQuitMessage are still retrieved ahead of WM_QUIT.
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
  std::vector<Hook> mouse_hooks;  // newest first
  // A count and not a flag, since a procedure that handles a sent message can itself wait and
  // receive another one.
  int in_send = 0;
  DWORD message_time = 0;
};

struct LastClick {
  UINT message = 0;
  HWND window = nullptr;
  Instant when{};
  POINT at{};
};

// Everything the windows of this process share. Functions whose name ends in Locked expect the
// caller to hold the lock; those that call a window procedure must be entered without it.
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
  LastClick last_click VEL_GUARDED_BY(lock);
  HCURSOR cursor_shape VEL_GUARDED_BY(lock) = nullptr;
  std::vector<UINT> beeps VEL_GUARDED_BY(lock);
};

// Allocated once and not freed, so threads and destructors that run during exit still find it.
State& TheState() {
  static State* state = new State;
  return *state;
}

// One per thread, so it needs no lock and sees the windows that its own thread creates.
thread_local CreationHook t_creation_hook;

std::string Upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::toupper is undefined for the negative values that a
  // signed char gives for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::uint32_t Key(HWND window) { return core::ValueFromHandle(window); }

std::shared_ptr<Window> FindLocked(State& state, HWND window) VEL_REQUIRES(state.lock) {
  if (window == nullptr) return nullptr;
  auto found = state.windows.find(Key(window));
  return found != state.windows.end() ? found->second : nullptr;
}

std::shared_ptr<Window> Find(HWND window) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return FindLocked(state, window);
}

// Makes the queue on first use, also for a thread that has not asked for messages yet, so what is
// posted to it early is kept. The event resets itself when a wait takes it, so a wake-up tells
// that something may have arrived, and the queue has to be examined again.
std::shared_ptr<ThreadQueue> QueueLocked(State& state, DWORD thread) VEL_REQUIRES(state.lock) {
  auto& queue = state.queues[thread];
  if (!queue) {
    queue = std::make_shared<ThreadQueue>();
    queue->id = thread;
    queue->wake = std::make_unique<core::Event>(core::Machine::Current().clock(), core::Event::Reset::Auto, false,
                                                "message queue");
  }
  return queue;
}

std::shared_ptr<ThreadQueue> MyQueue() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return QueueLocked(state, GetCurrentThreadId());
}

// The cast keeps the low 32 bits, so message times wrap to 0 after about 49.7 days. Compare them
// by unsigned subtraction.
DWORD Milliseconds(Instant instant) {
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(instant).count());
}

core::Clock& MachineClock() { return core::Machine::Current().clock(); }

bool IsTopLevel(const Window& window) { return (window.style & WS_CHILD) == 0; }

// The frame around the client area that the window's styles give it.
RECT NonClientInsets(DWORD style, DWORD ex_style, bool menu) {
  // One frame style applies, the widest first, and the edge styles add to it. A sizable window
  // with caption and menu gets 4 on each side, and its top becomes 4 + 19 + 19 = 42.
  int frame = 0;
  if (style & WS_THICKFRAME) {
    frame = GetSystemMetrics(SM_CXFRAME);
  } else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME)) {
    frame = GetSystemMetrics(SM_CXDLGFRAME);
  } else if (style & WS_BORDER) {
    frame = GetSystemMetrics(SM_CXBORDER);
  }
  if (ex_style & WS_EX_CLIENTEDGE) frame += GetSystemMetrics(SM_CXEDGE);
  if (ex_style & WS_EX_STATICEDGE) frame += GetSystemMetrics(SM_CXBORDER);
  RECT insets{frame, frame, frame, frame};
  // WS_CAPTION is made of the bits of WS_BORDER and WS_DLGFRAME, so both must be set; a mere
  // non-zero test would give a caption to each window with a border.
  if ((style & WS_CAPTION) == WS_CAPTION) {
    insets.top += GetSystemMetrics((ex_style & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
  }
  if (menu && (style & WS_CHILD) == 0) insets.top += GetSystemMetrics(SM_CYMENU);
  if (style & WS_VSCROLL) insets.right += GetSystemMetrics(SM_CXVSCROLL);
  if (style & WS_HSCROLL) insets.bottom += GetSystemMetrics(SM_CYHSCROLL);
  return insets;
}

// The screen position of a window's client origin.
POINT ClientOriginLocked(State& state, const Window& window) VEL_REQUIRES(state.lock) {
  // Adds up rectangle and frame along the parents. A top-level window at (100, 100) with dialog
  // frame and caption has its client origin at (103, 122); a borderless child at (10, 10) in it
  // has its own at (113, 132).
  RECT insets = NonClientInsets(window.style, window.ex_style, window.menu != nullptr);
  POINT origin{window.rect.left + insets.left, window.rect.top + insets.top};
  if (auto parent = FindLocked(state, window.parent)) {
    POINT parent_origin = ClientOriginLocked(state, *parent);
    origin.x += parent_origin.x;
    origin.y += parent_origin.y;
  }
  return origin;
}

RECT ClientRectOf(const Window& window) {
  RECT insets = NonClientInsets(window.style, window.ex_style, window.menu != nullptr);
  // Clamped at 0 because a window can be smaller than its frame. A 300 by 200 window with dialog
  // frame and caption keeps 300 - 3 - 3 = 294 by 200 - 22 - 3 = 175.
  LONG width = std::max<LONG>(0, window.rect.right - window.rect.left - insets.left - insets.right);
  LONG height = std::max<LONG>(0, window.rect.bottom - window.rect.top - insets.top - insets.bottom);
  return RECT{0, 0, width, height};
}

// A window counts as visible when it and each of its parents have WS_VISIBLE, so hiding a parent
// hides its children without touching their styles.
bool VisibleLocked(State& state, const Window& window) VEL_REQUIRES(state.lock) {
  if ((window.style & WS_VISIBLE) == 0) return false;
  auto parent = FindLocked(state, window.parent);
  return parent == nullptr || VisibleLocked(state, *parent);
}

// Follows parents and not owners: a dialog is its own root although another window owns it. An
// unknown handle gives null.
HWND RootLocked(State& state, HWND window) VEL_REQUIRES(state.lock) {
  auto record = FindLocked(state, window);
  while (record && record->parent != nullptr) {
    auto parent = FindLocked(state, record->parent);
    if (!parent) break;
    record = parent;
  }
  return record ? record->handle : nullptr;
}

void WakeLocked(ThreadQueue& queue) { queue.wake->Set(); }

// Calls a window's procedure on the calling thread.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The lookup takes and releases the lock, and the local record keeps the window's data alive if
  // the procedure destroys the window.
  auto record = Find(window);
  if (!record || record->procedure == nullptr) return 0;
  return record->procedure(window, message, wparam, lparam);
}

// Runs the messages other threads sent to this thread; true when any ran.
bool ReceiveSentMessages(ThreadQueue& queue) {
  State& state = TheState();
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      core::LockGuard guard(state.lock);
      // The queue is checked anew on each turn, so messages that arrive while one is being handled
      // run in the same call.
      if (queue.sent.empty()) return any;
      sent = queue.sent.front();
      queue.sent.pop_front();
      ++queue.in_send;
    }
    any = true;
    LRESULT result = CallProcedure(sent->window, sent->message, sent->wparam, sent->lparam);
    std::function<void(LRESULT)> on_done;
    {
      core::LockGuard guard(state.lock);
      --queue.in_send;
      sent->result = result;
      sent->done = true;
      on_done = std::move(sent->on_done);
      // The sender sleeps on the wake event of its own queue, so that event is what tells it to
      // look at done again. Its queue may be gone, which is why it is searched for and not
      // created.
      if (auto sender = state.queues.find(sent->sender); sender != state.queues.end()) WakeLocked(*sender->second);
    }
    // Called after the lock is released, since the callback is foreign code that may come back
    // into the window system.
    if (on_done) on_done(result);
  }
}

// Waits on the thread's wake event (and the given objects) until the deadline; sent messages
// that arrive meanwhile are run. Returns the clock's answer.
core::WaitResult WaitForWake(ThreadQueue& queue, std::span<core::Waitable* const> others, Instant deadline,
                             bool all) {
  std::vector<core::Waitable*> objects(others.begin(), others.end());
  // The thread's own event goes last, so the indexes of the caller's objects stay as the caller
  // numbered them, and index others.size() means that something came for the thread.
  objects.push_back(queue.wake.get());
  core::Clock& clock = MachineClock();
  Instant now = clock.Now();
  // A deadline that has already passed becomes a wait of zero length and not a negative one.
  Duration timeout = deadline == core::kNever ? core::kForever : std::max(Duration::zero(), deadline - now);
  if (all && !others.empty()) {
    // Waiting for every object and for input at once: the objects together, or input alone.
    core::WaitResult every = clock.WaitAll(others, Duration::zero());
    if (every.status == core::WaitStatus::Signaled || every.status == core::WaitStatus::Abandoned) return every;
    return clock.WaitAny(std::span<core::Waitable* const>(&objects.back(), 1), timeout);
  }
  return clock.WaitAny(objects, timeout);
}

bool MatchesFilter(const MSG& message, HWND window, UINT first, UINT last) {
  // A filter window also admits messages for its descendants, but not thread messages, whose
  // window is null.
  if (window != nullptr && message.hwnd != window && !IsChild(window, message.hwnd)) return false;
  if (first == 0 && last == 0) return true;
  return message.message >= first && message.message <= last;
}

bool IsMouseMessage(UINT message) { return message >= WM_MOUSEFIRST && message <= WM_MOUSELAST; }

// Offers a mouse message to the thread's mouse hooks; true when a hook swallowed it.
bool RunMouseHooks(ThreadQueue& queue, const MSG& message) {
  State& state = TheState();
  HOOKPROC first = nullptr;
  {
    core::LockGuard guard(state.lock);
    // Only the newest hook is called from here; an older one gets its turn when that hook calls
    // CallNextHookEx. The procedure is copied out so that it runs without the lock and may unhook
    // itself.
    if (!queue.mouse_hooks.empty()) first = queue.mouse_hooks.front().procedure;
  }
  if (first == nullptr) return false;
  MOUSEHOOKSTRUCT data{message.pt, message.hwnd, static_cast<UINT>(HTCLIENT), 0};
  return first(HC_ACTION, message.message, reinterpret_cast<LPARAM>(&data)) != 0;
}

// What the system does before a mouse message reaches its window: a press activates the
// window's top-level window, and the window is asked for its cursor shape.
void PrepareMouseMessage(const MSG& message) {
  // The message may have waited in the queue longer than its window lived.
  if (!IsWindow(message.hwnd)) return;
  if (message.message == WM_LBUTTONDOWN || message.message == WM_RBUTTONDOWN ||
      message.message == WM_LBUTTONDBLCLK) {
    HWND root = GetAncestor(message.hwnd, GA_ROOT);
    if (GetActiveWindow() != root) SetActiveWindow(root);
  }
  SendMessage(message.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(message.hwnd), MAKELPARAM(HTCLIENT, message.message));
}

// The next timer of the thread that is due, taken and rescheduled; false when none is.
bool TakeDueTimerLocked(State& state, DWORD thread, HWND filter, MSG* out, bool remove) VEL_REQUIRES(state.lock) {
  Instant now = MachineClock().Now();
  WindowTimer* best = nullptr;
  for (WindowTimer& timer : state.timers) {
    // Picks the timer that has been due longest, so a timer with a short period cannot keep the
    // others from being served. With timers due at 10 and 30 and the time now 50, the one due at
    // 10 goes first.
    if (timer.thread != thread || timer.due > now) continue;
    if (filter != nullptr && timer.window != filter) continue;
    if (best == nullptr || timer.due < best->due) best = &timer;
  }
  if (best == nullptr) return false;
  *out = MSG{best->window, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->procedure), Milliseconds(now),
             state.cursor};
  // A timer that fell behind fires once, not once per missed period.
  if (remove) best->due = now + best->period;
  return true;
}

Instant NextTimerDueLocked(State& state, DWORD thread) VEL_REQUIRES(state.lock) {
  Instant next = core::kNever;
  for (const WindowTimer& timer : state.timers) {
    if (timer.thread == thread) next = std::min(next, timer.due);
  }
  return next;
}

// A window of the thread that waits to be painted.
HWND PaintPendingLocked(State& state, DWORD thread, HWND filter) VEL_REQUIRES(state.lock) {
  // Windows are visited in the order of their handle values, not of the z-order. Hidden windows
  // keep their request until they are shown, and nothing is cleared here.
  for (auto& [key, window] : state.windows) {
    if (window->thread != thread || !window->needs_paint || !VisibleLocked(state, *window)) continue;
    if (filter != nullptr && window->handle != filter) continue;
    return window->handle;
  }
  return nullptr;
}

// One step of message retrieval: the sent messages run, then a posted or input message, a
// paint request, a timer, and WM_QUIT in that order. False when nothing matched.
bool RetrieveOnce(ThreadQueue& queue, MSG* out, HWND window, UINT first, UINT last, bool remove) {
  State& state = TheState();
  // Sent messages come first and regardless of the filter, since another thread is waiting for
  // each answer.
  ReceiveSentMessages(queue);
  for (;;) {
    MSG message{};
    bool found = false;
    {
      core::LockGuard guard(state.lock);
      for (auto at = queue.posted.begin(); at != queue.posted.end(); ++at) {
        if (!MatchesFilter(*at, window, first, last)) continue;
        message = *at;
        // The erase invalidates the iterator, which is why the search ends right after it.
        if (remove) queue.posted.erase(at);
        found = true;
        break;
      }
    }
    if (!found) break;
    // Hooks, activation and the cursor query happen when a mouse message is taken out. A peek that
    // leaves it in the queue must not trigger them, or they would run again at the real retrieval.
    if (remove && IsMouseMessage(message.message)) {
      // A swallowed message is already out of the queue, so the search simply starts over with the
      // next one.
      if (RunMouseHooks(queue, message)) continue;
      PrepareMouseMessage(message);
    }
    queue.message_time = message.time;
    *out = message;
    return true;
  }
  core::LockGuard guard(state.lock);
  bool wants_paint = (first == 0 && last == 0) || (WM_PAINT >= first && WM_PAINT <= last);
  if (wants_paint) {
    // The request stays pending even when the caller asked for removal; BeginPaint or ValidateRect
    // clears it. A loop that retrieves WM_PAINT without dispatching it gets it again and again.
    if (HWND paint = PaintPendingLocked(state, queue.id, window)) {
      *out = MSG{paint, WM_PAINT, 0, 0, Milliseconds(MachineClock().Now()), state.cursor};
      return true;
    }
  }
  bool wants_timer = (first == 0 && last == 0) || (WM_TIMER >= first && WM_TIMER <= last);
  if (wants_timer && TakeDueTimerLocked(state, queue.id, window, out, remove)) return true;
  // Reached when no posted message, paint request or due timer matched, so the work at hand is
  // finished before the loop ends. A call with a window filter does not see the quit.
  if (queue.quit && window == nullptr && ((first == 0 && last == 0) || (WM_QUIT >= first && WM_QUIT <= last))) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quit_code), 0, Milliseconds(MachineClock().Now()),
               state.cursor};
    if (remove) queue.quit = false;
    return true;
  }
  return false;
}

// Builds the QS_ bits from what is there now and not from what is new since the last call. A queue
// with one mouse move and a pending quit answers QS_MOUSEMOVE | QS_POSTMESSAGE.
DWORD QueueStatusLocked(State& state, ThreadQueue& queue) VEL_REQUIRES(state.lock) {
  DWORD status = 0;
  for (const MSG& message : queue.posted) {
    if (message.message == WM_MOUSEMOVE) {
      status |= QS_MOUSEMOVE;
    } else if (IsMouseMessage(message.message)) {
      status |= QS_MOUSEBUTTON;
    } else if (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST) {
      status |= QS_KEY;
    } else {
      status |= QS_POSTMESSAGE;
    }
  }
  if (!queue.sent.empty()) status |= QS_SENDMESSAGE;
  if (queue.quit) status |= QS_POSTMESSAGE;
  if (PaintPendingLocked(state, queue.id, nullptr) != nullptr) status |= QS_PAINT;
  if (NextTimerDueLocked(state, queue.id) <= MachineClock().Now()) status |= QS_TIMER;
  return status;
}

// Queues the message for the target's thread and sleeps until it is answered. A time-out or a
// deadlock found by the clock returns 0 and sets *timed_out, which the caller needs to tell that 0
// from an answer of 0.
LRESULT SendToThread(const std::shared_ptr<Window>& target, UINT message, WPARAM wparam, LPARAM lparam,
                     Duration timeout, bool* timed_out) {
  State& state = TheState();
  auto mine = MyQueue();
  auto sent = std::make_shared<SentMessage>();
  *sent = SentMessage{target->handle, message, wparam, lparam, 0, false, mine->id, nullptr};
  {
    core::LockGuard guard(state.lock);
    auto queue = QueueLocked(state, target->thread);
    queue->sent.push_back(sent);
    WakeLocked(*queue);
  }
  // Fixed once before the loop, so wake-ups for other reasons do not extend the time-out.
  Instant deadline = timeout == core::kForever ? core::kNever : MachineClock().Now() + timeout;
  for (;;) {
    {
      core::LockGuard guard(state.lock);
      if (sent->done) return sent->result;
    }
    // Two threads that send to each other at the same time would wait forever without this: each
    // has to run the other's message while it waits for its own.
    ReceiveSentMessages(*mine);
    {
      core::LockGuard guard(state.lock);
      // The answer can have come while the received messages ran, and its wake-up may have been
      // used up by a wait inside them; going to sleep without this check could miss it.
      if (sent->done) return sent->result;
    }
    core::WaitResult result = WaitForWake(*mine, {}, deadline, false);
    if (result.status == core::WaitStatus::TimedOut || result.status == core::WaitStatus::Deadlock) {
      core::LockGuard guard(state.lock);
      if (sent->done) return sent->result;
      // The reply will find nobody waiting; the message still runs on the target's thread.
      if (timed_out != nullptr) *timed_out = true;
      return 0;
    }
  }
}

// Appends at the end, so messages for one thread keep the order in which they were posted,
// whichever thread posted them.
void PostToQueueLocked(State& state, DWORD thread, const MSG& message) VEL_REQUIRES(state.lock) {
  auto queue = QueueLocked(state, thread);
  queue->posted.push_back(message);
  WakeLocked(*queue);
}

// A message to a window that may belong to another thread: sent when it is this thread's,
// posted otherwise, so that activation changes never block on a busy thread.
void NotifyWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto record = Find(window);
  if (!record) return;
  if (record->thread == GetCurrentThreadId()) {
    SendMessage(window, message, wparam, lparam);
  } else {
    PostMessage(window, message, wparam, lparam);
  }
}

void DestroyTree(HWND window);

// What tests scripted and what the program showed, which a new test starts without.
void ResetScripts() {
  ResetMessageBoxes();
  ResetFileDialogs();
  ResetMenus();
  ResetTray();
  ResetDialogTemplates();
}

// The screen position of a window's top-left corner, frame included.
POINT WindowOriginLocked(State& state, const Window& window) VEL_REQUIRES(state.lock) {
  POINT origin{window.rect.left, window.rect.top};
  if (auto parent = FindLocked(state, window.parent)) {
    POINT parent_origin = ClientOriginLocked(state, *parent);
    origin.x += parent_origin.x;
    origin.y += parent_origin.y;
  }
  return origin;
}

// A context over the window's client area (or its whole window) on its top-level window's
// surface; null for a window of no size.
HDC SurfaceDC(HWND window, bool whole_window) {
  State& state = TheState();
  std::shared_ptr<gdi::Surface> surface;
  RECT area{};
  {
    core::LockGuard guard(state.lock);
    auto record = FindLocked(state, window);
    auto root = FindLocked(state, RootLocked(state, window));
    if (!record || !root) return nullptr;
    int width = root->rect.right - root->rect.left;
    int height = root->rect.bottom - root->rect.top;
    // The surface has the size of the whole top-level window, frame included. After a resize a new
    // one replaces it, and contexts made before go on drawing on the surface they were given.
    if (!root->surface || root->surface->width() != width || root->surface->height() != height) {
      root->surface = gdi::Surface::Create(width, height);
    }
    if (!root->surface) return nullptr;
    surface = root->surface;
    POINT origin = whole_window ? WindowOriginLocked(state, *record) : ClientOriginLocked(state, *record);
    RECT size = whole_window ? RECT{0, 0, record->rect.right - record->rect.left, record->rect.bottom - record->rect.top}
                             : ClientRectOf(*record);
    // Converts screen positions to the surface, whose (0, 0) is the root's top-left corner. With
    // the root at (100, 100), a child whose client origin is (113, 132) on the screen starts at
    // (13, 32).
    area = RECT{origin.x - root->rect.left, origin.y - root->rect.top, 0, 0};
    area.right = area.left + size.right;
    area.bottom = area.top + size.bottom;
  }
  // Drawing has its own lock; the window lock is not held across it.
  return gdi::CreateSurfaceDC(std::move(surface), area);
}

}  // namespace

bool QueueSentFromOutside(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                          std::function<void(LRESULT)> done) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = FindLocked(state, window);
  if (!record) return false;
  auto sent = std::make_shared<SentMessage>();
  *sent = SentMessage{window, message, wparam, lparam, 0, false, 0, std::move(done)};
  auto queue = QueueLocked(state, record->thread);
  // Goes into the same list as sends between threads, so the target handles both kinds alike and
  // in order of arrival. The sender given above is 0, and the answer goes to `done` instead of a
  // waiting queue.
  queue->sent.push_back(sent);
  WakeLocked(*queue);
  return true;
}

// Brings the system back to its starting state. Windows are destroyed first, while classes, queues
// and the lists that their procedures may use still exist; only then are the tables cleared.
void ResetWindowSystem() {
  State& state = TheState();
  std::vector<HWND> roots;
  {
    core::LockGuard guard(state.lock);
    // A copy, because DestroyTree removes entries from the list. It may also destroy windows
    // further on in the copy, such as owned ones, so each is looked up again below.
    roots = state.top_level;
  }
  for (HWND root : roots) {
    auto record = Find(root);
    if (record) DestroyTree(root);
  }
  // The receiver thread takes the window lock to deliver what it got; it is stopped first.
  ResetCrossProcess();
  ResetScripts();
  core::LockGuard guard(state.lock);
  state.windows.clear();
  state.top_level.clear();
  state.classes.clear();
  state.system_classes = false;
  state.queues.clear();
  state.timers.clear();
  state.next_thread_timer = 1;
  state.foreground = nullptr;
  state.capture = nullptr;
  state.cursor = {0, 0};
  state.screen = {1024, 768};
  state.keys.fill(false);
  state.last_click = {};
  state.cursor_shape = nullptr;
  state.beeps.clear();
}

void SetScreenSize(int width, int height) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  state.screen = {width, height};
}

// Returns the hook it replaces, so that a caller can put it back afterwards. The hook belongs to
// the calling thread.
CreationHook SetCreationHook(CreationHook hook) {
  CreationHook previous = std::move(t_creation_hook);
  t_creation_hook = std::move(hook);
  return previous;
}

WORD CurrentCursorId() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  // LoadCursor keeps the resource number in the low 16 bits of the handle, so masking gives it
  // back; 0 stands for no cursor.
  return static_cast<WORD>(reinterpret_cast<std::uintptr_t>(state.cursor_shape) & 0xFFFF);
}

std::vector<UINT> Beeps() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return state.beeps;
}

int PumpMessages() {
  int count = 0;
  MSG message;
  while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Retrieval has used up the quit flag. It is set again so that the program's own message
      // loop, further out, still ends; the quit is not counted.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    TranslateMessage(&message);
    DispatchMessage(&message);
    ++count;
  }
  return count;
}

// Runs the thread's messages until the machine clock has passed the span, and returns false early
// when a quit arrives. Handlers that themselves take time are not interrupted, so the end can be
// later than the deadline.
bool RunMessagesFor(Duration span) {
  Instant deadline = MachineClock().Now() + span;
  auto queue = MyQueue();
  for (;;) {
    MSG message;
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return false;
      }
      TranslateMessage(&message);
      DispatchMessage(&message);
    }
    Instant now = MachineClock().Now();
    if (now >= deadline) return true;
    Instant wake = deadline;
    {
      State& state = TheState();
      core::LockGuard guard(state.lock);
      // Timers do not set the wake event when they fall due, so the wait has to end by itself at
      // the next one. With a deadline in 500 ms and a timer due in 200, it sleeps 200 and looks
      // again.
      wake = std::min(wake, NextTimerDueLocked(state, queue->id));
    }
    if (wake > now) WaitForWake(*queue, {}, wake, false);
  }
}

namespace {

// Takes down a window with all it owns and contains. The window's record stays in the table until
// after WM_NCDESTROY, so its procedure can still use the handle in both messages.
void DestroyTree(HWND window) {
  State& state = TheState();
  auto record = Find(window);
  if (!record || record->destroying) return;
  // A handler of WM_DESTROY may call DestroyWindow on the same window, and an owned window may
  // reach back to its owner; the flag ends such a second pass at once.
  record->destroying = true;
  // Owned windows go first, then the window itself, then its children.
  std::vector<HWND> owned;
  {
    // The handles are collected first and destroyed after the lock is released, since destruction
    // calls window procedures and changes the table that is being walked.
    core::LockGuard guard(state.lock);
    for (auto& [key, other] : state.windows) {
      if (other->owner == window) owned.push_back(other->handle);
    }
  }
  for (HWND other : owned) DestroyTree(other);
  {
    core::LockGuard guard(state.lock);
    // Visibility, capture, activation and focus are dropped before WM_DESTROY is sent, so no input
    // is directed at the window while its procedure frees what it holds.
    record->style &= ~WS_VISIBLE;
    if (state.capture == window) state.capture = nullptr;
    if (state.foreground == window) state.foreground = nullptr;
    for (auto& [thread, queue] : state.queues) {
      if (queue->active == window) queue->active = nullptr;
      if (queue->focus == window) queue->focus = nullptr;
    }
  }
  CallProcedure(window, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    core::LockGuard guard(state.lock);
    // Read after WM_DESTROY, because the handler may have destroyed or added children.
    children = record->children;
  }
  for (HWND child : children) DestroyTree(child);
  CallProcedure(window, WM_NCDESTROY, 0, 0);
  WithdrawWindow(window);
  core::LockGuard guard(state.lock);
  // The window's timers go with it; their ids have no meaning without the window.
  std::erase_if(state.timers, [&](const WindowTimer& timer) { return timer.window == window; });
  if (auto parent = FindLocked(state, record->parent)) std::erase(parent->children, window);
  std::erase(state.top_level, window);
  state.windows.erase(Key(window));
}

}  // namespace

}  // namespace velarion::ui

using namespace velarion;
using ui::State;
using ui::TheState;
using ui::Window;

namespace velarion::ui::internal {
bool SameText(const char* a, const char* b) {
  // Two null pointers are equal, but null differs from an empty string.
  if (a == nullptr || b == nullptr) return a == b;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  }
  // The loop stops where either text ends, so this is true only when both ended together: "List"
  // and "ListBox" differ.
  return *a == *b;
}
}  // namespace velarion::ui::internal

// ---- Classes ----

ATOM RegisterClass(const WNDCLASS* window_class) {
  if (window_class == nullptr || window_class->lpszClassName == nullptr || window_class->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  State& state = TheState();
  core::LockGuard guard(state.lock);
  // Classes are found under their upper-case name, so "Button" and "BUTTON" are the same class.
  // The name as written is kept for GetClassName.
  std::string key = ui::Upper(window_class->lpszClassName);
  if (state.classes.contains(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto record = std::make_shared<ui::WindowClass>();
  record->info = *window_class;
  record->name = window_class->lpszClassName;
  // A menu name can be a resource number in the shape of a pointer. Reading that as a string would
  // access an invalid address, so the number is passed through untouched.
  if (window_class->lpszMenuName != nullptr && !IS_INTRESOURCE(window_class->lpszMenuName)) {
    record->menu_name = window_class->lpszMenuName;
  }
  // The caller's strings may be gone after this call. The pointers now refer to the record's own
  // copies, which stay in place because the record lives on the heap.
  record->info.lpszClassName = record->name.c_str();
  record->info.lpszMenuName = record->menu_name.empty() ? window_class->lpszMenuName : record->menu_name.c_str();
  state.classes[key] = record;
  return static_cast<ATOM>(0xC000 + state.classes.size());
}

BOOL UnregisterClass(LPCSTR class_name, HINSTANCE) {
  if (class_name == nullptr) return FALSE;
  State& state = TheState();
  core::LockGuard guard(state.lock);
  // Windows hold their class by shared_ptr, so those that exist keep working; the name just cannot
  // be used for new ones.
  return state.classes.erase(ui::Upper(class_name)) > 0;
}

namespace {
std::shared_ptr<ui::WindowClass> FindClass(LPCSTR class_name) {
  if (class_name == nullptr || IS_INTRESOURCE(class_name)) return nullptr;
  State& state = TheState();
  bool need_system = false;
  {
    core::LockGuard guard(state.lock);
    need_system = !state.system_classes;
    // Set before the registration and not after it, so a class lookup made during it does not
    // start a second one. The call itself runs without the lock, which RegisterClass takes.
    state.system_classes = true;
  }
  if (need_system) ui::internal::RegisterSystemClasses();
  core::LockGuard guard(state.lock);
  auto found = state.classes.find(ui::Upper(class_name));
  return found != state.classes.end() ? found->second : nullptr;
}
}  // namespace

// The strings in the copied struct still belong to the class record and are valid for as long as
// that record lives.
BOOL GetClassInfo(HINSTANCE, LPCSTR class_name, WNDCLASS* out) {
  auto found = FindClass(class_name);
  if (!found || out == nullptr) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  *out = found->info;
  return TRUE;
}

int GetClassName(HWND window, LPSTR buffer, int size) {
  auto record = ui::Find(window);
  if (!record || buffer == nullptr || size <= 0) return 0;
  std::string name = record->window_class->name;
  // One place is kept for the terminator. A buffer of 4 receives "But" from "Button", and the
  // result is 3.
  int count = std::min<int>(static_cast<int>(name.size()), size - 1);
  std::memcpy(buffer, name.data(), static_cast<std::size_t>(count));
  buffer[count] = '\0';
  return count;
}

// ---- Creation and destruction ----

HWND CreateWindowEx(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  auto window_class = FindClass(class_name);
  if (!window_class) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  State& state = TheState();
  auto record = std::make_shared<Window>();
  bool child = (style & WS_CHILD) != 0;
  {
    core::LockGuard guard(state.lock);
    auto parent_record = ui::FindLocked(state, parent);
    // A child needs a living parent. For other windows the parent is optional and becomes the
    // owner, but a handle that is given must be valid.
    if (child && !parent_record) {
      SetLastError(parent == nullptr ? ERROR_TLW_WITH_WSCHILD : ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (!child && parent != nullptr && !parent_record) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  // A default x makes y default too, whatever was passed for it; the same holds for width and
  // height, which become 640 by 480.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) {
    width = 640;
    height = 480;
  }
  record->handle = ui::NewWindowHandle();
  record->window_class = window_class;
  record->procedure = window_class->info.lpfnWndProc;
  record->text = window_name != nullptr ? window_name : "";
  // The window stays hidden while it is being created. ShowWindow below then sees a real change
  // and sends the messages and activation that go with it; with the bit already set it would do
  // neither.
  record->style = style & ~WS_VISIBLE;
  record->ex_style = ex_style;
  record->rect = {x, y, x + width, y + height};
  record->thread = GetCurrentThreadId();
  record->instance = instance;
  if (child) {
    record->parent = parent;
    // For a child the menu parameter carries its control id, which is what GWL_ID answers.
    record->id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(menu));
  } else {
    record->owner = parent;
    record->menu = menu;
  }
  HWND handle = record->handle;
  {
    core::LockGuard guard(state.lock);
    // An owner is stored as its top-level window, so a dialog opened with a button as parent is
    // owned by the window that contains the button.
    if (record->owner != nullptr) record->owner = ui::RootLocked(state, record->owner);
    state.windows[ui::Key(handle)] = record;
    if (child) {
      // A new child goes below its earlier siblings and is found last by a hit test, whereas a new
      // top-level window goes to the top.
      ui::FindLocked(state, parent)->children.push_back(handle);
    } else {
      state.top_level.insert(state.top_level.begin(), handle);
    }
  }
  // A copy, so that a hook that replaces itself stays alive while it runs.
  if (ui::CreationHook hook = ui::t_creation_hook) hook(handle);
  // Filled by position, with height before width and y before x as in the Win32 struct; exchanging
  // two of them would compile without complaint.
  CREATESTRUCT create{parameter, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                      window_name, class_name, ex_style};
  auto fail = [&] {
    DestroyWindow(handle);
    return static_cast<HWND>(nullptr);
  };
  // The record is already in the table, so the procedure can use its handle. Answering 0 here or
  // -1 to WM_CREATE refuses the window, which is then destroyed and reported as null.
  if (!SendMessage(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) return fail();
  if (SendMessage(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) return fail();
  // The procedure may have destroyed its own window in WM_CREATE and still answered success.
  if (!IsWindow(handle)) return nullptr;
  RECT client;
  GetClientRect(handle, &client);
  SendMessage(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
  // Comes last, so other processes do not find a window whose creation could still fail.
  ui::PublishWindow(handle);
  return handle;
}

HWND CreateWindow(LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  return CreateWindowEx(0, class_name, window_name, style, x, y, width, height, parent, menu, instance, parameter);
}

BOOL DestroyWindow(HWND window) {
  auto record = ui::Find(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Destruction calls the window's procedure on the calling thread, which therefore has to be the
  // one that created the window.
  if (record->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return FALSE;
  }
  // Has to be asked before DestroyTree, which clears the thread's active window; likewise the
  // owner is read while the window exists.
  bool was_active = GetActiveWindow() == window;
  HWND owner = record->owner;
  ui::DestroyTree(window);
  // The owner of a closed pop-up takes the activation back, as a dialog's owner does.
  if (was_active && IsWindow(owner) && IsWindowVisible(owner)) SetActiveWindow(owner);
  return TRUE;
}

BOOL IsWindow(HWND window) { return ui::Find(window) != nullptr; }

// True at any depth of nesting. A window is not its own child, and an owned window is not a child
// of its owner.
BOOL IsChild(HWND parent, HWND window) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, window);
  while (record && record->parent != nullptr) {
    if (record->parent == parent) return TRUE;
    record = ui::FindLocked(state, record->parent);
  }
  return FALSE;
}

HWND GetParent(HWND window) {
  auto record = ui::Find(window);
  if (!record) return nullptr;
  // A top-level window answers with its owner, so callers that need the true parent use
  // GetAncestor with GA_PARENT.
  return record->parent != nullptr ? record->parent : record->owner;
}

HWND SetParent(HWND window, HWND parent) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, window);
  auto new_parent = ui::FindLocked(state, parent);
  if (!record || (parent != nullptr && !new_parent)) return nullptr;
  HWND previous = record->parent;
  // The window leaves its old list before it enters the new one, so it is in exactly one list of
  // siblings, which GetWindow and the hit tests rely on.
  if (auto old = ui::FindLocked(state, previous)) std::erase(old->children, window);
  std::erase(state.top_level, window);
  record->parent = parent;
  if (new_parent) {
    new_parent->children.push_back(window);
  } else {
    state.top_level.insert(state.top_level.begin(), window);
  }
  return previous;
}

HWND GetAncestor(HWND window, UINT flags) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, window);
  if (!record) return nullptr;
  if (flags == GA_PARENT) return record->parent;
  return ui::RootLocked(state, window);
}

HWND GetWindow(HWND window, UINT command) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, window);
  if (!record) return nullptr;
  if (command == GW_CHILD) return record->children.empty() ? nullptr : record->children.front();
  if (command == GW_OWNER) return record->owner;
  auto parent = ui::FindLocked(state, record->parent);
  // The list is ordered from the top down: GW_HWNDNEXT goes to the window below and GW_HWNDPREV to
  // the one above. For windows without a parent, the siblings are the top-level windows of this
  // process.
  const std::vector<HWND>& siblings = parent ? parent->children : state.top_level;
  auto at = std::find(siblings.begin(), siblings.end(), window);
  if (at == siblings.end()) return nullptr;
  switch (command) {
    case GW_HWNDFIRST:
      return siblings.front();
    case GW_HWNDLAST:
      return siblings.back();
    case GW_HWNDNEXT:
      return at + 1 != siblings.end() ? *(at + 1) : nullptr;
    case GW_HWNDPREV:
      return at != siblings.begin() ? *(at - 1) : nullptr;
    default:
      return nullptr;
  }
}

HWND GetTopWindow(HWND window) {
  if (window == nullptr) {
    State& state = TheState();
    core::LockGuard guard(state.lock);
    return state.top_level.empty() ? nullptr : state.top_level.front();
  }
  return GetWindow(window, GW_CHILD);
}

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(std::uintptr_t{0x10010}); }

DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id) {
  auto record = ui::Find(window);
  if (!record) return 0;
  if (process_id != nullptr) *process_id = static_cast<DWORD>(getpid());
  return record->thread;
}

// ---- Window words, properties and text ----

LONG_PTR GetWindowLongPtr(HWND window, int index) {
  auto record = ui::Find(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  State& state = TheState();
  core::LockGuard guard(state.lock);
  switch (index) {
    case GWL_WNDPROC:
      return reinterpret_cast<LONG_PTR>(record->procedure);
    case GWL_STYLE:
      // Passes through a signed 32-bit LONG, so a style with the highest bit set comes back
      // negative. Cast to DWORD before comparing whole values.
      return static_cast<LONG>(record->style);
    case GWL_EXSTYLE:
      return static_cast<LONG>(record->ex_style);
    case GWL_ID:
      return record->id;
    case GWL_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(record->parent != nullptr ? record->parent : record->owner);
    case GWL_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(record->instance);
    default: {
      auto found = record->longs.find(index);
      return found != record->longs.end() ? found->second : 0;
    }
  }
}

LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value) {
  auto record = ui::Find(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Read before the lock is taken, since GetWindowLongPtr takes it itself.
  LONG_PTR previous = GetWindowLongPtr(window, index);
  State& state = TheState();
  core::LockGuard guard(state.lock);
  switch (index) {
    case GWL_WNDPROC:
      // Replaces the procedure for later messages. The caller keeps the returned one and passes
      // messages on to it through CallWindowProc.
      record->procedure = reinterpret_cast<WNDPROC>(value);
      break;
    case GWL_STYLE:
      record->style = static_cast<DWORD>(value);
      break;
    case GWL_EXSTYLE:
      record->ex_style = static_cast<DWORD>(value);
      break;
    case GWL_ID:
      record->id = static_cast<UINT>(value);
      break;
    default:
      record->longs[index] = value;
  }
  return previous;
}

LONG GetWindowLong(HWND window, int index) { return static_cast<LONG>(GetWindowLongPtr(window, index)); }
LONG SetWindowLong(HWND window, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtr(window, index, value));
}

BOOL SetProp(HWND window, LPCSTR name, HANDLE value) {
  auto record = ui::Find(window);
  if (!record || name == nullptr) return FALSE;
  State& state = TheState();
  core::LockGuard guard(state.lock);
  for (auto& [key, held] : record->properties) {
    // Property names ignore case, so setting "Data" after "DATA" replaces the value and adds no
    // second entry.
    if (ui::internal::SameText(key.c_str(), name)) {
      held = value;
      return TRUE;
    }
  }
  record->properties.emplace_back(name, value);
  return TRUE;
}

HANDLE GetProp(HWND window, LPCSTR name) {
  auto record = ui::Find(window);
  if (!record || name == nullptr) return nullptr;
  State& state = TheState();
  core::LockGuard guard(state.lock);
  for (auto& [key, held] : record->properties) {
    if (ui::internal::SameText(key.c_str(), name)) return held;
  }
  return nullptr;
}

HANDLE RemoveProp(HWND window, LPCSTR name) {
  HANDLE value = GetProp(window, name);
  auto record = ui::Find(window);
  if (!record || name == nullptr) return nullptr;
  State& state = TheState();
  core::LockGuard guard(state.lock);
  std::erase_if(record->properties, [&](auto& entry) { return ui::internal::SameText(entry.first.c_str(), name); });
  // The handle goes back to the caller, since the window merely stored it and frees nothing on
  // removal or destruction.
  return value;
}

BOOL SetWindowText(HWND window, LPCSTR text) {
  if (!IsWindow(window)) return FALSE;
  // Sent as a message, so a control with its own WM_SETTEXT handling takes part; a null text is
  // sent as an empty one.
  return static_cast<BOOL>(SendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : "")));
}

int GetWindowText(HWND window, LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // Leaves an empty string in the buffer if the window does not exist or its procedure ignores the
  // message.
  buffer[0] = '\0';
  return static_cast<int>(SendMessage(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND window) { return static_cast<int>(SendMessage(window, WM_GETTEXTLENGTH, 0, 0)); }

// ---- Geometry ----

BOOL GetWindowRect(HWND window, LPRECT rect) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, window);
  if (!record || rect == nullptr) return FALSE;
  *rect = record->rect;
  if (auto parent = ui::FindLocked(state, record->parent)) {
    // A child's stored rectangle is relative to its parent's client area and is shifted to the
    // screen here; a top-level window's already is in screen coordinates.
    POINT origin = ui::ClientOriginLocked(state, *parent);
    OffsetRect(rect, origin.x, origin.y);
  }
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  auto record = ui::Find(window);
  if (!record || rect == nullptr) return FALSE;
  State& state = TheState();
  core::LockGuard guard(state.lock);
  *rect = ui::ClientRectOf(*record);
  return TRUE;
}

// Moves, resizes, reorders and shows in one call. The state changes under the lock, and the
// messages follow once it is released, when handlers already see the new rectangle.
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags) {
  auto record = ui::Find(window);
  if (!record) return FALSE;
  State& state = TheState();
  RECT before;
  RECT after;
  {
    core::LockGuard guard(state.lock);
    before = record->rect;
    if (flags & SWP_NOMOVE) {
      x = before.left;
      y = before.top;
    }
    if (flags & SWP_NOSIZE) {
      width = before.right - before.left;
      height = before.bottom - before.top;
    }
    // A negative size is stored as 0, so right and bottom are not less than left and top.
    record->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
    after = record->rect;
    if ((flags & SWP_NOZORDER) == 0) {
      auto parent = ui::FindLocked(state, record->parent);
      std::vector<HWND>& siblings = parent ? parent->children : state.top_level;
      // Taken out before the target position is searched, since positions shift by the removal.
      // Placing A after C in [A, B, C] gives [B, C], then [B, C, A]. A window to insert after that
      // is not among the siblings puts it at the bottom.
      std::erase(siblings, window);
      if (insert_after == HWND_BOTTOM) {
        siblings.push_back(window);
      } else if (insert_after == HWND_TOP || insert_after == HWND_TOPMOST || insert_after == HWND_NOTOPMOST) {
        siblings.insert(siblings.begin(), window);
      } else {
        auto at = std::find(siblings.begin(), siblings.end(), insert_after);
        siblings.insert(at == siblings.end() ? siblings.end() : at + 1, window);
      }
      if (insert_after == HWND_TOPMOST) record->ex_style |= WS_EX_TOPMOST;
      if (insert_after == HWND_NOTOPMOST) record->ex_style &= ~WS_EX_TOPMOST;
    }
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  bool moved = before.left != after.left || before.top != after.top;
  // Compares sizes and not edges, so a pure move sends WM_MOVE without WM_SIZE and does not ask
  // for a repaint.
  bool sized = before.right - before.left != after.right - after.left ||
               before.bottom - before.top != after.bottom - after.top;
  if (moved) SendMessage(window, WM_MOVE, 0, MAKELPARAM(after.left, after.top));
  if (sized) {
    RECT client;
    GetClientRect(window, &client);
    SendMessage(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    InvalidateRect(window, nullptr, TRUE);
  }
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  // SWP_NOZORDER makes the null insert position irrelevant; without it the call would also raise
  // the window.
  BOOL done = SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  if (done && repaint) InvalidateRect(window, nullptr, TRUE);
  return done;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style) {
  if (rect == nullptr) return FALSE;
  // The reverse of ClientRectOf. For a 200 by 100 client area with sizing frame, caption and menu,
  // {0, 0, 200, 100} becomes {-4, -42, 204, 104}, a window of 208 by 146.
  RECT insets = ui::NonClientInsets(style, ex_style, menu != FALSE);
  rect->left -= insets.left;
  rect->top -= insets.top;
  rect->right += insets.right;
  rect->bottom += insets.bottom;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

BOOL ClientToScreen(HWND window, LPPOINT point) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, window);
  if (!record || point == nullptr) return FALSE;
  POINT origin = ui::ClientOriginLocked(state, *record);
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, window);
  if (!record || point == nullptr) return FALSE;
  POINT origin = ui::ClientOriginLocked(state, *record);
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT origin{0, 0};
  if (from != nullptr) ClientToScreen(from, &origin);
  POINT target{0, 0};
  if (to != nullptr) ClientToScreen(to, &target);
  // A null window on either side stands for the screen, with origin (0, 0). From a client origin
  // of (100, 50) to one of (30, 20), each point moves by (70, 30).
  LONG dx = origin.x - target.x;
  LONG dy = origin.y - target.y;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

namespace {
// A static control without the notify style lets the mouse through to its parent, as its
// hit test answers "transparent".
bool TransparentToMouse(const Window& window) {
  return ui::internal::SameText(window.window_class->name.c_str(), "Static") && (window.style & 0x0100) == 0;
}

HWND ChildAtLocked(State& state, const Window& parent, POINT screen) VEL_REQUIRES(state.lock) {
  // Children are tried from the top of the z-order and the first hit wins. The search then goes
  // down into that child, so the deepest window under the point is returned; a skipped child takes
  // its own children out of the search too.
  for (HWND child_handle : parent.children) {
    auto child = ui::FindLocked(state, child_handle);
    if (!child || (child->style & WS_VISIBLE) == 0 || TransparentToMouse(*child)) continue;
    RECT rect = child->rect;
    POINT origin = ui::ClientOriginLocked(state, parent);
    OffsetRect(&rect, origin.x, origin.y);
    if (!PtInRect(&rect, screen)) continue;
    HWND deeper = ChildAtLocked(state, *child, screen);
    return deeper != nullptr ? deeper : child_handle;
  }
  return nullptr;
}
}  // namespace

HWND WindowFromPoint(POINT point) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  // Topmost windows are above the others whatever their place in the list.
  for (int pass = 0; pass < 2; ++pass) {
    for (HWND handle : state.top_level) {
      auto record = ui::FindLocked(state, handle);
      if (!record || (record->style & WS_VISIBLE) == 0) continue;
      // The first pass takes the topmost windows alone and the second the rest. Within a pass, the
      // list order decides.
      if (((record->ex_style & WS_EX_TOPMOST) != 0) != (pass == 0)) continue;
      if (record->ex_style & WS_EX_TRANSPARENT) continue;
      if (!PtInRect(&record->rect, point)) continue;
      HWND child = ChildAtLocked(state, *record, point);
      return child != nullptr ? child : handle;
    }
  }
  return nullptr;
}

HWND ChildWindowFromPoint(HWND parent, POINT point) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, parent);
  if (!record) return nullptr;
  POINT origin = ui::ClientOriginLocked(state, *record);
  POINT screen{point.x + origin.x, point.y + origin.y};
  // Looks at direct children and no deeper, and unlike WindowFromPoint it also finds hidden
  // children and statics without SS_NOTIFY. A point on no child but inside the client area gives
  // the parent itself.
  for (HWND child_handle : record->children) {
    auto child = ui::FindLocked(state, child_handle);
    if (!child) continue;
    RECT rect = child->rect;
    OffsetRect(&rect, origin.x, origin.y);
    if (PtInRect(&rect, screen)) return child_handle;
  }
  RECT client = ui::ClientRectOf(*record);
  return PtInRect(&client, point) ? parent : nullptr;
}

// ---- Visibility, enabling, focus and activation ----

BOOL ShowWindow(HWND window, int command) {
  auto record = ui::Find(window);
  if (!record) return FALSE;
  State& state = TheState();
  bool was_visible;
  // Minimising counts as hiding here; the other commands all make the window visible.
  bool show = command != SW_HIDE && command != SW_MINIMIZE;
  {
    core::LockGuard guard(state.lock);
    was_visible = (record->style & WS_VISIBLE) != 0;
    if (show) {
      record->style |= WS_VISIBLE;
    } else {
      record->style &= ~WS_VISIBLE;
    }
  }
  // Messages and repaint follow a real change, so showing a visible window again sends nothing.
  if (was_visible != show) {
    SendMessage(window, WM_SHOWWINDOW, show, 0);
    if (show) InvalidateRect(window, nullptr, TRUE);
  }
  bool top_level = ui::IsTopLevel(*record);
  // A top-level window comes to the foreground when it turns visible, except tool windows and
  // those shown with a command that must not activate.
  if (top_level && show && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && !was_visible &&
      (record->ex_style & WS_EX_TOOLWINDOW) == 0) {
    SetForegroundWindow(window);
  }
  // Activation must not stay on a hidden window: it passes to a visible owner, else to no window.
  if (top_level && !show && GetActiveWindow() == window) {
    HWND owner = record->owner;
    if (IsWindow(owner) && IsWindowVisible(owner)) {
      SetActiveWindow(owner);
    } else {
      SetActiveWindow(nullptr);
    }
  }
  // The keyboard focus leaves a hidden child, or a child that contains it, and goes to the parent;
  // otherwise keys would go to a window the user cannot see.
  if (!show && (GetFocus() == window || IsChild(window, GetFocus()))) {
    HWND parent = GetParent(window);
    if (!top_level && IsWindow(parent)) SetFocus(parent);
  }
  return was_visible;
}

BOOL IsWindowVisible(HWND window) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, window);
  return record && ui::VisibleLocked(state, *record);
}

BOOL EnableWindow(HWND window, BOOL enable) {
  auto record = ui::Find(window);
  if (!record) return FALSE;
  State& state = TheState();
  bool was_disabled;
  {
    core::LockGuard guard(state.lock);
    was_disabled = (record->style & WS_DISABLED) != 0;
    if (enable) {
      record->style &= ~WS_DISABLED;
    } else {
      record->style |= WS_DISABLED;
    }
  }
  // Equal values mean a change: a window that was disabled and is now enabled, or was enabled and
  // is now disabled. In the other two cases nothing is sent.
  if (was_disabled == static_cast<bool>(enable)) {
    // A window being disabled gives up the focus before it hears WM_ENABLE.
    if (!enable && GetFocus() == window) SetFocus(nullptr);
    SendMessage(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    InvalidateRect(window, nullptr, TRUE);
  }
  return was_disabled;
}

BOOL IsWindowEnabled(HWND window) {
  auto record = ui::Find(window);
  return record && (record->style & WS_DISABLED) == 0;
}

HWND GetFocus() { return ui::MyQueue()->focus; }

// Works within the calling thread, whose queue holds the focus; a window of another thread is
// refused with null. The old window hears WM_KILLFOCUS while GetFocus still names it, and the new
// one hears WM_SETFOCUS when GetFocus already names that.
HWND SetFocus(HWND window) {
  auto queue = ui::MyQueue();
  HWND previous = queue->focus;
  if (window != nullptr) {
    auto record = ui::Find(window);
    if (!record || record->thread != queue->id) return nullptr;
    State& state = TheState();
    HWND root;
    {
      core::LockGuard guard(state.lock);
      root = ui::RootLocked(state, window);
    }
    // The focus belongs inside the active window, so the top-level window is activated first.
    if (queue->active != root) SetActiveWindow(root);
  }
  if (previous == window) return previous;
  if (previous != nullptr) SendMessage(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  queue->focus = window;
  if (window != nullptr) SendMessage(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

HWND GetActiveWindow() { return ui::MyQueue()->active; }

HWND SetActiveWindow(HWND window) {
  auto queue = ui::MyQueue();
  HWND previous = queue->active;
  if (window != nullptr) {
    State& state = TheState();
    core::LockGuard guard(state.lock);
    // A child stands for its top-level window, since only those can be active.
    window = ui::RootLocked(state, window);
  }
  if (previous == window) return previous;
  State& state = TheState();
  if (previous != nullptr && IsWindow(previous)) {
    // The old window is told while it still is the active one; the switch follows after its
    // handler has returned.
    SendMessage(previous, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(window));
  }
  queue->active = window;
  if (window == nullptr) {
    queue->focus = nullptr;
    return previous;
  }
  bool became_foreground;
  HWND old_foreground;
  {
    core::LockGuard guard(state.lock);
    old_foreground = state.foreground;
    // Decided before the foreground is overwritten below. The application counts as newly active
    // if nothing was in front, or if that window is gone or belongs to another thread.
    became_foreground = old_foreground == nullptr || ui::FindLocked(state, old_foreground) == nullptr ||
                        ui::FindLocked(state, old_foreground)->thread != queue->id;
    state.foreground = window;
    auto at = std::find(state.top_level.begin(), state.top_level.end(), window);
    // Brings the window to the top and keeps the order of the others: activating C in [A, B, C]
    // gives [C, A, B].
    if (at != state.top_level.end()) std::rotate(state.top_level.begin(), at, at + 1);
  }
  if (became_foreground) {
    std::vector<HWND> mine;
    {
      core::LockGuard guard(state.lock);
      for (HWND handle : state.top_level) {
        auto record = ui::FindLocked(state, handle);
        if (record && record->thread == queue->id) mine.push_back(handle);
      }
    }
    // Each top-level window of the thread learns that the application became active, ahead of the
    // WM_ACTIVATE for the one window. The handles were copied because handlers may change the
    // list.
    for (HWND handle : mine) SendMessage(handle, WM_ACTIVATEAPP, TRUE, 0);
  }
  // DefWindowProc answers this by giving the window the focus, unless the focus already lies
  // inside it.
  SendMessage(window, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(previous));
  return previous;
}

BOOL SetForegroundWindow(HWND window) {
  auto record = ui::Find(window);
  if (!record) return FALSE;
  State& state = TheState();
  HWND root;
  DWORD thread;
  std::shared_ptr<ui::ThreadQueue> other;
  {
    core::LockGuard guard(state.lock);
    root = ui::RootLocked(state, window);
    thread = ui::FindLocked(state, root)->thread;
    auto old = ui::FindLocked(state, state.foreground);
    // Another thread has to lose its activation only if it owns the current foreground window.
    if (old && old->thread != thread) other = ui::QueueLocked(state, old->thread);
  }
  if (other) {
    // The previous foreground thread loses its active window.
    HWND lost = other->active;
    other->active = nullptr;
    other->focus = nullptr;
    if (lost != nullptr) ui::NotifyWindow(lost, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(root));
    if (lost != nullptr) ui::NotifyWindow(lost, WM_ACTIVATEAPP, FALSE, 0);
  }
  // Activation messages run directly for a window of this thread. For another thread just the
  // state is set, so the caller does not wait on it.
  if (thread == GetCurrentThreadId()) {
    SetActiveWindow(root);
  } else {
    core::LockGuard guard(state.lock);
    state.foreground = root;
    ui::QueueLocked(state, thread)->active = root;
  }
  return TRUE;
}

HWND GetForegroundWindow() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return state.foreground;
}

HWND SetCapture(HWND window) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  HWND previous = state.capture;
  state.capture = window;
  return previous;
}

BOOL ReleaseCapture() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  state.capture = nullptr;
  return TRUE;
}

HWND GetCapture() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return state.capture;
}

namespace velarion::ui {
// Simulates the user switching to a different program. State is collected and cleared in one step
// under the lock, so handlers already find no active window, focus or foreground; then each
// affected window is told, focus losses first.
void ActivateOtherApplication() {
  State& state = TheState();
  std::vector<std::pair<HWND, DWORD>> lost;
  std::vector<HWND> unfocused;
  {
    core::LockGuard guard(state.lock);
    for (auto& [thread, queue] : state.queues) {
      if (queue->focus != nullptr) unfocused.push_back(queue->focus);
      if (queue->active != nullptr) lost.emplace_back(queue->active, thread);
      queue->active = nullptr;
      queue->focus = nullptr;
    }
    state.foreground = nullptr;
  }
  for (HWND window : unfocused) NotifyWindow(window, WM_KILLFOCUS, 0, 0);
  for (auto& [window, thread] : lost) {
    NotifyWindow(window, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
    NotifyWindow(window, WM_ACTIVATEAPP, FALSE, 0);
  }
}
}  // namespace velarion::ui

// ---- Messages ----

LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return procedure != nullptr ? procedure(window, message, wparam, lparam) : 0;
}

// Gives the standard answer to messages a window procedure does not handle itself, and keeps the
// window's text. A message not listed here is answered with 0.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto record = ui::Find(window);
  if (!record) return 0;
  State& state = TheState();
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_SETTEXT: {
      {
        core::LockGuard guard(state.lock);
        record->text = lparam != 0 ? reinterpret_cast<LPCSTR>(lparam) : "";
      }
      // The title is part of what other processes search by, so a change has to be published
      // again.
      ui::PublishWindow(window);
      InvalidateRect(window, nullptr, TRUE);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPSTR>(lparam);
      int size = static_cast<int>(wparam);
      if (buffer == nullptr || size <= 0) return 0;
      core::LockGuard guard(state.lock);
      int count = std::min<int>(static_cast<int>(record->text.size()), size - 1);
      std::memcpy(buffer, record->text.data(), static_cast<std::size_t>(count));
      buffer[count] = '\0';
      return count;
    }
    case WM_GETTEXTLENGTH: {
      core::LockGuard guard(state.lock);
      return static_cast<LRESULT>(record->text.size());
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are reserved by the system, so 0xF063 still means
      // SC_CLOSE, 0xF060.
      if ((wparam & 0xFFF0) == SC_CLOSE) SendMessage(window, WM_CLOSE, 0, 0);
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 goes to the focused window, often a control, but closes the top-level window that
      // contains it. It takes the path through WM_SYSCOMMAND and WM_CLOSE, so a program can refuse
      // at either step.
      if (wparam == static_cast<WPARAM>(VK_F4) && (lparam & KF_ALTDOWN_LPARAM)) {
        HWND root = GetAncestor(window, GA_ROOT);
        SendMessage(root, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // Beginning and ending the paint clears the request, so an unhandled WM_PAINT does not come
      // again.
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != window && !IsChild(window, focus)) SetFocus(window);
      }
      return 0;
    case WM_SETCURSOR: {
      HWND parent = record->parent;
      // The parent is asked first and may settle the cursor by answering TRUE. If it only sets its
      // class cursor it answers FALSE, and the child then sets its own, so the innermost class
      // cursor wins.
      if (parent != nullptr && SendMessage(parent, WM_SETCURSOR, wparam, lparam)) return TRUE;
      if (LOWORD(static_cast<std::uintptr_t>(lparam)) == HTCLIENT) {
        HCURSOR cursor = record->window_class->info.hCursor;
        if (cursor != nullptr) SetCursor(cursor);
      }
      return FALSE;
    }
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_MOUSEACTIVATE:
      return 1;
    default:
      return 0;
  }
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (window == HWND_BROADCAST) {
    State& state = TheState();
    std::vector<HWND> roots;
    {
      core::LockGuard guard(state.lock);
      // A copy, so that handlers may create or destroy windows meanwhile; a handle that has died
      // since is simply not found.
      roots = state.top_level;
    }
    for (HWND root : roots) SendMessage(root, message, wparam, lparam);
    return 0;
  }
  auto record = ui::Find(window);
  if (!record) {
    if (ui::IsForeignWindow(window)) return ui::SendForeignMessage(window, message, wparam, lparam, core::kForever, nullptr);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Within one thread a send is a plain function call: it passes by the queue and overtakes
  // messages posted earlier.
  if (record->thread == GetCurrentThreadId()) return CallWindowProc(record->procedure, window, message, wparam, lparam);
  return ui::SendToThread(record, message, wparam, lparam, core::kForever, nullptr);
}

// Returns 1 when the window answered and 0 on failure, with the answer itself in *result. A window
// of the calling thread is called directly, and the time-out has no effect on it.
LRESULT SendMessageTimeout(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT, UINT timeout,
                           DWORD_PTR* result) {
  auto record = ui::Find(window);
  bool timed_out = false;
  LRESULT answer;
  core::Duration span = std::chrono::milliseconds(timeout);
  if (!record) {
    if (!ui::IsForeignWindow(window)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    answer = ui::SendForeignMessage(window, message, wparam, lparam, span, &timed_out);
  } else if (record->thread == GetCurrentThreadId()) {
    answer = CallWindowProc(record->procedure, window, message, wparam, lparam);
  } else {
    answer = ui::SendToThread(record, message, wparam, lparam, span, &timed_out);
  }
  if (timed_out) {
    SetLastError(ERROR_TIMEOUT);
    return 0;
  }
  if (result != nullptr) *result = static_cast<DWORD_PTR>(answer);
  return 1;
}

BOOL PostMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  State& state = TheState();
  if (window == HWND_BROADCAST) {
    core::LockGuard guard(state.lock);
    for (HWND root : state.top_level) {
      auto record = ui::FindLocked(state, root);
      if (!record) continue;
      ui::PostToQueueLocked(state, record->thread,
                            MSG{root, message, wparam, lparam, ui::Milliseconds(ui::MachineClock().Now()), state.cursor});
    }
    return TRUE;
  }
  // Without a window it becomes a thread message, which DispatchMessage gives to no procedure; the
  // program's loop has to handle it.
  if (window == nullptr) return PostThreadMessage(GetCurrentThreadId(), message, wparam, lparam);
  {
    core::LockGuard guard(state.lock);
    auto record = ui::FindLocked(state, window);
    if (record) {
      ui::PostToQueueLocked(state, record->thread,
                            MSG{window, message, wparam, lparam, ui::Milliseconds(ui::MachineClock().Now()), state.cursor});
      return TRUE;
    }
  }
  // Runs after the lock is released, since passing on to another process may take time.
  if (ui::IsForeignWindow(window)) return ui::PostForeignMessage(window, message, wparam, lparam);
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

BOOL PostThreadMessage(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  ui::PostToQueueLocked(state, thread_id,
                        MSG{nullptr, message, wparam, lparam, ui::Milliseconds(ui::MachineClock().Now()), state.cursor});
  return TRUE;
}

void PostQuitMessage(int exit_code) {
  auto queue = ui::MyQueue();
  State& state = TheState();
  core::LockGuard guard(state.lock);
  // Sets a flag and returns at once. RetrieveOnce turns it into WM_QUIT when the thread has no
  // other work that matches.
  queue->quit = true;
  queue->quit_code = exit_code;
  ui::WakeLocked(*queue);
}

BOOL PeekMessage(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
  auto queue = ui::MyQueue();
  MSG found{};
  if (!ui::RetrieveOnce(*queue, &found, window, first, last, (remove & PM_REMOVE) != 0)) return FALSE;
  if (message != nullptr) *message = found;
  return TRUE;
}

BOOL GetMessage(LPMSG message, HWND window, UINT first, UINT last) {
  auto queue = ui::MyQueue();
  State& state = TheState();
  for (;;) {
    MSG found{};
    if (ui::RetrieveOnce(*queue, &found, window, first, last, true)) {
      if (message != nullptr) *message = found;
      return found.message != WM_QUIT;
    }
    core::Instant due;
    {
      core::LockGuard guard(state.lock);
      // Read after the queue was found empty. Something posted between this point and the wait is
      // not lost, because it has set the wake event, and the wait then returns at once.
      due = ui::NextTimerDueLocked(state, queue->id);
    }
    if (ui::WaitForWake(*queue, {}, due, false).status == core::WaitStatus::Deadlock) {
      // Nothing can ever arrive; answer as a closed queue would rather than hang.
      if (message != nullptr) *message = MSG{nullptr, WM_QUIT, 0, 0, 0, {}};
      return -1;
    }
  }
}

BOOL WaitMessage() {
  auto queue = ui::MyQueue();
  State& state = TheState();
  core::Instant due;
  {
    core::LockGuard guard(state.lock);
    // What is already there has to be looked for first: its wake-up may have been used by an
    // earlier wait, and sleeping now could miss it.
    if (ui::QueueStatusLocked(state, *queue) != 0) return TRUE;
    due = ui::NextTimerDueLocked(state, queue->id);
  }
  ui::WaitForWake(*queue, {}, due, false);
  return TRUE;
}

LRESULT DispatchMessage(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) {
    // A timer set without a window has a callback and no procedure to go to; other messages
    // without a window are ignored here.
    if (message != nullptr && message->message == WM_TIMER && message->lParam != 0) {
      reinterpret_cast<TIMERPROC>(message->lParam)(nullptr, WM_TIMER, message->wParam, message->time);
    }
    return 0;
  }
  // A timer with a callback calls that instead of the window procedure, which then gets no
  // WM_TIMER for it.
  if (message->message == WM_TIMER && message->lParam != 0) {
    reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam, message->time);
    return 0;
  }
  auto record = ui::Find(message->hwnd);
  if (!record) return 0;
  if (message->message == WM_PAINT) {
    LRESULT result = CallWindowProc(record->procedure, message->hwnd, WM_PAINT, 0, 0);
    // A window procedure that did not paint is validated, so that WM_PAINT does not repeat.
    ValidateRect(message->hwnd, nullptr);
    return result;
  }
  return CallWindowProc(record->procedure, message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL TranslateMessage(const MSG* message) {
  if (message == nullptr || message->message != WM_KEYDOWN) return FALSE;
  int key = static_cast<int>(message->wParam);
  char character = 0;
  if ((key >= '0' && key <= '9') || key == VK_SPACE) character = static_cast<char>(key);
  // Key codes of letters are their capitals, so without Shift 'A', 65, becomes 65 + 32 = 97, 'a'.
  // Shift is read when the message is translated, so it has to be down at that moment.
  if (key >= 'A' && key <= 'Z') character = static_cast<char>(GetKeyState(VK_SHIFT) < 0 ? key : key + 32);
  if (key == VK_RETURN || key == VK_ESCAPE || key == VK_BACK || key == VK_TAB) character = static_cast<char>(key);
  if (character == 0) return FALSE;
  auto record = ui::Find(message->hwnd);
  if (!record) return FALSE;
  // The character is the next message of the queue, ahead of input that came after its key.
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto queue = ui::QueueLocked(state, record->thread);
  queue->posted.push_front(MSG{message->hwnd, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(character)),
                               message->lParam, message->time, message->pt});
  ui::WakeLocked(*queue);
  return TRUE;
}

BOOL InSendMessage() { return ui::MyQueue()->in_send > 0; }

DWORD GetQueueStatus(UINT flags) {
  auto queue = ui::MyQueue();
  State& state = TheState();
  core::LockGuard guard(state.lock);
  DWORD status = ui::QueueStatusLocked(state, *queue) & flags;
  // The low word reports what is new and the high word what is present; both get the same bits, as
  // this queue does not keep them apart.
  return MAKELONG(static_cast<WORD>(status), static_cast<WORD>(status));
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                                DWORD wake_mask) {
  // One wait slot is reserved for the thread's own event, so one object fewer than the system's
  // maximum is accepted.
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The shared pointers keep the objects alive until the wait ends, even if another thread closes
  // a handle meanwhile.
  std::vector<std::shared_ptr<win32::KernelObject>> objects(count);
  std::vector<core::Waitable*> waitables(count);
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = win32::LookupHandle(handles[i]);
    waitables[i] = objects[i] ? objects[i]->waitable() : nullptr;
    if (waitables[i] == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  auto queue = ui::MyQueue();
  State& state = TheState();
  core::Instant deadline =
      milliseconds == INFINITE ? core::kNever : ui::MachineClock().Now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // Sent messages run inside the wait, as they do in any wait of a thread with windows.
    if (wake_mask & QS_SENDMESSAGE) ui::ReceiveSentMessages(*queue);
    core::Instant due;
    {
      core::LockGuard guard(state.lock);
      // Input is reported with the index after the last object: with two handles, 0 and 1 mean the
      // objects and 2 means a message. Input that already waits counts too, before any sleep.
      if (ui::QueueStatusLocked(state, *queue) & wake_mask) return WAIT_OBJECT_0 + count;
      due = (wake_mask & QS_TIMER) ? ui::NextTimerDueLocked(state, queue->id) : core::kNever;
    }
    core::WaitResult result = ui::WaitForWake(*queue, waitables, std::min(deadline, due), wait_all != FALSE);
    switch (result.status) {
      case core::WaitStatus::Signaled:
        if (result.index >= 0 && static_cast<DWORD>(result.index) < count) return WAIT_OBJECT_0 + result.index;
        break;  // the queue's own event: look at the queue again
      case core::WaitStatus::Abandoned:
        return WAIT_ABANDONED_0 + static_cast<DWORD>(std::max(0, result.index));
      case core::WaitStatus::TimedOut:
        // The wait may have ended for a due timer and not for the caller's deadline; in that case
        // the loop goes round and the status check reports the timer.
        if (ui::MachineClock().Now() >= deadline) {
          core::LockGuard guard(state.lock);
          return (ui::QueueStatusLocked(state, *queue) & wake_mask) ? WAIT_OBJECT_0 + count : WAIT_TIMEOUT;
        }
        break;
      case core::WaitStatus::Deadlock:
        SetLastError(ERROR_INVALID_FUNCTION);
        return WAIT_FAILED;
    }
  }
}

DWORD GetMessageTime() { return ui::MyQueue()->message_time; }

// ---- Timers ----

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  State& state = TheState();
  DWORD thread = GetCurrentThreadId();
  if (window != nullptr) {
    auto record = ui::Find(window);
    if (!record || record->thread != thread) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  // Shorter periods are raised to the system's minimum, so that a timer with period 0 cannot be
  // due without end.
  core::Duration period = std::chrono::milliseconds(std::max(elapse, USER_TIMER_MINIMUM));
  core::Instant due = ui::MachineClock().Now() + period;
  core::LockGuard guard(state.lock);
  if (window == nullptr) {
    // A timer without a window gets an id of its own, unless it replaces one of this thread's.
    bool replaces = id != 0 && std::any_of(state.timers.begin(), state.timers.end(), [&](const ui::WindowTimer& t) {
                      return t.window == nullptr && t.id == id && t.thread == thread;
                    });
    if (!replaces) id = state.next_thread_timer++;
  }
  // Setting an existing timer again replaces it, and its period starts anew from now.
  std::erase_if(state.timers, [&](const ui::WindowTimer& t) {
    return t.window == window && t.id == id && (window != nullptr || t.thread == thread);
  });
  state.timers.push_back({window, id, thread, due, period, procedure});
  // The thread may already be asleep with a wait computed from its earlier timers; waking it makes
  // it compute the next due time again.
  ui::WakeLocked(*ui::QueueLocked(state, thread));
  // 0 would mean failure, so a window timer that was given the id 0 returns 1.
  return window == nullptr ? id : (id != 0 ? id : 1);
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  State& state = TheState();
  DWORD thread = GetCurrentThreadId();
  core::LockGuard guard(state.lock);
  auto removed = std::erase_if(state.timers, [&](const ui::WindowTimer& t) {
    return t.window == window && t.id == id && (window != nullptr || t.thread == thread);
  });
  // A WM_TIMER already queued for it would still arrive; timers are made at retrieval, so
  // nothing stays behind.
  return removed > 0;
}

// ---- Painting ----

BOOL InvalidateRect(HWND window, LPCRECT rect, BOOL erase) {
  auto record = ui::Find(window);
  if (!record) return FALSE;
  State& state = TheState();
  core::LockGuard guard(state.lock);
  RECT client = ui::ClientRectOf(*record);
  RECT area = rect != nullptr ? *rect : client;
  // Trimmed to the client area. A given rectangle that lies wholly outside asks for nothing and
  // ends here.
  IntersectRect(&area, &area, &client);
  if (IsRectEmpty(&area) && rect != nullptr) return TRUE;
  // The update area is one bounding rectangle: {0, 0, 10, 10} and {50, 50, 60, 60} together give
  // {0, 0, 60, 60}.
  UnionRect(&record->update, &record->update, rect != nullptr ? &area : &client);
  record->needs_paint = true;
  // A request to erase stays until the next paint, even if later calls do not ask for it.
  record->erase = record->erase || erase;
  ui::WakeLocked(*ui::QueueLocked(state, record->thread));
  return TRUE;
}

BOOL ValidateRect(HWND window, LPCRECT rect) {
  auto record = ui::Find(window);
  if (!record) return FALSE;
  State& state = TheState();
  core::LockGuard guard(state.lock);
  if (rect == nullptr) {
    record->needs_paint = false;
    record->erase = false;
    SetRectEmpty(&record->update);
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL) {
  auto record = ui::Find(window);
  if (!record) return FALSE;
  State& state = TheState();
  core::LockGuard guard(state.lock);
  if (rect != nullptr) *rect = record->needs_paint ? record->update : RECT{};
  return record->needs_paint;
}

BOOL UpdateWindow(HWND window) {
  auto record = ui::Find(window);
  if (!record) return FALSE;
  bool pending;
  {
    State& state = TheState();
    core::LockGuard guard(state.lock);
    pending = record->needs_paint && ui::VisibleLocked(state, *record);
  }
  if (pending) {
    // Calls the window procedure directly, so the window is painted before this returns and ahead
    // of messages that wait in the queue.
    MSG paint{window, WM_PAINT, 0, 0, 0, {}};
    DispatchMessage(&paint);
  }
  return TRUE;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  auto record = ui::Find(window);
  if (!record || paint == nullptr) return nullptr;
  State& state = TheState();
  bool erase;
  {
    core::LockGuard guard(state.lock);
    *paint = PAINTSTRUCT{};
    paint->rcPaint = record->needs_paint ? record->update : RECT{};
    erase = record->erase;
    // Cleared before anything is drawn, so an InvalidateRect made during painting counts as a new
    // request and brings another WM_PAINT.
    record->needs_paint = false;
    record->erase = false;
    SetRectEmpty(&record->update);
  }
  paint->hdc = ui::SurfaceDC(window, false);
  // A handler that answers 0 has not erased the background, and fErase then tells the painter to
  // do it. DefWindowProc answers 1.
  if (erase) paint->fErase = SendMessage(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) == 0;
  return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (paint == nullptr) return FALSE;
  ReleaseDC(window, paint->hdc);
  return TRUE;
}

HDC GetDC(HWND window) { return ui::SurfaceDC(window, false); }

HDC GetWindowDC(HWND window) { return ui::SurfaceDC(window, true); }

int ReleaseDC(HWND, HDC dc) {
  if (dc == nullptr) return 0;
  // Each GetDC, GetWindowDC and BeginPaint makes a new context, so it has to be released or it
  // stays allocated.
  DeleteDC(dc);
  return 1;
}

// ---- Hooks ----

HHOOK SetWindowsHookEx(int kind, HOOKPROC procedure, HINSTANCE, DWORD thread_id) {
  if (kind != WH_MOUSE || procedure == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  State& state = TheState();
  core::LockGuard guard(state.lock);
  // Thread id 0 means the calling thread here and not the whole system.
  auto queue = ui::QueueLocked(state, thread_id != 0 ? thread_id : GetCurrentThreadId());
  HHOOK handle = reinterpret_cast<HHOOK>(state.next_hook);
  // Handles count up and are not used again before a reset: 0x100, 0x104, 0x108. A stale handle
  // therefore finds no hook.
  state.next_hook += 4;
  queue->mouse_hooks.insert(queue->mouse_hooks.begin(), {handle, procedure});
  return handle;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  for (auto& [thread, queue] : state.queues) {
    if (std::erase_if(queue->mouse_hooks, [&](const ui::Hook& entry) { return entry.handle == hook; }) > 0) {
      return TRUE;
    }
  }
  return FALSE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam) {
  HOOKPROC next = nullptr;
  {
    auto queue = ui::MyQueue();
    State& state = TheState();
    core::LockGuard guard(state.lock);
    auto& hooks = queue->mouse_hooks;
    auto at = std::find_if(hooks.begin(), hooks.end(), [&](const ui::Hook& entry) { return entry.handle == hook; });
    // Hooks are listed newest first, so the next entry is the one installed before this hook.
    // After the oldest one, or for an unknown handle, the answer is 0, which lets the message
    // pass.
    if (at != hooks.end() && at + 1 != hooks.end()) next = (at + 1)->procedure;
  }
  return next != nullptr ? next(code, wparam, lparam) : 0;
}

// ---- Screen, cursor and keys ----

int GetSystemMetrics(int index) {
  switch (index) {
    // Only the screen size needs the lock. The fixed metrics must stay free of it, because
    // NonClientInsets asks for them while its callers hold it.
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      State& state = TheState();
      core::LockGuard guard(state.lock);
      return index == SM_CXSCREEN ? state.screen.cx : state.screen.cy;
    }
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 16;
    case SM_CYCAPTION:
      return 19;
    case SM_CYSMCAPTION:
      return 15;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CYMENU:
      return 19;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    default:
      return 0;
  }
}

UINT GetDoubleClickTime() { return 500; }

BOOL GetCursorPos(LPPOINT point) {
  if (point == nullptr) return FALSE;
  State& state = TheState();
  core::LockGuard guard(state.lock);
  *point = state.cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  // The cursor stays on the screen: on one 1024 wide, x = 2000 becomes 1023.
  state.cursor = {std::clamp(x, 0, state.screen.cx - 1), std::clamp(y, 0, state.screen.cy - 1)};
  return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  HCURSOR previous = state.cursor_shape;
  state.cursor_shape = cursor;
  return previous;
}

HCURSOR GetCursor() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return state.cursor_shape;
}

// A cursor or icon handle carries its resource number, so that what was shown can be told.
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
  if (!IS_INTRESOURCE(name)) return nullptr;
  std::uintptr_t id = reinterpret_cast<std::uintptr_t>(name);
  // A marker bit tells the program's own resources from the system's. Number 0x65 gives 0x1010065
  // from the program and 0x1000065 from the system, and the low 16 bits give the number back in
  // both cases.
  std::uintptr_t from_program = instance != nullptr ? 0x10000 : 0;
  return reinterpret_cast<HCURSOR>(0x1000000 | from_program | id);
}

HICON LoadIcon(HINSTANCE instance, LPCSTR name) { return LoadCursor(instance, name); }

BOOL MessageBeep(UINT type) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  state.beeps.push_back(type);
  return TRUE;
}

SHORT GetKeyState(int key) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  // A key that is down sets the highest bit, which makes the SHORT negative; callers test for less
  // than 0.
  return state.keys[static_cast<std::size_t>(key) & 0xFF] ? static_cast<SHORT>(0x8000) : 0;
}

SHORT GetAsyncKeyState(int key) { return GetKeyState(key); }

// ---- Injected input ----

namespace velarion::ui {
namespace {

// Turns a mouse action at the cursor's position into a posted message for the capture window or
// else the window under the cursor. With capture the position can lie outside that window, so its
// client coordinates may be negative.
void QueueMouse(UINT message, WPARAM keys) {
  State& state = TheState();
  HWND target;
  POINT at;
  {
    core::LockGuard guard(state.lock);
    at = state.cursor;
  }
  target = GetCapture();
  if (target == nullptr) target = WindowFromPoint(at);
  if (target == nullptr) return;
  // A disabled window's clicks reach nobody; its enabled ancestor does not get them either.
  if (message != WM_MOUSEMOVE && !IsWindowEnabled(target)) return;
  POINT client = at;
  ScreenToClient(target, &client);
  core::LockGuard guard(state.lock);
  auto record = FindLocked(state, target);
  if (!record) return;
  Instant now = MachineClock().Now();
  if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) {
    LastClick& last = state.last_click;
    // A second press counts as close within half the double-click size each way, which is 4 / 2 =
    // 2 pixels, and in time within 500 ms of the first.
    bool near = std::abs(last.at.x - at.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                std::abs(last.at.y - at.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    bool in_time = now - last.when <= std::chrono::milliseconds(GetDoubleClickTime());
    // The second press becomes a double click if button and window also match and the class asked
    // for double clicks through CS_DBLCLKS.
    if (last.message == message && last.window == target && near && in_time &&
        (record->window_class->info.style & CS_DBLCLKS)) {
      // Forgets the pair, so a quick third press starts a new click instead of making a second
      // double click.
      last = {};
      message = message == WM_LBUTTONDOWN ? WM_LBUTTONDBLCLK : WM_RBUTTONDBLCLK;
    } else {
      last = {message, target, now, at};
    }
  }
  PostToQueueLocked(state, record->thread, MSG{target, message, keys, MAKELPARAM(client.x, client.y), Milliseconds(now), at});
}

WPARAM MouseKeysLocked(State& state) VEL_REQUIRES(state.lock) {
  WPARAM keys = 0;
  if (state.keys[VK_LBUTTON]) keys |= MK_LBUTTON;
  if (state.keys[VK_RBUTTON]) keys |= MK_RBUTTON;
  return keys;
}

WPARAM MouseKeys() {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return MouseKeysLocked(state);
}

void SetKey(int key, bool down) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  state.keys[static_cast<std::size_t>(key) & 0xFF] = down;
}

// Posts a key to the foreground window's thread, to its focused window or else its active one.
// With nothing in the foreground the key is lost.
void QueueKey(int key, bool down) {
  State& state = TheState();
  bool alt;
  {
    core::LockGuard guard(state.lock);
    alt = state.keys[VK_MENU];
  }
  HWND target = nullptr;
  DWORD thread = 0;
  {
    core::LockGuard guard(state.lock);
    auto foreground = FindLocked(state, state.foreground);
    if (foreground) {
      auto queue = QueueLocked(state, foreground->thread);
      target = queue->focus != nullptr ? queue->focus : queue->active;
      thread = foreground->thread;
    }
  }
  if (target == nullptr) return;
  // Keys pressed with Alt (and Alt itself) are system keys.
  bool system = alt || key == VK_MENU;
  UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  // The low word is the repeat count, 1, and the two highest bits mark a release: the plain
  // release of a key gives 0xC0000001.
  LPARAM lparam = 1 | (alt ? KF_ALTDOWN_LPARAM : 0) | (down ? 0 : static_cast<LPARAM>(0xC0000000u));
  core::LockGuard guard(state.lock);
  PostToQueueLocked(state, thread, MSG{target, message, static_cast<WPARAM>(key), lparam,
                                       Milliseconds(MachineClock().Now()), state.cursor});
}

}  // namespace

void MoveMouse(POINT to) {
  // The position is clamped first, and QueueMouse then reads it back, so the message carries the
  // clamped point.
  SetCursorPos(to.x, to.y);
  QueueMouse(WM_MOUSEMOVE, MouseKeys());
}

void PressMouse(MouseButton button) {
  // The key table changes before the message is made, so a press reports its own button as down
  // and a release reports it as up.
  SetKey(button == MouseButton::Left ? VK_LBUTTON : VK_RBUTTON, true);
  QueueMouse(button == MouseButton::Left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, MouseKeys());
}

void ReleaseMouse(MouseButton button) {
  SetKey(button == MouseButton::Left ? VK_LBUTTON : VK_RBUTTON, false);
  QueueMouse(button == MouseButton::Left ? WM_LBUTTONUP : WM_RBUTTONUP, MouseKeys());
}

void Click(POINT at, MouseButton button) {
  POINT now;
  GetCursorPos(&now);
  // No move message is queued when the cursor is already there.
  if (now.x != at.x || now.y != at.y) MoveMouse(at);
  PressMouse(button);
  ReleaseMouse(button);
}

void DoubleClick(POINT at) {
  // Both clicks pass through the double-click test, so a window of a class with CS_DBLCLKS gets
  // down, up, double click, up, while others get two plain clicks.
  Click(at);
  Click(at);
}

void KeyDown(int virtual_key) {
  // Queued before the key counts as down, so the press of Alt itself is a system key without the
  // Alt-down bit.
  QueueKey(virtual_key, true);
  SetKey(virtual_key, true);
}

void KeyUp(int virtual_key) {
  // The other way round than for a press: Alt is up before its release is queued, so that message
  // has no Alt-down bit either.
  SetKey(virtual_key, false);
  QueueKey(virtual_key, false);
}

void PressKey(int virtual_key) {
  KeyDown(virtual_key);
  KeyUp(virtual_key);
}

// With VK_F4 the Alt press comes first, then F4 arrives as WM_SYSKEYDOWN with the Alt-down bit
// set, which is what DefWindowProc needs to close the window. Alt has to be released last, or the
// release of F4 would not be a system key.
void PressAltKey(int virtual_key) {
  KeyDown(VK_MENU);
  PressKey(virtual_key);
  KeyUp(VK_MENU);
}

}  // namespace velarion::ui
