#include "platform/user/controls/list_box.h"

#include <algorithm>

#include "platform/user/controls/list_items.h"

// The list box: the list of items (list_items.h) shown in the control's own window, from its
// top item down, with a scroll bar at its right when its style asks for one.

namespace velarion::ui::internal {
namespace {

// The border and the scroll bar lie outside the client area (the window's insets), so the
// rows start at its top.
int RowsShown(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return std::max(1, static_cast<int>(client.bottom / kListItemHeight));
}

// The first item shown, kept so that the last page is full and the list never starts past it.
void ScrollTo(HWND window, ListState& list, int top) {
  int count = static_cast<int>(list.items.size());
  int shown = std::min(std::max(0, count - RowsShown(window)), std::max(0, top));
  if (shown == list.top) return;
  list.top = shown;
  InvalidateRect(window, nullptr, TRUE);
}

// The selection moved by the keyboard: the item comes into view and the parent hears of it.
void Select(HWND window, ListState& list, int index) {
  int count = static_cast<int>(list.items.size());
  if (count == 0) return;
  index = std::clamp(index, 0, count - 1);
  if (index < list.top) ScrollTo(window, list, index);
  if (index >= list.top + RowsShown(window)) ScrollTo(window, list, index - RowsShown(window) + 1);
  if (index == list.selection) return;
  list.selection = index;
  InvalidateRect(window, nullptr, TRUE);
  if (StyleOf(window) & LBS_NOTIFY) NotifyParent(window, LBN_SELCHANGE);
}

}  // namespace

LRESULT ListBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCDESTROY) {
    FreeState<ListState>(window);
    return 0;
  }
  ListState* list = StateOf<ListState>(window);
  LRESULT result = 0;
  if (ListMessage(*list, (StyleOf(window) & LBS_SORT) != 0, message, wparam, lparam, &result)) {
    if (message != LB_GETCURSEL && message != LB_GETTEXT && message != LB_GETTEXTLEN && message != LB_GETCOUNT &&
        message != LB_GETITEMDATA && message != LB_FINDSTRING && message != LB_FINDSTRINGEXACT &&
        message != LB_GETTOPINDEX) {
      // An item removed may leave the list scrolled past its end; an item chosen comes into view.
      int top = list->top;
      if (message == LB_SETCURSEL && list->selection >= 0) {
        top = std::clamp(top, list->selection - RowsShown(window) + 1, list->selection);
      }
      ScrollTo(window, *list, top);
      InvalidateRect(window, nullptr, TRUE);
    }
    return result;
  }
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(window);
      RECT client{};
      GetClientRect(window, &client);
      int x = GET_X_LPARAM(lparam);
      int y = GET_Y_LPARAM(lparam);
      int count = static_cast<int>(list->items.size());
      if ((StyleOf(window) & WS_VSCROLL) != 0 && x >= client.right) {
        // The scroll bar, right of the client area: its arrows move a line, the track above or
        // below the middle a page.
        int rows = RowsShown(window);
        if (y < kListScrollWidth) {
          ScrollTo(window, *list, list->top - 1);
        } else if (y >= client.bottom - kListScrollWidth) {
          ScrollTo(window, *list, list->top + 1);
        } else {
          ScrollTo(window, *list, list->top + (y < client.bottom / 2 ? -rows : rows));
        }
        return 0;
      }
      if (y < 0 || x < 0 || x >= client.right) return 0;
      int index = list->top + y / kListItemHeight;
      if (index >= count) return 0;
      bool changed = list->selection != index;
      list->selection = index;
      InvalidateRect(window, nullptr, TRUE);
      if (StyleOf(window) & LBS_NOTIFY) {
        if (changed) NotifyParent(window, LBN_SELCHANGE);
        if (message == WM_LBUTTONDBLCLK) NotifyParent(window, LBN_DBLCLK);
      }
      return 0;
    }
    case WM_KEYDOWN: {
      int rows = RowsShown(window);
      int at = list->selection;
      switch (static_cast<int>(wparam)) {
        case VK_UP: Select(window, *list, at < 0 ? 0 : at - 1); break;
        case VK_DOWN: Select(window, *list, at + 1); break;
        case VK_PRIOR: Select(window, *list, at - rows + 1); break;
        case VK_NEXT: Select(window, *list, at < 0 ? rows - 1 : at + rows - 1); break;
        case VK_HOME: Select(window, *list, 0); break;
        case VK_END: Select(window, *list, static_cast<int>(list->items.size()) - 1); break;
        default: break;
      }
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The focused item shows its dotted frame only while the list has the focus.
      InvalidateRect(window, nullptr, TRUE);
      return DefWindowProc(window, message, wparam, lparam);
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

}  // namespace velarion::ui::internal
