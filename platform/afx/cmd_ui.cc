/*
 * Brings menu items and dialog controls into line with what their target can do. The two walkers
 * at the end build a fresh CCmdUI for each item that has a command and call DoUpdate, which offers
 * it to the target's OnCmdMsg. A handler answers through Enable and SetCheck, which act on the
 * menu item by position or else on the control.
 */
#include "platform/afx/cmd_ui.h"

#include "platform/user/controls.h"
#include "platform/user/menu.h"

void CCmdUI::Enable(BOOL on) {
  if (m_hMenu != nullptr) {
    EnableMenuItem(m_hMenu, m_nIndex, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
  } else if (m_pOther != nullptr) {
    m_pOther->EnableWindow(on);
  }
  // Set for FALSE as well: it records that a handler has decided, so DoUpdate leaves that choice
  // alone.
  m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int check) {
  if (m_hMenu != nullptr) {
    CheckMenuItem(m_hMenu, m_nIndex, MF_BYPOSITION | (check ? MF_CHECKED : MF_UNCHECKED));
  } else if (m_pOther != nullptr) {
    m_pOther->SendMessage(BM_SETCHECK, static_cast<WPARAM>(check));
  }
}

void CCmdUI::DoUpdate(CWnd* target, BOOL disable_if_no_handler) {
  // Id 0 names no command, so there is nothing to offer.
  if (target == nullptr || m_nID == 0) return;
  m_bEnableChanged = FALSE;
  BOOL handled = target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this);
  if (!handled && disable_if_no_handler && !m_bEnableChanged && m_nID < kFirstSystemCommand) {
    Enable(target->OnCmdMsg(m_nID, CN_COMMAND, nullptr));
  }
}

void UpdateMenuCommands(HMENU menu, CWnd* target) {
  int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    UINT id = GetMenuItemID(menu, i);
    // Separators (0) and pop-ups (-1) carry no command.
    if (id == 0 || id == static_cast<UINT>(-1)) continue;
    CCmdUI state;
    state.m_nID = id;
    state.m_nIndex = static_cast<UINT>(i);
    state.m_hMenu = menu;
    state.DoUpdate(target, TRUE);
  }
}

void UpdateDialogControls(CWnd* dialog, BOOL disable_if_no_handler) {
  for (HWND child = GetWindow(dialog->m_hWnd, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    CCmdUI state;
    int id = CWnd::FromHandle(child)->GetDlgCtrlID();
    // Controls without an id of their own (labels) take no commands.
    if (id == 0 || id == 0xFFFF) continue;
    state.m_nID = static_cast<UINT>(id);
    state.m_pOther = CWnd::FromHandle(child);
    state.DoUpdate(dialog, disable_if_no_handler);
  }
}
