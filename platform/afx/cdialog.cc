/*
 * Builds dialog windows from a template, found by number or given directly, and runs them modally
 * or modelessly. Both ways go through CreateFromTemplate, which ties the object to its window
 * early enough for OnInitDialog to run during creation. DoModal then waits in a loop that
 * EndDialog ends, usually from OnOK or OnCancel. An end that comes before the loop is carried over
 * in m_bEnded and m_nModalResult.
 */
#include "platform/afx/cdialog.h"

#include "platform/afx/app.h"
#include "platform/afx/exceptions.h"
#include "platform/user/controls.h"
#include "platform/user/window_system.h"
#include "platform/win32/test_surface.h"

CDialog::CDialog(UINT template_id, CWnd* parent) : m_nTemplateId(template_id), m_pParentWnd(parent) {}

CDialog::CDialog(const velarion::ui::DialogTemplate* dialog, CWnd* parent) : m_pTemplate(dialog), m_pParentWnd(parent) {}

const velarion::ui::DialogTemplate* CDialog::Template() const {
  return m_pTemplate != nullptr ? m_pTemplate : velarion::ui::FindDialogTemplate(m_nTemplateId, AfxGetResourceHandle());
}

BOOL CDialog::CreateFromTemplate(const velarion::ui::DialogTemplate& dialog, HWND owner) {
  velarion::ui::DialogTemplate prepared = PrepareTemplate(dialog);
  // The object takes the dialog window over before its first message.
  auto previous = std::make_shared<velarion::ui::CreationHook>();
  *previous = velarion::ui::SetCreationHook([this, previous](HWND window) {
    // Put back first, so that windows created after this one are not taken over too.
    velarion::ui::SetCreationHook(*previous);
    SubclassWindow(window);
  });
  // Cleared before creation, since OnInitDialog may already call EndDialog.
  m_bEnded = false;
  HWND window = CreateDialogIndirectParam(AfxGetInstanceHandle(), &prepared, owner, nullptr, 0);
  // With no window attached the hook may still be set, and would catch the next unrelated window.
  if (m_hWnd == nullptr) velarion::ui::SetCreationHook(*previous);
  return window != nullptr;
}

INT_PTR CDialog::DoModal() {
  velarion::afx::ThrowIfInjected("CDialog::DoModal");
  const velarion::ui::DialogTemplate* dialog = Template();
  if (dialog == nullptr) return -1;
  HWND owner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
  if (owner == nullptr && AfxGetMainWnd() != nullptr && AfxGetMainWnd() != this) owner = AfxGetMainWnd()->m_hWnd;
  // Disabling a child window would leave the rest of its top-level window usable.
  if (owner != nullptr) owner = GetAncestor(owner, GA_ROOT);
  // Only an enabled owner is disabled and later restored, so one already disabled by an outer
  // dialog stays so.
  bool disabled_owner = owner != nullptr && ::IsWindowEnabled(owner);
  if (disabled_owner) ::EnableWindow(owner, FALSE);
  velarion::ui::DialogTemplate visible = *dialog;
  visible.style |= WS_VISIBLE;
  INT_PTR result = -1;
  if (CreateFromTemplate(visible, owner)) {
    if (!m_bEnded) OnModalCreated();
    // An EndDialog(IDCANCEL) during creation skips the loop and returns 2.
    result = m_bEnded ? m_nModalResult : RunModalLoop();
  }
  // Enabled before the dialog goes, because a disabled owner could not take the activation and
  // another program's window might.
  if (disabled_owner) ::EnableWindow(owner, TRUE);
  if (m_hWnd != nullptr) ::DestroyWindow(m_hWnd);
  // The owner may have been destroyed while the loop ran.
  if (owner != nullptr && IsWindow(owner)) SetActiveWindow(owner);
  return result;
}

BOOL CDialog::Create(UINT template_id, CWnd* parent) {
  m_nTemplateId = template_id;
  m_pParentWnd = parent;
  if (velarion::win32::TakeInjectedFailure("CDialog::Create")) return FALSE;
  const velarion::ui::DialogTemplate* dialog = Template();
  return dialog != nullptr && CreateFromTemplate(*dialog, parent != nullptr ? parent->m_hWnd : nullptr);
}

BOOL CDialog::CreateIndirect(const velarion::ui::DialogTemplate* dialog, CWnd* parent) {
  m_pTemplate = dialog;
  m_pParentWnd = parent;
  return dialog != nullptr && CreateFromTemplate(*dialog, parent != nullptr ? parent->m_hWnd : nullptr);
}

void CDialog::EndDialog(int result) {
  m_bEnded = true;
  m_nModalResult = result;
  ::EndDialog(m_hWnd, result);
  EndModalLoop(result);
}

void CDialog::NextDlgCtrl() const {
  HWND next = GetNextDlgTabItem(m_hWnd, ::GetFocus(), FALSE);
  if (next != nullptr) ::SetFocus(next);
}

void CDialog::GotoDlgCtrl(CWnd* control) {
  if (control != nullptr) ::SetFocus(control->m_hWnd);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // Failed validation keeps the dialog open.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* message) {
  if (m_hWnd == nullptr) return FALSE;
  // TRUE means the message has been handled, Tab, Enter and Escape included, and must not be
  // dispatched again.
  return IsDialogMessage(m_hWnd, message);
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  if (message == WM_INITDIALOG) {
    *result = OnInitDialog();
    return TRUE;
  }
  return CWnd::OnWndMsg(message, wparam, lparam, result);
}

BOOL CDialog::OnCommand(WPARAM wparam, LPARAM) {
  // Other notifications from controls numbered IDOK or IDCANCEL must not close the dialog.
  if (HIWORD(wparam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wparam)) {
    case IDOK:
      OnOK();
      return TRUE;
    case IDCANCEL:
      OnCancel();
      return TRUE;
    default:
      return FALSE;
  }
}
