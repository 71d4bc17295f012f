#pragma once

// The class library's dialog: built from a template (by resource id or given directly),
// modal with DoModal or modeless with Create. OnInitDialog loads the controls from the
// members; OnOK reads them back (with validation) and ends the dialog; OnCancel ends it.

#include "platform/afx/cwnd.h"
#include "platform/user/dialog.h"

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT template_id = 0, CWnd* parent = nullptr);
  CDialog(const velarion::ui::DialogTemplate* dialog, CWnd* parent);

  // IDOK, IDCANCEL or what EndDialog gave; -1 when the dialog could not be made.
  virtual INT_PTR DoModal();
  using CWnd::Create;
  BOOL Create(UINT template_id, CWnd* parent = nullptr);
  BOOL CreateIndirect(const velarion::ui::DialogTemplate* dialog, CWnd* parent = nullptr);
  void EndDialog(int result);
  void NextDlgCtrl() const;
  void GotoDlgCtrl(CWnd* control);

  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  BOOL PreTranslateMessage(MSG* message) override;

  UINT m_nIDHelp = 0;
  UINT TemplateId() const { return m_nTemplateId; }

 protected:
  BOOL OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
  // The template the dialog is made from, as the class changes it (pages become children).
  virtual velarion::ui::DialogTemplate PrepareTemplate(const velarion::ui::DialogTemplate& dialog) { return dialog; }
  // Creates the dialog window from its template, attached to this object.
  BOOL CreateFromTemplate(const velarion::ui::DialogTemplate& dialog, HWND owner);
  // DoModal's window exists and its loop is about to run.
  virtual void OnModalCreated() {}
  const velarion::ui::DialogTemplate* Template() const;

  UINT m_nTemplateId = 0;
  const velarion::ui::DialogTemplate* m_pTemplate = nullptr;
  CWnd* m_pParentWnd = nullptr;
  bool m_bEnded = false;
};
