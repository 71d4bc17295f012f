/*
 * Stores one image handle per window and answers the static control's messages, reporting clicks
 * to the parent when the style asks for it. The image is only swapped and handed back, never freed
 * here, so whoever set it remains responsible for it.
 */
#include "platform/user/controls/static.h"

#include <algorithm>

#include "platform/user/controls/control_state.h"

// The static control: a text, an icon or a bitmap, which a click reaches only with SS_NOTIFY.

namespace velarion::ui::internal {
namespace {

struct StaticState {
  HANDLE image = nullptr;
};

}  // namespace

LRESULT StaticProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case STM_SETICON:
    case STM_SETIMAGE: {
      // STM_SETICON carries the handle in wparam, STM_SETIMAGE in lparam; both fill the same slot.
      HANDLE image = reinterpret_cast<HANDLE>(message == STM_SETICON ? wparam : static_cast<WPARAM>(lparam));
      // After the swap, image holds the previous handle, which is returned to the sender.
      std::swap(StateOf<StaticState>(window)->image, image);
      InvalidateRect(window, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(image);
    }
    case STM_GETICON:
    case STM_GETIMAGE:
      return reinterpret_cast<LRESULT>(StateOf<StaticState>(window)->image);
    case WM_NCHITTEST:
      // HTTRANSPARENT makes the system offer the mouse to the window underneath.
      return PassesMouse(window, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}) ? HTTRANSPARENT : HTCLIENT;
    case WM_LBUTTONUP:
      if (StyleOf(window) & SS_NOTIFY) NotifyParent(window, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (StyleOf(window) & SS_NOTIFY) NotifyParent(window, STN_DBLCLK);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_NCDESTROY:
      FreeState<StaticState>(window);
      return 0;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

}  // namespace velarion::ui::internal
