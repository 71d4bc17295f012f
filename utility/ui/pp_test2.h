#pragma once

// The advanced Test+ page: the spectrum (reverb or pilot tone) and quiet-line tests, which
// hold the modem model's test lock while they are on, and the OAM F4/F5 loopbacks.

#include <string>

#include "platform/afx/ccontrols.h"
#include "platform/afx/cmd_ui.h"
#include "utility/core/modem_data.h"
#include "utility/ui/page_base.h"

class CPpTest2 : public CMyPropertyPage {
 public:
  enum { IDD = 114 };
  CPpTest2();

  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  void DoDataExchange(CDataExchange* exchange) override;
  BOOL OnCmdMsg(UINT id, int code, CCmdUI* update) override;

  void OnSpectrumReverb();
  void OnSpectrumPilot();
  void OnQuietMode();
  void OnF4Segment();
  void OnF5Segment();
  void OnF4EndToEnd();
  void OnF5EndToEnd();

 protected:
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;

 private:
  struct EndToEnd {
    std::string sent;
    std::string received;
    std::string result;
  };
  // The values saved with validation; when that fails, the clicked box goes back to its state
  // before the click, so that no test is started or ended that the page did not start.
  bool SaveForBox(int box, int& member);
  void SwitchTest(int box, int& member);
  void RunEndToEnd(int (ModemData::*loopback)(int&), int cells, EndToEnd& out);
  void UpdateControls();

  int m_bReverb = 0;
  int m_bPilot = 0;
  int m_bQuiet = 0;
  int m_nPilotBin = 7;
  int m_nF4SegmentCells = 5;
  int m_nF5SegmentCells = 5;
  int m_nF4EndToEndCells = 5;
  int m_nF5EndToEndCells = 5;
  EndToEnd m_f4;
  EndToEnd m_f5;
  // The box whose test this page started and has not ended (0: none).
  int m_nStarted = 0;
  int m_nActivations = 0;
};
