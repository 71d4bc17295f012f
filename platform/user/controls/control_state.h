#pragma once

// What the system's control classes share: the window word that holds a control's state
// object, the notifications to the parent, and each class's window procedure, which the
// registration of the system classes (common_controls.cc) names.

#include <cstring>
#include <string>

#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/window.h"

namespace velarion::ui {

LRESULT DialogClassProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

namespace internal {

// The window word that holds a control's state object.
inline constexpr int kControlState = -1000;
// The window word in which a drop-down list keeps whether its list is dropped, so that a hit
// test on any thread (the live display's reader) knows what part of it takes the mouse.
inline constexpr int kComboDropped = -1001;

// Whether the system's hit test passes the mouse over the control at a screen point, to what
// lies below it: a static without SS_NOTIFY, a group box, a tool-tip, a closed drop-down list
// below its field. The controls' own WM_NCHITTEST answers by it, and the hit test made on
// another thread (where it cannot ask the control) uses the same rule.
bool PassesMouse(HWND window, POINT screen);

// The control's state, made on first use and freed at WM_NCDESTROY by FreeState.
template <class T>
T* StateOf(HWND window) {
  auto* state = reinterpret_cast<T*>(GetWindowLongPtr(window, kControlState));
  if (state == nullptr && IsWindow(window)) {
    state = new T;
    SetWindowLongPtr(window, kControlState, reinterpret_cast<LONG_PTR>(state));
  }
  return state;
}

template <class T>
void FreeState(HWND window) {
  delete reinterpret_cast<T*>(GetWindowLongPtr(window, kControlState));
  SetWindowLongPtr(window, kControlState, 0);
}

inline void NotifyParent(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (parent == nullptr) return;
  SendMessage(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

inline LRESULT NotifyParentHeader(HWND control, NMHDR* header) {
  HWND parent = GetParent(control);
  header->hwndFrom = control;
  header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
  return parent != nullptr ? SendMessage(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header)) : 0;
}

inline DWORD StyleOf(HWND window) { return static_cast<DWORD>(GetWindowLong(window, GWL_STYLE)); }

inline std::string TextOf(HWND window) {
  int length = GetWindowTextLength(window);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  GetWindowText(window, text.data(), length + 1);
  text.resize(std::strlen(text.c_str()));
  return text;
}

inline LRESULT CopyOut(const std::string& text, LPARAM destination) {
  if (destination == 0) return LB_ERR;
  std::memcpy(reinterpret_cast<char*>(destination), text.c_str(), text.size() + 1);
  return static_cast<LRESULT>(text.size());
}

LRESULT StaticProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT ButtonProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT EditProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT ListBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT ComboBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT UpDownProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT ProgressProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT TabProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT AnimationProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT ToolTipProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace internal
}  // namespace velarion::ui
