/*
 * Starts and ends the spectrum and quiet tests from three check boxes and runs the cell loopbacks
 * from four buttons. OnCommand passes a click to its handler, which saves and validates the page
 * before it touches the modem. m_nStarted remembers the box whose test was started here, so that
 * clearing another box ends nothing. OnCmdMsg decides from the link state and the Guard's test
 * flag which controls are enabled, and UpdateControls applies this when the page opens and after a
 * box is switched.
 */
#include "utility/ui/pp_test2.h"

#include "platform/afx/ddx.h"
#include "platform/user/wait_cursor.h"
#include "utility/core/modem_data.h"
#include "utility/core/support.h"
#include "utility/ui/pp_monitor.h"

namespace {

constexpr int kReverb = 1008;
constexpr int kPilot = 1010;
constexpr int kQuiet = 1009;
constexpr int kPilotBin = 1068;
constexpr int kF4Segment = 1004;
constexpr int kF4EndToEnd = 1005;
constexpr int kF5Segment = 1006;
constexpr int kF5EndToEnd = 1007;

// The loopback buttons and their results.
constexpr int kLoopbackControls[] = {kF4Segment, kF4EndToEnd, kF5Segment, kF5EndToEnd, 1042, 1044, 1045, 1046,
                                     1050, 1051, 1061, 1062, 1063};

// The list holds result fields as well as buttons, so the whole group is hidden or greyed
// together.
bool IsLoopbackControl(UINT id) {
  for (int control : kLoopbackControls)
    if (static_cast<UINT>(control) == id) return true;
  return false;
}

}  // namespace

using velarion::utility::LoadedText;
using velarion::utility::SetSpinRange;

using velarion::utility::DDX_Shown;

CPpTest2::CPpTest2() : CMyPropertyPage(IDD) {}

BOOL CPpTest2::OnInitDialog() {
  CMyPropertyPage::OnInitDialog();
  // These ranges repeat the limits in DoDataExchange. A number typed into the field does not pass
  // through the spin control, so both are needed.
  for (int spin : {1073, 1076, 1079, 1082}) SetSpinRange(this, spin, 1, 1000);
  SetSpinRange(this, 1069, 7, 255);
  if (ModemData::Instance()->type == ModemTypeEthernet) {
    // The Ethernet modem runs no OAM loopbacks.
    for (int id : kLoopbackControls)
      if (CWnd* control = GetDlgItem(id)) control->ShowWindow(SW_HIDE);
    // The range covers the cell counts (1072, 1075, 1078, 1081) and their spin controls; an id
    // without a control is skipped.
    for (int id = 1071; id <= 1082; ++id)
      if (CWnd* control = GetDlgItem(id)) control->ShowWindow(SW_HIDE);
  }
  return TRUE;
}

BOOL CPpTest2::OnSetActive() {
  UpdateControls();
  // The counter is raised before the comparison, so the first activation gives 1 and skips the
  // rewrite; later ones refresh the controls from the members.
  if (++m_nActivations > 1) UpdateData(FALSE);
  return CMyPropertyPage::OnSetActive();
}

BOOL CPpTest2::OnKillActive() {
  if (!CMyPropertyPage::OnKillActive()) return FALSE;
  // Returning FALSE keeps this page in front, so the user stays beside the box that ends the test.
  if (Guard::Instance().IsTestRunning()) {
    AfxMessageBox(LoadedText(1004).c_str(), MB_OK);
    return FALSE;
  }
  return TRUE;
}

void CPpTest2::DoDataExchange(CDataExchange* exchange) {
  CMyPropertyPage::DoDataExchange(exchange);
  DDX_Check(exchange, kReverb, m_bReverb);
  DDX_Check(exchange, kPilot, m_bPilot);
  DDX_Check(exchange, kQuiet, m_bQuiet);
  DDX_Text(exchange, kPilotBin, m_nPilotBin);
  // The check must directly follow the DDX_Text of its field: on a failure the focus goes to the
  // control exchanged last, and the rest of the exchange is abandoned.
  DDV_MinMaxInt(exchange, m_nPilotBin, 7, 255);
  const std::pair<int, int*> counts[] = {{1072, &m_nF4SegmentCells},
                                         {1075, &m_nF5SegmentCells},
                                         {1078, &m_nF4EndToEndCells},
                                         {1081, &m_nF5EndToEndCells}};
  for (const auto& [id, value] : counts) {
    DDX_Text(exchange, id, *value);
    DDV_MinMaxInt(exchange, *value, 1, 1000);
  }
  DDX_Shown(exchange, 1042, m_f4.sent);
  DDX_Shown(exchange, 1044, m_f4.received);
  DDX_Shown(exchange, 1050, m_f4.result);
  DDX_Shown(exchange, 1045, m_f5.sent);
  DDX_Shown(exchange, 1046, m_f5.received);
  DDX_Shown(exchange, 1051, m_f5.result);
  if (!exchange->m_bSaveAndValidate) {
    // An end-to-end loopback blocks this thread for seconds: its "Testing..." must be on the
    // screen before it starts.
    for (int id : {1042, 1044, 1050, 1045, 1046, 1051})
      if (CWnd* field = GetDlgItem(id)) field->UpdateWindow();
  }
}

bool CPpTest2::SaveForBox(int box, int& member) {
  // The click has already toggled the box, so its earlier state is the opposite of what it shows.
  // Take Reverb being ticked with pilot bin 300: the box reads checked, before is unchecked, and
  // UpdateData fails because 300 is above 255. The boxes are exchanged ahead of the numbers, so
  // the member already holds the new tick and must be put back along with the control.
  int before = IsDlgButtonChecked(box) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  if (UpdateData(TRUE)) return true;
  member = before;
  CheckDlgButton(box, static_cast<UINT>(before));
  return false;
}

void CPpTest2::SwitchTest(int box, int& member) {
  if (!SaveForBox(box, member)) return;
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  if (member == BST_CHECKED) {
    // The link state is read afresh at the click, as it may have changed since the controls were
    // last updated. Quiet mode is exempt from this check.
    if (box != kQuiet && modem->Published().state == LinkNoModem) {
      member = BST_UNCHECKED;
      UpdateData(FALSE);
      MessageBeep(0);
      return;
    }
    if (box == kReverb) modem->TestSpectrumReverb();
    if (box == kPilot) modem->TestSpectrumPilot(m_nPilotBin);
    if (box == kQuiet) modem->TestQuietModeOn();
    m_nStarted = box;
  } else if (m_nStarted == box) {
    if (box == kQuiet) {
      modem->TestQuietModeOff();
    } else {
      modem->TestSpectrumEnd();
    }
    m_nStarted = 0;
  }
  // The boxes and loopbacks that a running test rules out are greyed now, or freed again after its
  // end.
  UpdateControls();
}

void CPpTest2::OnSpectrumReverb() { SwitchTest(kReverb, m_bReverb); }
void CPpTest2::OnSpectrumPilot() { SwitchTest(kPilot, m_bPilot); }
void CPpTest2::OnQuietMode() { SwitchTest(kQuiet, m_bQuiet); }

void CPpTest2::OnF4Segment() {
  // A count outside 1 to 1000 fails the validation, and the click then does nothing more.
  if (UpdateData(TRUE)) ModemData::Instance()->TestF4Segment(m_nF4SegmentCells);
}

void CPpTest2::OnF5Segment() {
  if (UpdateData(TRUE)) ModemData::Instance()->TestF5Segment(m_nF5SegmentCells);
}

void CPpTest2::RunEndToEnd(int (ModemData::*loopback)(int&), int cells, EndToEnd& out) {
  // The requested count, 0 received and the interim text are shown first, since the loopback call
  // does not return until it is done.
  out.sent = std::to_string(cells);
  out.received = std::to_string(0);
  out.result = LoadedText(105);
  UpdateData(FALSE);
  CWaitCursor wait;
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  // The loopback takes this by reference, and the verdict uses the value it leaves there, not the
  // requested count. With 5 sent and 4 received the result is text 115; with 5 and 5 it is 114.
  int sent = cells;
  int received = ((*modem).*loopback)(sent);
  out.sent = std::to_string(sent);
  out.received = std::to_string(received);
  // Nothing sent proves nothing: 0 of 0 is a failure.
  out.result = LoadedText(sent > 0 && received == sent ? 114 : 115);
  UpdateData(FALSE);
}

void CPpTest2::OnF4EndToEnd() {
  if (UpdateData(TRUE)) RunEndToEnd(&ModemData::TestF4EndToEnd, m_nF4EndToEndCells, m_f4);
}

void CPpTest2::OnF5EndToEnd() {
  if (UpdateData(TRUE)) RunEndToEnd(&ModemData::TestF5EndToEnd, m_nF5EndToEndCells, m_f5);
}

void CPpTest2::UpdateControls() { UpdateDialogControls(this, FALSE); }

BOOL CPpTest2::OnCmdMsg(UINT id, int code, CCmdUI* update) {
  bool box = id == kReverb || id == kPilot || id == kQuiet;
  if (!box && !IsLoopbackControl(id)) return CMyPropertyPage::OnCmdMsg(id, code, update);
  // Other notifications for these controls stop here and do not go on to the base class; their
  // clicks are handled in OnCommand.
  if (code != CN_UPDATE_COMMAND_UI || update == nullptr) return TRUE;
  std::shared_ptr<ModemData> modem = ModemData::Instance();
  bool testing = Guard::Instance().IsTestRunning();
  LinkState state = modem->Published().state;
  if (box) {
    // While a test runs only its own box can be used, to switch it off.
    bool on = IsDlgButtonChecked(static_cast<int>(id)) == BST_CHECKED;
    // With Reverb on, its box stays usable while Pilot and Quiet are grey.
    update->Enable(testing ? on : state != LinkNoModem);
  } else {
    // Every lock attempt fails while a test holds the lock: a loopback then would report a
    // failure for a test never run.
    update->Enable(modem->type != ModemTypeEthernet && !testing && state == LinkConnected);
  }
  return TRUE;
}

BOOL CPpTest2::OnCommand(WPARAM wparam, LPARAM lparam) {
  if (HIWORD(wparam) == BN_CLICKED) {
    switch (LOWORD(wparam)) {
      case kReverb: OnSpectrumReverb(); return TRUE;
      case kPilot: OnSpectrumPilot(); return TRUE;
      case kQuiet: OnQuietMode(); return TRUE;
      case kF4Segment: OnF4Segment(); return TRUE;
      case kF5Segment: OnF5Segment(); return TRUE;
      case kF4EndToEnd: OnF4EndToEnd(); return TRUE;
      case kF5EndToEnd: OnF5EndToEnd(); return TRUE;
      default: break;
    }
  }
  return CMyPropertyPage::OnCommand(wparam, lparam);
}
