/*
 * Holds a progress bar's range, position and step for each window and answers the messages that
 * read or change them. Every change of position or range goes through move_to, which keeps the
 * position inside the range and repaints only when it really moved. The state is freed on
 * WM_NCDESTROY, before the lookup that the other messages need.
 */
#include "platform/user/controls/progress.h"

#include <algorithm>

#include "platform/user/controls/control_state.h"

// The progress bar: a position within a range, stepped or set.

namespace velarion::ui::internal {
namespace {

struct ProgressState {
  int lower = 0;
  int upper = 100;
  int position = 0;
  int step = 10;
};

}  // namespace

LRESULT ProgressProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCDESTROY) {
    FreeState<ProgressState>(window);
    return 0;
  }
  ProgressState* state = StateOf<ProgressState>(window);
  auto move_to = [&](int position) {
    int previous = state->position;
    // std::clamp requires low not above high, so a reversed range is treated as the single value
    // lower.
    state->position = std::clamp(position, state->lower, std::max(state->lower, state->upper));
    if (state->position != previous) InvalidateRect(window, nullptr, FALSE);
    return previous;
  };
  switch (message) {
    case PBM_SETRANGE: {
      // The old range is packed before it is overwritten, with each bound cut to its low 16 bits.
      LRESULT previous = MAKELONG(static_cast<WORD>(state->lower), static_cast<WORD>(state->upper));
      state->lower = LOWORD(static_cast<std::uintptr_t>(lparam));
      state->upper = HIWORD(static_cast<std::uintptr_t>(lparam));
      // Brings the position into the new range: 80 becomes 50 when the range shrinks to 0 to 50.
      move_to(state->position);
      return previous;
    }
    case PBM_SETRANGE32: {
      LRESULT previous = MAKELONG(static_cast<WORD>(state->lower), static_cast<WORD>(state->upper));
      state->lower = static_cast<int>(wparam);
      state->upper = static_cast<int>(lparam);
      move_to(state->position);
      return previous;
    }
    case PBM_GETRANGE:
      return wparam ? state->lower : state->upper;
    case PBM_SETPOS:
      return move_to(static_cast<int>(wparam));
    case PBM_DELTAPOS:
      return move_to(state->position + static_cast<int>(wparam));
    case PBM_SETSTEP: {
      int previous = state->step;
      state->step = static_cast<int>(wparam);
      return previous;
    }
    case PBM_STEPIT: {
      // Stepping past the end starts again from the beginning, as the control does.
      int next = state->position + state->step;
      // From 95 with step 10 in 0 to 100, next is 105 and wraps to 5; landing exactly on 100 stays
      // there. A step longer than the range can still overshoot after this, and move_to then
      // clamps it.
      if (next > state->upper) next = state->lower + (next - state->upper);
      return move_to(next);
    }
    case PBM_GETPOS:
      return state->position;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

}  // namespace velarion::ui::internal
