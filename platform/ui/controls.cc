/*
 * Implements the classic controls as window procedures, along with the image lists.
 * RegisterSystemClasses ties each procedure to its class name, and from then on a control is
 * driven by messages. Its state object hangs on a window word, made by StateOf on first use and
 * freed by FreeState at WM_NCDESTROY. Changes go to the parent as WM_COMMAND, WM_NOTIFY or
 * WM_VSCROLL; these are sent, not posted, so the parent's handler runs inside the control's own
 * and may call back into it. The procedures ask for repainting with InvalidateRect and leave
 * WM_PAINT to DefWindowProc. Image lists live apart from windows, in a locked map keyed by handle
 * numbers.
 */
#include "platform/ui/controls.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/lock.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/system_classes.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"

namespace velarion::ui {

// Declared here so that RegisterSystemClasses can register it beside the controls.
LRESULT DialogClassProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

namespace {

// The window word that holds a control's state object.
constexpr int kControlState = -1000;

// Makes the state on first use, so a control works whichever message reaches it first. The window
// word carries no type: T must be the type that the window's own procedure uses. For a window that
// no longer exists the answer is null.
template <class T>
T* StateOf(HWND window) {
  auto* state = reinterpret_cast<T*>(GetWindowLongPtr(window, kControlState));
  if (state == nullptr && IsWindow(window)) {
    state = new T;
    SetWindowLongPtr(window, kControlState, reinterpret_cast<LONG_PTR>(state));
  }
  return state;
}

// Zeroing the word keeps a later StateOf from returning the freed object. It would make a new one
// instead, which is why the procedures deal with WM_NCDESTROY without asking for the state.
template <class T>
void FreeState(HWND window) {
  delete reinterpret_cast<T*>(GetWindowLongPtr(window, kControlState));
  SetWindowLongPtr(window, kControlState, 0);
}

void NotifyParent(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (parent == nullptr) return;
  // The id goes in the low word and the notification code in the high word, with the control's
  // handle beside them.
  SendMessage(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

// The caller fills in only the code; sender and id are set here. The header must be the first
// member of a larger notification, so that the parent can cast back to the whole. Without a parent
// the answer is 0, which the callers take as consent.
LRESULT NotifyParentHeader(HWND control, NMHDR* header) {
  HWND parent = GetParent(control);
  header->hwndFrom = control;
  header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
  return parent != nullptr ? SendMessage(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header)) : 0;
}

DWORD StyleOf(HWND window) { return static_cast<DWORD>(GetWindowLong(window, GWL_STYLE)); }

std::string TextOf(HWND window) {
  int length = GetWindowTextLength(window);
  // One extra byte for the terminating NUL that GetWindowText writes; the resize below drops it
  // again.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  GetWindowText(window, text.data(), length + 1);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Copies the text with its NUL but returns the length without it. The buffer's size is not known
// here, so the caller must have made room, for instance by asking for the text's length first.
LRESULT CopyOut(const std::string& text, LPARAM destination) {
  if (destination == 0) return LB_ERR;
  std::memcpy(reinterpret_cast<char*>(destination), text.c_str(), text.size() + 1);
  return static_cast<LRESULT>(text.size());
}

// ---- Static ----

struct StaticState {
  // An icon or bitmap handle that stays the caller's: the control does not free it.
  HANDLE image = nullptr;
};

LRESULT StaticProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case STM_SETICON:
    case STM_SETIMAGE: {
      // STM_SETICON carries its handle in wparam, STM_SETIMAGE in lparam.
      HANDLE image = reinterpret_cast<HANDLE>(message == STM_SETICON ? wparam : static_cast<WPARAM>(lparam));
      // After the swap the local holds the former image, which is returned so that the caller can
      // dispose of it.
      std::swap(StateOf<StaticState>(window)->image, image);
      InvalidateRect(window, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(image);
    }
    case STM_GETICON:
    case STM_GETIMAGE:
      return reinterpret_cast<LRESULT>(StateOf<StaticState>(window)->image);
    case WM_NCHITTEST:
      // Without SS_NOTIFY the mouse passes through a label to whatever lies beneath it.
      return (StyleOf(window) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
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

// ---- Button ----

struct ButtonState {
  // One of BST_UNCHECKED (0), BST_CHECKED (1) and BST_INDETERMINATE (2).
  UINT check = BST_UNCHECKED;
  // True from a press of the mouse until its release, or as BM_SETSTATE sets it.
  bool pushed = false;
};

// The type is a number in the style's low bits, not a set of flags, so it is compared whole.
DWORD ButtonType(HWND window) { return StyleOf(window) & BS_TYPEMASK; }

// Counts manual radio buttons too, so an automatic one clears them when they share its group.
bool IsRadio(HWND window) {
  DWORD type = ButtonType(window);
  return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

// Automatic types change their check first and notify afterwards, so the parent's BN_CLICKED
// handler reads the new state. The other types only notify and leave the check to the parent.
void ClickButton(HWND window) {
  switch (ButtonType(window)) {
    case BS_AUTOCHECKBOX:
      // Sent as a message instead of written to the state, so that a subclass of the button sees
      // the change.
      SendMessage(window, BM_SETCHECK, StateOf<ButtonState>(window)->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
      break;
    case BS_AUTO3STATE:
      // Goes round unchecked, checked, indeterminate: 0, 1, 2 and back to 0.
      SendMessage(window, BM_SETCHECK, (StateOf<ButtonState>(window)->check + 1) % 3, 0);
      break;
    case BS_AUTORADIOBUTTON: {
      // The other radio buttons of the group are cleared.
      HWND parent = GetParent(window);
      HWND other = GetNextDlgGroupItem(parent, window, FALSE);
      // The group is walked as a ring, so the walk ends on coming back to this button; null ends
      // it when the group has no further control.
      while (other != nullptr && other != window) {
        if (IsRadio(other)) SendMessage(other, BM_SETCHECK, BST_UNCHECKED, 0);
        other = GetNextDlgGroupItem(parent, other, FALSE);
      }
      SendMessage(window, BM_SETCHECK, BST_CHECKED, 0);
      break;
    }
    default:
      break;
  }
  NotifyParent(window, BN_CLICKED);
}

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
      // The check takes the low two bits and the others have bits of their own: checked, pushed
      // and focused is 1 + 4 + 8 = 13.
      return state->check | (state->pushed ? BST_PUSHED : 0) | (GetFocus() == window ? BST_FOCUS : 0);
    }
    case BM_SETSTATE:
      StateOf<ButtonState>(window)->pushed = wparam != 0;
      return 0;
    case BM_SETSTYLE:
      // Replaces the low 16 bits, where button styles live, and keeps window styles such as
      // WS_CHILD: 0x50010000 with wparam 1 becomes 0x50010001.
      SetWindowLong(window, GWL_STYLE, static_cast<LONG>((StyleOf(window) & ~0xFFFFu) | (wparam & 0xFFFF)));
      if (lparam) InvalidateRect(window, nullptr, TRUE);
      return 0;
    case BM_CLICK:
      // A disabled button ignores a click made by a program as well.
      if (IsWindowEnabled(window)) ClickButton(window);
      return 0;
    case WM_LBUTTONDOWN:
    // The second press of a quick pair arrives as a double click; treating it as a press gives
    // each release its own click.
    case WM_LBUTTONDBLCLK:
      if (ButtonType(window) == BS_GROUPBOX) return 0;
      SetFocus(window);
      // With the capture the release arrives here even when the mouse has left the button, so
      // pushed cannot stay set.
      SetCapture(window);
      StateOf<ButtonState>(window)->pushed = true;
      return 0;
    case WM_LBUTTONUP: {
      ButtonState* state = StateOf<ButtonState>(window);
      // Remembered before it is cleared: a release without a press on this button must not click.
      bool was_pushed = state->pushed;
      state->pushed = false;
      if (GetCapture() == window) ReleaseCapture();
      RECT client;
      GetClientRect(window, &client);
      // Under capture the mouse can lie left of or above the button, so the coordinates are read
      // as signed.
      POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      // Letting go outside the button cancels the click. The click comes last because the parent's
      // handler may destroy the window, and the state is not touched after it.
      if (was_pushed && PtInRect(&client, at)) ClickButton(window);
      return 0;
    }
    case WM_KEYUP:
      // The space bar acts when it is let go, not when it is pressed.
      if (wparam == VK_SPACE) ClickButton(window);
      return 0;
    // The dialog code reads these answers to find the default button and to treat radio buttons as
    // a group.
    case WM_GETDLGCODE: {
      DWORD type = ButtonType(window);
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    }
    case WM_NCHITTEST:
      // A group box lies around other controls, so it lets the mouse through to them.
      return ButtonType(window) == BS_GROUPBOX ? HTTRANSPARENT : HTCLIENT;
    case WM_NCDESTROY:
      FreeState<ButtonState>(window);
      return 0;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

// ---- Edit ----

struct EditState {
  // Selection ends are byte offsets into the text. EM_SETSEL may leave start after end, so code
  // that edits must order them first.
  DWORD selection_start = 0;
  DWORD selection_end = 0;
  // In bytes, and applied to typed and replaced text; WM_SETTEXT does not check it.
  UINT limit = 30000;
  char password = '*';
  // Set by the user's edits and cleared when WM_SETTEXT replaces the whole text.
  bool modified = false;
};

// Replaces the selection by typed or pasted text, within the limit; false when nothing fit.
bool ReplaceSelection(HWND window, const std::string& inserted, bool by_user) {
  EditState* state = StateOf<EditState>(window);
  std::string text = TextOf(window);
  // Puts the two ends in order and holds them within the text as it is now.
  DWORD start = std::min<DWORD>(std::min(state->selection_start, state->selection_end), static_cast<DWORD>(text.size()));
  DWORD end = std::min<DWORD>(std::max(state->selection_start, state->selection_end), static_cast<DWORD>(text.size()));
  std::string piece = inserted;
  // Room is the limit less what remains once the selection is gone, and at least zero. With limit
  // 5 and "bc" selected in "abcd", two characters remain and three fit: inserting "wxyz" gives
  // "awxyd" with the caret at 4.
  std::size_t room = state->limit - std::min<std::size_t>(state->limit, text.size() - (end - start));
  bool cut = piece.size() > room;
  if (cut) piece.resize(room);
  text.replace(start, end - start, piece);
  // Goes straight to DefWindowProc: EditProc's own WM_SETTEXT would reset the selection and the
  // modified flag.
  DefWindowProc(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  state->selection_start = state->selection_end = start + static_cast<DWORD>(piece.size());
  if (by_user) state->modified = true;
  // Text, selection and flag are all final by now, so a parent that reads them from its handler
  // sees the new values.
  NotifyParent(window, EN_UPDATE);
  NotifyParent(window, EN_CHANGE);
  if (cut) NotifyParent(window, EN_MAXTEXT);
  return !cut;
}

LRESULT EditProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    // Setting the text notifies the parent just as typing does, so a parent that sets it from its
    // EN_CHANGE handler must guard against calling itself.
    case WM_SETTEXT: {
      LRESULT result = DefWindowProc(window, message, wparam, lparam);
      EditState* state = StateOf<EditState>(window);
      state->selection_start = state->selection_end = 0;
      state->modified = false;
      NotifyParent(window, EN_UPDATE);
      NotifyParent(window, EN_CHANGE);
      return result;
    }
    case EM_GETSEL: {
      EditState* state = StateOf<EditState>(window);
      // Both pointers are optional. The return value has 16 bits for each end, so offsets above
      // 65535 come back whole only through the pointers.
      if (wparam != 0) *reinterpret_cast<DWORD*>(wparam) = state->selection_start;
      if (lparam != 0) *reinterpret_cast<DWORD*>(lparam) = state->selection_end;
      return MAKELONG(static_cast<WORD>(state->selection_start), static_cast<WORD>(state->selection_end));
    }
    case EM_SETSEL: {
      EditState* state = StateOf<EditState>(window);
      auto length = static_cast<LONG>(GetWindowTextLength(window));
      // A negative or too large offset means the end of the text: in "abc", 0 and -1 select 0 to
      // 3.
      auto clamp = [&](LONG at) { return static_cast<DWORD>(at < 0 || at > length ? length : at); };
      state->selection_start = static_cast<LONG>(wparam) < 0 ? 0 : clamp(static_cast<LONG>(wparam));
      state->selection_end = clamp(static_cast<LONG>(lparam));
      // A start of -1 selects nothing and puts the caret at the end of the text.
      if (static_cast<LONG>(wparam) == -1) state->selection_start = state->selection_end = static_cast<DWORD>(length);
      return 0;
    }
    case EM_REPLACESEL:
      // A null text deletes the selection. A nonzero wparam marks the field as modified; zero
      // leaves the flag as it was.
      ReplaceSelection(window, lparam != 0 ? reinterpret_cast<LPCSTR>(lparam) : "", wparam != 0);
      return 0;
    case EM_LIMITTEXT:
      // Zero asks for no limit and becomes the largest one. Text already longer than a new limit
      // is not cut.
      StateOf<EditState>(window)->limit = wparam == 0 ? 0x7FFFFFFE : static_cast<UINT>(wparam);
      return 0;
    case EM_GETLIMITTEXT:
      return StateOf<EditState>(window)->limit;
    case EM_SETPASSWORDCHAR:
      StateOf<EditState>(window)->password = static_cast<char>(wparam);
      // The style follows the character: zero turns the password field back into a plain one.
      SetWindowLong(window, GWL_STYLE, static_cast<LONG>(wparam != 0 ? StyleOf(window) | ES_PASSWORD : StyleOf(window) & ~ES_PASSWORD));
      return 0;
    case EM_GETPASSWORDCHAR:
      return (StyleOf(window) & ES_PASSWORD) ? StateOf<EditState>(window)->password : 0;
    case EM_SETREADONLY:
      SetWindowLong(window, GWL_STYLE, static_cast<LONG>(wparam != 0 ? StyleOf(window) | ES_READONLY : StyleOf(window) & ~ES_READONLY));
      return TRUE;
    case EM_GETMODIFY:
      return StateOf<EditState>(window)->modified;
    case EM_SETMODIFY:
      StateOf<EditState>(window)->modified = wparam != 0;
      return 0;
    case WM_CHAR: {
      // Checked before everything else, so that Backspace cannot change a read-only field either.
      if (StyleOf(window) & ES_READONLY) {
        MessageBeep(0);
        return 0;
      }
      char c = static_cast<char>(wparam);
      if (c == VK_BACK) {
        EditState* state = StateOf<EditState>(window);
        // With nothing selected, Backspace selects the character before the caret and then deletes
        // it as a selection; at the start of the text there is none to take.
        if (state->selection_start == state->selection_end && state->selection_start > 0) --state->selection_start;
        ReplaceSelection(window, "", true);
        return 0;
      }
      // Drops control characters such as Tab, Enter and Esc; Backspace is one too and had to be
      // handled above. The unsigned cast keeps characters from 0x80 up from counting as negative
      // and being dropped.
      if (static_cast<unsigned char>(c) < 0x20) return 0;
      // A number field takes digits only; the system beeps at anything else.
      if ((StyleOf(window) & ES_NUMBER) && (c < '0' || c > '9')) {
        MessageBeep(0);
        return 0;
      }
      // Beeps when the limit leaves no room for the character.
      if (!ReplaceSelection(window, std::string(1, c), true)) MessageBeep(0);
      return 0;
    }
    case WM_LBUTTONDOWN:
      SetFocus(window);
      return 0;
    case WM_SETFOCUS:
      // Focus selects the whole text, so that typing replaces it.
      SendMessage(window, EM_SETSEL, 0, -1);
      NotifyParent(window, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      NotifyParent(window, EN_KILLFOCUS);
      return 0;
    case WM_GETDLGCODE:
      // DLGC_HASSETSEL tells the dialog code that the text can be selected. A multi-line field
      // also claims all keys, so Enter reaches it and does not press the default button.
      return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS |
             ((StyleOf(window) & ES_MULTILINE) ? DLGC_WANTALLKEYS : 0);
    case WM_NCDESTROY:
      FreeState<EditState>(window);
      return 0;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

// ---- List box and combo box: one list of items ----

struct ListItem {
  std::string text;
  // The caller's own value, zero until it is set; the list only stores it.
  LPARAM data = 0;
};

// Serves both the list box and the combo box, so that ListMessage can work for either.
struct ListState {
  std::vector<ListItem> items;
  // An index into items, or -1 for none; inserting and deleting must keep it on the same item.
  int selection = -1;
  // Used by the combo box alone.
  bool dropped = false;
};

// Searches in a ring starting after the given index, which is itself tried last: with three items
// and 1 given, the order is 2, 0, 1. A negative index starts at the first item. Without `exact` it
// is enough that the item begins with the text.
int FindItem(const ListState& list, int after, LPCSTR text, bool exact) {
  if (text == nullptr || list.items.empty()) return LB_ERR;
  int count = static_cast<int>(list.items.size());
  std::size_t length = std::strlen(text);
  for (int step = 1; step <= count; ++step) {
    int index = ((after < 0 ? -1 : after) + step) % count;
    const std::string& item = list.items[static_cast<std::size_t>(index)].text;
    bool match = exact ? internal::SameText(item.c_str(), text)
                       : item.size() >= length && internal::SameText(item.substr(0, length).c_str(), text);
    if (match) return index;
  }
  return LB_ERR;
}

// Answers the list messages (given in their list-box numbering); true when it was one.
bool ListMessage(ListState& list, bool sorted, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  int count = static_cast<int>(list.items.size());
  // The cast turns an index of -1, huge as a WPARAM, back into a negative number, which is
  // refused.
  auto valid = [&](WPARAM index) { return static_cast<int>(index) >= 0 && static_cast<int>(index) < count; };
  switch (message) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      std::string text = lparam != 0 ? reinterpret_cast<LPCSTR>(lparam) : "";
      // LB_INSERTSTRING uses the caller's position even in a sorted list.
      int at = message == LB_INSERTSTRING ? static_cast<int>(wparam) : count;
      if (message == LB_ADDSTRING && sorted) {
        at = 0;
        // Stops at the first item equal to or after the new text, letter case ignored: "b" goes
        // between "a" and "C", at 1.
        while (at < count && !(internal::SameText(text.c_str(), list.items[static_cast<std::size_t>(at)].text.c_str()) ||
                               strcasecmp(text.c_str(), list.items[static_cast<std::size_t>(at)].text.c_str()) < 0)) {
          ++at;
        }
      }
      // A position of -1, or one past the end, appends.
      if (at < 0 || at > count) at = count;
      list.items.insert(list.items.begin() + at, ListItem{text, 0});
      // Items from the insertion point on move down, and the selection moves with its item: 2
      // becomes 3 after an insertion at 1. No selection, -1, lies below every position and stays.
      if (list.selection >= at) ++list.selection;
      *result = at;
      return true;
    }
    case LB_DELETESTRING:
      if (!valid(wparam)) {
        *result = LB_ERR;
        return true;
      }
      list.items.erase(list.items.begin() + static_cast<int>(wparam));
      // Deleting the selected item leaves none selected; a selection further down moves up by one.
      if (list.selection == static_cast<int>(wparam)) list.selection = -1;
      if (list.selection > static_cast<int>(wparam)) --list.selection;
      *result = static_cast<LRESULT>(list.items.size());
      return true;
    case LB_RESETCONTENT:
      list.items.clear();
      list.selection = -1;
      *result = 0;
      return true;
    case LB_SETCURSEL:
      // An index out of range, -1 above all, clears the selection and still answers LB_ERR.
      list.selection = valid(wparam) ? static_cast<int>(wparam) : -1;
      *result = valid(wparam) ? static_cast<LRESULT>(wparam) : LB_ERR;
      return true;
    case LB_GETCURSEL:
      *result = list.selection;
      return true;
    case LB_GETTEXT:
      *result = valid(wparam) ? CopyOut(list.items[wparam].text, lparam) : LB_ERR;
      return true;
    case LB_GETTEXTLEN:
      *result = valid(wparam) ? static_cast<LRESULT>(list.items[wparam].text.size()) : LB_ERR;
      return true;
    case LB_GETCOUNT:
      *result = count;
      return true;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      *result = FindItem(list, static_cast<int>(wparam), reinterpret_cast<LPCSTR>(lparam), message == LB_FINDSTRINGEXACT);
      return true;
    case LB_SELECTSTRING: {
      int found = FindItem(list, static_cast<int>(wparam), reinterpret_cast<LPCSTR>(lparam), false);
      // A search that finds nothing leaves the selection alone.
      if (found != LB_ERR) list.selection = found;
      *result = found;
      return true;
    }
    case LB_GETITEMDATA:
      *result = valid(wparam) ? list.items[wparam].data : LB_ERR;
      return true;
    case LB_SETITEMDATA:
      if (valid(wparam)) list.items[wparam].data = lparam;
      *result = valid(wparam) ? 0 : LB_ERR;
      return true;
    default:
      return false;
  }
}

LRESULT ListBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Handled before StateOf, which would otherwise make a state for a window that is going away.
  if (message == WM_NCDESTROY) {
    FreeState<ListState>(window);
    return 0;
  }
  ListState* list = StateOf<ListState>(window);
  LRESULT result = 0;
  if (ListMessage(*list, (StyleOf(window) & LBS_SORT) != 0, message, wparam, lparam, &result)) {
    // Messages that only read leave the picture as it is and need no repaint.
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
      // The row follows from the height alone: the list starts with item 0 at the top of the
      // window.
      int index = GET_Y_LPARAM(lparam) / kListItemHeight;
      // A click below the last item takes the focus but keeps the selection.
      if (index >= static_cast<int>(list->items.size())) return 0;
      bool changed = list->selection != index;
      list->selection = index;
      InvalidateRect(window, nullptr, TRUE);
      if (StyleOf(window) & LBS_NOTIFY) {
        // The new selection is stored before the parent is told. On a double click that also
        // changes the selection, LBN_SELCHANGE comes before LBN_DBLCLK.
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

// Combo box messages in list-box numbering.
UINT ComboToList(UINT message) {
  // Zero marks a message that is not a list message, which ComboBoxProc then handles itself.
  // Results need no translation back, as CB_ERR and LB_ERR are both -1.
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
  // Without a selection the field is empty.
  std::string text = list.selection >= 0 ? list.items[static_cast<std::size_t>(list.selection)].text : "";
  DefWindowProc(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// The path for the user's own changes, which notifies the parent; CB_SETCURSEL goes through
// ListMessage and stays silent. An index out of range or already selected does nothing.
void ChangeComboSelection(HWND window, ListState& list, int index) {
  if (index < 0 || index >= static_cast<int>(list.items.size()) || index == list.selection) return;
  list.selection = index;
  ShowComboSelection(window, list);
  NotifyParent(window, CBN_SELCHANGE);
}

LRESULT ComboBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCDESTROY) {
    FreeState<ListState>(window);
    return 0;
  }
  ListState* list = StateOf<ListState>(window);
  if (UINT as_list = ComboToList(message)) {
    LRESULT result = CB_ERR;
    ListMessage(*list, (StyleOf(window) & CBS_SORT) != 0, as_list, wparam, lparam, &result);
    // These are the messages that can change which item is selected, so the field's text must
    // follow. An insertion only moves the index of the same item.
    if (as_list == LB_SETCURSEL || as_list == LB_SELECTSTRING || as_list == LB_RESETCONTENT ||
        as_list == LB_DELETESTRING) {
      ShowComboSelection(window, *list);
    }
    return result;
  }
  switch (message) {
    case CB_SHOWDROPDOWN:
      // Repeating the present state sends no notification.
      if (list->dropped != (wparam != 0)) {
        // Stored before the parent is told, so that CB_GETDROPPEDSTATE gives the new state inside
        // its handler.
        list->dropped = wparam != 0;
        NotifyParent(window, list->dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
      }
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return list->dropped;
    case WM_NCHITTEST: {
      // Closed, the control is only its field: the rest of its window, where the list would
      // drop, belongs to whatever lies below it (a button under a drop-down list is clicked).
      POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      // Hit tests come in screen coordinates, while the field's height is measured from the
      // window's top.
      ScreenToClient(window, &at);
      return list->dropped || at.y < ComboFieldHeight(window) ? HTCLIENT : HTTRANSPARENT;
    }
    case CB_LIMITTEXT:
      return TRUE;
    case WM_KEYDOWN:
      // With nothing selected, -1 + 1 picks the first item; past the last item
      // ChangeComboSelection ignores the step.
      if (wparam == VK_DOWN) ChangeComboSelection(window, *list, list->selection + 1);
      // Held at 0, so Up picks the first item when none is selected and does nothing on the first.
      if (wparam == VK_UP) ChangeComboSelection(window, *list, std::max(0, list->selection - 1));
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(window);
      // A click on the control opens the list or closes it again, with the parent's notification.
      SendMessage(window, CB_SHOWDROPDOWN, !list->dropped, 0);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

// ---- Up-down ----

struct UpDownState {
  // The lower bound may be greater than the upper; code that clamps must order the two first.
  int lower = 0;
  int upper = 100;
  int position = 0;
  // The control that shows the position; null when there is none.
  HWND buddy = nullptr;
};

// Writes the position only when UDS_SETBUDDYINT asks for it.
void ShowInBuddy(HWND window, const UpDownState& state) {
  if (state.buddy == nullptr || (StyleOf(window) & UDS_SETBUDDYINT) == 0) return;
  std::string digits = std::to_string(state.position);
  if ((StyleOf(window) & UDS_NOTHOUSANDS) == 0 && std::abs(state.position) >= 1000) {
    std::string grouped;
    std::string magnitude = std::to_string(std::abs(state.position));
    for (std::size_t i = 0; i < magnitude.size(); ++i) {
      // A comma goes in where the number of digits left divides by three: in 1234567 before the 2
      // (six left) and the 5 (three left), giving 1,234,567. The sign is left out here and put
      // back afterwards, so that it does not count as a digit.
      if (i > 0 && (magnitude.size() - i) % 3 == 0) grouped += ',';
      grouped += magnitude[i];
    }
    digits = (state.position < 0 ? "-" : "") + grouped;
  }
  SetWindowText(state.buddy, digits.c_str());
}

// One step up or down, as a click on an arrow does; the parent may refuse or change it.
void StepUpDown(HWND window, int delta) {
  // Asks the parent first, then stores the new position, shows it in the buddy and reports it by
  // WM_VSCROLL.
  UpDownState* state = StateOf<UpDownState>(window);
  // The range may be given upside down: then "up" counts down.
  if (state->lower > state->upper) delta = -delta;
  NMUPDOWN change{{nullptr, 0, UDN_DELTAPOS}, state->position, delta};
  // Nonzero refuses the step. The parent may also write another iDelta, which is why the next
  // position is worked out from the notification and not from delta.
  if (NotifyParentHeader(window, &change.hdr) != 0) return;
  int low = std::min(state->lower, state->upper);
  int high = std::max(state->lower, state->upper);
  int next = state->position + change.iDelta;
  // With a range of 0 to 100, a step up from 100 gives 0 under UDS_WRAP and stays at 100 without
  // it.
  if (next > high) next = (StyleOf(window) & UDS_WRAP) ? low : high;
  if (next < low) next = (StyleOf(window) & UDS_WRAP) ? high : low;
  // A step held at the end of the range changes nothing and sends no scroll messages.
  if (next == state->position) return;
  state->position = next;
  ShowInBuddy(window, *state);
  HWND parent = GetParent(window);
  // The high word holds only 16 bits of the position, so -1 arrives as 65535; a parent with a wide
  // range can ask UDM_GETPOS32.
  SendMessage(parent, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, next), reinterpret_cast<LPARAM>(window));
  SendMessage(parent, WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, next), reinterpret_cast<LPARAM>(window));
}

LRESULT UpDownProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // No state is fetched for WM_NCDESTROY, where it only has to be freed.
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
      // The upper bound is in the low word and the lower in the high word, both signed: 0x0064 and
      // 0xFFF6 mean 100 and -10. The position is not moved into the new range here; the next step
      // or set position does that.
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
      // UDM_SETPOS carries a signed 16-bit number, UDM_SETPOS32 a full one.
      int wanted = message == UDM_SETPOS ? static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lparam)))
                                         : static_cast<int>(lparam);
      // std::clamp needs its bounds in order, and the range may be upside down. Setting the
      // position sends the parent no WM_VSCROLL, unlike a step.
      state->position = std::clamp(wanted, std::min(state->lower, state->upper), std::max(state->lower, state->upper));
      ShowInBuddy(window, *state);
      return previous;
    }
    case UDM_GETPOS:
      return state->position;
    case UDM_GETPOS32:
      return state->position;
    case UDM_SETBUDDY: {
      // The former buddy is returned and keeps its text; the new one shows the position at once.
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

// ---- Progress bar ----

struct ProgressState {
  int lower = 0;
  int upper = 100;
  int position = 0;
  // How far PBM_STEPIT moves.
  int step = 10;
};

LRESULT ProgressProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCDESTROY) {
    FreeState<ProgressState>(window);
    return 0;
  }
  ProgressState* state = StateOf<ProgressState>(window);
  // Each change of position goes through here: it clamps, repaints only on a real change and
  // returns the former position, which the set messages answer with.
  auto move_to = [&](int position) {
    int previous = state->position;
    // A range whose upper end lies below the lower is treated as just the lower bound, since
    // std::clamp needs ordered bounds.
    state->position = std::clamp(position, state->lower, std::max(state->lower, state->upper));
    if (state->position != previous) InvalidateRect(window, nullptr, FALSE);
    return previous;
  };
  switch (message) {
    case PBM_SETRANGE: {
      // Packed before the new range overwrites it, as the message answers with the old one.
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
      // Read as a signed number, so a negative delta moves the bar back.
      return move_to(state->position + static_cast<int>(wparam));
    case PBM_SETSTEP: {
      int previous = state->step;
      state->step = static_cast<int>(wparam);
      return previous;
    }
    case PBM_STEPIT: {
      // Stepping past the end starts again from the beginning, as the control does.
      int next = state->position + state->step;
      // With 0 to 100 and step 10, position 95 gives 105 and starts again at 5; reaching 100
      // exactly stays at 100.
      if (next > state->upper) next = state->lower + (next - state->upper);
      return move_to(next);
    }
    case PBM_GETPOS:
      return state->position;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

// ---- Tab control ----

struct TabItem {
  std::string text;
  LPARAM data = 0;
};

struct TabState {
  std::vector<TabItem> items;
  // Is -1 only while there are no tabs: the first tab inserted becomes selected, and deleting the
  // selected one selects the first that remains.
  int selection = -1;
};

// Estimated from the number of bytes in the text, with 12 pixels of padding, and not measured with
// a font.
int TabWidth(const TabItem& item) { return static_cast<int>(item.text.size()) * kDialogBaseUnitX + 12; }

// Where each tab lies. All in one row when they fit or the control has no TCS_MULTILINE;
// otherwise in as many rows as the width needs, each row stretched to the width, and the
// rows turned so that the selected tab's row lies next to the display area, the others
// above it in their order.
std::vector<RECT> TabRects(HWND window, const TabState& state) {
  std::vector<RECT> rects;
  if (state.items.empty()) return rects;
  RECT client{};
  GetClientRect(window, &client);
  // Leaves a margin of two pixels on either side.
  int available = client.right - client.left - 4;
  int total = 0;
  for (const TabItem& item : state.items) total += TabWidth(item);
  if ((GetWindowLong(window, GWL_STYLE) & TCS_MULTILINE) == 0 || total <= available || available <= 0) {
    // A single row keeps its natural widths and may run past the right edge.
    int left = 2;
    for (const TabItem& item : state.items) {
      rects.push_back(RECT{left, 2, left + TabWidth(item), 2 + kTabHeight});
      left += TabWidth(item);
    }
    return rects;
  }
  // Rows filled in order; a tab wider than the width has a row of its own.
  std::vector<std::pair<std::size_t, std::size_t>> rows;  // first item, end
  std::size_t first = 0;
  int width = 0;
  for (std::size_t i = 0; i < state.items.size(); ++i) {
    int each = TabWidth(state.items[i]);
    // The first test keeps a row from being closed while empty, so a tab wider than the control
    // still gets placed.
    if (i > first && width + each > available) {
      rows.emplace_back(first, i);
      first = i;
      width = 0;
    }
    width += each;
  }
  // The loop closes a row only when the next tab does not fit, so the last row is added here.
  rows.emplace_back(first, state.items.size());
  int count = static_cast<int>(rows.size());
  int selected_row = 0;
  for (int r = 0; r < count; ++r) {
    // The end of a row is exclusive: it is the first item of the next row.
    if (state.selection >= static_cast<int>(rows[static_cast<std::size_t>(r)].first) &&
        state.selection < static_cast<int>(rows[static_cast<std::size_t>(r)].second)) {
      selected_row = r;
    }
  }
  // Sized in advance so that a rectangle's index is its tab's index, whatever order the rows are
  // drawn in.
  rects.resize(state.items.size());
  for (int r = 0; r < count; ++r) {
    auto [begin, end] = rows[static_cast<std::size_t>(r)];
    int natural = 0;
    for (std::size_t i = begin; i < end; ++i) natural += TabWidth(state.items[i]);
    int spare = std::max(0, available - natural);
    int tabs = static_cast<int>(end - begin);
    // The selected row gets the lowest place, count - 1. With three rows and row 0 selected, rows
    // 1, 2 and 0 stand from top to bottom.
    int place = count - 1 - ((selected_row - r + count) % count);
    int top = 2 + place * kTabHeight;
    int left = 2;
    for (std::size_t i = begin; i < end; ++i) {
      int k = static_cast<int>(i - begin);
      // The spare room shared out evenly, the last tab reaching the right edge exactly.
      int share = spare * (k + 1) / tabs - spare * k / tabs;
      int right = left + TabWidth(state.items[i]) + share;
      rects[i] = RECT{left, top, right, top + kTabHeight};
      left = right;
    }
  }
  return rects;
}

// Counts rows by how far down the tabs reach. The answer is at least 1, so TCM_ADJUSTRECT leaves
// room for a row of tabs before there are any.
int TabRows(HWND window, const TabState& state) {
  int rows = 1;
  for (const RECT& rect : TabRects(window, state)) rows = std::max(rows, 1 + (rect.top - 2) / kTabHeight);
  return rows;
}

// Clicks pass `notify` as true, TCM_SETCURSEL as false. The parent hears TCN_SELCHANGING while the
// old tab is still selected and may refuse by a nonzero answer; TCN_SELCHANGE comes once the new
// one is in place.
void SelectTab(HWND window, TabState& state, int index, bool notify) {
  if (index == state.selection || index < 0 || index >= static_cast<int>(state.items.size())) return;
  if (notify) {
    NMHDR changing{nullptr, 0, TCN_SELCHANGING};
    if (NotifyParentHeader(window, &changing) != 0) return;
  }
  state.selection = index;
  InvalidateRect(window, nullptr, TRUE);
  if (notify) {
    NMHDR changed{nullptr, 0, TCN_SELCHANGE};
    NotifyParentHeader(window, &changed);
  }
}

LRESULT TabProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCDESTROY) {
    FreeState<TabState>(window);
    return 0;
  }
  TabState* state = StateOf<TabState>(window);
  // Taken before the message is carried out, so it is the old count for an insertion or deletion.
  int count = static_cast<int>(state->items.size());
  auto valid = [&](WPARAM index) { return static_cast<int>(index) >= 0 && static_cast<int>(index) < count; };
  switch (message) {
    case TCM_GETITEMCOUNT:
      return count;
    case TCM_INSERTITEM: {
      const auto* item = reinterpret_cast<const TCITEM*>(lparam);
      if (item == nullptr) return -1;
      // An index past the end appends the tab.
      int at = std::clamp(static_cast<int>(wparam), 0, count);
      // Fields the mask does not name are not read from the caller's structure; they become empty
      // text and 0.
      TabItem entry{(item->mask & TCIF_TEXT) && item->pszText != nullptr ? item->pszText : "",
                    (item->mask & TCIF_PARAM) ? item->lParam : 0};
      state->items.insert(state->items.begin() + at, entry);
      // Keeps the same tab selected when the new one goes in at or before it.
      if (state->selection >= at) ++state->selection;
      if (state->selection < 0) state->selection = 0;
      InvalidateRect(window, nullptr, TRUE);
      return at;
    }
    case TCM_SETITEM:
    case TCM_GETITEM: {
      auto* item = reinterpret_cast<TCITEM*>(lparam);
      if (item == nullptr || !valid(wparam)) return FALSE;
      TabItem& entry = state->items[wparam];
      if (message == TCM_SETITEM) {
        // Only the fields named in the mask change; the others keep their value.
        if ((item->mask & TCIF_TEXT) && item->pszText != nullptr) entry.text = item->pszText;
        if (item->mask & TCIF_PARAM) entry.data = item->lParam;
        InvalidateRect(window, nullptr, TRUE);
      } else {
        if ((item->mask & TCIF_TEXT) && item->pszText != nullptr && item->cchTextMax > 0) {
          // Cuts the text to the caller's buffer and ends it with a NUL.
          std::snprintf(item->pszText, static_cast<std::size_t>(item->cchTextMax), "%s", entry.text.c_str());
        }
        if (item->mask & TCIF_PARAM) item->lParam = entry.data;
      }
      return TRUE;
    }
    case TCM_DELETEITEM:
      if (!valid(wparam)) return FALSE;
      state->items.erase(state->items.begin() + static_cast<int>(wparam));
      // Deleting the selected tab selects the first one left, without telling the parent.
      if (state->selection == static_cast<int>(wparam)) state->selection = state->items.empty() ? -1 : 0;
      else if (state->selection > static_cast<int>(wparam)) --state->selection;
      InvalidateRect(window, nullptr, TRUE);
      return TRUE;
    case TCM_DELETEALLITEMS:
      state->items.clear();
      state->selection = -1;
      return TRUE;
    case TCM_GETCURSEL:
      return state->selection;
    case TCM_SETCURSEL: {
      int previous = state->selection;
      // An index out of range keeps the present selection.
      if (!valid(wparam)) return -1;
      SelectTab(window, *state, static_cast<int>(wparam), false);
      return previous;
    }
    case TCM_GETITEMRECT:
      if (!valid(wparam) || lparam == 0) return FALSE;
      *reinterpret_cast<RECT*>(lparam) = TabRects(window, *state)[wparam];
      return TRUE;
    case TCM_GETROWCOUNT:
      return TabRows(window, *state);
    case TCM_ADJUSTRECT: {
      auto* rect = reinterpret_cast<RECT*>(lparam);
      if (rect == nullptr) return 0;
      // Between the window rectangle and the display area: the tabs above, a frame around.
      int sign = wparam ? -1 : 1;
      rect->left += sign * 4;
      rect->right -= sign * 4;
      rect->top += sign * (TabRows(window, *state) * kTabHeight + 4);
      rect->bottom -= sign * 4;
      return 0;
    }
    case WM_LBUTTONDOWN: {
      POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      std::vector<RECT> tabs = TabRects(window, *state);
      for (int i = 0; i < count; ++i) {
        if (PtInRect(&tabs[static_cast<std::size_t>(i)], at)) {
          SelectTab(window, *state, i, true);
          // The rectangles were worked out before the parent was notified, so they are not used
          // again after a selection.
          break;
        }
      }
      return 0;
    }
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

// ---- Animation ----

struct AnimationState {
  // The value ACM_OPEN was given, kept as a number; zero means no clip is open.
  std::uintptr_t clip = 0;
  bool playing = false;
};

LRESULT AnimationProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCDESTROY) {
    FreeState<AnimationState>(window);
    return 0;
  }
  AnimationState* state = StateOf<AnimationState>(window);
  switch (message) {
    case ACM_OPEN:
      state->clip = static_cast<std::uintptr_t>(lparam);
      // Opening with zero closes the clip and stops it; ACS_AUTOPLAY starts a new clip at once.
      state->playing = state->clip != 0 && (StyleOf(window) & ACS_AUTOPLAY) != 0;
      return state->clip != 0;
    case ACM_PLAY:
      // Only the fact of playing is kept; the frame range and repeat count in the parameters are
      // not used.
      state->playing = state->clip != 0;
      return state->playing;
    case ACM_STOP:
      state->playing = false;
      return TRUE;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

// ---- Tool-tip ----

struct Tool {
  // As the caller gave it: its lpszText may point into the caller's memory, so the control shows
  // its own copy in `text`.
  TOOLINFO info{};
  std::string text;
};

struct ToolTipState {
  std::vector<Tool> tools;
  int current = -1;  // the tool being shown
  // True only while `current` names a tool.
  bool tracking = false;
  POINT position{0, 0};
  // The text as last laid out, which may have come from the tool's owner.
  std::string shown;
  // A width in pixels; -1 sets no limit.
  int max_width = -1;
};

// A tool is known by its owner window and id together. Null gives -1, so handlers that test the
// index need no test of their own for a missing structure.
int FindTool(const ToolTipState& state, const TOOLINFO* info) {
  if (info == nullptr) return -1;
  for (std::size_t i = 0; i < state.tools.size(); ++i) {
    if (state.tools[i].info.hwnd == info->hwnd && state.tools[i].info.uId == info->uId) return static_cast<int>(i);
  }
  return -1;
}

void CopyTool(const Tool& tool, TOOLINFO* out) {
  // Saved first, because the assignment below overwrites the caller's size and buffer pointer.
  UINT size = out->cbSize;
  LPSTR buffer = out->lpszText;
  *out = tool.info;
  out->cbSize = size;
  // The caller's buffer gets the text when it gave one, as the control copies it.
  if (buffer != nullptr && buffer != LPSTR_TEXTCALLBACK && tool.info.lpszText != LPSTR_TEXTCALLBACK) {
    // Writes up to 80 bytes with the NUL, so the caller's buffer must hold that many.
    std::snprintf(buffer, 80, "%s", tool.text.c_str());
    out->lpszText = buffer;
  }
}

// The text of a tool: its own, or what its owner answers to TTN_NEEDTEXT.
std::string ToolText(HWND tooltip, const Tool& tool) {
  if (tool.info.lpszText != LPSTR_TEXTCALLBACK) return tool.text;
  // The owner may fill szText or point lpszText at text of its own, which must last only until it
  // is copied below.
  NMTTDISPINFO request{};
  request.hdr = {tooltip, tool.info.uId, TTN_NEEDTEXT};
  request.uFlags = tool.info.uFlags;
  request.lParam = tool.info.lParam;
  request.szText[0] = '\0';
  request.lpszText = request.szText;
  SendMessage(tool.info.hwnd, WM_NOTIFY, tool.info.uId, reinterpret_cast<LPARAM>(&request));
  if (request.lpszText == nullptr || request.lpszText == LPSTR_TEXTCALLBACK) return "";
  // A resource id is not a pointer and must not be read as one; such a tip is empty.
  if (IS_INTRESOURCE(request.lpszText)) return "";
  // The owner may fill all 80 bytes without a NUL, so the length is bounded.
  std::string text = request.lpszText == request.szText ? std::string(request.szText, strnlen(request.szText, 80))
                                                        : std::string(request.lpszText);
  return text;
}

// Sizes the tip to its text (dialog-font metrics, a border and padding) and places it.
void LayOutTip(HWND tooltip, ToolTipState& state) {
  // Needs a current tool: callers check for it or have just set it.
  const Tool& tool = state.tools[static_cast<std::size_t>(state.current)];
  // Asked anew at each layout, so a callback tool's owner gets a message each time the tip moves.
  state.shown = ToolText(tooltip, tool);
  int width = static_cast<int>(state.shown.size()) * kDialogBaseUnitX + 8;
  if (state.max_width > 0) width = std::min(width, state.max_width);
  int height = kDialogBaseUnitY + 6;
  // Above other windows but without activation, so the tip does not take the focus from the window
  // being used.
  SetWindowPos(tooltip, HWND_TOPMOST, state.position.x, state.position.y, width, height, SWP_NOACTIVATE);
  DefWindowProc(tooltip, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(state.shown.c_str()));
}

LRESULT ToolTipProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCDESTROY) {
    FreeState<ToolTipState>(window);
    return 0;
  }
  ToolTipState* state = StateOf<ToolTipState>(window);
  auto* info = reinterpret_cast<TOOLINFO*>(lparam);
  switch (message) {
    case TTM_ADDTOOL: {
      if (info == nullptr) return FALSE;
      Tool tool{*info, ""};
      if (info->lpszText != nullptr && info->lpszText != LPSTR_TEXTCALLBACK && !IS_INTRESOURCE(info->lpszText)) {
        tool.text = info->lpszText;
      }
      // Adding a known tool again replaces it, so each pair of owner and id appears once.
      if (int existing = FindTool(*state, info); existing >= 0) {
        state->tools[static_cast<std::size_t>(existing)] = tool;
      } else {
        state->tools.push_back(tool);
      }
      return TRUE;
    }
    case TTM_DELTOOL: {
      int index = FindTool(*state, info);
      if (index < 0) return 0;
      // The tip on show loses its tool, so it must be hidden before the entry goes.
      if (index == state->current) {
        state->current = -1;
        state->tracking = false;
        ShowWindow(window, SW_HIDE);
      } else if (index < state->current) {
        // The tools after the deleted one move down by one, and the current index must follow its
        // tool.
        --state->current;
      }
      state->tools.erase(state->tools.begin() + index);
      return 0;
    }
    case TTM_NEWTOOLRECT: {
      int index = FindTool(*state, info);
      if (index >= 0) state->tools[static_cast<std::size_t>(index)].info.rect = info->rect;
      return 0;
    }
    case TTM_UPDATETIPTEXT: {
      int index = FindTool(*state, info);
      if (index < 0) return 0;
      Tool& tool = state->tools[static_cast<std::size_t>(index)];
      tool.info.lpszText = info->lpszText;
      tool.text = info->lpszText != nullptr && info->lpszText != LPSTR_TEXTCALLBACK ? info->lpszText : "";
      // Only a tip on show has to change its size and text at once.
      if (index == state->current && state->tracking) LayOutTip(window, *state);
      return 0;
    }
    case TTM_GETTEXT: {
      int index = FindTool(*state, info);
      if (index < 0 || info->lpszText == nullptr) return 0;
      std::snprintf(info->lpszText, 80, "%s", state->tools[static_cast<std::size_t>(index)].text.c_str());
      return 0;
    }
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(state->tools.size());
    case TTM_ENUMTOOLS:
      if (info == nullptr || wparam >= state->tools.size()) return FALSE;
      CopyTool(state->tools[wparam], info);
      return TRUE;
    case TTM_GETCURRENTTOOL:
      if (state->current < 0) return FALSE;
      if (info != nullptr) CopyTool(state->tools[static_cast<std::size_t>(state->current)], info);
      return TRUE;
    case TTM_TRACKACTIVATE: {
      int index = FindTool(*state, info);
      if (wparam != 0) {
        // Only a tool added with TTF_TRACK can be shown this way.
        if (index < 0 || (state->tools[static_cast<std::size_t>(index)].info.uFlags & TTF_TRACK) == 0) return 0;
        state->current = index;
        state->tracking = true;
        LayOutTip(window, *state);
        // Shown without activating it.
        ShowWindow(window, SW_SHOWNA);
      } else if (index >= 0 && index == state->current) {
        state->tracking = false;
        state->current = -1;
        ShowWindow(window, SW_HIDE);
      }
      return 0;
    }
    case TTM_TRACKPOSITION:
      // Read as signed, since screens left of or above the main one have negative coordinates.
      state->position = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      // The tip follows and asks for its text again, so that it names what is under it.
      if (state->tracking && state->current >= 0) LayOutTip(window, *state);
      return 0;
    case TTM_UPDATE:
      if (state->tracking && state->current >= 0) LayOutTip(window, *state);
      return 0;
    case TTM_SETMAXTIPWIDTH: {
      int previous = state->max_width;
      state->max_width = static_cast<int>(lparam);
      return previous;
    }
    case TTM_ACTIVATE:
      // Zero hides the tip; nonzero shows nothing by itself.
      if (wparam == 0) {
        state->tracking = false;
        ShowWindow(window, SW_HIDE);
      }
      return 0;
    case WM_NCHITTEST:
      // The mouse passes through the tip, which would otherwise take the moves meant for the
      // window under it.
      return HTTRANSPARENT;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

// ---- Image lists ----

struct ImageList {
  // The size is what the caller declared; added icons are not measured against it.
  int cx;
  int cy;
  // The icons' handles only: destroying the list does not destroy them.
  std::vector<HICON> icons;
};

core::Lock g_images_lock;
auto& g_images VEL_GUARDED_BY(g_images_lock) = *new std::map<std::uintptr_t, std::unique_ptr<ImageList>>;
// Raised by 4 before each use, so the first handle is 0x4004. Numbers are not handed out again, so
// the handle of a destroyed list finds nothing.
std::uintptr_t g_next_image_list VEL_GUARDED_BY(g_images_lock) = 0x4000;
// Atomic, and so outside the image lists' lock.
std::atomic<DWORD> g_common_controls{0};

// Runs the body on the list while holding the lock, so the body must not call an image list
// function that takes it again. An unknown handle gives -1 in the body's result type, which must
// therefore be one where -1 means failure.
template <class F>
auto WithImageList(HIMAGELIST list, F&& body) -> decltype(body(std::declval<ImageList&>())) {
  core::LockGuard guard(g_images_lock);
  auto found = g_images.find(reinterpret_cast<std::uintptr_t>(list));
  using Result = decltype(body(std::declval<ImageList&>()));
  if (found == g_images.end()) return Result(-1);
  return body(*found->second);
}

void Register(const char* name, WNDPROC procedure, UINT style = 0, LPCSTR cursor = IDC_ARROW) {
  WNDCLASS window_class{};
  window_class.style = style;
  window_class.lpfnWndProc = procedure;
  window_class.hCursor = LoadCursor(nullptr, cursor);
  window_class.lpszClassName = name;
  RegisterClass(&window_class);
}

}  // namespace

namespace internal {
// Must run before the first control is created. Classes with CS_DBLCLKS get the second press of a
// quick pair as WM_LBUTTONDBLCLK; the up-down goes without, so each quick click is a plain press
// and steps the value.
void RegisterSystemClasses() {
  Register(WC_DIALOG, &DialogClassProc);
  Register(WC_STATIC, &StaticProc);
  Register(WC_BUTTON, &ButtonProc, CS_DBLCLKS);
  Register(WC_EDIT, &EditProc, CS_DBLCLKS, IDC_IBEAM);
  Register(WC_LISTBOX, &ListBoxProc, CS_DBLCLKS);
  Register(WC_COMBOBOX, &ComboBoxProc, CS_DBLCLKS);
  Register(UPDOWN_CLASS, &UpDownProc);
  Register(PROGRESS_CLASS, &ProgressProc);
  Register(WC_TABCONTROL, &TabProc, CS_DBLCLKS);
  Register(ANIMATE_CLASS, &AnimationProc);
  Register(TOOLTIPS_CLASS, &ToolTipProc, CS_DBLCLKS);
}
}  // namespace internal

DWORD InitializedCommonControls() { return g_common_controls.load(); }

// Reads the window word directly, because StateOf would make a state just for the question.
bool ToolTipShown(HWND tooltip) {
  auto* state = reinterpret_cast<ToolTipState*>(GetWindowLongPtr(tooltip, kControlState));
  return state != nullptr && state->tracking && IsWindowVisible(tooltip);
}

}  // namespace velarion::ui

using namespace velarion;

void InitCommonControls() { ui::g_common_controls |= ICC_WIN95_CLASSES; }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  // The size tells which form of the structure the caller was built with; a different one is
  // refused.
  if (init == nullptr || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  ui::g_common_controls |= init->dwICC;
  return TRUE;
}

// The flags and the two counts are not used: a list starts empty and grows as icons are added.
HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int) {
  if (cx <= 0 || cy <= 0) return nullptr;
  core::LockGuard guard(ui::g_images_lock);
  std::uintptr_t handle = ui::g_next_image_list += 4;
  ui::g_images[handle] = std::make_unique<ui::ImageList>(ui::ImageList{cx, cy, {}});
  return reinterpret_cast<HIMAGELIST>(handle);
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  core::LockGuard guard(ui::g_images_lock);
  return ui::g_images.erase(reinterpret_cast<std::uintptr_t>(list)) > 0;
}

// An index of -1 appends, and the result is the index where the icon now stands. A null icon, an
// index out of range or an unknown list gives -1.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
  return ui::WithImageList(list, [&](ui::ImageList& images) {
    if (icon == nullptr) return -1;
    if (index == -1) {
      images.icons.push_back(icon);
      return static_cast<int>(images.icons.size()) - 1;
    }
    if (index < 0 || index >= static_cast<int>(images.icons.size())) return -1;
    images.icons[static_cast<std::size_t>(index)] = icon;
    return index;
  });
}

int ImageList_AddIcon(HIMAGELIST list, HICON icon) { return ImageList_ReplaceIcon(list, -1, icon); }

int ImageList_GetImageCount(HIMAGELIST list) {
  int count = ui::WithImageList(list, [](ui::ImageList& images) { return static_cast<int>(images.icons.size()); });
  // An unknown list comes back as -1 and is reported as empty.
  return std::max(count, 0);
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  return ui::WithImageList(list, [&](ui::ImageList& images) {
           if (cx != nullptr) *cx = images.cx;
           if (cy != nullptr) *cy = images.cy;
           // Set apart from the -1 of an unknown list, which the comparison below turns into
           // FALSE.
           return 1;
         }) == 1;
}

// Looks the list up itself because failure must be null here, not the -1 that WithImageList gives.
// The handle returned is the one stored in the list, not a copy.
HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT) {
  core::LockGuard guard(ui::g_images_lock);
  auto found = ui::g_images.find(reinterpret_cast<std::uintptr_t>(list));
  if (found == ui::g_images.end() || index < 0 || index >= static_cast<int>(found->second->icons.size())) return nullptr;
  return found->second->icons[static_cast<std::size_t>(index)];
}
