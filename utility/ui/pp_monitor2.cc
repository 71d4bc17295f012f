/*
 * Shows line statistics and per-bin charts on two pages. SetUpBinChart attaches a chart to its
 * control in OnInitDialog, and ReloadBinChart replaces its contents whenever data goes out to the
 * page. CPpMonitor2 copies the figures into members at each tick but takes its chart data straight
 * from the published record; CPpPower2 keeps no copy and draws both charts from the record.
 */
#include "utility/ui/pp_monitor2.h"

#include "utility/core/modem_data.h"
#include "utility/core/support.h"
#include "utility/ui/pp_monitor.h"

namespace velarion::utility {

void SetUpBinChart(GraphBar& chart, CWnd* page, UINT id, int maximum, int grid_step, COLORREF colour) {
  // Comes first, because the tool tip at the end needs the window handle that this call sets.
  chart.SubclassDlgItem(id, page);
  chart.SetRange(0, maximum);
  chart.SetHorzGridStep(grid_step);
  chart.EnableVertGrid(true);
  chart.SetVertGridStep(50);
  chart.SetPixelsPerBin(2);
  chart.SetSeriesColor(colour, 0);
  chart.SetSeriesWidth(2, 0);
  chart.SetBinCount(static_cast<int>(ModemData::Data::kBins), true);
  if (chart.ToolTip().Create()) chart.ToolTip().AddTrackTool(chart.m_hWnd);
}

void ReloadBinChart(GraphBar& chart, const std::vector<int32_t>& bins) {
  // An exchange can come before SetUpBinChart has attached the chart or after its window has gone;
  // it then leaves the chart alone.
  if (chart.m_hWnd == nullptr || !IsWindow(chart.m_hWnd)) return;
  // Without the clearing, each reload would add its bins to the earlier ones. An empty record
  // leaves an empty chart.
  chart.ClearSeries(0);
  for (int32_t value : bins) chart.AddValue(value, 0);
}

}  // namespace velarion::utility

using namespace velarion::utility;

CPpMonitor2::CPpMonitor2() : CMyPropertyPage(IDD), m_graph("", false) {}

BOOL CPpMonitor2::OnInitDialog() {
  TraceInOut trace("CPpMonitor2::OnInitDialog", 0);
  CMyPropertyPage::OnInitDialog();
  // Set up before OnTimer, whose UpdateData already fills the chart.
  SetUpBinChart(m_graph, this, 1011, 15, 1, RGB(240, 96, 0));
  OnTimer(0);
  return TRUE;
}

void CPpMonitor2::OnTimer(UINT_PTR) {
  const ModemData::Data& data = ModemData::Instance()->Published();
  m_strDelineation = data.lineQualityText;
  m_nCellsReceived = data.cellsReceived;
  m_nCellsSent = data.cellsSent;
  m_nCellsDropped = data.cellsDropped;
  m_nInterleaveDown = data.downstreamInterleaveDepth;
  m_nInterleaveUp = data.upstreamInterleaveDepth;
  m_nCorrected = data.nearEndCorrectedBlocks;
  m_nNearCrc = data.nearEndUncorrectedBlocks;
  m_nFarCrc = data.farEndUncorrectedBlocks;
  m_nSnrMargin = data.snrMargin;
  m_nNearAttenuation = data.nearEndAttenuation;
  m_nFarAttenuation = data.farEndAttenuation;
  UpdateData(FALSE);
}

void CPpMonitor2::DoDataExchange(CDataExchange* exchange) {
  CMyPropertyPage::DoDataExchange(exchange);
  // Both helpers read the 32-bit values as unsigned, so a counter past 2147483647 goes on to
  // 2147483648 instead of turning negative. They differ in the digit grouping, which only the
  // first one adds.
  auto grouped = [exchange](int id, int32_t value) { DDX_Grouped(exchange, id, static_cast<uint32_t>(value)); };
  auto plain = [exchange](int id, int32_t value) { DDX_Shown(exchange, id, std::to_string(static_cast<uint32_t>(value))); };
  grouped(1020, m_nCellsReceived);
  grouped(1018, m_nCellsSent);
  grouped(1031, m_nCellsDropped);
  DDX_Shown(exchange, 1027, m_strDelineation);
  plain(1025, m_nSnrMargin);
  grouped(1024, m_nCorrected);
  grouped(1023, m_nNearCrc);
  grouped(1032, m_nFarCrc);
  plain(1026, m_nNearAttenuation);
  plain(1028, m_nFarAttenuation);
  grouped(1029, m_nInterleaveDown);
  grouped(1030, m_nInterleaveUp);
  if (!exchange->m_bSaveAndValidate) ReloadBinChart(m_graph, ModemData::Instance()->Published().bins);
}

CPpPower2::CPpPower2() : CMyPropertyPage(IDD), m_graphSnr("", false), m_graphGain("", false) {}

BOOL CPpPower2::OnInitDialog() {
  TraceInOut trace("CPpPower2::OnInitDialog", 0);
  CMyPropertyPage::OnInitDialog();
  SetUpBinChart(m_graphSnr, this, 1049, 100, 10, RGB(128, 128, 255));
  SetUpBinChart(m_graphGain, this, 1050, 80, 10, RGB(96, 208, 16));
  // The gain comes in tenths of a dB.
  m_graphGain.SetScale(0.1);
  // Comes last, as it fills the two charts, which have to be attached and scaled by then.
  UpdateData(FALSE);
  return TRUE;
}

void CPpPower2::OnTimer(UINT_PTR) { UpdateData(FALSE); }

void CPpPower2::DoDataExchange(CDataExchange* exchange) {
  CMyPropertyPage::DoDataExchange(exchange);
  // The charts have nothing to read back.
  if (exchange->m_bSaveAndValidate) return;
  const ModemData::Data& data = ModemData::Instance()->Published();
  ReloadBinChart(m_graphSnr, data.binSnr);
  ReloadBinChart(m_graphGain, data.binGain);
}
