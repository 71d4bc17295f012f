/*
 * Carries window messages between threads and hands them to window procedures. A thread's queue
 * holds sent messages, posted messages and a quit flag, while paints and timers are worked out
 * from the shared state when the thread looks. RetrieveOnce picks the next message for PeekMessage
 * and GetMessage, and a loop passes it on to TranslateMessage and DispatchMessage. SendMessage
 * calls a window of its own thread directly, and otherwise queues the message and waits for the
 * answer. The state lock guards the queues and is released before a window procedure or callback
 * runs, since those come back into these functions.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/core/machine.h"
#include "platform/user/cross_process.h"
#include "platform/user/screen_back_end.h"
#include "platform/user/window_state.h"
#include "platform/win32/synch.h"

namespace velarion::ui {

// Runs the messages other threads sent to this one, oldest first, until none is left, and tells
// whether there were any. The queue is read afresh on each pass, so a message that arrives while
// another is handled is run too.
bool ReceiveSentMessages(ThreadQueue& queue) {
  State& state = TheState();
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      core::LockGuard guard(state.lock);
      if (queue.sent.empty()) return any;
      sent = queue.sent.front();
      queue.sent.pop_front();
      // This is a count and not a flag because a window procedure may itself send a message and
      // serve further sent ones while it waits. InSendMessage reads it.
      ++queue.in_send;
      queue.took = MachineClock().Now();
    }
    any = true;
    LRESULT result = CallProcedure(sent->window, sent->message, sent->wparam, sent->lparam);
    std::function<void(LRESULT)> on_done;
    {
      core::LockGuard guard(state.lock);
      --queue.in_send;
      sent->result = result;
      sent->done = true;
      // The callback is moved out under the lock but called after it is released, so that it may
      // use the queues itself.
      on_done = std::move(sent->on_done);
      // The sender is looked up again by its thread id, as its queue may be gone by now. The
      // result and the done mark are set before the wake, so a woken sender finds its answer.
      if (auto sender = state.queues.find(sent->sender); sender != state.queues.end()) WakeLocked(*sender->second);
    }
    if (on_done) on_done(result);
  }
}

// Blocks the thread until its queue is woken, an object is signaled or the deadline passes. It
// takes no message out: the caller has to look at the queue again afterwards. The state lock must
// not be held, as it is taken here around the wait.
core::WaitResult WaitForWake(ThreadQueue& queue, std::span<core::Waitable* const> others, Instant deadline,
                             bool all, bool takes_messages) {
  std::vector<core::Waitable*> objects(others.begin(), others.end());
  // The queue's own event goes last, so that in a wait for any object the caller's objects keep
  // their indices. With two objects, 0 and 1 are theirs and 2 is the queue.
  objects.push_back(queue.wake.get());
  core::Clock& clock = MachineClock();
  Instant now = clock.Now();
  // A deadline already past becomes a timeout of zero, which only polls, and kNever becomes an
  // endless wait without any subtraction.
  Duration timeout = deadline == core::kNever ? core::kForever : std::max(Duration::zero(), deadline - now);
  State& state = TheState();
  // The thread counts as waiting for messages only while it would serve them; a send with
  // SMTO_BLOCK passes false and leaves the count alone.
  if (takes_messages) {
    core::LockGuard guard(state.lock);
    ++queue.waiting_for_messages;
  }
  core::WaitResult result;
  if (all && !others.empty()) {
    // Waiting for every object and for input at once: the objects together, or input alone.
    result = clock.WaitAll(others, Duration::zero());
    if (result.status != core::WaitStatus::Signaled && result.status != core::WaitStatus::Abandoned) {
      result = clock.WaitAny(std::span<core::Waitable* const>(&objects.back(), 1), timeout);
    }
  } else {
    result = clock.WaitAny(objects, timeout);
  }
  if (takes_messages) {
    core::LockGuard guard(state.lock);
    --queue.waiting_for_messages;
    queue.took = clock.Now();
  }
  return result;
}

namespace {

// A message passes when it is for the window or one of its children, and its number lies in the
// range. A null window takes them all, and a range of 0 to 0 means no limit on the number.
bool MatchesFilter(const MSG& message, HWND window, UINT first, UINT last) {
  if (window != nullptr && message.hwnd != window && !IsChild(window, message.hwnd)) return false;
  if (first == 0 && last == 0) return true;
  return message.message >= first && message.message <= last;
}

bool IsMouseMessage(UINT message) { return message >= WM_MOUSEFIRST && message <= WM_MOUSELAST; }
bool IsNonClientMouseMessage(UINT message) { return message >= WM_NCMOUSEMOVE && message <= WM_NCRBUTTONUP; }

// Offers a mouse message to the thread's mouse hooks; true when a hook swallowed it.
bool RunMouseHooks(ThreadQueue& queue, const MSG& message) {
  State& state = TheState();
  HOOKPROC first = nullptr;
  {
    // The procedure is copied out under the lock and called without it, since a hook may call back
    // into the window functions. Only the hook at the front of the list is called here.
    core::LockGuard guard(state.lock);
    if (!queue.mouse_hooks.empty()) first = queue.mouse_hooks.front().procedure;
  }
  if (first == nullptr) return false;
  MOUSEHOOKSTRUCT data{message.pt, message.hwnd, static_cast<UINT>(HTCLIENT), 0};
  return first(HC_ACTION, message.message, reinterpret_cast<LPARAM>(&data)) != 0;
}

// What the system does before a mouse message reaches its window: a press activates the
// window's top-level window unless the window declines (a pop-up menu), and the window is
// asked for its cursor shape; over the caption or frame the hit-test code is the message's.
void PrepareMouseMessage(const MSG& message) {
  // The window may have been destroyed while its input waited in the queue.
  if (!IsWindow(message.hwnd)) return;
  bool non_client = IsNonClientMouseMessage(message.message);
  // A non-client message carries its hit-test code in wParam, whereas a client one carries key and
  // button flags there, so its code is given as HTCLIENT.
  auto hit = static_cast<WORD>(non_client ? message.wParam : static_cast<WPARAM>(HTCLIENT));
  if (message.message == WM_LBUTTONDOWN || message.message == WM_RBUTTONDOWN ||
      message.message == WM_LBUTTONDBLCLK || message.message == WM_NCLBUTTONDOWN ||
      message.message == WM_NCRBUTTONDOWN) {
    HWND root = GetAncestor(message.hwnd, GA_ROOT);
    // The question is asked only when the press would change the active window. The window of a
    // tracked menu answers MA_NOACTIVATE, so a click on it leaves its owner active.
    if (GetActiveWindow() != root &&
        SendMessage(message.hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(root), MAKELPARAM(hit, message.message)) !=
            MA_NOACTIVATE) {
      SetActiveWindow(root);
    }
  }
  SendMessage(message.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(message.hwnd), MAKELPARAM(hit, message.message));
}

// The next timer of the thread that is due, taken and rescheduled; false when none is.
bool TakeDueTimerLocked(State& state, DWORD thread, HWND filter, MSG* out, bool remove) VEL_REQUIRES(state.lock) {
  // The earliest due timer wins, and between equal times the first in the list. One due exactly
  // now counts as due.
  Instant now = MachineClock().Now();
  WindowTimer* best = nullptr;
  for (WindowTimer& timer : state.timers) {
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

}  // namespace

// The earliest due time among the thread's timers, or kNever when it has none. The time can lie in
// the past, which means that a timer is waiting to be taken. Timers do not wake a queue, so the
// waits below use this time as a limit.
Instant NextTimerDueLocked(State& state, DWORD thread) VEL_REQUIRES(state.lock) {
  Instant next = core::kNever;
  for (const WindowTimer& timer : state.timers) {
    if (timer.thread == thread) next = std::min(next, timer.due);
  }
  return next;
}

namespace {

// A window of the thread that waits to be painted.
HWND PaintPendingLocked(State& state, DWORD thread, HWND filter) VEL_REQUIRES(state.lock) {
  // A hidden window keeps its request and is passed over until it is visible. Unlike the filter
  // for posted messages, this one takes only the window itself and not its children.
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
  // Sent messages run on each look, whatever the filter says and even when the caller only peeks.
  ReceiveSentMessages(queue);
  for (;;) {
    MSG message{};
    bool found = false;
    {
      core::LockGuard guard(state.lock);
      // The first match in queue order is taken, so messages outside the filter keep their places.
      // The search must stop after the erase, which makes the iterator invalid.
      for (auto at = queue.posted.begin(); at != queue.posted.end(); ++at) {
        if (!MatchesFilter(*at, window, first, last)) continue;
        message = *at;
        if (remove) queue.posted.erase(at);
        found = true;
        break;
      }
    }
    if (!found) break;
    // Hooks, activation and the cursor belong to the removal of a message; a mere peek must not
    // set them off, or they would happen twice for one click.
    if (remove && IsMouseMessage(message.message)) {
      // The swallowed message has already left the queue, so the search starts again with the next
      // one.
      if (RunMouseHooks(queue, message)) continue;
      PrepareMouseMessage(message);
    }
    if (remove && IsNonClientMouseMessage(message.message)) PrepareMouseMessage(message);
    if (remove && message.message >= WM_KEYDOWN && message.message <= WM_SYSKEYUP) {
      core::LockGuard guard(state.lock);
      queue.keys[message.wParam & 0xFF] = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
      queue.keys_followed = true;
    }
    queue.message_time = message.time;
    *out = message;
    return true;
  }
  core::LockGuard guard(state.lock);
  // Paints, timers and quit are made up on the spot and not stored as messages, so the range is
  // checked against their fixed numbers.
  bool wants_paint = (first == 0 && last == 0) || (WM_PAINT >= first && WM_PAINT <= last);
  if (wants_paint) {
    // The request is not cleared here, even when removing: WM_PAINT comes back until the window is
    // painted or validated, which DispatchMessage sees to.
    if (HWND paint = PaintPendingLocked(state, queue.id, window)) {
      *out = MSG{paint, WM_PAINT, 0, 0, Milliseconds(MachineClock().Now()), state.cursor};
      return true;
    }
  }
  bool wants_timer = (first == 0 && last == 0) || (WM_TIMER >= first && WM_TIMER <= last);
  if (wants_timer && TakeDueTimerLocked(state, queue.id, window, out, remove)) return true;
  // Quit comes last, so posted messages, paints and due timers that match are delivered first. A
  // call that filters by window does not see it, and without removal the flag stays set.
  if (queue.quit && window == nullptr && ((first == 0 && last == 0) || (WM_QUIT >= first && WM_QUIT <= last))) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quit_code), 0, Milliseconds(MachineClock().Now()),
               state.cursor};
    if (remove) queue.quit = false;
    return true;
  }
  return false;
}

// Tells which kinds of message are in the queue now, whether or not the thread has looked at them
// before; NewInputLocked gives only what is new. A waiting quit counts as a posted message.
DWORD QueueStatusLocked(State& state, ThreadQueue& queue) VEL_REQUIRES(state.lock) {
  DWORD status = 0;
  for (const MSG& message : queue.posted) status |= QueueKindOf(message);
  if (!queue.sent.empty()) status |= QS_SENDMESSAGE;
  if (queue.quit) status |= QS_POSTMESSAGE;
  if (PaintPendingLocked(state, queue.id, nullptr) != nullptr) status |= QS_PAINT;
  if (NextTimerDueLocked(state, queue.id) <= MachineClock().Now()) status |= QS_TIMER;
  return status;
}

// `serve_sent` false (SMTO_BLOCK): the messages sent to this thread wait until the answer came.
LRESULT SendToThread(const std::shared_ptr<Window>& target, UINT message, WPARAM wparam, LPARAM lparam,
                     Duration timeout, bool* timed_out, bool serve_sent = true) {
  State& state = TheState();
  auto mine = MyQueue();
  // Sender and receiver share the record. When the sender gives up after its timeout, the receiver
  // can still write its result there.
  auto sent = std::make_shared<SentMessage>();
  *sent = SentMessage{target->handle, message, wparam, lparam, 0, false, mine->id, nullptr};
  {
    core::LockGuard guard(state.lock);
    auto queue = QueueLocked(state, target->thread);
    // The record is queued and its arrival noted under one lock, so the target cannot see one
    // without the other.
    queue->sent.push_back(sent);
    ArrivedLocked(*queue, QS_SENDMESSAGE);
  }
  Instant deadline = timeout == core::kForever ? core::kNever : MachineClock().Now() + timeout;
  for (;;) {
    {
      core::LockGuard guard(state.lock);
      // The answer is looked for before any other sent message is served, so that a finished send
      // returns at once.
      if (sent->done) return sent->result;
    }
    // Serving while waiting keeps two threads that send to each other from blocking for good: each
    // runs the other's message and so lets it go on.
    if (serve_sent) ReceiveSentMessages(*mine);
    {
      core::LockGuard guard(state.lock);
      // Serving runs window procedures and can take a while, so the answer may have come in the
      // meantime.
      if (sent->done) return sent->result;
    }
    core::WaitResult result = WaitForWake(*mine, {}, deadline, false, serve_sent);
    if (result.status == core::WaitStatus::TimedOut || result.status == core::WaitStatus::Deadlock) {
      core::LockGuard guard(state.lock);
      // An answer that came just as the wait ended still counts.
      if (sent->done) return sent->result;
      // The reply will find nobody waiting; the message still runs on the target's thread.
      if (timed_out != nullptr) *timed_out = true;
      return 0;
    }
  }
}

}  // namespace

// Sorts a message into the QS_ kind that wake masks are tested against. The moves are checked
// first because WM_MOUSEMOVE also lies in the mouse range and would otherwise be taken for a
// button.
DWORD QueueKindOf(const MSG& message) {
  if (message.message == WM_MOUSEMOVE || message.message == WM_NCMOUSEMOVE) return QS_MOUSEMOVE;
  if (IsMouseMessage(message.message) || IsNonClientMouseMessage(message.message)) return QS_MOUSEBUTTON;
  if (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST) return QS_KEY;
  return QS_POSTMESSAGE;
}

// The caller holds the state lock, so the message and its arrival become visible together. An
// arrival that was not noted would be missed by waits that count only new input.
void PostToQueueLocked(State& state, DWORD thread, const MSG& message) VEL_REQUIRES(state.lock) {
  auto queue = QueueLocked(state, thread);
  queue->posted.push_back(message);
  ArrivedLocked(*queue, QueueKindOf(message));
}

// Sends within the window's own thread and posts to another, so the caller is not held up by a
// foreign thread. As the post is handled later, wparam and lparam must not point to data that ends
// with this call.
void NotifyWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto record = Find(window);
  if (!record) return;
  if (record->thread == GetCurrentThreadId()) {
    SendMessage(window, message, wparam, lparam);
  } else {
    PostMessage(window, message, wparam, lparam);
  }
}

// Queues a message for which no thread here waits. The sender id is 0, and the answer goes to
// `done`, which ReceiveSentMessages calls on the window's thread after the window procedure
// returns. For an unknown window the result is false and `done` is not called.
bool QueueSentFromOutside(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                          std::function<void(LRESULT)> done) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = FindLocked(state, window);
  if (!record) return false;
  auto sent = std::make_shared<SentMessage>();
  *sent = SentMessage{window, message, wparam, lparam, 0, false, 0, std::move(done)};
  auto queue = QueueLocked(state, record->thread);
  queue->sent.push_back(sent);
  ArrivedLocked(*queue, QS_SENDMESSAGE);
  return true;
}

int PumpMessages() { return PumpMessagesThrough(nullptr); }

// Handles what is waiting and returns without blocking. A message that `take` accepts is not
// translated or dispatched, but it is counted; a quit is not.
int PumpMessagesThrough(bool (*take)(MSG* message)) {
  int count = 0;
  MSG message;
  while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // PeekMessage has cleared the quit flag, so it is set again for the loop outside.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (take == nullptr || !take(&message)) {
      TranslateMessage(&message);
      DispatchMessage(&message);
    }
    ++count;
  }
  return count;
}

// Runs the thread's messages until the span is over, and returns false as soon as a quit is seen.
// The queue is emptied before the time is checked, so even a span of zero handles what is already
// waiting.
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
      // The wait ends at the next timer or at the deadline, whichever is first: with 1000 ms to go
      // and a timer due in 300, it ends after 300, the timer runs and the loop waits again.
      wake = std::min(wake, NextTimerDueLocked(state, queue->id));
    }
    if (wake > now) {
      BeforeMessageWait();
      WaitForWake(*queue, {}, wake, false);
    }
  }
}

// Only mouse and key messages count here; other posted messages, paints and timers do not. Nothing
// is removed.
bool InputWaiting() {
  State& state = TheState();
  auto queue = MyQueue();
  core::LockGuard guard(state.lock);
  for (const MSG& message : queue->posted) {
    if (QueueKindOf(message) & QS_INPUT) return true;
  }
  return false;
}

}  // namespace velarion::ui

using namespace velarion;
using ui::State;
using ui::TheState;
using ui::Window;

// ---- Messages ----

LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return procedure != nullptr ? procedure(window, message, wparam, lparam) : 0;
}

// Gives the standard answer to what a window procedure leaves alone. The lock is held only while
// the record's fields are read or written, and is released before calls that send messages or
// touch other windows.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto record = ui::Find(window);
  if (!record) return 0;
  State& state = TheState();
  switch (message) {
    case WM_NCCREATE:
      // Zero would refuse the window's creation.
      return TRUE;
    case ui::kShowFromOutside:
      // Another process asked (ShowWindow on this window): shown as if this one had.
      ShowWindow(window, static_cast<int>(wparam));
      return 0;
    case ui::kForegroundFromOutside:
      SetForegroundWindow(window);
      return 0;
    case WM_SETICON:
    case WM_GETICON: {
      core::LockGuard guard(state.lock);
      // One reference serves both messages: the old icon is returned in either case, and only
      // WM_SETICON stores a new one. Any wparam other than ICON_BIG means the small icon.
      HICON& icon = wparam == ICON_BIG ? record->big_icon : record->small_icon;
      HICON previous = icon;
      if (message == WM_SETICON) icon = reinterpret_cast<HICON>(lparam);
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_SETFONT: {
      {
        core::LockGuard guard(state.lock);
        record->font = wparam;
      }
      if (lparam != 0) InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case WM_GETFONT: {
      core::LockGuard guard(state.lock);
      return static_cast<LRESULT>(record->font);
    }
    case WM_SETTEXT: {
      {
        core::LockGuard guard(state.lock);
        // The text is copied into the record, so the sender's buffer is free again after the call.
        // Null sets an empty text.
        record->text = lparam != 0 ? reinterpret_cast<LPCSTR>(lparam) : "";
      }
      ui::PublishTopLevel(window);
      InvalidateRect(window, nullptr, TRUE);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPSTR>(lparam);
      int size = static_cast<int>(wparam);
      if (buffer == nullptr || size <= 0) return 0;
      core::LockGuard guard(state.lock);
      // One place is kept for the closing zero, which the returned count leaves out: "Hello" into
      // a buffer of 4 gives "Hel" and 3.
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
      // The low four bits of a system command are the system's own and have to be masked off
      // before the comparison.
      if ((wparam & 0xFFF0) == SC_CLOSE) SendMessage(window, WM_CLOSE, 0, 0);
      return 0;
    case WM_SYSKEYDOWN:
      if (wparam == static_cast<WPARAM>(VK_F4) && (lparam & KF_ALTDOWN_LPARAM)) {
        // The key goes to the focused window, often a child, but Alt+F4 is meant for the top-level
        // window around it.
        HWND root = GetAncestor(window, GA_ROOT);
        SendMessage(root, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // The empty pair marks the window as painted, which ends the request.
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) {
        HWND focus = GetFocus();
        // Focus that is already in the window or on one of its children stays there, so a control
        // chosen earlier is not robbed of it.
        if (focus != window && !IsChild(window, focus)) SetFocus(window);
      }
      return 0;
    case WM_SETCURSOR: {
      HWND parent = record->parent;
      // The parent is asked first and ends the matter by returning nonzero. A parent that also
      // lands here sets its own class cursor and returns FALSE; the child's cursor then replaces
      // it, or the parent's stays when the child's class has none.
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
      return MA_ACTIVATE;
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
      // The list is copied because the windows' procedures may create or destroy windows, and
      // because the sends below take the lock themselves.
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
  // On its own thread the procedure is called at once, ahead of anything in the queue.
  if (record->thread == GetCurrentThreadId()) return CallWindowProc(record->procedure, window, message, wparam, lparam);
  return ui::SendToThread(record, message, wparam, lparam, core::kForever, nullptr);
}

LRESULT SendMessageTimeout(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT flags, UINT timeout,
                           DWORD_PTR* result) {
  auto record = ui::Find(window);
  // The hung test comes before the send, so the message is not queued at all when the target's
  // thread counts as hung. It does not apply to the caller's own thread.
  if (record && record->thread != GetCurrentThreadId() && (flags & SMTO_ABORTIFHUNG)) {
    State& state = TheState();
    core::LockGuard guard(state.lock);
    if (ui::HungLocked(state, record->thread)) {
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
  }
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
    // The timeout has no effect on a direct call, which lasts as long as the procedure does.
    answer = CallWindowProc(record->procedure, window, message, wparam, lparam);
  } else {
    answer = ui::SendToThread(record, message, wparam, lparam, span, &timed_out, (flags & SMTO_BLOCK) == 0);
  }
  if (timed_out) {
    SetLastError(ERROR_TIMEOUT);
    return 0;
  }
  // The window's answer goes out through `result`, because the return value tells only whether the
  // send succeeded; an answer of 0 still returns 1.
  if (result != nullptr) *result = static_cast<DWORD_PTR>(answer);
  return 1;
}

BOOL PostMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  State& state = TheState();
  if (window == HWND_BROADCAST) {
    core::LockGuard guard(state.lock);
    // The whole broadcast is queued under one lock, so the list of windows cannot change halfway.
    // Each message goes to the thread of its own window.
    for (HWND root : state.top_level) {
      auto record = ui::FindLocked(state, root);
      if (!record) continue;
      ui::PostToQueueLocked(state, record->thread,
                            MSG{root, message, wparam, lparam, ui::Milliseconds(ui::MachineClock().Now()), state.cursor});
    }
    return TRUE;
  }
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
  if (ui::IsForeignWindow(window)) return ui::PostForeignMessage(window, message, wparam, lparam);
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

// The message has no window, so DispatchMessage drops it unless it is a timer with a callback. The
// receiving loop has to handle it itself.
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
  // Quit is a flag and not a queued message: it does not overtake posted messages, and a second
  // call just replaces the exit code.
  queue->quit = true;
  queue->quit_code = exit_code;
  ui::ArrivedLocked(*queue, QS_POSTMESSAGE);
}

BOOL PeekMessage(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
  auto queue = ui::MyQueue();
  {
    core::LockGuard guard(TheState().lock);
    // The look is noted before the retrieval, so input that arrives during the retrieval still
    // counts as new for a later wait.
    ui::LookedLocked(*queue);
  }
  MSG found{};
  if (!ui::RetrieveOnce(*queue, &found, window, first, last, (remove & PM_REMOVE) != 0)) return FALSE;
  if (message != nullptr) *message = found;
  return TRUE;
}

BOOL GetMessage(LPMSG message, HWND window, UINT first, UINT last) {
  auto queue = ui::MyQueue();
  State& state = TheState();
  for (;;) {
    {
      core::LockGuard guard(state.lock);
      ui::LookedLocked(*queue);
    }
    MSG found{};
    if (ui::RetrieveOnce(*queue, &found, window, first, last, true)) {
      if (message != nullptr) *message = found;
      return found.message != WM_QUIT;
    }
    core::Instant due;
    {
      core::LockGuard guard(state.lock);
      // The next timer limits the wait, since a timer falling due does not wake the queue by
      // itself.
      due = ui::NextTimerDueLocked(state, queue->id);
    }
    ui::BeforeMessageWait();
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
    // Anything already in the queue ends the call at once, even if the thread has seen it before.
    // A due timer counts too, so the time read below still lies ahead.
    if (ui::QueueStatusLocked(state, *queue) != 0) return TRUE;
    due = ui::NextTimerDueLocked(state, queue->id);
  }
  ui::BeforeMessageWait();
  ui::WaitForWake(*queue, {}, due, false);
  return TRUE;
}

LRESULT DispatchMessage(const MSG* message) {
  ui::NoteActivity();
  if (message == nullptr || message->hwnd == nullptr) {
    // A timer without a window can only reach its callback, which TakeDueTimerLocked put into
    // lParam.
    if (message != nullptr && message->message == WM_TIMER && message->lParam != 0) {
      reinterpret_cast<TIMERPROC>(message->lParam)(nullptr, WM_TIMER, message->wParam, message->time);
    }
    return 0;
  }
  // A timer with a callback goes there and not to the window procedure.
  if (message->message == WM_TIMER && message->lParam != 0) {
    reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam, message->time);
    return 0;
  }
  auto record = ui::Find(message->hwnd);
  // The window may have been destroyed after its message was retrieved.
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
  // The key codes of letters are their capitals, and adding 32 gives the small letter: 65 for A
  // becomes 97 for a. A negative key state means that Shift is down.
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
  ui::ArrivedLocked(*queue, QS_KEY);
  return TRUE;
}

// Only messages served by ReceiveSentMessages raise the count, so a direct call within one thread
// does not make this true by itself.
BOOL InSendMessage() { return ui::MyQueue()->in_send > 0; }

namespace {

// Input already in the queue (MWMO_INPUTAVAILABLE), or only what arrived since the last look.
DWORD InputLocked(State& state, ui::ThreadQueue& queue, bool available) VEL_REQUIRES(state.lock);

// The input of the kinds that arrived since the thread last looked; a timer counts once it
// fell due after that.
DWORD NewInputLocked(State& state, ui::ThreadQueue& queue) VEL_REQUIRES(state.lock) {
  DWORD kinds = queue.arrived;
  core::Instant due = ui::NextTimerDueLocked(state, queue.id);
  // After a look at 500, a timer due at 400 is old and does not count, while one due at 520 does
  // once the clock reaches 520.
  if (due <= ui::MachineClock().Now() && due > queue.looked) kinds |= QS_TIMER;
  return kinds;
}

DWORD InputLocked(State& state, ui::ThreadQueue& queue, bool available) VEL_REQUIRES(state.lock) {
  return available ? ui::QueueStatusLocked(state, queue) : NewInputLocked(state, queue);
}

}  // namespace

DWORD GetQueueStatus(UINT flags) {
  auto queue = ui::MyQueue();
  State& state = TheState();
  core::LockGuard guard(state.lock);
  DWORD status = ui::QueueStatusLocked(state, *queue) & flags;
  DWORD arrived = NewInputLocked(state, *queue) & flags;
  // The look is noted only after the new kinds were read, as those are counted from the last look.
  ui::LookedLocked(*queue);
  return MAKELONG(static_cast<WORD>(status), static_cast<WORD>(arrived));
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                                DWORD wake_mask) {
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wake_mask, wait_all ? MWMO_WAITALL : 0);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wake_mask,
                                  DWORD flags) {
  BOOL wait_all = (flags & MWMO_WAITALL) != 0;
  bool input_available = (flags & MWMO_INPUTAVAILABLE) != 0;
  // One place of the system's maximum is kept for the queue's own event, which is waited for along
  // with the handles.
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // These references keep the objects alive during the wait, even if another thread closes a
  // handle; `waitables` holds only plain pointers to them.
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
      // Input is looked for before the handles, so when both are ready the input is reported, as
      // the index just after the last handle.
      if (InputLocked(state, *queue, input_available) & wake_mask) return WAIT_OBJECT_0 + count;
      due = (wake_mask & QS_TIMER) ? ui::NextTimerDueLocked(state, queue->id) : core::kNever;
      // A timer that fell due before the last look is not new: only a later one wakes.
      if (!input_available && due <= queue->looked) due = core::kNever;
    }
    if (wake_mask & QS_PAINT) ui::BeforeMessageWait();
    core::WaitResult result = ui::WaitForWake(*queue, waitables, std::min(deadline, due), wait_all != FALSE);
    switch (result.status) {
      case core::WaitStatus::Signaled:
        if (result.index >= 0 && static_cast<DWORD>(result.index) < count) return WAIT_OBJECT_0 + result.index;
        break;  // the queue's own event: look at the queue again
      case core::WaitStatus::Abandoned:
        return WAIT_ABANDONED_0 + static_cast<DWORD>(std::max(0, result.index));
      case core::WaitStatus::TimedOut:
        // The wait may have ended for a timer and not for the caller's deadline. In that case the
        // loop goes round and looks at the queue again.
        if (ui::MachineClock().Now() >= deadline) {
          core::LockGuard guard(state.lock);
          // Input that arrived right at the deadline is still reported in place of the timeout.
          return (InputLocked(state, *queue, input_available) & wake_mask) ? WAIT_OBJECT_0 + count : WAIT_TIMEOUT;
        }
        break;
      case core::WaitStatus::Deadlock:
        SetLastError(ERROR_INVALID_FUNCTION);
        return WAIT_FAILED;
    }
  }
}

DWORD GetMessageTime() { return ui::MyQueue()->message_time; }
