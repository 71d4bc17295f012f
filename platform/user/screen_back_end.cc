#include "platform/user/screen_back_end.h"

#include <atomic>

#include "platform/user/window_state.h"

namespace velarion::ui {
namespace {

std::atomic<ScreenBackEnd*> g_screen{nullptr};
std::atomic<std::uint64_t> g_activity{0};
thread_local int t_quiet = 0;
thread_local bool t_in_idle = false;
thread_local int t_rendering = 0;

}  // namespace

void SetScreenBackEnd(ScreenBackEnd* screen) { g_screen.store(screen); }

std::uint64_t WindowActivity() { return g_activity.load(std::memory_order_relaxed); }

QuietActivity::QuietActivity() { ++t_quiet; }
QuietActivity::~QuietActivity() { --t_quiet; }

RenderingScope::RenderingScope() { ++t_rendering; }
RenderingScope::~RenderingScope() { --t_rendering; }
bool Rendering() { return t_rendering > 0; }

void NoteActivity() {
  if (t_quiet == 0) g_activity.fetch_add(1, std::memory_order_relaxed);
}

void BeforeMessageWait() {
  ScreenBackEnd* screen = g_screen.load();
  // The screen's drawing runs window procedures, whose own waits must not draw again.
  if (screen == nullptr || t_in_idle) return;
  t_in_idle = true;
  screen->Idle();
  t_in_idle = false;
}

void AfterPaintAtOnce(HWND window) {
  ScreenBackEnd* screen = g_screen.load();
  // The screen's own rendering paints every window at once; that is not a paint to show again.
  if (screen == nullptr || t_in_idle || t_rendering > 0) return;
  t_in_idle = true;
  screen->PaintedAtOnce(window);
  t_in_idle = false;
}

}  // namespace velarion::ui
