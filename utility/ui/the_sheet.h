#pragma once

// The utility's only top-level window: a modal property sheet that normally lives hidden
// behind its notification-area icon. It owns the pages, runs the start-up tests, drives the
// once-a-second refresh of the modem model and of the pages, adds the Ethernet modem's page
// and menu when such a modem is found, toggles the advanced pages, opens the help files and
// handles the tray commands Open, Lock, Help and Exit.

#include <string>

#include "platform/afx/property_sheet.h"
#include "utility/core/modem_data.h"
#include "utility/ui/page_base.h"
#include "utility/ui/pp_about.h"
#include "utility/ui/pp_config.h"
#include "utility/ui/pp_flash.h"
#include "utility/ui/pp_monitor.h"
#include "utility/ui/pp_monitor2.h"
#include "utility/ui/pp_test.h"
#include "utility/ui/pp_test2.h"
#include "utility/ui/tray_icon.h"

// The tray's registered messages "Tray Icon Notify" and "TaskbarCreated", registered while
// the object lives.
class TrayMessages {
 public:
  TrayMessages();
  ~TrayMessages();
  TrayMessages(const TrayMessages&) = delete;
  TrayMessages& operator=(const TrayMessages&) = delete;
  // The live object's ids, or the names' registered ids when none was built.
  static UINT TrayNotify();
  static UINT TaskbarCreated();

 private:
  UINT notify_;
  UINT taskbar_created_;
};

// Commands of the tray menus 133 and 134.
inline constexpr UINT ID_LOCK = 32772;
inline constexpr UINT ID_EXIT = 32774;
inline constexpr UINT ID_OPEN = 32777;
inline constexpr UINT ID_HELP_TRAY = 32778;
inline constexpr UINT_PTR kRefreshTimerId = 101;

class CTheSheet : public CPropertySheet {
 public:
  explicit CTheSheet(UINT caption_id, CWnd* parent = nullptr, UINT select_page = 0);
  ~CTheSheet() override;

  // Adds the pages (Upgrade only for an Ethernet modem), then runs the sheet.
  INT_PTR DoModal() override;
  // Removes or appends Monitor+, Power+, Test+ and Configuration+ together; the modem reads
  // its bins only while Monitor+ is in the sheet.
  void ToggleAdvancedPages();
  // The tray picture and tip from the published record.
  void UpdateTrayIcon();
  // Opens the file with the shell; a failure names the full path in message 1003.
  void ShowHelpFile(const std::string& path);
  // The lock toggle, only while connected and while nothing is open over the sheet.
  void OnLock();

  // The nine pages.
  CPpMonitor m_ppMonitor;
  CPpTest m_ppTest;
  CPpVersions m_ppVersions;
  CPpFlash m_ppFlash;
  CPpAbout m_ppAbout;
  CPpMonitor2 m_ppMonitor2;
  CPpPower2 m_ppPower2;
  CPpTest2 m_ppTest2;
  CPpConfig m_ppConfig;

  TrayIcon m_TrayIcon;

  // The help file of the page made from the dialog; empty for another dialog.
  static const char* HelpFileOf(UINT dialog_id);

 protected:
  BOOL OnInitDialog() override;
  BOOL OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
  BOOL OnCmdMsg(UINT id, int code, CCmdUI* update) override;
  void OnTimer(UINT_PTR id) override;
  void OnClose() override;
  void OnDestroy() override;

 private:
  void OnOpen();
  void OnExit();
  void OnHelp();
  void OnHelpTray();
  void OnWindowPosChanging(WINDOWPOS* position);
  UINT ActivePageTemplate() const;

  bool m_bMayShow = false;
  UINT_PTR m_nTimer = 0;
  ModemType m_recordedType = ModemTypeNone;
};

namespace velarion::utility {
// The sheet's process-wide values (the show-suppression counter, 2 at start, and the tray's
// remembered packet counters) back to a new process's, for a test's fresh program.
void ResetSheetProcessState();
int ShowSuppressionCounter();
}  // namespace velarion::utility
