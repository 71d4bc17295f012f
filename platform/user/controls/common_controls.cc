/*
 * Registers the window classes of the dialog and the controls, tying each class name to its window
 * procedure. Separately, it gathers the ICC_ bits that callers pass to the initialisation
 * functions. Those functions register nothing: they add to a shared atomic mask that
 * InitializedCommonControls reads back.
 */
#include "platform/user/controls/common_controls.h"

#include <atomic>

#include "platform/user/controls/control_state.h"
#include "platform/user/system_classes.h"

// The system's control classes, registered together with the dialog's class, and the common
// controls the program asked for.

namespace velarion::ui {
namespace {

std::atomic<DWORD> g_common_controls{0};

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
void RegisterSystemClasses() {
  Register(WC_DIALOG, &DialogClassProc);
  Register(WC_STATIC, &StaticProc);
  // Without CS_DBLCLKS a quick second click would arrive as a plain WM_LBUTTONDOWN, and the button
  // could not report BN_DOUBLECLICKED.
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

}  // namespace velarion::ui

using namespace velarion;

void InitCommonControls() { ui::g_common_controls |= ICC_WIN95_CLASSES; }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (init == nullptr || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  // Bits add up over calls: 0x20 and then 0x80 leave 0xA0.
  ui::g_common_controls |= init->dwICC;
  return TRUE;
}
