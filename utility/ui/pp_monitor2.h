#pragma once

// The advanced Monitor+ page: the line's cell, error and attenuation figures and the bits
// loaded on each bin; and the Power+ page: SNR and gain per downstream bin. Both exist only
// while the advanced pages are in the sheet.

#include <cstdint>
#include <string>
#include <vector>

#include "utility/ui/graph.h"
#include "utility/ui/page_base.h"

namespace velarion::utility {
// A bar chart of the 256 bins, two pixels a bin, with vertical lines every 50 bins and its
// own tracking tool-tip.
void SetUpBinChart(GraphBar& chart, CWnd* page, UINT id, int maximum, int grid_step, COLORREF colour);
// Clears the chart and appends the bins in order (bin n at position n); nothing while the
// chart's window does not exist.
void ReloadBinChart(GraphBar& chart, const std::vector<int32_t>& bins);
}  // namespace velarion::utility

class CPpMonitor2 : public CMyPropertyPage {
 public:
  enum { IDD = 113 };
  CPpMonitor2();

  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR id) override;
  void DoDataExchange(CDataExchange* exchange) override;

  GraphBar& Chart() { return m_graph; }

 private:
  GraphBar m_graph;
  std::string m_strDelineation;
  int32_t m_nCellsReceived = 0;
  int32_t m_nCellsSent = 0;
  int32_t m_nCellsDropped = 0;
  int32_t m_nInterleaveDown = 0;
  int32_t m_nInterleaveUp = 0;
  int32_t m_nCorrected = 0;
  int32_t m_nNearCrc = 0;
  int32_t m_nFarCrc = 0;
  int32_t m_nSnrMargin = 0;
  int32_t m_nNearAttenuation = 0;
  int32_t m_nFarAttenuation = 0;
};

class CPpPower2 : public CMyPropertyPage {
 public:
  enum { IDD = 131 };
  CPpPower2();

  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR id) override;
  void DoDataExchange(CDataExchange* exchange) override;

  GraphBar& SnrChart() { return m_graphSnr; }
  GraphBar& GainChart() { return m_graphGain; }

 private:
  GraphBar m_graphSnr;
  GraphBar m_graphGain;
};
