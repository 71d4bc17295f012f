#pragma once

// The class library's property sheet: a dialog with a tab control and OK, Cancel and Apply,
// showing one page at a time. Page windows are made when a page is first shown; pages can be
// added and removed while the sheet is open.

#include <vector>

#include "platform/afx/app.h"
#include "platform/afx/cdialog.h"

class CPropertySheet;

inline constexpr DWORD PSH_USEICONID = 0x00000004;
inline constexpr DWORD PSH_NOAPPLYNOW = 0x00000080;
inline constexpr DWORD PSH_HASHELP = 0x00000200;
inline constexpr DWORD PSP_HASHELP = 0x00000020;

// What the library keeps of the system's page and sheet headers.
struct PROPSHEETPAGE {
  DWORD dwFlags;
};
struct PROPSHEETHEADER {
  DWORD dwFlags;
  // The icon's resource id with PSH_USEICONID.
  UINT pszIcon;
};

class CPropertyPage : public CDialog {
 public:
  // A page gets the Help flag when the application handles the Help command (ID_HELP); the
  // sheet's Help button sends ID_HELP to the sheet.
  explicit CPropertyPage(UINT template_id, UINT caption_id = 0);
  explicit CPropertyPage(const velarion::ui::DialogTemplate* dialog);

  PROPSHEETPAGE m_psp{};

  // The page's turn starts (true lets it show) or ends (true lets the user leave it).
  virtual BOOL OnSetActive();
  virtual BOOL OnKillActive();
  // The sheet closes with OK (after every created page agreed to be left) or Cancel.
  void OnOK() override;
  void OnCancel() override;
  virtual BOOL OnApply();
  virtual void OnReset();
  // Asked before Cancel closes the sheet; false keeps it open.
  virtual BOOL OnQueryCancel();
  void SetModified(BOOL changed = TRUE);
  BOOL IsModified() const { return m_bModified; }
  CPropertySheet* GetSheet() const { return m_pSheet; }
  CString GetTitle() const;
  // Keys reach the sheet, which handles Escape, Enter and Tab for all its pages.
  BOOL PreTranslateMessage(MSG*) override { return FALSE; }

 protected:
  velarion::ui::DialogTemplate PrepareTemplate(const velarion::ui::DialogTemplate& dialog) override;
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;

 private:
  friend class CPropertySheet;

  CPropertySheet* m_pSheet = nullptr;
  BOOL m_bModified = FALSE;
  UINT m_nCaptionId = 0;
};

inline constexpr int ID_APPLY_NOW = 0x3021;
inline constexpr int AFX_IDC_TAB_CONTROL = 0x3020;
inline constexpr int IDHELP = 9;

class CPropertySheet : public CDialog {
 public:
  explicit CPropertySheet(LPCSTR caption = nullptr, CWnd* parent = nullptr, UINT select_page = 0);

  void AddPage(CPropertyPage* page);
  void RemovePage(CPropertyPage* page);
  void RemovePage(int index);
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  CPropertyPage* GetPage(int index) const;
  int GetPageIndex(const CPropertyPage* page) const;
  CPropertyPage* GetActivePage() const;
  int GetActiveIndex() const { return m_nActive; }
  BOOL SetActivePage(int index);
  BOOL SetActivePage(CPropertyPage* page);
  HWND GetTabControl() const;
  void SetTitle(LPCSTR title);

  // The sheet is made hidden and then asked twice to show, each request going through
  // WM_WINDOWPOSCHANGING, as the system's sheet does.
  INT_PTR DoModal() override;
  // A modeless sheet.
  using CDialog::Create;
  BOOL Create(CWnd* parent = nullptr, DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE);
  // Presses a button of the sheet as the user would (IDOK, IDCANCEL, ID_APPLY_NOW).
  BOOL PressButton(int button);

  // The OK and Cancel rules of the sheet; the pages' answers decide.
  void OnOK() override;
  void OnCancel() override;

  // PSH_NOAPPLYNOW (no Apply button), PSH_USEICONID (the icon of pszIcon), PSH_HASHELP
  // (a Help button, also shown when any page has PSP_HASHELP).
  PROPSHEETHEADER m_psh{};

 protected:
  BOOL OnInitDialog() override;
  void OnModalCreated() override;
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
  BOOL OnNotify(WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  // Ctrl+Tab and Ctrl+PageDown go to the next page, Ctrl+Shift+Tab and Ctrl+PageUp to the
  // previous one (round from the last to the first), as a click on its tab would; the other
  // keys are the dialog's.
  BOOL PreTranslateMessage(MSG* message) override;

 private:
  velarion::ui::DialogTemplate SheetTemplate(DWORD style) const;
  void ShowPage(int index);
  bool CreatePage(CPropertyPage* page);
  RECT PageRect() const;
  int TabRows() const;
  // Places the tabs, the buttons, the pages and the window's size around the largest page.
  void Layout();
  SIZE LargestPage() const;
  void Apply();
  bool HasHelp() const;
  void UpdateHelpButton();

  CString m_strCaption;
  std::vector<CPropertyPage*> m_pages;
  int m_nActive = -1;
  SIZE m_laidOut{0, 0};
  UINT m_nStartPage = 0;
  velarion::ui::DialogTemplate m_sheetTemplate;
};
