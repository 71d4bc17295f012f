/*
 * Keeps an edit control's selection, limit and flags in an EditState, while the text itself stays
 * with DefWindowProc. Typing, backspace and EM_REPLACESEL meet in ReplaceSelection, which cuts to
 * the limit, stores the text and notifies the parent. WM_SETTEXT takes its own path: it resets the
 * selection and the modified flag and applies no limit.
 */
#include "platform/user/controls/edit.h"

#include <algorithm>

#include "platform/user/controls/control_state.h"

// The edit control: one line or many, a limit, a selection, and digits only with ES_NUMBER.

namespace velarion::ui::internal {
namespace {

// Selection positions are character offsets into the text; equal ones are a caret. The start may
// lie after the end, as EM_SETSEL does not order them.
struct EditState {
  DWORD selection_start = 0;
  DWORD selection_end = 0;
  UINT limit = 30000;
  char password = '*';
  bool modified = false;
};

// Replaces the selection by typed or pasted text, within the limit; false when nothing fit.
bool ReplaceSelection(HWND window, const std::string& inserted, bool by_user) {
  EditState* state = StateOf<EditState>(window);
  std::string text = TextOf(window);
  // Ordered and held within the text: a selection of 5 to 2 in a text of 4 characters becomes 2 to
  // 4.
  DWORD start = std::min<DWORD>(std::min(state->selection_start, state->selection_end), static_cast<DWORD>(text.size()));
  DWORD end = std::min<DWORD>(std::max(state->selection_start, state->selection_end), static_cast<DWORD>(text.size()));
  std::string piece = inserted;
  // The selected part makes room for the new: with limit 5, "abcd" and one character selected, 5 -
  // 3 = 2 fit. The inner min keeps the unsigned subtraction from wrapping when the text is already
  // longer than the limit.
  std::size_t room = state->limit - std::min<std::size_t>(state->limit, text.size() - (end - start));
  bool cut = piece.size() > room;
  if (cut) piece.resize(room);
  text.replace(start, end - start, piece);
  // Goes straight to DefWindowProc, since this control's own WM_SETTEXT would clear the selection
  // and the modified flag and notify the parent a second time.
  DefWindowProc(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  // The caret ends up behind the inserted piece. The state is complete before the parent is
  // notified, so a handler that asks for it gets the new values.
  state->selection_start = state->selection_end = start + static_cast<DWORD>(piece.size());
  if (by_user) state->modified = true;
  NotifyParent(window, EN_UPDATE);
  NotifyParent(window, EN_CHANGE);
  if (cut) NotifyParent(window, EN_MAXTEXT);
  // A piece that was cut gives false even when part of it went in.
  return !cut;
}

}  // namespace

LRESULT EditProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SETTEXT: {
      LRESULT result = DefWindowProc(window, message, wparam, lparam);
      EditState* state = StateOf<EditState>(window);
      state->selection_start = state->selection_end = 0;
      // Text set by the program does not count as the user's edit, though the parent still gets
      // EN_CHANGE for it.
      state->modified = false;
      NotifyParent(window, EN_UPDATE);
      NotifyParent(window, EN_CHANGE);
      return result;
    }
    case EM_GETSEL: {
      EditState* state = StateOf<EditState>(window);
      if (wparam != 0) *reinterpret_cast<DWORD*>(wparam) = state->selection_start;
      if (lparam != 0) *reinterpret_cast<DWORD*>(lparam) = state->selection_end;
      return MAKELONG(static_cast<WORD>(state->selection_start), static_cast<WORD>(state->selection_end));
    }
    case EM_SETSEL: {
      EditState* state = StateOf<EditState>(window);
      auto length = static_cast<LONG>(GetWindowTextLength(window));
      // A negative position or one past the end means the end, so 0 and -1 select the whole text:
      // 0 to 5 for five characters.
      auto clamp = [&](LONG at) { return static_cast<DWORD>(at < 0 || at > length ? length : at); };
      state->selection_start = static_cast<LONG>(wparam) < 0 ? 0 : clamp(static_cast<LONG>(wparam));
      state->selection_end = clamp(static_cast<LONG>(lparam));
      // A start of -1 selects nothing and puts the caret at the end, overriding the 0 set above.
      if (static_cast<LONG>(wparam) == -1) state->selection_start = state->selection_end = static_cast<DWORD>(length);
      return 0;
    }
    case EM_REPLACESEL:
      // A null text deletes the selection; a non-zero wparam marks the field as modified.
      ReplaceSelection(window, lparam != 0 ? reinterpret_cast<LPCSTR>(lparam) : "", wparam != 0);
      return 0;
    case EM_LIMITTEXT:
      // Zero lifts the limit to 0x7FFFFFFE. Text already longer than a new limit is left as it is.
      StateOf<EditState>(window)->limit = wparam == 0 ? 0x7FFFFFFE : static_cast<UINT>(wparam);
      return 0;
    case EM_GETLIMITTEXT:
      return StateOf<EditState>(window)->limit;
    case EM_SETPASSWORDCHAR:
      StateOf<EditState>(window)->password = static_cast<char>(wparam);
      // The style bit decides whether a password character is reported; a zero character clears
      // it.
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
      if (StyleOf(window) & ES_READONLY) {
        MessageBeep(0);
        return 0;
      }
      char c = static_cast<char>(wparam);
      if (c == VK_BACK) {
        EditState* state = StateOf<EditState>(window);
        // With no selection, backspace first selects the character before the caret: at 3 in
        // "abcd" it takes 2 to 3, leaving "abd" and the caret at 2.
        if (state->selection_start == state->selection_end && state->selection_start > 0) --state->selection_start;
        ReplaceSelection(window, "", true);
        return 0;
      }
      // Must follow the backspace case, as VK_BACK is below 0x20 too. The unsigned cast keeps
      // characters from 0x80 up, which are negative in a signed char, from being dropped here.
      if (static_cast<unsigned char>(c) < 0x20) return 0;
      // A number field takes digits only; the system beeps at anything else.
      if ((StyleOf(window) & ES_NUMBER) && (c < '0' || c > '9')) {
        MessageBeep(0);
        return 0;
      }
      if (!ReplaceSelection(window, std::string(1, c), true)) MessageBeep(0);
      return 0;
    }
    case WM_LBUTTONDOWN:
      SetFocus(window);
      return 0;
    case WM_SETFOCUS:
      // Gaining the focus selects the whole text, so the next typed character replaces it.
      SendMessage(window, EM_SETSEL, 0, -1);
      NotifyParent(window, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      NotifyParent(window, EN_KILLFOCUS);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS |
             ((StyleOf(window) & ES_MULTILINE) ? DLGC_WANTALLKEYS : 0);
    case WM_NCDESTROY:
      FreeState<EditState>(window);
      return 0;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

}  // namespace velarion::ui::internal
