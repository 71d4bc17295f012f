/*
 * Holds the one State that the window system's files share, and the look-ups and geometry built on
 * it. Functions named Locked work on records while the caller holds the state's lock; Find,
 * MyQueue and FindClass take it themselves, so they are called without it. Positions are worked
 * out by walking up the parents, since a child's rectangle is relative to its parent's client
 * area. The queue helpers record when a thread was woken and when it last looked, from which
 * HungLocked judges it.
 */
#include "platform/user/window_state.h"

#include <algorithm>
#include <cctype>

#include "platform/core/machine.h"
#include "platform/user/cross_process.h"
#include "platform/user/system_classes.h"
#include "platform/win32/synch.h"

namespace velarion::ui {

State& TheState() {
  static State* state = [] {
    // What the window system of another process delivers to this one's windows.
    SetForeignArrivals(ForeignArrivals{
        [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
          // Only to a window of this process: PostMessage would take a null window for this
          // thread, the broadcast handle for every window, and pass another process's on again.
          if (IsWindow(window)) PostMessage(window, message, wparam, lparam);
        },
        QueueSentFromOutside,
    });
    // Made once, at the first call, and never deleted, so it can still be used while static
    // objects are destroyed at exit.
    return new State;
  }();
  return *state;
}

thread_local CreationHook t_creation_hook;

std::string Upper(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative values, which a plain char above 127 can be, hence the cast.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::uint32_t Key(HWND window) { return core::ValueFromHandle(window); }

std::shared_ptr<Window> FindLocked(State& state, HWND window) VEL_REQUIRES(state.lock) {
  if (window == nullptr) return nullptr;
  auto found = state.windows.find(Key(window));
  return found != state.windows.end() ? found->second : nullptr;
}

// The returned pointer keeps the record alive after the window leaves the map, but the lock is
// released again: take it before reading fields that other threads change.
std::shared_ptr<Window> Find(HWND window) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  return FindLocked(state, window);
}

std::shared_ptr<ThreadQueue> QueueLocked(State& state, DWORD thread) VEL_REQUIRES(state.lock) {
  auto& queue = state.queues[thread];
  if (!queue) {
    queue = std::make_shared<ThreadQueue>();
    queue->id = thread;
    // Counting from now gives a new thread the full kHungAfter before HungLocked can call it hung.
    queue->took = MachineClock().Now();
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

DWORD Milliseconds(Instant instant) {
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(instant).count());
}

core::Clock& MachineClock() { return core::Machine::Current().clock(); }

bool IsTopLevel(const Window& window) { return (window.style & WS_CHILD) == 0; }

RECT NonClientInsets(DWORD style, DWORD ex_style, bool menu) {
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
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits are compared; a plain test
  // would give a title bar to a window with only a border.
  if ((style & WS_CAPTION) == WS_CAPTION) {
    insets.top += GetSystemMetrics((ex_style & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
  }
  if (menu && (style & WS_CHILD) == 0) insets.top += GetSystemMetrics(SM_CYMENU);
  if (style & WS_VSCROLL) insets.right += GetSystemMetrics(SM_CXVSCROLL);
  if (style & WS_HSCROLL) insets.bottom += GetSystemMetrics(SM_CYHSCROLL);
  return insets;
}

// Adds up the offsets to the top-level window. If a parent's client origin is (104, 73), a
// frameless child at (10, 20) in it has its origin at (114, 93).
POINT ClientOriginLocked(State& state, const Window& window) VEL_REQUIRES(state.lock) {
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
  // A window smaller than its frame gets an empty client area, not a negative one: 6 wide with
  // insets of 4 and 4 gives -2, which becomes 0.
  LONG width = std::max<LONG>(0, window.rect.right - window.rect.left - insets.left - insets.right);
  LONG height = std::max<LONG>(0, window.rect.bottom - window.rect.top - insets.top - insets.bottom);
  return RECT{0, 0, width, height};
}

// A window's own WS_VISIBLE is not enough: one hidden parent hides everything below it.
bool VisibleLocked(State& state, const Window& window) VEL_REQUIRES(state.lock) {
  if ((window.style & WS_VISIBLE) == 0) return false;
  auto parent = FindLocked(state, window.parent);
  return parent == nullptr || VisibleLocked(state, *parent);
}

HWND RootLocked(State& state, HWND window) VEL_REQUIRES(state.lock) {
  auto record = FindLocked(state, window);
  while (record && record->parent != nullptr) {
    auto parent = FindLocked(state, record->parent);
    // When the parent is no longer in the map, the last window found counts as the root.
    if (!parent) break;
    record = parent;
  }
  return record ? record->handle : nullptr;
}

void WakeLocked(ThreadQueue& queue) { queue.wake->Set(); }

void ArrivedLocked(ThreadQueue& queue, DWORD kinds) {
  queue.arrived |= kinds;
  WakeLocked(queue);
}

void LookedLocked(ThreadQueue& queue) {
  queue.arrived = 0;
  queue.looked = MachineClock().Now();
  queue.took = queue.looked;
}

bool HungLocked(State& state, DWORD thread) {
  auto found = state.queues.find(thread);
  if (found == state.queues.end()) return false;
  const ThreadQueue& queue = *found->second;
  // A thread that waits for messages is never hung, however long ago it took one; a thread without
  // a queue was ruled out above.
  return queue.waiting_for_messages == 0 && MachineClock().Now() - queue.took >= kHungAfter;
}

// Find has released the lock before the procedure runs, and the local pointer keeps the record
// alive even if the procedure destroys its window.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto record = Find(window);
  if (!record || record->procedure == nullptr) return 0;
  NoteActivity();
  return record->procedure(window, message, wparam, lparam);
}

// Leaves out the window's own frame but still starts from the parent's client origin, because that
// is what the rectangle is measured from.
POINT WindowOriginLocked(State& state, const Window& window) VEL_REQUIRES(state.lock) {
  POINT origin{window.rect.left, window.rect.top};
  if (auto parent = FindLocked(state, window.parent)) {
    POINT parent_origin = ClientOriginLocked(state, *parent);
    origin.x += parent_origin.x;
    origin.y += parent_origin.y;
  }
  return origin;
}

void PublishTopLevel(HWND window) {
  if (GetWindowLong(window, GWL_STYLE) & WS_CHILD) return;
  char class_name[256];
  GetClassName(window, class_name, sizeof class_name);
  char text[512];
  GetWindowText(window, text, sizeof text);
  PublishWindow(window, class_name, text);
}

std::shared_ptr<WindowClass> FindClass(LPCSTR class_name) {
  if (class_name == nullptr || IS_INTRESOURCE(class_name)) return nullptr;
  State& state = TheState();
  bool need_system = false;
  {
    core::LockGuard guard(state.lock);
    need_system = !state.system_classes;
    // Set before the registering, so that a look-up made during it does not start it again. The
    // registering itself runs with the lock released.
    state.system_classes = true;
  }
  if (need_system) internal::RegisterSystemClasses();
  core::LockGuard guard(state.lock);
  // Classes are stored under upper-case names, which makes the look-up ignore case.
  auto found = state.classes.find(Upper(class_name));
  return found != state.classes.end() ? found->second : nullptr;
}

}  // namespace velarion::ui
