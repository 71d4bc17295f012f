#include "platform/user/controls/combo_box.h"

#include <algorithm>

#include "platform/user/controls/list_items.h"
#include "platform/user/window_system.h"

// The combo box: a field over the list of items (list_items.h), which drops down below it.

namespace velarion::ui::internal {
namespace {

// Combo box messages in list-box numbering.
UINT ComboToList(UINT message) {
  switch (message) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_RESETCONTENT: return LB_RESETCONTENT;
    case CB_SETCURSEL: return LB_SETCURSEL;
    case CB_GETCURSEL: return LB_GETCURSEL;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_FINDSTRING: return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
    case CB_SELECTSTRING: return LB_SELECTSTRING;
    case CB_GETITEMDATA: return LB_GETITEMDATA;
    case CB_SETITEMDATA: return LB_SETITEMDATA;
    default: return 0;
  }
}

// A drop-down list shows the selected item as its text.
void ShowComboSelection(HWND window, const ListState& list) {
  std::string text = list.selection >= 0 ? list.items[static_cast<std::size_t>(list.selection)].text : "";
  DefWindowProc(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Moves the selection; false when there is no such item or it is already selected.
bool ChangeComboSelection(HWND window, ListState& list, int index) {
  if (index < 0 || index >= static_cast<int>(list.items.size()) || index == list.selection) return false;
  list.selection = index;
  ShowComboSelection(window, list);
  return true;
}

// The user's choice of an item: the change, then the choice made (a handler of either may end
// the dialog, so nothing of the control's state is kept across them).
void ChooseComboItem(HWND window) {
  NotifyParent(window, CBN_SELCHANGE);
  if (IsWindow(window)) NotifyParent(window, CBN_SELENDOK);
}

// Closes the dropped list: after the choice of an item (CBN_SELCHANGE, CBN_SELENDOK), or
// without one (CBN_SELENDCANCEL); CBN_CLOSEUP comes last.
void CloseComboList(HWND window, bool chosen) {
  if (chosen) {
    ChooseComboItem(window);
  } else {
    NotifyParent(window, CBN_SELENDCANCEL);
  }
  if (IsWindow(window)) SendMessage(window, CB_SHOWDROPDOWN, FALSE, 0);
}

}  // namespace

LRESULT ComboBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCDESTROY) {
    FreeState<ListState>(window);
    return 0;
  }
  ListState* list = StateOf<ListState>(window);
  if (UINT as_list = ComboToList(message)) {
    LRESULT result = CB_ERR;
    ListMessage(*list, (StyleOf(window) & CBS_SORT) != 0, as_list, wparam, lparam, &result);
    if (as_list == LB_SETCURSEL || as_list == LB_SELECTSTRING || as_list == LB_RESETCONTENT ||
        as_list == LB_DELETESTRING) {
      ShowComboSelection(window, *list);
    }
    return result;
  }
  switch (message) {
    case CB_SHOWDROPDOWN:
      if (list->dropped != (wparam != 0)) {
        list->dropped = wparam != 0;
        SetWindowLongPtr(window, kComboDropped, list->dropped ? 1 : 0);
        // The list lies over the controls after it in the dialog (below it in the z-order, as
        // they are drawn first); closed, they show again.
        if (HWND parent = GetParent(window)) InvalidateRect(parent, nullptr, FALSE);
        NotifyParent(window, list->dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
      }
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return list->dropped;
    case WM_NCHITTEST:
      // Closed, the control is only its field: the rest of its window, where the list would
      // drop, belongs to whatever lies below it (a button under a drop-down list is clicked).
      return PassesMouse(window, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}) ? HTTRANSPARENT : HTCLIENT;
    case CB_LIMITTEXT:
      return TRUE;
    case WM_KEYDOWN: {
      // An arrow on the closed field is a choice made at once; on the dropped list it only
      // moves the selection, the choice coming when the list closes on an item.
      int index = wparam == VK_DOWN ? list->selection + 1 : wparam == VK_UP ? std::max(0, list->selection - 1) : -1;
      if ((wparam == VK_DOWN || wparam == VK_UP) && ChangeComboSelection(window, *list, index)) {
        if (list->dropped) {
          NotifyParent(window, CBN_SELCHANGE);
        } else {
          ChooseComboItem(window);
        }
      }
      return 0;
    }
    // The class takes double clicks, so the second of two quick clicks comes as one: it acts
    // as a click (it dropped or closed nothing before).
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONDOWN: {
      // On the dropped list: the item under the mouse is chosen and the list closes; on the
      // field the list drops or closes.
      int y = GET_Y_LPARAM(lparam);
      int field = ComboFieldHeight(window);
      SetFocus(window);
      if (list->dropped && y >= field) {
        int index = (y - field - 1) / ComboItemHeight();
        bool on_item = y > field && index >= 0 && index < static_cast<int>(list->items.size());
        // A click on an item is a choice even of the item already selected.
        if (on_item) ChangeComboSelection(window, *list, index);
        CloseComboList(window, on_item);
        return 0;
      }
      if (list->dropped) {
        CloseComboList(window, false);
      } else {
        SendMessage(window, CB_SHOWDROPDOWN, TRUE, 0);
      }
      return 0;
    }
    case WM_KILLFOCUS:
      // A list left open behind the focus would cover the controls below it.
      if (list->dropped) CloseComboList(window, false);
      return DefWindowProc(window, message, wparam, lparam);
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

}  // namespace velarion::ui::internal
