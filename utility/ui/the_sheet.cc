/*
 * Ties the modem model to a window that stays out of sight and to the icon that stands for it.
 * DoModal chooses the pages from the modem's type; OnInitDialog then makes the icon, tests the
 * connection and starts a one-second timer. A tick polls the modem first, then redraws the icon
 * and passes WM_TIMER on to open pages, so they see fresh data. Mouse messages from the icon enter
 * through OnWndMsg and return from TrayIcon as WM_COMMAND, which OnCommand carries out. The
 * show-suppression count and the remembered packet counters belong to the process, so a second
 * sheet would continue from them.
 */
#include "utility/ui/the_sheet.h"

#include <cstdio>
#include <initializer_list>

#include "platform/afx/cmd_ui.h"
#include "platform/user/controls.h"
#include "platform/user/find_window.h"
#include "platform/user/icon_resource.h"
#include "platform/win32/data_exchange.h"
#include "utility/core/support.h"
#include "utility/ui/password_dlg.h"
#include "utility/ui/the_app.h"

namespace {

constexpr UINT kTrayMenuEthernet = 133;
constexpr UINT kTrayMenuOther = 134;
constexpr UINT kSheetIcon = 2;

// What the process keeps beside the sheet: the two show requests of the sheet's creation that
// stay hidden, and the packet counters the tray compared at its previous picture.
struct ProcessState {
  // Counts down 2, 1, 0 in OnWindowPosChanging; at 0 a show request goes through even if
  // m_bMayShow is still false.
  int showSuppression = 2;
  // False until the first connected picture, which then takes the current counts as its baseline
  // instead of showing traffic against zero.
  bool countersTaken = false;
  uint32_t sentCount = 0;
  uint32_t receivedCount = 0;
};

ProcessState& Process() {
  static ProcessState state;
  return state;
}

// The object built last, not owned; null makes the static getters register the names themselves.
TrayMessages* g_tray_messages = nullptr;

std::string LoadText(UINT id) { return LoadResourceString(id); }

// String 106 ("help\%s") with the file name in place of its one "%s".
std::string HelpFileName(const std::string& file) {
  std::string pattern = LoadText(106);
  std::size_t at = pattern.find("%s");
  if (at == std::string::npos) return file;
  // With "help\%s" the marker is at 5, so "Index.html" gives "help\Index.html"; the tail from
  // position 7 is empty.
  return pattern.substr(0, at) + file + pattern.substr(at + 2);
}

}  // namespace

namespace velarion::utility {
void ResetSheetProcessState() { Process() = ProcessState{}; }
int ShowSuppressionCounter() { return Process().showSuppression; }
}  // namespace velarion::utility

// ---- Registered messages ----

TrayMessages::TrayMessages()
    : notify_(RegisterWindowMessage("Tray Icon Notify")), taskbar_created_(RegisterWindowMessage("TaskbarCreated")) {
  g_tray_messages = this;
}

TrayMessages::~TrayMessages() {
  // The test keeps an older object's end from clearing the pointer to a newer one.
  if (g_tray_messages == this) g_tray_messages = nullptr;
}

UINT TrayMessages::TrayNotify() {
  // Registering a name a second time yields the same id, so both branches agree on the value.
  return g_tray_messages != nullptr ? g_tray_messages->notify_ : RegisterWindowMessage("Tray Icon Notify");
}

UINT TrayMessages::TaskbarCreated() {
  return g_tray_messages != nullptr ? g_tray_messages->taskbar_created_ : RegisterWindowMessage("TaskbarCreated");
}

// ---- The sheet ----

CTheSheet::CTheSheet(UINT caption_id, CWnd* parent, UINT select_page)
    : CPropertySheet(LoadText(caption_id).c_str(), parent, select_page) {
  // PSH_USEICONID makes the sheet read pszIcon as a resource id and not as an icon handle;
  // PSH_NOAPPLYNOW leaves out the Apply button.
  m_psh.dwFlags |= PSH_NOAPPLYNOW | PSH_USEICONID;
  m_psh.pszIcon = kSheetIcon;
}

CTheSheet::~CTheSheet() = default;

// Several dialogs share a file. An unlisted id, including the 0 that ActivePageTemplate gives
// without an active page, yields "" and so makes OnHelp do nothing.
const char* CTheSheet::HelpFileOf(UINT dialog_id) {
  switch (dialog_id) {
    case 108:
      return "Velarion Monitor.html";
    case 110:
      return "Velarion Test.html";
    case 107:
    case 112:
      return "Velarion Config About.html";
    case 111:
      return "Velarion Upgrade.html";
    case 113:
    case 131:
    case 114:
    case 109:
      return "Index.html";
    default:
      return "";
  }
}

INT_PTR CTheSheet::DoModal() {
  TraceInOut trace("CTheSheet::DoModal", 1);
  // Read once, so that the page choice below and m_recordedType cannot disagree if the modem is
  // found in between.
  ModemType type = ModemData::Instance()->type;
  AddPage(&m_ppMonitor);
  AddPage(&m_ppTest);
  AddPage(&m_ppVersions);
  if (type == ModemTypeEthernet) AddPage(&m_ppFlash);
  AddPage(&m_ppAbout);
  // The pages were chosen for this type: an Ethernet modem found before the first tick
  // still gets its Upgrade page (recording the type at the first tick would lose it).
  m_recordedType = type;
  return CPropertySheet::DoModal();
}

// The base call comes first because the buttons changed below must already exist. If the start-up
// tests pass or are skipped, nothing here lifts the show suppression, and the sheet stays behind
// its icon.
BOOL CTheSheet::OnInitDialog() {
  CPropertySheet::OnInitDialog();
  HICON large = ::LoadIcon(AfxGetInstanceHandle(), MAKEINTRESOURCE(kSheetIcon));
  // LR_SHARED leaves the icon to the system, so it must not be destroyed here.
  HICON small = static_cast<HICON>(LoadImage(AfxGetInstanceHandle(), MAKEINTRESOURCE(kSheetIcon), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  ::SendMessage(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
  ::SendMessage(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));

  std::shared_ptr<ModemData> modem = ModemData::Instance();
  // Click and double click both open the sheet at first; OnTimer changes the double click to the
  // lock when it finds an Ethernet modem later.
  m_TrayIcon.Create(modem->type == ModemTypeEthernet ? kTrayMenuEthernet : kTrayMenuOther, ID_OPEN, ID_OPEN, this,
                    TrayMessages::TrayNotify());
  // Create adds the icon without picture or tip; this call supplies both.
  UpdateTrayIcon();

  // OK is hidden and disabled, so Cancel gets a new caption and becomes the default button;
  // otherwise Enter would still aim at OK.
  HWND ok = ::GetDlgItem(m_hWnd, IDOK);
  ::EnableWindow(ok, FALSE);
  ::ShowWindow(ok, SW_HIDE);
  ::SetDlgItemText(m_hWnd, IDCANCEL, LoadText(103).c_str());
  ::SendMessage(m_hWnd, DM_SETDEFID, IDCANCEL, 0);

  // A link that is training or already being tested is left alone.
  LinkState state = modem->Published().state;
  if (state != LinkTraining && state != LinkTesting) {
    // The tests run in this order and stop at the first failure: if TestConnection fails, the
    // other two are not tried.
    bool passed = modem->TestConnection() && modem->TestModem() && modem->TestLine();
    if (!passed) {
      // A failure must be seen: this ends the suppression, and the run flag is set before the Test
      // page is activated.
      m_bMayShow = true;
      m_ppTest.m_bRunAtOnce = true;
      SetActivePage(&m_ppTest);
    }
  }
  m_nTimer = ::SetTimer(m_hWnd, kRefreshTimerId, 1000, nullptr);
  return TRUE;
}

void CTheSheet::OnWindowPosChanging(WINDOWPOS* position) {
  ProcessState& process = Process();
  // Clearing the flag turns the show into a plain position change. The creation's two requests use
  // up the count, 2 to 1 to 0; once m_bMayShow is set the count is no longer touched.
  if ((position->flags & SWP_SHOWWINDOW) && !m_bMayShow && process.showSuppression != 0) {
    position->flags &= ~SWP_SHOWWINDOW;
    --process.showSuppression;
  }
}

void CTheSheet::OnTimer(UINT_PTR id) {
  // A WM_TIMER already queued when the timer is killed can still arrive; the zero set by OnDestroy
  // stops it here.
  if (m_nTimer == 0 || id != m_nTimer) return;
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  modem->Poll();
  // Entered on ticks until a type is known, then no more, so the page is added and the icon
  // replaced at most once.
  if (m_recordedType == ModemTypeNone) {
    m_recordedType = modem->type;
    if (m_recordedType == ModemTypeEthernet) {
      // From now on a double click toggles the lock; a single click still opens.
      m_TrayIcon.Remove();
      // The old icon has to be removed before this, because Create overwrites the id that Remove
      // needs. The new one has no picture until UpdateTrayIcon below.
      m_TrayIcon.Create(kTrayMenuEthernet, ID_LOCK, ID_OPEN, this, TrayMessages::TrayNotify());
      AddPage(&m_ppFlash);
    }
  }
  UpdateTrayIcon();
  for (CMyPropertyPage* page : std::initializer_list<CMyPropertyPage*>{&m_ppMonitor, &m_ppMonitor2, &m_ppPower2,
                                                                     &m_ppVersions, &m_ppConfig}) {
    // A page may be out of the sheet or not yet have a window; only pages with a live window get
    // the tick.
    if (page->m_hWnd != nullptr && ::IsWindow(page->m_hWnd)) ::SendMessage(page->m_hWnd, WM_TIMER, id, 0);
  }
}

void CTheSheet::ToggleAdvancedPages() {
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  for (CMyPropertyPage* page : std::initializer_list<CMyPropertyPage*>{&m_ppMonitor2, &m_ppPower2, &m_ppTest2, &m_ppConfig}) {
    // Presence is checked page by page, so the pages move together as long as nothing else adds or
    // removes one of them.
    bool present = GetPageIndex(page) >= 0;
    if (page == &m_ppMonitor2) modem->EnableBins(!present);
    if (present) {
      RemovePage(page);
    } else {
      AddPage(page);
    }
  }
}

// The lock outranks the link state for the picture. The counters are shared by the calls from the
// timer, OnInitDialog and OnLock, so an extra call between two ticks also moves the baseline.
void CTheSheet::UpdateTrayIcon() {
  const ModemData::Data& data = ModemData::Instance()->Published();
  ProcessState& process = Process();
  UINT picture;
  if (data.locked) {
    picture = 135;
  } else if (data.state == LinkConnected) {
    if (!process.countersTaken) {
      process.countersTaken = true;
      process.sentCount = data.sentCount;
      process.receivedCount = data.receivedCount;
    }
    // Sending wins over receiving: from 10 sent and 5 received, 12 and 6 give 137, then 12 and 7
    // give 138, and unchanged counts give 2. While locked the baseline stands still, so the first
    // picture after unlocking compares with the counts from before the lock.
    picture = data.sentCount != process.sentCount ? 137 : data.receivedCount != process.receivedCount ? 138 : 2;
    process.sentCount = data.sentCount;
    process.receivedCount = data.receivedCount;
  } else if (data.state == LinkTesting) {
    picture = 2;
  } else if (data.state == LinkTraining) {
    picture = 136;
  } else {
    picture = 104;
  }
  m_TrayIcon.SetIcon(picture);

  std::string tip;
  if (data.stateText.empty()) {
    tip = LoadText(57344);
  } else if (data.locked) {
    // String 104 is "%s (%s)"; its markers are replaced in order rather than handed to a
    // formatting call, so a translated pattern cannot ask for arguments that are not there.
    tip = LoadText(104);
    for (const std::string& part : {data.stateText, LoadText(107)}) {
      std::size_t at = tip.find("%s");
      if (at == std::string::npos) break;
      tip.replace(at, 2, part);
    }
  } else {
    tip = data.stateText;
  }
  m_TrayIcon.SetTooltipText(tip);
}

void CTheSheet::OnOpen() {
  // Must precede ShowWindow, whose WM_WINDOWPOSCHANGING would otherwise lose its show flag while
  // the suppression count lasts.
  m_bMayShow = true;
  ShowWindow(SW_SHOWNORMAL);
  ::SetForegroundWindow(m_hWnd);
  // Showing the window does not change the active page, so the page is told directly that it is in
  // view again.
  if (CPropertyPage* active = GetActivePage()) active->OnSetActive();
}

void CTheSheet::OnLock() {
  TraceInOut trace("CTheSheet::OnLock", 1);
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  // The tray's double click arrives without the menu's update rule: nothing while the link is
  // down or while a dialog is open over the sheet.
  if (modem->Published().state != LinkConnected || !IsWindowEnabled()) return;
  // Unlocking asks for the password when one is set; locking never does.
  if (modem->Published().locked && !PasswordDlg::ForUtility(this).Authenticate(IDS_PASSWORD_WRONG)) return;
  modem->ToggleLock();
  // Shows the new lock state at once instead of at the next tick.
  UpdateTrayIcon();
}

// A disabled sheet means that a dialog is open over it, and ending the sheet then would pull it
// from under that dialog. A running test also blocks the exit, with message 1004. EndDialog makes
// DoModal return.
void CTheSheet::OnExit() {
  TraceInOut trace("CTheSheet::OnExit", 1);
  if (!IsWindowEnabled()) return;
  if (Guard::Instance().IsTestRunning()) {
    AfxMessageBox(LoadText(1004).c_str(), MB_OK, 1004);
    return;
  }
  EndDialog(1);
}

// Closing the window passes the same two checks as the Exit command.
void CTheSheet::OnClose() { OnExit(); }

UINT CTheSheet::ActivePageTemplate() const {
  const CPropertyPage* active = GetActivePage();
  return active != nullptr ? active->TemplateId() : 0;
}

void CTheSheet::OnHelp() {
  std::string file = HelpFileOf(ActivePageTemplate());
  if (file.empty()) return;
  ShowHelpFile(GetModuleDirFilePath(HelpFileName(file)));
}

// The tray's help does not depend on the active page, which may be out of sight.
void CTheSheet::OnHelpTray() { ShowHelpFile(GetModuleDirFilePath(HelpFileName("index.html"))); }

void CTheSheet::ShowHelpFile(const std::string& path) {
  if (ShellOpen(path)) return;
  std::string text;
  AfxFormatString1(text, 1003, path.c_str());
  AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION, 1003);
}

void CTheSheet::OnDestroy() {
  if (m_nTimer != 0) {
    ::KillTimer(m_hWnd, m_nTimer);
    // Zero marks the timer as gone for OnTimer and keeps a second call from killing it again.
    m_nTimer = 0;
  }
  CPropertySheet::OnDestroy();
}

// Answers questions about the sheet's commands; OnCommand runs them. Lock is enabled only while
// connected and ticked while locked. For the others TRUE to CN_COMMAND says that a handler exists,
// and an update request gets FALSE, as they have no state to set.
BOOL CTheSheet::OnCmdMsg(UINT id, int code, CCmdUI* update) {
  switch (id) {
    case ID_LOCK:
      if (code == CN_UPDATE_COMMAND_UI && update != nullptr) {
        const ModemData::Data& data = ModemData::Instance()->Published();
        update->Enable(data.state == LinkConnected);
        update->SetCheck(data.locked ? 1 : 0);
      }
      return TRUE;
    case ID_OPEN:
    case ID_EXIT:
    case ID_HELP_TRAY:
    case ID_HELP:
      return code == CN_COMMAND;
    default:
      return CPropertySheet::OnCmdMsg(id, code, update);
  }
}

BOOL CTheSheet::OnCommand(WPARAM wparam, LPARAM lparam) {
  // The low word is the command id; commands from the tray icon and its menu arrive here too.
  switch (LOWORD(wparam)) {
    case ID_OPEN:
      OnOpen();
      return TRUE;
    case ID_LOCK:
      OnLock();
      return TRUE;
    case ID_EXIT:
      OnExit();
      return TRUE;
    case ID_HELP_TRAY:
      OnHelpTray();
      return TRUE;
    case ID_HELP:
      OnHelp();
      return TRUE;
    default:
      return CPropertySheet::OnCommand(wparam, lparam);
  }
}

BOOL CTheSheet::OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  if (message == WM_WINDOWPOSCHANGING) {
    *result = Default();
    // Runs after the default handling, so the cleared show flag is the last word on the request.
    OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(lparam));
    return TRUE;
  }
  // Registered ids are known only at run time, so they are compared one by one. Replying with the
  // message's own id lets a new instance recognise this window as the running utility's.
  if (message == InstanceMessage::Id()) {
    *result = static_cast<LRESULT>(message);
    return TRUE;
  }
  if (message == TrayMessages::TrayNotify()) {
    *result = m_TrayIcon.OnTrayNotify(wparam, lparam);
    return TRUE;
  }
  if (message == TrayMessages::TaskbarCreated()) {
    // The shell broadcasts this when it builds the taskbar anew, for instance after Explorer
    // restarts; the old icons are gone by then, so this one is added again.
    m_TrayIcon.Show();
    *result = 0;
    return TRUE;
  }
  return CPropertySheet::OnWndMsg(message, wparam, lparam, result);
}
