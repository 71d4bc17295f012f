#pragma once

// Command update, as the class library runs it before a pop-up menu opens: each item's
// command is offered to a window's update handler, which may enable, check or rename it. An
// item whose command no handler takes is disabled, unless it is a system command.

#include "platform/afx/cwnd.h"

inline constexpr int CN_COMMAND = 0;
inline constexpr int CN_UPDATE_COMMAND_UI = -1;
// System commands (SC_SIZE and above) stay enabled without a handler.
inline constexpr UINT kFirstSystemCommand = 0xF000;

class CCmdUI {
 public:
  virtual ~CCmdUI() = default;
  virtual void Enable(BOOL on = TRUE);
  virtual void SetCheck(int check = 1);
  // Offers this item to the target's update handler; without one, an item whose command the
  // target does not handle is disabled when `disable_if_no_handler` is set.
  void DoUpdate(CWnd* target, BOOL disable_if_no_handler);

  UINT m_nID = 0;
  UINT m_nIndex = 0;
  HMENU m_hMenu = nullptr;  // the menu of the item, or null for a control
  CWnd* m_pOther = nullptr;  // the control, for a dialog's controls
  BOOL m_bEnableChanged = FALSE;
};

// Runs the update of every item of a pop-up menu against the window.
void UpdateMenuCommands(HMENU menu, CWnd* target);
// Runs the update of every control of a dialog (by its control id) against the dialog.
void UpdateDialogControls(CWnd* dialog, BOOL disable_if_no_handler);
