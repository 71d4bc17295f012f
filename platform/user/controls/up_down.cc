/*
 * Implements the up-down window procedure. Clicks and arrow keys go through StepUpDown, which asks
 * the parent, applies the range, shows the number in the buddy and then reports the new position
 * by WM_VSCROLL. Positions set by message are clamped and shown as well, but without asking or
 * telling the parent.
 */
#include "platform/user/controls/up_down.h"

#include <algorithm>
#include <cstdlib>

#include "platform/user/controls/control_state.h"

// The up-down control: two arrows that step a position within a range and show it in the buddy.

namespace velarion::ui::internal {
namespace {

struct UpDownState {
  int lower = 0;
  int upper = 100;
  int position = 0;
  HWND buddy = nullptr;
};

void ShowInBuddy(HWND window, const UpDownState& state) {
  // Without UDS_SETBUDDYINT the buddy's text is left to the program.
  if (state.buddy == nullptr || (StyleOf(window) & UDS_SETBUDDYINT) == 0) return;
  std::string digits = std::to_string(state.position);
  if ((StyleOf(window) & UDS_NOTHOUSANDS) == 0 && std::abs(state.position) >= 1000) {
    std::string grouped;
    std::string magnitude = std::to_string(std::abs(state.position));
    for (std::size_t i = 0; i < magnitude.size(); ++i) {
      // A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets
      // one before the 2 and one before the 5, giving 1,234,567. The sign is added afterwards so
      // that it is not counted as a digit.
      if (i > 0 && (magnitude.size() - i) % 3 == 0) grouped += ',';
      grouped += magnitude[i];
    }
    digits = (state.position < 0 ? "-" : "") + grouped;
  }
  SetWindowText(state.buddy, digits.c_str());
}

// One step up or down, as a click on an arrow does; the parent may refuse or change it.
void StepUpDown(HWND window, int delta) {
  UpDownState* state = StateOf<UpDownState>(window);
  // The range may be given upside down: then "up" counts down.
  if (state->lower > state->upper) delta = -delta;
  // With lower 100 and upper 0, the up arrow's 1 has become -1 by now, so the parent sees the real
  // direction.
  NMUPDOWN change{{nullptr, 0, UDN_DELTAPOS}, state->position, delta};
  // A nonzero answer refuses the step. Otherwise iDelta is read back below, as the parent may have
  // changed it.
  if (NotifyParentHeader(window, &change.hdr) != 0) return;
  int low = std::min(state->lower, state->upper);
  int high = std::max(state->lower, state->upper);
  int next = state->position + change.iDelta;
  // Past an end the position lands on an end, whatever the overshoot: in 0 to 100, a step of 5
  // from 98 gives 0 with UDS_WRAP and 100 without.
  if (next > high) next = (StyleOf(window) & UDS_WRAP) ? low : high;
  if (next < low) next = (StyleOf(window) & UDS_WRAP) ? high : low;
  // A step that changes nothing, as at the end of the range, sends no scroll messages.
  if (next == state->position) return;
  state->position = next;
  ShowInBuddy(window, *state);
  HWND parent = GetParent(window);
  // The word beside the scroll code holds 16 bits; UDM_GETPOS32 gives the whole position.
  SendMessage(parent, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, next), reinterpret_cast<LPARAM>(window));
  SendMessage(parent, WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, next), reinterpret_cast<LPARAM>(window));
}

}  // namespace

LRESULT UpDownProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // No state is looked up for WM_NCDESTROY, whose case only frees it.
  UpDownState* state = message == WM_NCDESTROY ? nullptr : StateOf<UpDownState>(window);
  switch (message) {
    case WM_CREATE:
      if (StyleOf(window) & UDS_AUTOBUDDY) {
        // The buddy is the control created just before, the previous one in z-order.
        state->buddy = GetWindow(window, GW_HWNDPREV);
        ShowInBuddy(window, *state);
      }
      return 0;
    case UDM_SETRANGE:
      // The low word is the upper end and the high word the lower, both signed: 0xFFFF means -1.
      // The position is not moved here; the next step or set brings it into the range.
      state->upper = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lparam)));
      state->lower = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lparam)));
      return 0;
    case UDM_SETRANGE32:
      state->lower = static_cast<int>(wparam);
      state->upper = static_cast<int>(lparam);
      return 0;
    case UDM_GETRANGE:
      return MAKELONG(static_cast<WORD>(state->upper), static_cast<WORD>(state->lower));
    case UDM_GETRANGE32:
      if (wparam != 0) *reinterpret_cast<int*>(wparam) = state->lower;
      if (lparam != 0) *reinterpret_cast<int*>(lparam) = state->upper;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      int previous = state->position;
      int wanted = message == UDM_SETPOS ? static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lparam)))
                                         : static_cast<int>(lparam);
      // std::clamp needs its bounds in order, and the range may be upside down.
      state->position = std::clamp(wanted, std::min(state->lower, state->upper), std::max(state->lower, state->upper));
      ShowInBuddy(window, *state);
      return previous;
    }
    case UDM_GETPOS:
      return state->position;
    case UDM_GETPOS32:
      return state->position;
    case UDM_SETBUDDY: {
      HWND previous = state->buddy;
      state->buddy = reinterpret_cast<HWND>(wparam);
      ShowInBuddy(window, *state);
      return reinterpret_cast<LRESULT>(previous);
    }
    case UDM_GETBUDDY:
      return reinterpret_cast<LRESULT>(state->buddy);
    case WM_LBUTTONDOWN: {
      RECT client;
      GetClientRect(window, &client);
      // The upper half is the up arrow.
      StepUpDown(window, GET_Y_LPARAM(lparam) < client.bottom / 2 ? 1 : -1);
      return 0;
    }
    case WM_KEYDOWN:
      if (wparam == VK_UP) StepUpDown(window, 1);
      if (wparam == VK_DOWN) StepUpDown(window, -1);
      return 0;
    case WM_NCDESTROY:
      FreeState<UpDownState>(window);
      return 0;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

}  // namespace velarion::ui::internal
