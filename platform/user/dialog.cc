/*
 * Builds dialogs from templates, runs the loop of modal ones and turns keys into dialog actions.
 * Creation hangs a DialogState on the window; EndDialog marks it ended, the loop in
 * DialogBoxIndirectParam watches that mark, and DefDlgProc frees the state on WM_NCDESTROY. The
 * loop offers each message to IsDialogMessage, which acts on Tab, arrows, Enter, Escape and
 * mnemonics itself and dispatches the rest. DefDlgProc asks the dialog procedure first and falls
 * back on its own defaults when that returns 0. Button presses made from the keyboard reach the
 * dialog as WM_COMMAND.
 */
#include "platform/user/dialog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>
#include <cstring>
#include <string>

#include "platform/resources/bitmap_resource.h"
#include "platform/user/controls.h"
#include "platform/user/system_classes.h"
#include "platform/user/window_system.h"
#include "platform/win32/synch.h"

namespace velarion::ui {
namespace {

// The window word that holds a dialog's own state.
constexpr int kDialogState = -1001;

// Attached only after CreateWindowEx has returned, so messages sent during the window's own
// creation find no state.
struct DialogState {
  bool ended = false;
  // Means something only once ended is set.
  INT_PTR result = 0;
  // Where the focus goes back on activation. The control may have been destroyed, hidden or
  // disabled since, so RestoreFocus checks it before use.
  HWND saved_focus = nullptr;
  // 0 means that no DM_SETDEFID has set one, and DefaultId then searches the controls.
  WORD default_id = 0;
};

// Null before the state is attached and after WM_NCDESTROY has cleared it, so callers test the
// result.
DialogState* StateOf(HWND dialog) { return reinterpret_cast<DialogState*>(GetWindowLongPtr(dialog, kDialogState)); }

DLGPROC ProcedureOf(HWND dialog) { return reinterpret_cast<DLGPROC>(GetWindowLongPtr(dialog, DWL_DLGPROC)); }

DWORD StyleOf(HWND window) { return static_cast<DWORD>(GetWindowLong(window, GWL_STYLE)); }

bool CanTakeFocus(HWND window) { return IsWindowVisible(window) && IsWindowEnabled(window); }

HWND FirstTabItem(HWND dialog) { return GetNextDlgTabItem(dialog, nullptr, FALSE); }

// The dialog's default push button: the one marked so, else IDOK.
WORD DefaultId(HWND dialog) {
  if (DialogState* state = StateOf(dialog); state != nullptr && state->default_id != 0) return state->default_id;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    // Only direct children are asked, and the first in sibling order that calls itself the default
    // wins.
    if (SendMessage(child, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) return static_cast<WORD>(GetDlgCtrlID(child));
  }
  return IDOK;
}

// Sends the command straight to the dialog; the button itself sees no click. A missing button
// still gives the command, with a null lParam, so Escape yields IDCANCEL in a dialog without a
// Cancel button. A disabled button only beeps.
void PressButton(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  if (button != nullptr && !IsWindowEnabled(button)) {
    MessageBeep(0);
    return;
  }
  SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// Goes by the class name, so a control registered under another name does not count even if it
// behaves the same.
bool IsKind(HWND window, const char* kind) {
  char name[32] = {};
  GetClassName(window, name, sizeof name);
  return internal::SameText(name, kind);
}

// A group box belongs to the Button class and is told apart by its type bits; like a static text
// it only captions the controls after it.
bool IsLabel(HWND window) {
  return IsKind(window, "Static") || (IsKind(window, "Button") && (GetWindowLong(window, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX);
}

// The shown, enabled control whose "&" marks the letter (lower case), searched in the order
// of the children and into the child dialogs shown inside (the pages of a sheet).
HWND FindMnemonic(HWND parent, char letter) {
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    // Skips a hidden child with all that is inside it, so the pages of a sheet that are not
    // showing lend no letters.
    if (!CanTakeFocus(child)) continue;
    if (IsKind(child, "Static") || IsKind(child, "Button")) {
      // With SS_NOPREFIX an "&" is plain text and marks nothing.
      if (IsKind(child, "Static") && (GetWindowLong(child, GWL_STYLE) & SS_NOPREFIX)) continue;
      char text[256] = {};
      GetWindowText(child, text, sizeof text);
      MnemonicText split = SplitMnemonic(text);
      // The mark is an index into the shown text: "&Save" is shown as "Save" with mark 0, which
      // matches 's'. The cast keeps characters above 127 from reaching tolower as negative
      // numbers, which it does not accept.
      if (split.marked != std::string::npos &&
          std::tolower(static_cast<unsigned char>(split.shown[split.marked])) == static_cast<unsigned char>(letter)) {
        return child;
      }
    } else if (GetWindow(child, GW_CHILD) != nullptr && StateOf(child) != nullptr) {
      if (HWND found = FindMnemonic(child, letter)) return found;
    }
  }
  return nullptr;
}

// What the mnemonic does: a label gives the focus to the next control that can take it, a
// push button is pressed, a check box or radio button takes the focus and is clicked, any
// other control takes the focus.
void UseMnemonic(HWND control) {
  if (IsLabel(control)) {
    // Looks only at the siblings after the label, so a label has to come before its control in the
    // template. When none can take the focus nothing happens, yet the key still counts as used.
    for (HWND next = GetWindow(control, GW_HWNDNEXT); next != nullptr; next = GetWindow(next, GW_HWNDNEXT)) {
      if (CanTakeFocus(next) && !IsLabel(next)) {
        SetFocus(next);
        return;
      }
    }
    return;
  }
  if (IsKind(control, "Button")) {
    DWORD type = static_cast<DWORD>(GetWindowLong(control, GWL_STYLE)) & BS_TYPEMASK;
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
      // The command goes to the button's own parent, so a button on a page reports to that page
      // and not to the sheet around it.
      PressButton(GetParent(control), GetDlgCtrlID(control));
    } else {
      SetFocus(control);
      SendMessage(control, BM_CLICK, 0, 0);
    }
    return;
  }
  SetFocus(control);
}

// Virtual key codes of letters and digits equal their ASCII capitals and digits, so 'S' becomes
// 's' by adding 'a' - 'A'. Returns false when no control has the letter, which the caller answers
// with a beep.
bool PressMnemonic(HWND dialog, int key) {
  char letter = 0;
  if (key >= 'A' && key <= 'Z') letter = static_cast<char>(key - 'A' + 'a');
  if (key >= '0' && key <= '9') letter = static_cast<char>(key);
  if (letter == 0) return false;
  // A page inside a sheet shares the letters of the whole sheet.
  while ((GetWindowLong(dialog, GWL_STYLE) & WS_CHILD) && GetParent(dialog) != nullptr && StateOf(GetParent(dialog)) != nullptr) {
    dialog = GetParent(dialog);
  }
  HWND control = FindMnemonic(dialog, letter);
  if (control == nullptr) return false;
  UseMnemonic(control);
  return true;
}

void RestoreFocus(HWND dialog) {
  DialogState* state = StateOf(dialog);
  HWND target = state != nullptr ? state->saved_focus : nullptr;
  // Falls back on the first tab stop when nothing was saved, or when the saved control is gone,
  // has left this dialog or cannot take the focus now.
  if (!IsWindow(target) || !IsChild(dialog, target) || !CanTakeFocus(target)) target = FirstTabItem(dialog);
  if (target != nullptr) SetFocus(target);
}

}  // namespace

LRESULT DialogClassProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefDlgProc(dialog, message, wparam, lparam);
}

}  // namespace velarion::ui

using namespace velarion;

LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (DLGPROC procedure = ui::ProcedureOf(dialog)) {
    // Cleared before each call, so a procedure that returns TRUE without setting a result answers
    // 0 and not the result of an earlier message. A message sent to the same dialog from within
    // the procedure clears it too, so the procedure has to set it last.
    SetWindowLongPtr(dialog, DWL_MSGRESULT, 0);
    INT_PTR handled = procedure(dialog, message, wparam, lparam);
    if (handled) {
      // These answer through the return value; everything else through DWL_MSGRESULT.
      if (message == WM_INITDIALOG || message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORDLG ||
          message == WM_CTLCOLOREDIT || message == WM_CTLCOLORBTN) {
        return handled;
      }
      return GetWindowLongPtr(dialog, DWL_MSGRESULT);
    }
  }
  // Read only after the procedure has run, since the procedure may have destroyed the dialog and
  // its state with it.
  ui::DialogState* state = ui::StateOf(dialog);
  switch (message) {
    case WM_INITDIALOG:
      // TRUE lets CreateDialogIndirectParam give the focus to the first tab stop.
      return TRUE;
    case WM_CLOSE:
      // Closing only sends IDCANCEL; the dialog stays until its procedure ends or destroys it.
      ui::PressButton(dialog, IDCANCEL);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        // A focus outside the dialog is not saved, so the last control noted inside it stays
        // remembered.
        if (state != nullptr && IsChild(dialog, focus)) state->saved_focus = focus;
      } else {
        ui::RestoreFocus(dialog);
      }
      return 0;
    case WM_SETFOCUS:
      ui::RestoreFocus(dialog);
      return 0;
    case WM_KILLFOCUS:
      return 0;
    case DM_GETDEFID:
      // The id is in the low word, which is the part IsDialogMessage takes for Enter.
      return MAKELONG(ui::DefaultId(dialog), DC_HASDEFID);
    case DM_SETDEFID:
      if (state != nullptr) state->default_id = static_cast<WORD>(wparam);
      return TRUE;
    case WM_ERASEBKGND:
      return 1;
    case WM_NCDESTROY:
      delete state;
      // Cleared along with the delete, so a later StateOf gives null and not a freed pointer.
      SetWindowLongPtr(dialog, ui::kDialogState, 0);
      return 0;
    default:
      return DefWindowProc(dialog, message, wparam, lparam);
  }
}

// Works in a fixed order: hidden window, state and procedure, controls with their images,
// WM_INITDIALOG, and only then showing. The procedure can therefore count on all the controls of
// the template being there at WM_INITDIALOG, but does not see the messages of the window's own
// creation.
HWND CreateDialogIndirectParam(HINSTANCE instance, const ui::DialogTemplate* dialog, HWND owner, DLGPROC procedure,
                               LPARAM parameter) {
  if (dialog == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Held back so that the window does not appear half built; the template's own WS_VISIBLE bit is
  // looked at again at the end.
  DWORD style = dialog->style & ~WS_VISIBLE;
  bool child = (style & WS_CHILD) != 0;
  // The template gives the size of the client area, which AdjustWindowRectEx then widens by the
  // frame, caption and menu.
  RECT rect{0, 0, ui::DialogUnitsToPixelsX(dialog->cx), ui::DialogUnitsToPixelsY(dialog->cy)};
  DWORD ex_style = dialog->ex_style | ((style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
  AdjustWindowRectEx(&rect, style, dialog->menu_id != 0, ex_style);
  int width = rect.right - rect.left;
  int height = rect.bottom - rect.top;
  // For a child dialog this stays relative to the parent's client area, as CreateWindowEx expects.
  POINT at{ui::DialogUnitsToPixelsX(dialog->x), ui::DialogUnitsToPixelsY(dialog->y)};
  if (!child) {
    // A top-level dialog is placed from its owner's client area, or centred when it asks.
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner != nullptr) {
      GetWindowRect(owner, &area);
      POINT origin{0, 0};
      ClientToScreen(owner, &origin);
      at.x += origin.x;
      at.y += origin.y;
    }
    if (style & DS_CENTER) {
      // Centres over the owner's whole window, or over the screen without an owner. An owner from
      // 100 to 500 and a dialog 200 wide give 100 + (400 - 200) / 2 = 200.
      at.x = area.left + ((area.right - area.left) - width) / 2;
      at.y = area.top + ((area.bottom - area.top) - height) / 2;
    }
    // As the system keeps a dialog on the screen: one centred over an owner smaller than it,
    // or placed past an edge, is moved in (its top left corner first when it is larger).
    at.x = std::max(0, std::min<int>(at.x, GetSystemMetrics(SM_CXSCREEN) - width));
    // The outer max comes last, so the top edge wins for a tall dialog: a height of 600 on a
    // screen of 480 gives min(y, -120), then 0.
    at.y = std::max(0, std::min<int>(at.y, GetSystemMetrics(SM_CYSCREEN) - height));
  }
  const char* class_name = dialog->class_name.empty() ? WC_DIALOG : dialog->class_name.c_str();
  HWND window = CreateWindowEx(ex_style, class_name, dialog->caption.c_str(), style, at.x, at.y, width, height, owner,
                               nullptr, instance, nullptr);
  if (window == nullptr) return nullptr;
  SetWindowLongPtr(window, ui::kDialogState, reinterpret_cast<LONG_PTR>(new ui::DialogState));
  // From here on the procedure receives messages, including those the controls send while they are
  // being made.
  SetWindowLongPtr(window, DWL_DLGPROC, reinterpret_cast<LONG_PTR>(procedure));
  for (const ui::DialogItemTemplate& item : dialog->items) {
    HWND control = CreateWindowEx(item.ex_style, item.class_name.c_str(), item.text.c_str(), item.style | WS_CHILD,
                                  ui::DialogUnitsToPixelsX(item.x), ui::DialogUnitsToPixelsY(item.y),
                                  ui::DialogUnitsToPixelsX(item.cx), ui::DialogUnitsToPixelsY(item.cy), window,
                                  reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(item.id)), instance, nullptr);
    if (control == nullptr) {
      // A template naming a class nobody registered makes no dialog, as on the system.
      DestroyWindow(window);
      return nullptr;
    }
    // The control shows a picture from the resources instead of text; each type other than
    // SS_BITMAP is loaded as an icon. STM_SETIMAGE takes the kind in wParam and the handle in
    // lParam, while STM_SETICON takes the handle in wParam.
    if (item.text_id != 0) {
      DWORD type = item.style & SS_TYPEMASK;
      HANDLE image = type == SS_BITMAP ? static_cast<HANDLE>(LoadBitmap(instance, MAKEINTRESOURCE(item.text_id)))
                                       : static_cast<HANDLE>(LoadIcon(instance, MAKEINTRESOURCE(item.text_id)));
      SendMessage(control, type == SS_BITMAP ? STM_SETIMAGE : STM_SETICON,
                  type == SS_BITMAP ? IMAGE_BITMAP : reinterpret_cast<WPARAM>(image), reinterpret_cast<LPARAM>(image));
    }
  }
  HWND first = ui::FirstTabItem(window);
  // A nonzero answer asks for the focus to go to the first tab stop; 0 means the procedure has
  // placed it itself. The stop is found before the message, so it reflects the controls as the
  // template made them.
  if (SendMessage(window, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), parameter) && first != nullptr) {
    if (dialog->style & WS_VISIBLE) {
      ShowWindow(window, SW_SHOW);
      SetFocus(first);
    } else if (ui::DialogState* state = ui::StateOf(window)) {
      // A dialog that is still hidden gets its focus later, when activation runs RestoreFocus.
      state->saved_focus = first;
    }
  } else if (IsWindow(window) && (dialog->style & WS_VISIBLE)) {
    ShowWindow(window, SW_SHOW);
  }
  // The procedure may have destroyed the dialog during WM_INITDIALOG.
  return IsWindow(window) ? window : nullptr;
}

INT_PTR DialogBoxIndirectParam(HINSTANCE instance, const ui::DialogTemplate* dialog, HWND owner, DLGPROC procedure,
                               LPARAM parameter) {
  // Disabling a child window alone would leave the rest of its top-level window open to input, so
  // the root is taken.
  if (owner != nullptr) owner = GetAncestor(owner, GA_ROOT);
  // Only an owner that this call disabled is enabled again. A dialog opened while the owner is
  // already disabled by an outer one leaves it so.
  bool owner_was_enabled = owner != nullptr && IsWindowEnabled(owner);
  if (owner_was_enabled) EnableWindow(owner, FALSE);
  HWND window = CreateDialogIndirectParam(instance, dialog, owner, procedure, parameter);
  if (window == nullptr) {
    if (owner_was_enabled) EnableWindow(owner, TRUE);
    return -1;
  }
  // Stays -1 when the dialog is destroyed without EndDialog or the loop is left early.
  INT_PTR result = -1;
  ui::DialogState* state = ui::StateOf(window);
  // EndDialog may already have been called in WM_INITDIALOG; then the loop is skipped and its
  // result returned.
  if (state != nullptr && !state->ended) {
    ShowWindow(window, SW_SHOW);
    MSG message;
    while (IsWindow(window) && !ui::StateOf(window)->ended) {
      // No window filter, so the thread's other windows go on getting their messages while the
      // dialog is up.
      BOOL got = GetMessage(&message, nullptr, 0, 0);
      if (got <= 0) {
        // WM_QUIT is meant for the loop outside as well, so it is posted again with its exit code
        // before this one stops.
        if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
        break;
      }
      if (!IsDialogMessage(window, &message)) {
        TranslateMessage(&message);
        DispatchMessage(&message);
      }
    }
  }
  if (IsWindow(window) && ui::StateOf(window) != nullptr && ui::StateOf(window)->ended) {
    result = ui::StateOf(window)->result;
  }
  // Has to come before the dialog is destroyed: with the owner still disabled, the system would
  // pass the activation to some other window.
  if (owner_was_enabled) EnableWindow(owner, TRUE);
  if (IsWindow(window)) DestroyWindow(window);
  if (owner != nullptr && IsWindow(owner)) SetActiveWindow(owner);
  return result;
}

// Only marks and hides the dialog; the modal loop destroys it later, so the procedure may go on
// using the window after this call. A modeless dialog is merely hidden and needs its own
// DestroyWindow. Returns FALSE for a window without dialog state.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  ui::DialogState* state = ui::StateOf(dialog);
  if (state == nullptr) return FALSE;
  state->ended = true;
  state->result = result;
  ShowWindow(dialog, SW_HIDE);
  // Wakes the dialog's loop if it waits.
  PostMessage(dialog, WM_NULL, 0, 0);
  return TRUE;
}

// TRUE means the message is used up, including when it was dispatched here, so the caller must not
// dispatch it again. FALSE leaves a message for a window outside the dialog to the caller.
BOOL IsDialogMessage(HWND dialog, LPMSG message) {
  if (message == nullptr || dialog == nullptr) return FALSE;
  if (message->hwnd != dialog && !IsChild(dialog, message->hwnd)) return FALSE;
  // The control's answer decides below which keys it keeps for itself. A message to the dialog
  // window asks nothing and counts as 0.
  LRESULT code = message->hwnd != dialog ? SendMessage(message->hwnd, WM_GETDLGCODE, message->wParam,
                                                       reinterpret_cast<LPARAM>(message))
                                         : 0;
  // Moving about by the keyboard shows where the focus is from then on.
  if ((message->message == WM_KEYDOWN &&
       (message->wParam == VK_TAB || (message->wParam >= VK_LEFT && message->wParam <= VK_DOWN))) ||
      (message->message == WM_SYSKEYDOWN && message->wParam == VK_MENU)) {
    ui::ShowFocusCues();
  }
  // Alt and a letter: the control whose mnemonic it is; a letter no control has beeps.
  if (message->message == WM_SYSKEYDOWN && message->wParam != VK_MENU && message->wParam != VK_F4) {
    int key = static_cast<int>(message->wParam);
    // Other keys pressed with Alt go on to be dispatched below, as do Alt itself and Alt+F4.
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) {
      if (!ui::PressMnemonic(dialog, key)) MessageBeep(0);
      return TRUE;
    }
  }
  if (message->message == WM_KEYDOWN) {
    switch (message->wParam) {
      case VK_ESCAPE:
        // Done without looking at the control's answer, so Escape cancels even from a control that
        // wants all keys.
        ui::PressButton(dialog, IDCANCEL);
        return TRUE;
      case VK_RETURN: {
        // Leaves the switch and dispatches the key, so that such a control gets Enter itself.
        if (code & DLGC_WANTALLKEYS) break;
        // Enter on a focused push button presses that button, anywhere else the default one.
        HWND focus = GetFocus();
        int id = (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) ? GetDlgCtrlID(focus)
                                                                      : LOWORD(SendMessage(dialog, DM_GETDEFID, 0, 0));
        ui::PressButton(dialog, id);
        return TRUE;
      }
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN: {
        if (code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS)) break;
        // The arrows move within the focused control's group; an automatic radio button
        // reached this way is checked, as a click would.
        bool back = message->wParam == static_cast<WPARAM>(VK_LEFT) || message->wParam == static_cast<WPARAM>(VK_UP);
        HWND focus = GetFocus();
        HWND next = focus;
        // GetNextDlgGroupItem can also return hidden controls, so this steps on until one can take
        // the focus or the round is back at the start. The bound ends the search in any case.
        for (int step = 0; step < 256; ++step) {
          next = GetNextDlgGroupItem(dialog, next, back);
          if (next == nullptr || next == focus || ui::CanTakeFocus(next)) break;
        }
        if (next == nullptr || next == focus || !ui::CanTakeFocus(next)) return TRUE;
        SetFocus(next);
        // Other classes use the same low style bits for their own ends, so the control also has to
        // say that it is a radio button.
        if ((GetWindowLong(next, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON &&
            (SendMessage(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)) {
          SendMessage(next, BM_CLICK, 0, 0);
        }
        return TRUE;
      }
      case VK_TAB: {
        if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) break;
        // GetKeyState is negative while the key is down, so Shift+Tab goes backwards.
        HWND next = GetNextDlgTabItem(dialog, GetFocus(), GetKeyState(VK_SHIFT) < 0);
        if (next != nullptr) SetFocus(next);
        return TRUE;
      }
      default:
        break;
    }
  }
  if (message->message == WM_CHAR && (message->wParam == VK_ESCAPE || message->wParam == VK_RETURN ||
                                      message->wParam == VK_TAB) &&
      !(code & DLGC_WANTALLKEYS)) {
    // The key itself was dealt with at WM_KEYDOWN; its character is dropped here so that it does
    // not reach the control as text. These three characters have the same values as their key
    // codes.
    return TRUE;
  }
  TranslateMessage(message);
  DispatchMessage(message);
  return TRUE;
}

// The window is not used, as the conversion takes no font or window into account.
BOOL MapDialogRect(HWND, LPRECT rect) {
  if (rect == nullptr) return FALSE;
  rect->left = ui::DialogUnitsToPixelsX(rect->left);
  rect->right = ui::DialogUnitsToPixelsX(rect->right);
  rect->top = ui::DialogUnitsToPixelsY(rect->top);
  rect->bottom = ui::DialogUnitsToPixelsY(rect->bottom);
  return TRUE;
}

LONG GetDialogBaseUnits() { return static_cast<LONG>(MAKELONG(ui::kDialogBaseUnitX, ui::kDialogBaseUnitY)); }

// Searches direct children only, and the first in sibling order wins when an id occurs twice.
HWND GetDlgItem(HWND dialog, int id) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (GetDlgCtrlID(child) == id) return child;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND window) { return static_cast<int>(GetWindowLongPtr(window, GWL_ID)); }

BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control != nullptr && SetWindowText(control, text);
}

UINT GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) {
    // Leaves an empty string, so the caller can read the buffer without testing the result.
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowText(control, buffer, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed) {
  // The same bits read two ways: 0xFFFFFFFF gives "-1" when signed and "4294967295" when not.
  std::string text = is_signed ? std::to_string(static_cast<int>(value)) : std::to_string(value);
  return SetDlgItemText(dialog, id, text.c_str());
}

// Returns 0 on failure, which only *translated tells from a real 0. Spaces around the number are
// allowed; other trailing text, as in "12a", fails.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed) {
  char text[64];
  if (translated != nullptr) *translated = FALSE;
  HWND control = GetDlgItem(dialog, id);
  // At most 63 characters fit beside the terminator; longer text is refused rather than cut to a
  // different number.
  if (control == nullptr || GetWindowTextLength(control) >= static_cast<int>(sizeof text)) return 0;
  GetWindowText(control, text, sizeof text);
  const char* start = text;
  while (*start == ' ') ++start;
  // strtoll would accept the minus sign, so "-5" is turned away here when an unsigned number is
  // asked for.
  if (*start == '\0' || (!is_signed && *start == '-')) return 0;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would otherwise count
  // against this number.
  errno = 0;
  long long value = std::strtoll(start, &end, 10);
  while (end != nullptr && *end == ' ') ++end;
  if (end == start || (end != nullptr && *end != '\0') || errno == ERANGE) return 0;
  bool fits = is_signed ? value >= INT32_MIN && value <= INT32_MAX : value >= 0 && value <= UINT32_MAX;
  if (!fits) return 0;
  if (translated != nullptr) *translated = TRUE;
  // A negative number comes back as its 32-bit pattern, -1 as 0xFFFFFFFF, for the caller to cast
  // to int.
  return static_cast<UINT>(value);
}

// A missing control gives 0, the same as a control that answers 0.
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND control = GetDlgItem(dialog, id);
  return control != nullptr ? SendMessage(control, message, wparam, lparam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return FALSE;
  SendMessage(control, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  return static_cast<UINT>(SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int checked) {
  // Both ends are included and ids without a control are passed over. When checked lies outside
  // the range, all the buttons in it are cleared.
  for (int id = first; id <= last; ++id) CheckDlgButton(dialog, id, id == checked ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

namespace {
// The dialog's controls in order, a visible child that holds controls of its own (a property
// page) standing for its controls, so that Tab walks a page's controls, then the sheet's.
void CollectControls(HWND parent, std::vector<HWND>& all) {
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if ((GetWindowLong(child, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) && IsWindowVisible(child)) {
      CollectControls(child, all);
    } else {
      // A hidden page is added as itself, without its controls; GetNextDlgTabItem then drops it
      // because it cannot take the focus.
      all.push_back(child);
    }
  }
}
}  // namespace

// Keeps the full list beside the tab stops, so that the search can start from a control that is
// not a stop itself.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> all;
  CollectControls(dialog, all);
  std::vector<HWND> stops;
  for (HWND child : all) {
    if ((ui::StyleOf(child) & WS_TABSTOP) && ui::CanTakeFocus(child)) stops.push_back(child);
  }
  if (stops.empty()) return nullptr;
  if (control == nullptr) return previous ? stops.back() : stops.front();
  // The next stop after the given control, going round.
  auto at = std::find(all.begin(), all.end(), control);
  if (at == all.end()) return stops.front();
  std::size_t count = all.size();
  std::size_t index = static_cast<std::size_t>(at - all.begin());
  for (std::size_t step = 1; step <= count; ++step) {
    // Adding count - step walks backwards without the unsigned index going below 0: with 5
    // controls and index 1, the steps give 0, then 4, then 3. The last step is the control itself,
    // returned when it is the only stop.
    HWND candidate = all[(index + (previous ? count - step : step)) % count];
    if (std::find(stops.begin(), stops.end(), candidate) != stops.end()) return candidate;
  }
  return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> all;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    all.push_back(child);
  }
  auto at = std::find(all.begin(), all.end(), control);
  if (at == all.end()) return nullptr;
  // The group runs from a control with WS_GROUP up to the next one with it.
  std::size_t index = static_cast<std::size_t>(at - all.begin());
  // Without a WS_GROUP control before it, the group starts at the first child.
  std::size_t first = index;
  while (first > 0 && (ui::StyleOf(all[first]) & WS_GROUP) == 0) --first;
  std::size_t last = index + 1;
  while (last < all.size() && (ui::StyleOf(all[last]) & WS_GROUP) == 0) ++last;
  // With WS_GROUP on children 1 and 4, child 2 gives first 1, last 4 and size 3. Going forward
  // from child 3 the offset is (2 + 1) % 3 = 0, back to child 1.
  std::size_t size = last - first;
  for (std::size_t step = 1; step <= size; ++step) {
    std::size_t offset = (index - first + (previous ? size - step : step)) % size;
    HWND candidate = all[first + offset];
    if (ui::CanTakeFocus(candidate) || !IsWindowVisible(candidate)) return candidate;
  }
  return control;
}
