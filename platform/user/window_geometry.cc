/*
 * Reads and changes window rectangles, converts points between window and screen coordinates, and
 * finds the window under a point. A record's rectangle is relative to its parent's client area, or
 * to the screen for a top-level window, so much of the work is adding or subtracting a client
 * origin. Sibling lists run from front to back, which both reordering and hit testing rely on.
 * SetWindowPos and ChildAt send their messages with the State lock released, because window
 * procedures may call back in here.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/user/controls/control_state.h"
#include "platform/user/system_classes.h"
#include "platform/user/window_state.h"
#include "platform/win32/synch.h"

using namespace velarion;
using ui::State;
using ui::TheState;
using ui::Window;

// ---- Geometry ----

BOOL GetWindowRect(HWND window, LPRECT rect) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, window);
  if (!record || rect == nullptr) return FALSE;
  *rect = record->rect;
  // A child's stored rectangle needs its parent's client origin added: left 10, top 20 under an
  // origin of (100, 80) gives (110, 100). A top-level window has no parent record and is already
  // in screen coordinates.
  if (auto parent = ui::FindLocked(state, record->parent)) {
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

// Works in a fixed order: ask the window, store the rectangle and sibling order under the lock,
// show or hide, then send WM_MOVE and WM_SIZE only for what really changed. Handlers of those
// messages therefore already see the new rectangle.
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags) {
  auto record = ui::Find(window);
  if (!record) return FALSE;
  {
    // The window may change the request before it is carried out.
    WINDOWPOS position{window, insert_after, x, y, width, height, flags};
    SendMessage(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&position));
    insert_after = position.hwndInsertAfter;
    x = position.x;
    y = position.y;
    width = position.cx;
    height = position.cy;
    flags = position.flags;
  }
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
    // A negative size is held at zero, so x 10 with width -5 gives left and right both 10, never
    // an inverted rectangle.
    record->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
    after = record->rect;
    if ((flags & SWP_NOZORDER) == 0) {
      auto parent = ui::FindLocked(state, record->parent);
      std::vector<HWND>& siblings = parent ? parent->children : state.top_level;
      // Taken out first so that the window is never listed twice and the neighbour's position is
      // looked up in the list without it.
      std::erase(siblings, window);
      if (insert_after == HWND_BOTTOM) {
        siblings.push_back(window);
      } else if (insert_after == HWND_TOP || insert_after == HWND_TOPMOST || insert_after == HWND_NOTOPMOST) {
        siblings.insert(siblings.begin(), window);
      } else {
        auto at = std::find(siblings.begin(), siblings.end(), insert_after);
        // Places the window just behind insert_after: moving C after A in A, B, C gives A, C, B.
        // If insert_after is not a sibling, the window goes to the back.
        siblings.insert(at == siblings.end() ? siblings.end() : at + 1, window);
      }
      if (insert_after == HWND_TOPMOST) record->ex_style |= WS_EX_TOPMOST;
      if (insert_after == HWND_NOTOPMOST) record->ex_style &= ~WS_EX_TOPMOST;
    }
  }
  // The last argument is true because the WM_WINDOWPOSCHANGING above already carried the show and
  // hide flags; a handler that cleared them has stopped this step.
  if (flags & SWP_SHOWWINDOW) ui::ShowWindowAsked(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW, true);
  if (flags & SWP_HIDEWINDOW) ui::ShowWindowAsked(window, SW_HIDE, true);
  bool moved = before.left != after.left || before.top != after.top;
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
  // SWP_NOZORDER matters here: without it the null insert_after would mean HWND_TOP and every move
  // would raise the window.
  BOOL done = SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  if (done && repaint) InvalidateRect(window, nullptr, TRUE);
  return done;
}

// Grows a wanted client rectangle to the window around it. With insets of 4 on the left, right and
// bottom and 23 on top, {0, 0, 200, 100} becomes {-4, -23, 204, 104}.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style) {
  if (rect == nullptr) return FALSE;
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

// A null window stands for the screen, with origin (0, 0). From an origin of (100, 50) to one of
// (30, 20) the shift is (70, 30), so point (5, 5) becomes (75, 35). The result packs the x shift
// in the low word and the y shift in the high word.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT origin{0, 0};
  if (from != nullptr) ClientToScreen(from, &origin);
  POINT target{0, 0};
  if (to != nullptr) ClientToScreen(to, &target);
  LONG dx = origin.x - target.x;
  LONG dy = origin.y - target.y;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

namespace {
// The classes the system's hit test passes the mouse over (see PassesMouse), read from the
// window's record, so any thread can apply it.
bool TransparentToMouseLocked(State& state, const Window& window, POINT screen) VEL_REQUIRES(state.lock) {
  const char* name = window.window_class->name.c_str();
  if (ui::internal::SameText(name, "Static")) return (window.style & SS_NOTIFY) == 0;
  // The button type is a number in the masked bits, not a flag of its own, so it is compared
  // whole.
  if (ui::internal::SameText(name, "Button")) return (window.style & BS_TYPEMASK) == BS_GROUPBOX;
  if (ui::internal::SameText(name, "tooltips_class32")) return true;
  if (ui::internal::SameText(name, "ComboBox")) {
    // An open combo box takes the mouse over its whole window. A closed one takes it only over the
    // field at its top: with a field height of 21, a point 30 below the client origin passes
    // through to what lies beneath.
    auto dropped = window.longs.find(ui::internal::kComboDropped);
    if (dropped != window.longs.end() && dropped->second != 0) return false;
    POINT origin = ui::ClientOriginLocked(state, window);
    RECT client = ui::ClientRectOf(window);
    return screen.y - origin.y >= ui::ComboFieldHeightOf(client.bottom);
  }
  return false;
}

// The children under the point, topmost first; each answers its own hit test when it is the
// caller's (a subclassed control's procedure decides), else the look-up's rule stands in.
HWND ChildAt(HWND parent, POINT screen) {
  struct Candidate {
    HWND handle;
    bool ours;
    bool transparent;
  };
  // Candidates are copied under the lock and questioned after it is released, since a WM_NCHITTEST
  // handler may call back in here or change the child list.
  std::vector<Candidate> candidates;
  {
    State& state = TheState();
    core::LockGuard guard(state.lock);
    auto record = ui::FindLocked(state, parent);
    if (!record) return nullptr;
    POINT origin = ui::ClientOriginLocked(state, *record);
    for (HWND child_handle : record->children) {
      auto child = ui::FindLocked(state, child_handle);
      if (!child || (child->style & WS_VISIBLE) == 0) continue;
      RECT rect = child->rect;
      OffsetRect(&rect, origin.x, origin.y);
      if (!PtInRect(&rect, screen)) continue;
      // The rule's answer is worked out now, while the lock is held; it is used only for children
      // of other threads, so the search need not wait on their message loops.
      candidates.push_back(
          {child_handle, child->thread == GetCurrentThreadId(), TransparentToMouseLocked(state, *child, screen)});
    }
  }
  for (const Candidate& candidate : candidates) {
    bool transparent = candidate.ours ? SendMessage(candidate.handle, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y)) ==
                                            HTTRANSPARENT
                                      : candidate.transparent;
    // Looked up again because the WM_NCHITTEST handler may have destroyed the window.
    if (transparent || !IsWindow(candidate.handle)) continue;
    // The first child that accepts the point settles the search: its own descendants are tried
    // next, and siblings behind it are not.
    HWND deeper = ChildAt(candidate.handle, screen);
    return deeper != nullptr ? deeper : candidate.handle;
  }
  return nullptr;
}
}  // namespace

// Takes the lock for callers that do not hold it. An unknown window gives false.
bool ui::internal::PassesMouse(HWND window, POINT screen) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, window);
  return record && TransparentToMouseLocked(state, *record, screen);
}

HWND WindowFromPoint(POINT point) {
  HWND top = nullptr;
  {
    State& state = TheState();
    core::LockGuard guard(state.lock);
    // Topmost windows are above the others whatever their place in the list.
    for (int pass = 0; pass < 2 && top == nullptr; ++pass) {
      for (HWND handle : state.top_level) {
        auto record = ui::FindLocked(state, handle);
        if (!record || (record->style & WS_VISIBLE) == 0) continue;
        // The first pass accepts only WS_EX_TOPMOST windows and the second only the rest.
        if (((record->ex_style & WS_EX_TOPMOST) != 0) != (pass == 0)) continue;
        if (record->ex_style & WS_EX_TRANSPARENT) continue;
        if (!PtInRect(&record->rect, point)) continue;
        // A tip shown under the mouse does not take it from the window it describes.
        if (TransparentToMouseLocked(state, *record, point)) continue;
        top = handle;
        break;
      }
    }
  }
  if (top == nullptr) return nullptr;
  // Called with the lock released, because ChildAt takes it itself and sends messages.
  HWND child = ChildAt(top, point);
  return child != nullptr ? child : top;
}

// Looks only at direct children and sends no message. Unlike WindowFromPoint it also returns
// hidden children and those that pass the mouse on; the first match in front-to-back order wins.
HWND ChildWindowFromPoint(HWND parent, POINT point) {
  State& state = TheState();
  core::LockGuard guard(state.lock);
  auto record = ui::FindLocked(state, parent);
  if (!record) return nullptr;
  POINT origin = ui::ClientOriginLocked(state, *record);
  POINT screen{point.x + origin.x, point.y + origin.y};
  for (HWND child_handle : record->children) {
    auto child = ui::FindLocked(state, child_handle);
    if (!child) continue;
    RECT rect = child->rect;
    OffsetRect(&rect, origin.x, origin.y);
    if (PtInRect(&rect, screen)) return child_handle;
  }
  RECT client = ui::ClientRectOf(*record);
  // The client rectangle starts at (0, 0), so it is tested with the caller's point rather than the
  // screen one. A point outside it gives null.
  return PtInRect(&client, point) ? parent : nullptr;
}
