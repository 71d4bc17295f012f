/*
 * Takes one firmware image path, from the browse button or from a drop, and hands it to the modem.
 * Both ways lead to the path held by m_btnBrowse and enable Start, which is disabled when the page
 * opens; OnStart reads the path back from there. The upgrade runs inside OnStart, so the page does
 * not react until Flash returns. OnCommand delivers the clicks and OnWndMsg the drops.
 */
#include "utility/ui/pp_flash.h"

#include "platform/shell/drop_files.h"
#include "platform/win32/data_exchange.h"
#include "utility/core/modem_data.h"
#include "utility/core/support.h"

namespace {

constexpr int kPath = 1000;
constexpr int kBrowse = 1002;
constexpr int kStart = 1004;
constexpr int kStatus = 1005;
constexpr int kWarning = 1081;

constexpr UINT kExtension = 100;
constexpr UINT kFilter = 101;
constexpr UINT kTitle = 102;
constexpr UINT kUpgrading = 131;
constexpr UINT kSucceeded = 132;
constexpr UINT kFailed = 133;
constexpr UINT kFailedMessage = 1116;

}  // namespace

using velarion::utility::DDX_Shown;
using velarion::utility::LoadedText;

CPpFlash::CPpFlash() : CMyPropertyPage(IDD), m_btnBrowse(kPath, kExtension, kFilter, kTitle) {}

BOOL CPpFlash::OnInitDialog() {
  TraceInOut trace("CPpFlash::OnInitDialog", 0);
  CMyPropertyPage::OnInitDialog();
  m_btnBrowse.SubclassDlgItem(kBrowse, this);
  DragAcceptFiles(m_hWnd, TRUE);
  GetDlgItem(kStart)->EnableWindow(FALSE);
  SetDlgItemText(kWarning, (LoadedText(1117) + LoadedText(1118) + LoadedText(1119)).c_str());
  m_strStatus.clear();
  UpdateData(FALSE);
  return TRUE;
}

void CPpFlash::DoDataExchange(CDataExchange* exchange) {
  CMyPropertyPage::DoDataExchange(exchange);
  DDX_Shown(exchange, kStatus, m_strStatus);
}

void CPpFlash::ShowStatus(UINT text_id) {
  m_strStatus = LoadedText(text_id);
  UpdateData(FALSE);
  // The upgrade blocks this thread: the status must be on the screen before it starts.
  GetDlgItem(kStatus)->UpdateWindow();
}

// Start stays enabled from here on, so a failed upgrade can be tried again with the same image.
void CPpFlash::OnBrowse() { GetDlgItem(kStart)->EnableWindow(TRUE); }

void CPpFlash::OnDropFiles(HDROP drop) {
  TraceInOut trace("CPpFlash::OnDropFiles", 0);
  // Below, index 0xFFFFFFFF asks for the number of files, and a null buffer for the length without
  // the closing zero. A path of 259 characters therefore just fits the 260 of MAX_PATH, while one
  // of 260 is refused.
  char path[MAX_PATH] = {};
  // A longer path would be cut to another file's name: it is refused like several files.
  if (DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0) == 1 && DragQueryFile(drop, 0, nullptr, 0) < MAX_PATH &&
      DragQueryFile(drop, 0, path, MAX_PATH) > 0) {
    m_btnBrowse.SetPath(path);
    GetDlgItem(kStart)->EnableWindow(TRUE);
  } else {
    MessageBeep(0);
  }
  // Frees the memory behind the drop, so it comes after the last query.
  DragFinish(drop);
}

void CPpFlash::OnStart() {
  TraceInOut trace("CPpFlash::OnStart", 0);
  ShowStatus(kUpgrading);
  if (ModemData::Instance()->Flash(m_btnBrowse.GetPath())) {
    ShowStatus(kSucceeded);
    return;
  }
  ShowStatus(kFailed);
  AfxMessageBox(LoadedText(kFailedMessage).c_str(), MB_OK, kFailedMessage);
}

BOOL CPpFlash::OnCommand(WPARAM wparam, LPARAM lparam) {
  if (HIWORD(wparam) == BN_CLICKED) {
    switch (LOWORD(wparam)) {
      case kBrowse:
        OnBrowse();
        return TRUE;
      case kStart:
        OnStart();
        return TRUE;
      default:
        break;
    }
  }
  return CMyPropertyPage::OnCommand(wparam, lparam);
}

BOOL CPpFlash::OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  if (message == WM_DROPFILES) {
    OnDropFiles(reinterpret_cast<HDROP>(wparam));
    *result = 0;
    return TRUE;
  }
  return CMyPropertyPage::OnWndMsg(message, wparam, lparam, result);
}
