/*
 * Shows the link and the PC's traffic, renewed at every tick from the modem's published record.
 * OnTimer rescales the chart if the larger line rate has changed, adds one point to both series,
 * then copies the record into the members and lets DoDataExchange display them. UpdateData calls
 * between ticks therefore repeat the last copied values. Whether the buttons are enabled is
 * decided in the OnUpdate methods, reached through OnCmdMsg; their clicks come through OnCommand.
 */
#include "utility/ui/pp_monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/user/classic_colours.h"
#include "platform/user/dialog.h"
#include "utility/core/modem_data.h"
#include "utility/core/support.h"
#include "utility/ui/password_dlg.h"

namespace {

constexpr int kStateText = 1005;
constexpr int kReceiveRate = 1014;
constexpr int kSendRate = 1015;
constexpr int kPacketsReceived = 1021;
constexpr int kPacketsSent = 1022;
constexpr int kDownstream = 1009;
constexpr int kUpstream = 1011;
constexpr int kPreviousFailure = 1039;
constexpr int kChartTop = 1076;
constexpr int kLock = 1050;
constexpr int kLockPicture = 1085;
constexpr int kChart = 1007;
constexpr int kReset = 1030;
constexpr int kPassword = 1004;

}  // namespace

namespace velarion::utility {

std::string FormatPcRate(double kbps) {
  // Written as a negation so that NaN, which fails every comparison, becomes 0 along with negative
  // rates.
  if (!(kbps >= 0)) kbps = 0;
  char text[64];
  if (kbps < 1000) {
    // 12.345 gives 12.3. 999.7 gives 1e+03 and so goes on to the integer form below, as 999; a
    // tiny rate such as 0.00001, printed as 1e-05, takes the same way and ends as 0.
    std::snprintf(text, sizeof text, "%.3g", kbps);
    // Just below 1000 the rounding reaches 1e+03; the integer part is what is meant.
    if (std::string(text).find('e') == std::string::npos) return text;
  }
  // Floor, because %.0f alone would round 1234.9 up to 1235. The cap is the largest 32-bit
  // unsigned number and also holds infinity.
  std::snprintf(text, sizeof text, "%.0f", std::floor(std::min(kbps, 4294967295.0)));
  std::string grouped = text;
  FormatNumberLocale(grouped);
  return grouped;
}

}  // namespace velarion::utility

using namespace velarion::utility;

CPpMonitor::CPpMonitor() : CMyPropertyPage(IDD), m_graph("", false) {}

BOOL CPpMonitor::OnInitDialog() {
  TraceInOut trace("CPpMonitor::OnInitDialog", 0);
  CMyPropertyPage::OnInitDialog();
  m_graph.SubclassDlgItem(kChart, this);
  m_btnLock.SubclassDlgItem(kLock, this);
  UpdateGraphScale();
  // The test keeps a further series from being added if the dialog is created again for the same
  // page object.
  if (m_graph.Series().size() < 2) m_nSendSeries = m_graph.AddSeries("");
  m_graph.SetSeriesWidth(1, m_nReceiveSeries);
  m_graph.SetSeriesWidth(1, m_nSendSeries);
  m_graph.SetSeriesColor(RGB(255, 128, 128), m_nReceiveSeries);
  m_graph.SetSeriesColor(RGB(128, 128, 255), m_nSendSeries);
  if (IsWindows95()) {
    // The PC's counters cannot be read on Windows 95.
    for (int id : {1083, kReceiveRate, kSendRate, 1084, kPacketsReceived, kPacketsSent, kChartTop, 1082}) {
      if (CWnd* control = GetDlgItem(id)) control->EnableWindow(FALSE);
    }
    m_graph.SetBackgroundColor(velarion::ui::Face());
  }
  OnTimer(0);
  return TRUE;
}

void CPpMonitor::UpdateGraphScale() {
  const ModemData::Data& data = ModemData::Instance()->Published();
  // Kept unrounded, as OnTimer compares it with the published rates.
  m_nScaleRate = std::max(data.downstreamRate, data.upstreamRate);
  // Without a line rate 8000 serves as the maximum. The value is then rounded up to a full
  // hundred: 7616 + 99 = 7715, divided and multiplied by 100 as an integer, gives 7700, and
  // further down a grid step of 1000.
  int maximum = m_nScaleRate > 0 ? m_nScaleRate : 8000;
  maximum = (maximum + 99) / 100 * 100;
  m_nGraphMaximum = maximum;
  m_graph.SetRange(0, maximum);
  SetDlgItemText(kChartTop, std::to_string(maximum).c_str());
  FormatDlgItemNumber(m_hWnd, kChartTop);
  m_nGridStep = maximum >= 6000 ? 1000 : maximum >= 3000 ? 500 : maximum < 1500 ? 100 : 250;
  m_graph.SetHorzGridStep(m_nGridStep);
}

void CPpMonitor::OnTimer(UINT_PTR) {
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  const ModemData::Data& data = modem->Published();
  // The larger rate sets the scale, so an upstream above the downstream rate does not
  // rescale every tick and an upstream-only change does rescale.
  if (std::max(data.downstreamRate, data.upstreamRate) != m_nScaleRate) UpdateGraphScale();
  // One point for each series at each tick keeps the two curves in step. Dividing by 1000 brings
  // the PC rates to the unit of the range, which is taken from the line rates.
  m_graph.AddValue(data.pcReceiveRate / 1000, m_nReceiveSeries);
  m_graph.AddValue(data.pcTransmitRate / 1000, m_nSendSeries);
  UpdateDialogControls(this, FALSE);
  CopyFromModem();
  UpdateData(FALSE);
}

void CPpMonitor::CopyFromModem() {
  const ModemData::Data& data = ModemData::Instance()->Published();
  m_strState = data.stateText;
  m_nDownstreamRate = data.downstreamRate;
  m_nUpstreamRate = data.upstreamRate;
  m_dReceiveKbps = data.pcReceiveRateKbps;
  m_dSendKbps = data.pcTransmitRateKbps;
  m_nReceived = data.receivedCount;
  m_nSent = data.sentCount;
  m_strPreviousFailure = data.previousFailureText;
  m_bLocked = data.locked;
}

void CPpMonitor::DoDataExchange(CDataExchange* exchange) {
  CMyPropertyPage::DoDataExchange(exchange);
  DDX_Shown(exchange, kStateText, m_strState);
  DDX_Shown(exchange, kReceiveRate, FormatPcRate(m_dReceiveKbps));
  DDX_Shown(exchange, kSendRate, FormatPcRate(m_dSendKbps));
  DDX_Grouped(exchange, kPacketsReceived, m_nReceived);
  DDX_Grouped(exchange, kPacketsSent, m_nSent);
  DDX_Grouped(exchange, kDownstream, static_cast<uint32_t>(m_nDownstreamRate));
  DDX_Grouped(exchange, kUpstream, static_cast<uint32_t>(m_nUpstreamRate));
  DDX_Shown(exchange, kPreviousFailure, m_strPreviousFailure);
  // The lock box and its picture only display the state; what the user clicked is never read back
  // from them here.
  if (!exchange->m_bSaveAndValidate) {
    m_btnLock.SetCheck(m_bLocked ? BST_CHECKED : BST_UNCHECKED);
    if (CWnd* picture = GetDlgItem(kLockPicture)) picture->ShowWindow(m_bLocked ? SW_SHOW : SW_HIDE);
  }
}

BOOL CPpMonitor::OnCmdMsg(UINT id, int code, CCmdUI* update) {
  if (id != kReset && id != kLock && id != kPassword) return CMyPropertyPage::OnCmdMsg(id, code, update);
  if (code == CN_UPDATE_COMMAND_UI && update != nullptr) {
    if (id == kReset) OnUpdateReset(update);
    if (id == kLock) OnUpdateLock(update);
    if (id == kPassword) OnUpdatePassword(update);
  }
  return TRUE;
}

void CPpMonitor::OnUpdateReset(CCmdUI* update) {
  // Reset is not the page's default: Enter must not retrain the line.
  SendMessage(DM_SETDEFID, 0);
  LinkState state = ModemData::Instance()->Published().state;
  update->Enable(state == LinkConnected || state == LinkDisconnected || state == LinkDisconnectedOther);
}

// The page is redrawn from the members of the last tick; the state after the retrain appears with
// a later one.
void CPpMonitor::OnReset() {
  ModemData::Instance()->Retrain();
  UpdateData(FALSE);
}

void CPpMonitor::OnUpdateLock(CCmdUI* update) {
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  bool ethernet = modem->type == ModemTypeEthernet;
  if (update->m_pOther != nullptr) update->m_pOther->ShowWindow(ethernet ? SW_SHOW : SW_HIDE);
  update->Enable(ethernet && modem->Published().state == LinkConnected);
}

void CPpMonitor::OnLock() {
  TraceInOut trace("CPpMonitor::OnLock", 0);
  bool was_locked = ModemData::Instance()->Published().locked;
  // SendMessage returns when the sheet has finished with the command, so the lock state can be
  // read straight after.
  if (CPropertySheet* sheet = GetSheet()) sheet->SendMessage(WM_COMMAND, ID_LOCK_MODEM, 0);
  // An unlock refused or failed: the box toggled itself on the click and goes back.
  if (was_locked && ModemData::Instance()->Published().locked) {
    // Other outcomes need nothing here: the next tick sets the box from the published state.
    m_btnLock.SetCheck(BST_CHECKED);
    UpdateData(FALSE);
  }
}

void CPpMonitor::OnUpdatePassword(CCmdUI* update) {
  bool ethernet = ModemData::Instance()->type == ModemTypeEthernet;
  if (update->m_pOther != nullptr) update->m_pOther->ShowWindow(ethernet ? SW_SHOW : SW_HIDE);
  // On this page a locked modem has to be unlocked before its password can be changed.
  update->Enable(ethernet && !m_bLocked);
}

void CPpMonitor::OnPassword() {
  TraceInOut trace("CPpMonitor::OnPassword", 0);
  PasswordDlg::ForUtility(this).DoModal();
}

BOOL CPpMonitor::OnCommand(WPARAM wparam, LPARAM lparam) {
  if (HIWORD(wparam) == BN_CLICKED) {
    switch (LOWORD(wparam)) {
      case kReset:
        OnReset();
        return TRUE;
      case kLock:
        OnLock();
        return TRUE;
      case kPassword:
        OnPassword();
        return TRUE;
      default:
        break;
    }
  }
  return CMyPropertyPage::OnCommand(wparam, lparam);
}
