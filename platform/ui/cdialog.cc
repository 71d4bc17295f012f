/*
 * Finds dialog templates and runs dialogs made from them, modal or modeless. Lookup tries the
 * registered templates, then the source callback, then the program's resources, with the maps and
 * the callback pointer under one lock. DoModal, Create and CreateIndirect all meet in
 * CreateFromTemplate, which ties the object to its window through a creation hook. Clicks on OK
 * and Cancel come back through OnCommand and end in EndDialog, whose result DoModal returns.
 */
#include "platform/ui/cdialog.h"

#include <map>
#include <memory>

#include "platform/core/lock.h"
#include "platform/ui/app.h"
#include "platform/ui/controls.h"
#include "platform/ui/resources/resource_formats.h"
#include "platform/ui/resources/resources.h"
#include "platform/ui/ui.h"

namespace velarion::ui {
namespace {
core::Lock g_templates_lock;
auto& g_templates VEL_GUARDED_BY(g_templates_lock) = *new std::map<UINT, std::unique_ptr<DialogTemplate>>;
DialogTemplateSource g_source VEL_GUARDED_BY(g_templates_lock) = nullptr;
// Templates read from the program's resources, by id and language; kept until the reset, as
// dialogs hold on to the template they were made from.
auto& g_read VEL_GUARDED_BY(g_templates_lock) = *new std::map<std::pair<UINT, LANGID>, std::unique_ptr<DialogTemplate>>;

const DialogTemplate* ReadFromResources(UINT id) {
  // Resource ids are 16 bits wide; a larger one would be cut to a different id by the cast below.
  if (id == 0 || id > 0xFFFF) return nullptr;
  LANGID language = resources::GetUiLanguage();
  core::LockGuard guard(g_templates_lock);
  // The language is part of the key, so a language change reads a new template while pointers to
  // the old one stay valid. A failed read leaves the slot null and is tried again next time.
  auto& slot = g_read[{id, language}];
  if (!slot) {
    auto bytes = resources::ModuleResources(nullptr).Find(RT_DIALOG, static_cast<WORD>(id), language);
    if (!bytes) return nullptr;
    auto dialog = resources::DecodeDialog(*bytes);
    if (!dialog) return nullptr;
    slot = std::make_unique<DialogTemplate>(std::move(*dialog));
  }
  return slot.get();
}
}  // namespace

// Registering an id again frees its former template, so pointers to that one end here.
void AddDialogTemplate(UINT id, DialogTemplate dialog) {
  core::LockGuard guard(g_templates_lock);
  g_templates[id] = std::make_unique<DialogTemplate>(std::move(dialog));
}

void SetDialogTemplateSource(DialogTemplateSource source) {
  core::LockGuard guard(g_templates_lock);
  g_source = source;
}

const DialogTemplate* FindDialogTemplate(UINT id) {
  DialogTemplateSource source;
  {
    core::LockGuard guard(g_templates_lock);
    if (auto found = g_templates.find(id); found != g_templates.end()) return found->second.get();
    // Copied out so that the callback runs without the lock and may itself register templates.
    source = g_source;
  }
  if (source != nullptr) {
    if (const DialogTemplate* found = source(id)) return found;
  }
  return ReadFromResources(id);
}

// Frees the templates, so no dialog may still be using one.
void ResetDialogTemplates() {
  core::LockGuard guard(g_templates_lock);
  g_templates.clear();
  g_read.clear();
  g_source = nullptr;
}

}  // namespace velarion::ui

CDialog::CDialog(UINT template_id, CWnd* parent) : m_nTemplateId(template_id), m_pParentWnd(parent) {}

CDialog::CDialog(const velarion::ui::DialogTemplate* dialog, CWnd* parent) : m_pTemplate(dialog), m_pParentWnd(parent) {}

const velarion::ui::DialogTemplate* CDialog::Template() const {
  return m_pTemplate != nullptr ? m_pTemplate : velarion::ui::FindDialogTemplate(m_nTemplateId);
}

BOOL CDialog::CreateFromTemplate(const velarion::ui::DialogTemplate& dialog, HWND owner) {
  velarion::ui::DialogTemplate prepared = PrepareTemplate(dialog);
  // The object takes the dialog window over before its first message.
  auto previous = std::make_shared<velarion::ui::CreationHook>();
  *previous = velarion::ui::SetCreationHook([this, previous](HWND window) {
    // Put back first, so that the dialog's child controls are not taken over as well.
    velarion::ui::SetCreationHook(*previous);
    SubclassWindow(window);
  });
  // Cleared before creation, because OnInitDialog may already call EndDialog.
  m_bEnded = false;
  HWND window = CreateDialogIndirectParam(AfxGetInstanceHandle(), &prepared, owner, nullptr, 0);
  // Without a window the hook may still be installed and would catch the next one created.
  if (m_hWnd == nullptr) velarion::ui::SetCreationHook(*previous);
  return window != nullptr;
}

// Answers -1 when there is no template or the window could not be made.
INT_PTR CDialog::DoModal() {
  const velarion::ui::DialogTemplate* dialog = Template();
  if (dialog == nullptr) return -1;
  HWND owner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
  if (owner == nullptr && AfxGetMainWnd() != nullptr && AfxGetMainWnd() != this) owner = AfxGetMainWnd()->m_hWnd;
  if (owner != nullptr) owner = GetAncestor(owner, GA_ROOT);
  // Only an owner disabled here is enabled again, so a nested dialog leaves an outer dialog's
  // owner disabled.
  bool disabled_owner = owner != nullptr && ::IsWindowEnabled(owner);
  if (disabled_owner) ::EnableWindow(owner, FALSE);
  velarion::ui::DialogTemplate visible = *dialog;
  visible.style |= WS_VISIBLE;
  INT_PTR result = -1;
  if (CreateFromTemplate(visible, owner)) {
    if (!m_bEnded) OnModalCreated();
    // A dialog ended during its initialisation skips the loop and returns the stored result.
    result = m_bEnded ? m_nModalResult : RunModalLoop();
  }
  // Enabled before the dialog is destroyed, so that activation can return to the owner.
  if (disabled_owner) ::EnableWindow(owner, TRUE);
  if (m_hWnd != nullptr) ::DestroyWindow(m_hWnd);
  if (owner != nullptr && IsWindow(owner)) SetActiveWindow(owner);
  return result;
}

BOOL CDialog::Create(UINT template_id, CWnd* parent) {
  m_nTemplateId = template_id;
  m_pParentWnd = parent;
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

// When UpdateData rejects the input the dialog stays open.
void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// IsDialogMessage gives Tab, the arrows, Enter and Esc their dialog meaning.
BOOL CDialog::PreTranslateMessage(MSG* message) {
  if (m_hWnd == nullptr) return FALSE;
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
