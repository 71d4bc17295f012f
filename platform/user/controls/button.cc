#include "platform/user/controls/button.h"

#include "platform/user/controls/control_state.h"

// The button control: push buttons, check boxes, radio buttons (automatic ones clear the rest of
// their group) and group boxes.

namespace velarion::ui::internal {
namespace {

struct ButtonState {
  UINT check = BST_UNCHECKED;
  bool pushed = false;
};

DWORD ButtonType(HWND window) { return StyleOf(window) & BS_TYPEMASK; }

bool IsRadio(HWND window) {
  DWORD type = ButtonType(window);
  return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

void ClickButton(HWND window) {
  switch (ButtonType(window)) {
    case BS_AUTOCHECKBOX:
      SendMessage(window, BM_SETCHECK, StateOf<ButtonState>(window)->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
      break;
    case BS_AUTO3STATE:
      SendMessage(window, BM_SETCHECK, (StateOf<ButtonState>(window)->check + 1) % 3, 0);
      break;
    case BS_AUTORADIOBUTTON: {
      // Every other radio button of the group is cleared, a disabled one too: the group walk
      // for the keyboard passes over disabled controls, and a disabled choice left checked
      // beside the clicked one would still read as chosen.
      HWND first = window;
      while ((StyleOf(first) & WS_GROUP) == 0) {
        HWND before = GetWindow(first, GW_HWNDPREV);
        if (before == nullptr) break;
        first = before;
      }
      for (HWND other = first; other != nullptr; other = GetWindow(other, GW_HWNDNEXT)) {
        if (other != first && (StyleOf(other) & WS_GROUP) != 0) break;
        if (other != window && IsRadio(other)) SendMessage(other, BM_SETCHECK, BST_UNCHECKED, 0);
      }
      SendMessage(window, BM_SETCHECK, BST_CHECKED, 0);
      break;
    }
    default:
      break;
  }
  NotifyParent(window, BN_CLICKED);
}

}  // namespace

LRESULT ButtonProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case BM_GETCHECK:
      return StateOf<ButtonState>(window)->check;
    case BM_SETCHECK:
      StateOf<ButtonState>(window)->check = static_cast<UINT>(wparam);
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case BM_GETSTATE: {
      ButtonState* state = StateOf<ButtonState>(window);
      return state->check | (state->pushed ? BST_PUSHED : 0) | (GetFocus() == window ? BST_FOCUS : 0);
    }
    case BM_SETSTATE:
      StateOf<ButtonState>(window)->pushed = wparam != 0;
      return 0;
    case BM_SETSTYLE:
      SetWindowLong(window, GWL_STYLE, static_cast<LONG>((StyleOf(window) & ~0xFFFFu) | (wparam & 0xFFFF)));
      if (lparam) InvalidateRect(window, nullptr, TRUE);
      return 0;
    case BM_CLICK:
      if (IsWindowEnabled(window)) ClickButton(window);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (ButtonType(window) == BS_GROUPBOX) return 0;
      SetFocus(window);
      SetCapture(window);
      StateOf<ButtonState>(window)->pushed = true;
      // The first click of the pair has already been reported as a click.
      if (message == WM_LBUTTONDBLCLK && (StyleOf(window) & BS_NOTIFY)) NotifyParent(window, BN_DOUBLECLICKED);
      return 0;
    case WM_LBUTTONUP: {
      ButtonState* state = StateOf<ButtonState>(window);
      bool was_pushed = state->pushed;
      state->pushed = false;
      if (GetCapture() == window) ReleaseCapture();
      RECT client;
      GetClientRect(window, &client);
      POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      if (was_pushed && PtInRect(&client, at)) ClickButton(window);
      return 0;
    }
    case WM_KEYUP:
      if (wparam == VK_SPACE) ClickButton(window);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The focused button shows the dotted frame, the one left shows it no more.
      InvalidateRect(window, nullptr, TRUE);
      return DefWindowProc(window, message, wparam, lparam);
    case WM_GETDLGCODE: {
      DWORD type = ButtonType(window);
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    }
    case WM_NCHITTEST:
      return PassesMouse(window, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}) ? HTTRANSPARENT : HTCLIENT;
    case WM_NCDESTROY:
      FreeState<ButtonState>(window);
      return 0;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

}  // namespace velarion::ui::internal
