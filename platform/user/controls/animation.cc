#include "platform/user/controls/animation.h"

#include "platform/user/controls/control_state.h"

// The animation control: plays a clip only once one is open.

namespace velarion::ui::internal {
namespace {

struct AnimationState {
  std::uintptr_t clip = 0;
  bool playing = false;
};

}  // namespace

LRESULT AnimationProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCDESTROY) {
    FreeState<AnimationState>(window);
    return 0;
  }
  AnimationState* state = StateOf<AnimationState>(window);
  switch (message) {
    case ACM_OPEN:
      state->clip = static_cast<std::uintptr_t>(lparam);
      state->playing = state->clip != 0 && (StyleOf(window) & ACS_AUTOPLAY) != 0;
      return state->clip != 0;
    case ACM_PLAY:
      state->playing = state->clip != 0;
      return state->playing;
    case ACM_STOP:
      state->playing = false;
      return TRUE;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

}  // namespace velarion::ui::internal
