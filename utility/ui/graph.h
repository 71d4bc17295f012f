#pragma once

// The utility's chart: a fixed number of bins across the width, one or more series of integer
// values drawn as lines, filled areas or bars over a value range, with grid lines and a
// tool-tip text for the bin under the mouse.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/afx/afx_gdi.h"
#include "platform/afx/cwnd.h"
#include "utility/ui/tracking_tool_tip.h"

struct GraphSeries {
  std::deque<std::int32_t> values;
  std::string name;
  COLORREF colour = RGB(255, 255, 255);
  int width = 3;
};

struct Grid {
  COLORREF colour = RGB(128, 128, 128);
  bool enabled = false;
  int step = 10;
};

class Graph : public CWnd {
 public:
  Graph(const std::string& first_series_name, bool tool_tip_only_while_active);

  // Takes over a control of the page's dialog, keeping its size.
  BOOL SubclassWindow(HWND window);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  TrackingToolTip& ToolTip() { return tool_tip_; }

  int AddSeries(const std::string& name);
  void AddValue(std::int32_t value, int series);
  void ClearSeries(int series);
  void SetSeriesColor(COLORREF colour, int series);
  void SetSeriesWidth(int width, int series);
  void SetRange(int minimum, int maximum);
  void SetBackgroundColor(COLORREF colour);
  void SetHorzGridStep(int step);
  void SetVertGridStep(int step);
  void EnableVertGrid(bool enable = true);
  void SetScale(double scale);
  void SetPixelsPerBin(int pixels);
  void SetBinCount(int bins, bool keep_pixels_per_bin);

  virtual int GetBinCount() const;
  virtual int BinFromX(int x) const;
  virtual std::string GetToolTipText(int bin) const;

  // The client area's new size (the size message); the series follow it.
  void SetClientSize(int width, int height);
  // The whole paint, into `dc` whose client rectangle is `client`.
  void Paint(CDC* dc, const CRect& client);
  // The tool-tip's text request for a cursor at `cursor` in client coordinates: at most 79
  // characters of the text, always terminated.
  void FillToolTipText(POINT cursor, char (&buffer)[80]) const;

  const std::vector<GraphSeries>& Series() const { return series_; }
  int PixelsPerBin() const { return pixels_per_bin_; }
  int ClientWidth() const { return client_width_; }

 protected:
  void OnPaint() override;
  void OnDestroy() override;
  BOOL OnEraseBkgnd(HDC dc) override;
  void OnSize(UINT type, int width, int height) override;
  BOOL OnNotify(WPARAM wparam, LPARAM lparam, LRESULT* result) override;

  virtual void DrawHorzGrid(CDC* dc, const CRect& logical_client);
  virtual void DrawVertGrid(CDC* dc, const CRect& logical_client);
  virtual void DrawAllSeries(CDC* dc);
  virtual void DrawSeries(CDC* dc, const GraphSeries& series) = 0;

  // The points of a line or area series from its first non-zero value to its newest.
  std::vector<POINT> SeriesPoints(const GraphSeries& series) const;
  // Called after every change that shows.
  void Redraw();
  // Gives the client area the new width; the window answers with a size message.
  void ResizeClient(int width);

  std::vector<GraphSeries> series_;

 private:
  void ResizeSeries();
  GraphSeries* SeriesAt(int index);

  COLORREF background_ = RGB(0, 0, 0);
  Grid horizontal_grid_{RGB(128, 128, 128), true, 10};
  Grid vertical_grid_{RGB(128, 128, 128), false, 10};
  int maximum_ = 100;
  int minimum_ = 0;
  int pixels_per_bin_ = 4;
  double scale_ = 1.0;
  TrackingToolTip tool_tip_;
  int client_width_ = 0;
  int client_height_ = 0;
};

class GraphLine : public Graph {
 public:
  using Graph::Graph;
  int GetBinCount() const override;
  int BinFromX(int x) const override;

 protected:
  void DrawSeries(CDC* dc, const GraphSeries& series) override;
};

class GraphArea : public GraphLine {
 public:
  using GraphLine::GraphLine;

 protected:
  void DrawAllSeries(CDC* dc) override;
  void DrawSeries(CDC* dc, const GraphSeries& series) override;

 private:
  void DrawPolygon(CDC* dc, const GraphSeries& series, bool fill, bool outline);
};

class GraphBar : public Graph {
 public:
  using Graph::Graph;

 protected:
  void DrawAllSeries(CDC* dc) override;
  void DrawSeries(CDC* dc, const GraphSeries& series) override;

 private:
  void DrawBar(CDC* dc, const GraphSeries& series, int position);
};

// The tool-tip's form of a number: at most one decimal, a trailing ".0" dropped.
std::string FormatToolTipNumber(double value);
