#include "platform/user/controls/list_box.h"

#include "platform/user/controls/list_items.h"

// The list box: the list of items (list_items.h) shown in the control's own window.

namespace velarion::ui::internal {

LRESULT ListBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCDESTROY) {
    FreeState<ListState>(window);
    return 0;
  }
  ListState* list = StateOf<ListState>(window);
  LRESULT result = 0;
  if (ListMessage(*list, (StyleOf(window) & LBS_SORT) != 0, message, wparam, lparam, &result)) {
    if (message != LB_GETCURSEL && message != LB_GETTEXT && message != LB_GETTEXTLEN && message != LB_GETCOUNT &&
        message != LB_GETITEMDATA && message != LB_FINDSTRING && message != LB_FINDSTRINGEXACT) {
      InvalidateRect(window, nullptr, TRUE);
    }
    return result;
  }
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(window);
      int index = GET_Y_LPARAM(lparam) / kListItemHeight;
      if (index >= static_cast<int>(list->items.size())) return 0;
      bool changed = list->selection != index;
      list->selection = index;
      InvalidateRect(window, nullptr, TRUE);
      if (StyleOf(window) & LBS_NOTIFY) {
        if (changed) NotifyParent(window, LBN_SELCHANGE);
        if (message == WM_LBUTTONDBLCLK) NotifyParent(window, LBN_DBLCLK);
      }
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

}  // namespace velarion::ui::internal
