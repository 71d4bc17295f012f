/*
 * Runs a tabbed dialog over page objects held as plain pointers, where a page's place in m_pages
 * is also its tab's index. Opening the sheet makes the tabs and buttons, sizes everything around
 * the largest page template and shows the start page; other page windows are made when first
 * shown. Leaving a page is decided by its OnKillActive, which the callers ask before ShowPage,
 * since ShowPage does not. m_nActive is the shown page, or -1 for none, and has to follow the list
 * as pages come and go.
 */
#include "platform/afx/property_sheet.h"

#include <algorithm>

#include "platform/afx/app.h"
#include "platform/resources/resources.h"
#include "platform/user/controls.h"
#include "platform/user/window_system.h"

namespace {
constexpr int kMargin = 7;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
// Between the tab control's window and its display area (see TCM_ADJUSTRECT).
constexpr int kTabFrameX = 4;
// Room for one row of tabs. PageRect starts the pages here only while there is no tab control;
// otherwise the control's own answer counts.
constexpr int kTabFrameTop = kTabHeight + 4;
constexpr int kTabFrameBottom = 4;

// The sheet's own buttons speak the user interface's language, as the system's controls do
// (texts in the ANSI code page).
struct SheetTexts {
  // The low ten bits of a LANGID, without the sublanguage.
  WORD primary_language;
  const char* ok;
  const char* cancel;
  const char* apply;
  const char* help;
};
// The German Apply text is split into two literals because a hex escape takes in every hex digit
// that follows: in one literal the "be" of "bernehmen" would join \xDC.
constexpr SheetTexts kSheetTexts[] = {
    {0x09, "OK", "Cancel", "&Apply", "Help"},
    {0x06, "OK", "Annuller", "&Anvend", "Hj\xE6lp"},
    {0x07, "OK", "Abbrechen", "&\xDC" "bernehmen", "Hilfe"},
    {0x0C, "OK", "Annuler", "&Appliquer", "Aide"},
    {0x10, "OK", "Annulla", "&Applica", "Guida"},
    {0x16, "OK", "Cancelar", "&Aplicar", "Ajuda"},
    {0x1D, "OK", "Avbryt", "&Verkst\xE4ll", "Hj\xE4lp"},
    {0x0A, "Aceptar", "Cancelar", "&Aplicar", "Ayuda"},
    {0x14, "OK", "Avbryt", "&Bruk", "Hjelp"},
};

// The mask drops the sublanguage, so regional variants share a row: 0x0807 & 0x3FF is 0x07, which
// finds the German texts.
const SheetTexts& TextsForLanguage(LANGID language) {
  for (const SheetTexts& texts : kSheetTexts) {
    if (texts.primary_language == (language & 0x3FF)) return texts;
  }
  // A language without a row gets the first one, so English has to stay at the top of the table.
  return kSheetTexts[0];
}
}  // namespace

// ---- Pages ----

CPropertyPage::CPropertyPage(UINT template_id, UINT caption_id) : CDialog(template_id), m_nCaptionId(caption_id) {
  // Settled when the page is made. HasHelp and UpdateHelpButton read the flag later, so it can
  // still be changed before the sheet opens.
  if (AfxHelpEnabled()) m_psp.dwFlags |= PSP_HASHELP;
}

// The caption id stays 0 here, so GetTitle takes the template's caption.
CPropertyPage::CPropertyPage(const velarion::ui::DialogTemplate* dialog) : CDialog(dialog, nullptr) {
  if (AfxHelpEnabled()) m_psp.dwFlags |= PSP_HASHELP;
}

BOOL CPropertyPage::OnSetActive() { return TRUE; }
// Moves the controls' contents into the page's members; when that fails, the user stays on the
// page.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }
void CPropertyPage::OnOK() { m_bModified = FALSE; }
void CPropertyPage::OnCancel() {}
// The sheet calls this for both Apply and OK, so a page that overrides only OnOK has its work done
// in both cases.
BOOL CPropertyPage::OnApply() {
  OnOK();
  return TRUE;
}
void CPropertyPage::OnReset() { OnCancel(); }
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }

// Without an open sheet only the flag is kept; OnInitDialog makes the Apply button disabled
// whatever the pages' flags say.
void CPropertyPage::SetModified(BOOL changed) {
  m_bModified = changed;
  if (m_pSheet != nullptr && m_pSheet->m_hWnd != nullptr) {
    ::EnableWindow(::GetDlgItem(m_pSheet->m_hWnd, ID_APPLY_NOW), changed);
  }
}

// The string resource comes first; when the id is 0 or its string does not load, the template's
// caption is used, and without a template the title is empty.
CString CPropertyPage::GetTitle() const {
  if (m_nCaptionId != 0) {
    CString title;
    if (title.LoadString(m_nCaptionId)) return title;
  }
  const velarion::ui::DialogTemplate* dialog = Template();
  return dialog != nullptr ? CString(dialog->caption) : CString();
}

velarion::ui::DialogTemplate CPropertyPage::PrepareTemplate(const velarion::ui::DialogTemplate& dialog) {
  // A page is a control of its sheet: no frame or caption of its own. Page templates are
  // disabled as designed; the sheet shows its page enabled, so that the keyboard reaches the
  // page's controls by their letters.
  velarion::ui::DialogTemplate page = dialog;
  // Clearing WS_VISIBLE keeps a new page hidden until OnSetActive has agreed and ShowPage shows
  // it.
  page.style &= ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_VISIBLE | WS_DISABLED);
  page.style |= WS_CHILD | DS_CONTROL;
  // Lets the sheet's Tab navigation go into the page and reach its controls.
  page.ex_style |= WS_EX_CONTROLPARENT;
  page.ex_style &= ~WS_EX_DLGMODALFRAME;
  page.x = page.y = 0;
  return page;
}

BOOL CPropertyPage::OnCommand(WPARAM wparam, LPARAM lparam) {
  // OK and Cancel inside a page are the sheet's.
  int id = LOWORD(wparam);
  if ((id == IDOK || id == IDCANCEL) && HIWORD(wparam) == BN_CLICKED && m_pSheet != nullptr) {
    // The answer is not looked at: if the sheet's button is disabled nothing is pressed, yet the
    // click counts as handled.
    m_pSheet->PressButton(id);
    return TRUE;
  }
  (void)lparam;
  return FALSE;
}

// ---- The sheet ----

CPropertySheet::CPropertySheet(LPCSTR caption, CWnd* parent, UINT select_page)
    : CDialog(static_cast<UINT>(0), parent), m_strCaption(caption), m_nStartPage(select_page) {}

// A null page or one already in the sheet is ignored. Only the pointer is stored, so the page
// object has to live for as long as it is in the list.
void CPropertySheet::AddPage(CPropertyPage* page) {
  if (page == nullptr || GetPageIndex(page) >= 0) return;
  page->m_pSheet = this;
  m_pages.push_back(page);
  // Before the window exists the list is enough, since OnInitDialog makes a tab for each page in
  // it.
  if (m_hWnd != nullptr) {
    CString title = page->GetTitle();
    TCITEM item{TCIF_TEXT, 0, 0, const_cast<char*>(static_cast<const char*>(title)), 0, -1, 0};
    // Counted before the insertion, to see below whether the new tab started another row.
    int rows = TabRows();
    ::SendMessage(GetTabControl(), TCM_INSERTITEM, m_pages.size() - 1, reinterpret_cast<LPARAM>(&item));
    // A larger page, or another row of tabs, makes the sheet grow to hold it.
    SIZE largest = LargestPage();
    if (largest.cx > m_laidOut.cx || largest.cy > m_laidOut.cy || TabRows() != rows) Layout();
    // A sheet that was open without any page shows the first one it gets.
    if (m_nActive < 0) ShowPage(0);
  }
}

void CPropertySheet::RemovePage(CPropertyPage* page) { RemovePage(GetPageIndex(page)); }

void CPropertySheet::RemovePage(int index) {
  if (index < 0 || index >= GetPageCount()) return;
  CPropertyPage* page = m_pages[static_cast<std::size_t>(index)];
  bool was_active = index == m_nActive;
  // Only the window goes; the page object is left to its owner. OnKillActive is not asked, so a
  // removed page cannot refuse.
  if (page->m_hWnd != nullptr) ::DestroyWindow(page->m_hWnd);
  page->m_pSheet = nullptr;
  m_pages.erase(m_pages.begin() + index);
  if (m_hWnd == nullptr) return;
  int rows = TabRows();
  ::SendMessage(GetTabControl(), TCM_DELETEITEM, static_cast<WPARAM>(index), 0);
  if (TabRows() != rows) Layout();
  if (was_active) {
    // Cleared first because another page may now have the same index. With B removed from A, B, C,
    // page C moves to index 1; if m_nActive were still 1 and C already had a window, ShowPage(1)
    // would return early and leave C hidden.
    m_nActive = -1;
    if (!m_pages.empty()) ShowPage(std::min(index, GetPageCount() - 1));
  } else if (index < m_nActive) {
    // The shown page has moved down by one: with page 2 active, removing page 0 makes it page 1.
    --m_nActive;
  }
}

// An index out of range gives null, which is how GetActivePage answers while m_nActive is -1.
CPropertyPage* CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(const CPropertyPage* page) const {
  auto at = std::find(m_pages.begin(), m_pages.end(), page);
  return at == m_pages.end() ? -1 : static_cast<int>(at - m_pages.begin());
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(m_nActive); }

BOOL CPropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= GetPageCount()) return FALSE;
  // Before the sheet opens this only chooses the start page; no page is asked anything.
  if (m_hWnd == nullptr) {
    m_nStartPage = static_cast<UINT>(index);
    return TRUE;
  }
  CPropertyPage* active = GetActivePage();
  if (active != nullptr && index != m_nActive && !active->OnKillActive()) return FALSE;
  ShowPage(index);
  // ShowPage reports no failure, so m_nActive tells whether the page accepted its turn.
  return m_nActive == index;
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }

HWND CPropertySheet::GetTabControl() const { return ::GetDlgItem(m_hWnd, AFX_IDC_TAB_CONTROL); }

void CPropertySheet::SetTitle(LPCSTR title) {
  m_strCaption = title;
  if (m_hWnd != nullptr) ::SetWindowText(m_hWnd, title);
}

// Measured from the templates rather than the windows, so pages that were never shown count too. A
// page without a template adds nothing.
SIZE CPropertySheet::LargestPage() const {
  SIZE largest{0, 0};
  for (CPropertyPage* page : m_pages) {
    if (const velarion::ui::DialogTemplate* dialog = page->Template()) {
      largest.cx = std::max<LONG>(largest.cx, velarion::ui::DialogUnitsToPixelsX(dialog->cx));
      largest.cy = std::max<LONG>(largest.cy, velarion::ui::DialogUnitsToPixelsY(dialog->cy));
    }
  }
  return largest;
}

RECT CPropertySheet::PageRect() const {
  // The sheet never shrinks: a page removed leaves the room it needed.
  SIZE page = LargestPage();
  page.cx = std::max(page.cx, m_laidOut.cx);
  page.cy = std::max(page.cy, m_laidOut.cy);
  // Below the tabs, however many rows they take at the sheet's width.
  RECT display{0, 0, page.cx + 2 * kTabFrameX, page.cy + kTabFrameTop + kTabFrameBottom};
  // Only the top of the answer is used; it depends on the control's present width, so Layout sets
  // that width before it calls PageRect.
  if (HWND tab = GetTabControl()) ::SendMessage(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  int top = kMargin + (GetTabControl() != nullptr ? display.top : kTabFrameTop);
  // The left edge is 7 + 4 = 11. A page 300 wide ends at 311, and the tab control, 308 wide from
  // 7, ends at 315, which leaves the same 4 on the right.
  return RECT{kMargin + kTabFrameX, top, kMargin + kTabFrameX + page.cx, top + page.cy};
}

int CPropertySheet::TabRows() const {
  HWND tab = GetTabControl();
  return tab != nullptr ? static_cast<int>(::SendMessage(tab, TCM_GETROWCOUNT, 0, 0)) : 1;
}

// Can be repeated at any time while the sheet has its window; m_laidOut carries the size reached
// so far from one call to the next.
void CPropertySheet::Layout() {
  // The tabs' width first: it decides how many rows they need, and so where the pages start.
  SIZE size = LargestPage();
  size.cx = std::max(size.cx, m_laidOut.cx);
  int tab_width = size.cx + 2 * kTabFrameX;
  ::SetWindowPos(GetTabControl(), nullptr, kMargin, kMargin, tab_width, kTabFrameTop + kTabFrameBottom,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  RECT page = PageRect();
  m_laidOut = SIZE{page.right - page.left, page.bottom - page.top};
  int tab_height = page.bottom - kMargin + kTabFrameBottom;
  ::SetWindowPos(GetTabControl(), nullptr, kMargin, kMargin, tab_width, tab_height, SWP_NOZORDER | SWP_NOACTIVATE);
  int client_width = tab_width + 2 * kMargin;
  int buttons_top = kMargin + tab_height + kMargin;
  std::vector<HWND> buttons;
  // The ids are in left-to-right order. A button that was not made is left out and takes no room.
  for (int id : {IDOK, IDCANCEL, ID_APPLY_NOW, IDHELP}) {
    if (HWND button = ::GetDlgItem(m_hWnd, id)) buttons.push_back(button);
  }
  int count = static_cast<int>(buttons.size());
  // Aligns the row to the right margin: with a client width of 322 and three buttons, x starts at
  // 322 - 7 - 225 - 12 = 78 and the last button ends at 315.
  int x = client_width - kMargin - count * kButtonWidth - (count - 1) * kButtonGap;
  for (HWND button : buttons) {
    ::SetWindowPos(button, nullptr, x, buttons_top, kButtonWidth, kButtonHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    x += kButtonWidth + kButtonGap;
  }
  RECT frame{0, 0, client_width, buttons_top + kButtonHeight + kMargin};
  AdjustWindowRectEx(&frame, GetStyle(), FALSE, GetExStyle());
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Hidden pages are moved as well, since showing them later does not place them again. Pages
  // without a window get their place in CreatePage.
  for (CPropertyPage* each : m_pages) {
    if (each->m_hWnd != nullptr) {
      ::SetWindowPos(each->m_hWnd, nullptr, page.left, page.top, page.right - page.left, page.bottom - page.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
}

velarion::ui::DialogTemplate CPropertySheet::SheetTemplate(DWORD style) const {
  velarion::ui::DialogTemplate sheet;
  sheet.style = style | DS_MODALFRAME;
  sheet.caption = m_strCaption.str();
  // The size is set from the pages once the sheet exists.
  sheet.cx = 10;
  sheet.cy = 10;
  return sheet;
}

INT_PTR CPropertySheet::DoModal() {
  // Kept in a member because m_pTemplate holds its address. It is built anew at each opening, so
  // the present caption is used.
  m_sheetTemplate = SheetTemplate(WS_POPUP | WS_CAPTION | WS_SYSMENU);
  m_pTemplate = &m_sheetTemplate;
  INT_PTR result = CDialog::DoModal();
  // After closing, GetActivePage gives null; the last shown page cannot be asked for any more.
  m_nActive = -1;
  return result;
}

BOOL CPropertySheet::Create(CWnd* parent, DWORD style) {
  m_pParentWnd = parent;
  m_sheetTemplate = SheetTemplate(style);
  m_pTemplate = &m_sheetTemplate;
  return CreateFromTemplate(m_sheetTemplate, parent != nullptr ? parent->m_hWnd : nullptr);
}

// The order matters: Layout needs the tabs to count their rows and finds the buttons by id, and
// ShowPage needs the page area that Layout settles.
BOOL CPropertySheet::OnInitDialog() {
  HWND tab = CreateWindowEx(0, WC_TABCONTROL, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | TCS_MULTILINE, kMargin, kMargin, 0, 0, m_hWnd,
                            reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(AFX_IDC_TAB_CONTROL)), nullptr, nullptr);
  for (std::size_t i = 0; i < m_pages.size(); ++i) {
    CString title = m_pages[i]->GetTitle();
    TCITEM item{TCIF_TEXT, 0, 0, const_cast<char*>(static_cast<const char*>(title)), 0, -1, 0};
    ::SendMessage(tab, TCM_INSERTITEM, i, reinterpret_cast<LPARAM>(&item));
  }
  struct Button {
    int id;
    const char* text;
    DWORD style;
  };
  const SheetTexts& texts = TextsForLanguage(velarion::resources::GetUiLanguage());
  std::vector<Button> buttons = {{IDOK, texts.ok, BS_DEFPUSHBUTTON}, {IDCANCEL, texts.cancel, BS_PUSHBUTTON}};
  // Disabled until a page calls SetModified.
  if ((m_psh.dwFlags & PSH_NOAPPLYNOW) == 0) buttons.push_back({ID_APPLY_NOW, texts.apply, BS_PUSHBUTTON | WS_DISABLED});
  // Decided once, at opening; afterwards UpdateHelpButton only enables or disables a button that
  // exists.
  if (HasHelp()) buttons.push_back({IDHELP, texts.help, BS_PUSHBUTTON});
  for (const Button& button : buttons) {
    CreateWindowEx(0, WC_BUTTON, button.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | button.style, 0, 0, kButtonWidth,
                   kButtonHeight, m_hWnd, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(button.id)), nullptr,
                   nullptr);
  }
  // A sheet opened again is sized from its present pages, not from what it had grown to before.
  m_laidOut = SIZE{0, 0};
  Layout();
  // Tab walks the page's controls, then the buttons, then the tabs.
  ::SetWindowPos(tab, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (m_psh.dwFlags & PSH_USEICONID) {
    HICON icon = ::LoadIcon(AfxGetInstanceHandle(), MAKEINTRESOURCE(m_psh.pszIcon));
    // An id the program does not have is tried among the system's own icons.
    if (icon == nullptr) icon = ::LoadIcon(nullptr, MAKEINTRESOURCE(m_psh.pszIcon));
    if (icon != nullptr) ::SendMessage(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  }
  // A start index past the end becomes the last page: 5 with three pages gives 2.
  if (!m_pages.empty()) ShowPage(std::min<int>(static_cast<int>(m_nStartPage), GetPageCount() - 1));
  CDialog::OnInitDialog();
  // The page keeps the focus it chose.
  return FALSE;
}

void CPropertySheet::OnModalCreated() {
  // The second of the two show requests of the sheet's creation.
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
}

bool CPropertySheet::HasHelp() const {
  if (m_psh.dwFlags & PSH_HASHELP) return true;
  return std::any_of(m_pages.begin(), m_pages.end(),
                     [](const CPropertyPage* page) { return (page->m_psp.dwFlags & PSP_HASHELP) != 0; });
}

// Help follows the shown page: it is enabled when that page or the sheet has the flag, and
// disabled when no page is active.
void CPropertySheet::UpdateHelpButton() {
  CPropertyPage* active = GetActivePage();
  HWND help = ::GetDlgItem(m_hWnd, IDHELP);
  if (help != nullptr) {
    ::EnableWindow(help, active != nullptr && ((active->m_psp.dwFlags & PSP_HASHELP) || (m_psh.dwFlags & PSH_HASHELP)));
  }
}

bool CPropertySheet::CreatePage(CPropertyPage* page) {
  // A page's window is kept when another page is shown, so its controls hold what was typed until
  // the page is removed or the sheet closes.
  if (page->m_hWnd != nullptr) return true;
  const velarion::ui::DialogTemplate* dialog = page->Template();
  if (dialog == nullptr || !page->CreateFromTemplate(*dialog, m_hWnd)) return false;
  // HWND_TOP puts the page ahead of the buttons in the z-order, which is the order Tab follows.
  RECT area = PageRect();
  ::SetWindowPos(page->m_hWnd, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOACTIVATE);
  return true;
}

void CPropertySheet::ShowPage(int index) {
  CPropertyPage* page = GetPage(index);
  if (page == nullptr) return;
  // Already showing, so OnSetActive is not called a second time.
  if (index == m_nActive && page->m_hWnd != nullptr) return;
  // The window is made first so that OnSetActive can work with the page's controls.
  if (!CreatePage(page) || !page->OnSetActive()) {
    // A page that cannot be made or refuses its turn leaves the tab where it was.
    ::SendMessage(GetTabControl(), TCM_SETCURSEL, static_cast<WPARAM>(std::max(m_nActive, 0)), 0);
    return;
  }
  if (CPropertyPage* previous = GetActivePage(); previous != nullptr && previous != page && previous->m_hWnd != nullptr) {
    previous->ShowWindow(SW_HIDE);
  }
  // Set before UpdateHelpButton, which looks at the active page. TCM_SETCURSEL sends no
  // TCN_SELCHANGE, so moving the tab does not come back through OnNotify.
  m_nActive = index;
  UpdateHelpButton();
  ::SendMessage(GetTabControl(), TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  page->ShowWindow(SW_SHOW);
  HWND first = GetNextDlgTabItem(page->m_hWnd, nullptr, FALSE);
  // While the sheet is hidden the focus is not moved.
  if (first != nullptr && ::IsWindowVisible(m_hWnd)) ::SetFocus(first);
}

void CPropertySheet::Apply() {
  for (CPropertyPage* page : m_pages) {
    // Pages without a window were never shown and have nothing to apply. The first refusal ends
    // the round with the Apply button left as it was; pages before it have already applied.
    if (page->m_hWnd != nullptr && !page->OnApply()) return;
  }
  ::EnableWindow(::GetDlgItem(m_hWnd, ID_APPLY_NOW), FALSE);
}

void CPropertySheet::OnOK() {
  CPropertyPage* active = GetActivePage();
  // Only the shown page is asked here; the others were asked when the user left them.
  if (active != nullptr && !active->OnKillActive()) return;
  for (CPropertyPage* page : m_pages) {
    if (page->m_hWnd != nullptr && !page->OnApply()) return;
  }
  // A modal sheet ends its loop with a result; a modeless one has no loop to end, so its window is
  // destroyed.
  if (ContinueModal()) {
    EndDialog(IDOK);
  } else {
    DestroyWindow();
  }
}

void CPropertySheet::OnCancel() {
  CPropertyPage* active = GetActivePage();
  // Only the shown page can keep the sheet open; OnReset below has no answer to give.
  if (active != nullptr && !active->OnQueryCancel()) return;
  for (CPropertyPage* page : m_pages) {
    if (page->m_hWnd != nullptr) page->OnReset();
  }
  if (ContinueModal()) {
    EndDialog(IDCANCEL);
  } else {
    DestroyWindow();
  }
}

// TRUE means the command was sent, not that the sheet accepted it. The message is handled before
// this returns, so after OK or Cancel a modeless sheet's window may already be gone.
BOOL CPropertySheet::PressButton(int button) {
  HWND control = ::GetDlgItem(m_hWnd, button);
  if (control == nullptr || !::IsWindowEnabled(control)) return FALSE;
  ::SendMessage(m_hWnd, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(control));
  return TRUE;
}

BOOL CPropertySheet::OnCommand(WPARAM wparam, LPARAM lparam) {
  if (LOWORD(wparam) == IDHELP && HIWORD(wparam) == BN_CLICKED) {
    ::SendMessage(m_hWnd, WM_COMMAND, ID_HELP, 0);
    return TRUE;
  }
  if (LOWORD(wparam) == ID_APPLY_NOW && HIWORD(wparam) == BN_CLICKED) {
    CPropertyPage* active = GetActivePage();
    // The shown page's controls are read first; if it refuses, no page applies.
    if (active == nullptr || active->OnKillActive()) Apply();
    return TRUE;
  }
  return CDialog::OnCommand(wparam, lparam);
}

BOOL CPropertySheet::PreTranslateMessage(MSG* message) {
  if (m_hWnd != nullptr && message->message == WM_KEYDOWN && GetKeyState(VK_CONTROL) < 0 && GetPageCount() > 1 &&
      (message->hwnd == m_hWnd || ::IsChild(m_hWnd, message->hwnd))) {
    int step = 0;
    switch (static_cast<int>(message->wParam)) {
      case VK_TAB: step = GetKeyState(VK_SHIFT) < 0 ? -1 : 1; break;
      case VK_NEXT: step = 1; break;
      case VK_PRIOR: step = -1; break;
      default: break;
    }
    if (step != 0) {
      velarion::ui::ShowFocusCues();
      int count = GetPageCount();
      // Adding count keeps the sum from going negative: from page 0 of three, a step of -1 gives
      // (0 - 1 + 3) % 3 = 2. With no active page, counting starts from page 0.
      SetActivePage((std::max(m_nActive, 0) + step + count) % count);
      // The key is used up even when the shown page refuses to be left.
      return TRUE;
    }
  }
  return CDialog::PreTranslateMessage(message);
}

BOOL CPropertySheet::OnNotify(WPARAM, LPARAM lparam, LRESULT* result) {
  auto* header = reinterpret_cast<NMHDR*>(lparam);
  if (header == nullptr || header->hwndFrom != GetTabControl()) return FALSE;
  if (header->code == TCN_SELCHANGING) {
    // A page that does not let the user go keeps the tab.
    CPropertyPage* active = GetActivePage();
    *result = active != nullptr && !active->OnKillActive();
    return TRUE;
  }
  if (header->code == TCN_SELCHANGE) {
    // The tab has already moved by now, and OnKillActive was asked at TCN_SELCHANGING; if the new
    // page refuses, ShowPage puts the selection back.
    ShowPage(static_cast<int>(::SendMessage(header->hwndFrom, TCM_GETCURSEL, 0, 0)));
    return TRUE;
  }
  return FALSE;
}
