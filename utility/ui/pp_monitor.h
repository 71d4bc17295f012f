#pragma once

// The Monitor page: the link state, line and PC rates, packet counts, the last failure and a
// chart of the PC's receive and send rates that scrolls one point a tick; Reset retrains,
// Lock and Password are the Ethernet modem's.

#include <cstdint>
#include <string>

#include "platform/afx/ccontrols.h"
#include "platform/afx/cmd_ui.h"
#include "utility/ui/graph.h"
#include "utility/ui/page_base.h"

// The sheet's command that locks or unlocks the modem (also the tray menu's).
inline constexpr UINT ID_LOCK_MODEM = 32772;

class CPpMonitor : public CMyPropertyPage {
 public:
  enum { IDD = 108 };
  CPpMonitor();

  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR id) override;
  void DoDataExchange(CDataExchange* exchange) override;
  BOOL OnCmdMsg(UINT id, int code, CCmdUI* update) override;

  void OnUpdateReset(CCmdUI* update);
  // The Reset button's handler. Its name is also the page's cancel notification, which the
  // sheet's Cancel would send to every page; the pages' OnQueryCancel always refuses, so a
  // cancel never gets that far and never retrains the line.
  void OnReset() override;
  void OnUpdateLock(CCmdUI* update);
  void OnLock();
  void OnUpdatePassword(CCmdUI* update);
  // Sets, changes or removes the password that guards unlocking.
  void OnPassword();
  // The chart's range and grid from the larger line rate.
  void UpdateGraphScale();

  const GraphArea& Chart() const { return m_graph; }
  int GraphMaximum() const { return m_nGraphMaximum; }
  int GraphGridStep() const { return m_nGridStep; }

 protected:
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;

 private:
  void CopyFromModem();

  GraphArea m_graph;
  int m_nReceiveSeries = 0;
  int m_nSendSeries = 1;
  CButton m_btnLock;
  int m_nScaleRate = -1;
  int m_nGraphMaximum = 0;
  int m_nGridStep = 0;
  std::string m_strState;
  std::string m_strPreviousFailure;
  int32_t m_nDownstreamRate = 0;
  int32_t m_nUpstreamRate = 0;
  double m_dReceiveKbps = 0;
  double m_dSendKbps = 0;
  uint32_t m_nReceived = 0;
  uint32_t m_nSent = 0;
  bool m_bLocked = false;
};

namespace velarion::utility {
// A PC rate in kbit/s: three significant digits below 1000 (never an exponent), above that
// the integer part with the user's grouping.
std::string FormatPcRate(double kbps);
}  // namespace velarion::utility
