#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/gdi/gdi.h"
#include "platform/user/window_state.h"
#include "platform/win32/synch.h"

namespace velarion::ui {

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
    if (!root->surface || root->surface->width() != width || root->surface->height() != height) {
      root->surface = gdi::Surface::Create(width, height);
    }
    if (!root->surface) return nullptr;
    surface = root->surface;
    POINT origin = whole_window ? WindowOriginLocked(state, *record) : ClientOriginLocked(state, *record);
    RECT size = whole_window ? RECT{0, 0, record->rect.right - record->rect.left, record->rect.bottom - record->rect.top}
                             : ClientRectOf(*record);
    area = RECT{origin.x - root->rect.left, origin.y - root->rect.top, 0, 0};
    area.right = area.left + size.right;
    area.bottom = area.top + size.bottom;
  }
  // Drawing has its own lock; the window lock is not held across it.
  return gdi::CreateSurfaceDC(std::move(surface), area);
}

}  // namespace velarion::ui

using namespace velarion;
using ui::State;
using ui::TheState;
using ui::Window;

// ---- Painting ----

BOOL InvalidateRect(HWND window, LPCRECT rect, BOOL erase) {
  auto record = ui::Find(window);
  if (!record) return FALSE;
  State& state = TheState();
  core::LockGuard guard(state.lock);
  RECT client = ui::ClientRectOf(*record);
  RECT area = rect != nullptr ? *rect : client;
  IntersectRect(&area, &area, &client);
  if (IsRectEmpty(&area) && rect != nullptr) return TRUE;
  UnionRect(&record->update, &record->update, rect != nullptr ? &area : &client);
  record->needs_paint = true;
  record->erase = record->erase || erase;
  ui::NoteActivity();
  // A rendering repaints every window at once on its own thread: what it invalidates is no
  // paint that arrived for that thread, or a message wait it runs in (the live screen draws
  // while the thread waits) would end as if input had come.
  if (record->thread == GetCurrentThreadId() && ui::Rendering()) return TRUE;
  ui::ArrivedLocked(*ui::QueueLocked(state, record->thread), QS_PAINT);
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
    MSG paint{window, WM_PAINT, 0, 0, 0, {}};
    DispatchMessage(&paint);
    // A program paints at once when it will not wait for messages soon (it blocks on work of
    // its own next), so the idle step would show nothing until the work ends. Only a window
    // that had something to paint goes to the screen: a busy thread's UpdateWindow with nothing
    // pending costs nothing.
    ui::AfterPaintAtOnce(window);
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
    record->needs_paint = false;
    record->erase = false;
    SetRectEmpty(&record->update);
  }
  paint->hdc = ui::SurfaceDC(window, false);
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
  DeleteDC(dc);
  return 1;
}
