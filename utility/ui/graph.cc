#include "utility/ui/graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/afx/paint_dc.h"
#include "platform/user/dialog.h"
#include "utility/ui/memory_dc.h"

Graph::Graph(const std::string& first_series_name, bool tool_tip_only_while_active)
    : tool_tip_(tool_tip_only_while_active) {
  series_.push_back(GraphSeries{{}, first_series_name});
}

GraphSeries* Graph::SeriesAt(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= series_.size()) return nullptr;
  return &series_[static_cast<std::size_t>(index)];
}

int Graph::AddSeries(const std::string& name) {
  series_.push_back(GraphSeries{{}, name});
  ResizeSeries();
  Redraw();
  return static_cast<int>(series_.size()) - 1;
}

void Graph::AddValue(std::int32_t value, int index) {
  GraphSeries* series = SeriesAt(index);
  if (!series || series->values.empty()) return;
  series->values.pop_front();
  series->values.push_back(value);
  Redraw();
}

void Graph::ClearSeries(int index) {
  GraphSeries* series = SeriesAt(index);
  if (!series) return;
  std::fill(series->values.begin(), series->values.end(), 0);
  Redraw();
}

void Graph::SetSeriesColor(COLORREF colour, int index) {
  if (GraphSeries* series = SeriesAt(index)) series->colour = colour;
  Redraw();
}

void Graph::SetSeriesWidth(int width, int index) {
  if (GraphSeries* series = SeriesAt(index)) series->width = width;
  Redraw();
}

// A range whose maximum is not above its minimum would make the value extent zero or turn
// the axis over; it is ignored.
void Graph::SetRange(int minimum, int maximum) {
  if (maximum <= minimum) return;
  minimum_ = minimum;
  maximum_ = maximum;
  Redraw();
}

void Graph::SetBackgroundColor(COLORREF colour) {
  background_ = colour;
  Redraw();
}

// A step of 0 or less would never reach the top of the grid; it is ignored.
void Graph::SetHorzGridStep(int step) {
  if (step <= 0) return;
  horizontal_grid_.step = step;
  Redraw();
}

void Graph::SetVertGridStep(int step) {
  if (step <= 0) return;
  vertical_grid_.step = step;
  Redraw();
}

void Graph::EnableVertGrid(bool enable) {
  vertical_grid_.enabled = enable;
  Redraw();
}

void Graph::SetScale(double scale) {
  scale_ = scale;
  Redraw();
}

// Pixels per bin is held at 1 or more: every bin and position computation divides by it.
void Graph::SetPixelsPerBin(int pixels) {
  pixels_per_bin_ = std::max(pixels, 1);
  ResizeSeries();
  Redraw();
}

void Graph::SetBinCount(int bins, bool keep_pixels_per_bin) {
  if (bins < 0) return;
  if (bins == 0) {
    bins = client_width_ / pixels_per_bin_;
  } else if (!keep_pixels_per_bin) {
    // A window narrower than the bins still gets one pixel a bin.
    pixels_per_bin_ = std::max(client_width_ / bins, 1);
  }
  ResizeClient(bins * pixels_per_bin_);
}

void Graph::ResizeClient(int width) {
  if (!m_hWnd) {
    SetClientSize(width, client_height_);
    return;
  }
  CRect frame(0, 0, width, client_height_);
  AdjustWindowRectEx(&frame, GetStyle(), FALSE, GetExStyle());
  CRect window;
  GetWindowRect(&window);
  POINT at{window.left, window.top};
  if (HWND parent = ::GetParent(m_hWnd)) ::ScreenToClient(parent, &at);
  SetWindowPos(nullptr, at.x, at.y, frame.Width(), frame.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

void Graph::Redraw() {
  if (m_hWnd) Invalidate(FALSE);
}

BOOL Graph::SubclassWindow(HWND window) {
  if (!CWnd::SubclassWindow(window)) return FALSE;
  CRect client;
  GetClientRect(&client);
  SetClientSize(client.Width(), client.Height());
  return TRUE;
}

BOOL Graph::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND item = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
  return item ? SubclassWindow(item) : FALSE;
}

void Graph::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  if (dc.GetSafeHdc()) Paint(&dc, client);
}

// The tool-tip outlives the window (a page's window goes when the advanced pages are taken
// out and comes again when they return); its tool for this window goes now.
void Graph::OnDestroy() {
  tool_tip_.RemoveTrackTool(m_hWnd);
  CWnd::OnDestroy();
}

// The paint fills the whole client area, so erasing first would only flicker.
BOOL Graph::OnEraseBkgnd(HDC) { return TRUE; }

void Graph::OnSize(UINT, int width, int height) { SetClientSize(width, height); }

BOOL Graph::OnNotify(WPARAM wparam, LPARAM lparam, LRESULT* result) {
  auto* header = reinterpret_cast<NMHDR*>(lparam);
  if (header == nullptr || header->code != TTN_NEEDTEXT) return CWnd::OnNotify(wparam, lparam, result);
  auto* request = reinterpret_cast<TOOLTIPTEXT*>(lparam);
  POINT cursor{};
  GetCursorPos(&cursor);
  ScreenToClient(&cursor);
  FillToolTipText(cursor, request->szText);
  request->lpszText = request->szText;
  if (result) *result = 0;
  return TRUE;
}

int Graph::GetBinCount() const { return client_width_ / pixels_per_bin_; }
int Graph::BinFromX(int x) const { return x / pixels_per_bin_; }

int GraphLine::GetBinCount() const { return Graph::GetBinCount() + 1; }
int GraphLine::BinFromX(int x) const { return (x + PixelsPerBin() / 2) / PixelsPerBin(); }

void Graph::SetClientSize(int width, int height) {
  client_width_ = std::max(width, 0);
  client_height_ = std::max(height, 0);
  ResizeSeries();
  Redraw();
}

// The newest values stay at the right edge: a series grows by zeros at its oldest end and
// shrinks by dropping its oldest values.
void Graph::ResizeSeries() {
  std::size_t bins = static_cast<std::size_t>(std::max(GetBinCount(), 0));
  for (GraphSeries& series : series_) {
    while (series.values.size() < bins) series.values.push_front(0);
    while (series.values.size() > bins) series.values.pop_front();
  }
}

std::string FormatToolTipNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string result = text;
  if (result.size() > 2 && result.compare(result.size() - 2, 2, ".0") == 0) result.resize(result.size() - 2);
  if (result == "-0") result = "0";
  return result;
}

std::string Graph::GetToolTipText(int bin) const {
  std::string text;
  for (const GraphSeries& series : series_) {
    // A position outside the series, on either side, names nothing.
    if (bin < 0 || static_cast<std::size_t>(bin) >= series.values.size()) continue;
    if (!text.empty()) text += ", ";
    if (series_.size() > 1 && !series.name.empty()) text += series.name + ": ";
    std::int32_t value = series.values[static_cast<std::size_t>(bin)];
    text += scale_ == 1.0 ? std::to_string(value) : FormatToolTipNumber(scale_ * value);
  }
  return text;
}

void Graph::FillToolTipText(POINT cursor, char (&buffer)[80]) const {
  std::string text = GetToolTipText(BinFromX(cursor.x));
  std::size_t length = std::min(text.size(), sizeof buffer - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

namespace {

// Values to pixels: one horizontal unit a pixel, the value axis pointing up, the maximum at
// the top edge and the minimum one row below the bottom.
void SetValueMapping(CDC* dc, const CRect& client, int minimum, int maximum) {
  dc->SetMapMode(MM_ANISOTROPIC);
  dc->SetWindowOrg(0, maximum);
  dc->SetWindowExt(client.Width(), maximum - minimum);
  dc->SetViewportExt(client.Width(), -client.Height());
}

}  // namespace

void Graph::Paint(CDC* dc, const CRect& client) {
  if (client.IsRectEmpty()) return;
  MemoryDC memory(dc, client);
  CDC* target = memory.IsValid() ? &memory : dc;
  target->FillSolidRect(&client, background_);
  target->SetBkColor(background_);
  SetValueMapping(target, client, minimum_, maximum_);
  CRect logical_client = client;
  target->DPtoLP(&logical_client);
  if (horizontal_grid_.enabled) DrawHorzGrid(target, logical_client);
  if (vertical_grid_.enabled) DrawVertGrid(target, logical_client);
  DrawAllSeries(target);
  if (memory.IsValid()) {
    SetValueMapping(dc, client, minimum_, maximum_);
    memory.CopyBack(logical_client);
  }
}

void Graph::DrawHorzGrid(CDC* dc, const CRect& logical_client) {
  CPen dotted(PS_DOT, 1, horizontal_grid_.colour);
  CPen solid(PS_SOLID, 1, horizontal_grid_.colour);
  HGDIOBJ old = dc->SelectObject(&dotted);
  // The logical rectangle runs from the maximum at the top down to the minimum.
  long long bottom = std::min(logical_client.top, logical_client.bottom);
  long long top = std::max(logical_client.top, logical_client.bottom);
  long long step = horizontal_grid_.step;
  for (long long value = step * (bottom / step); value <= top; value += step) {
    int y = static_cast<int>(value);
    dc->SelectObject(value == 0 ? &solid : &dotted);
    dc->MoveTo(logical_client.left, y);
    dc->LineTo(logical_client.right, y);
  }
  dc->SelectObject(old);
}

void Graph::DrawVertGrid(CDC* dc, const CRect& logical_client) {
  CPen solid(PS_SOLID, 1, vertical_grid_.colour);
  HGDIOBJ old = dc->SelectObject(&solid);
  long long spacing = static_cast<long long>(vertical_grid_.step) * pixels_per_bin_;
  for (long long x = 0; x <= logical_client.right; x += spacing) {
    dc->MoveTo(static_cast<int>(x), logical_client.top);
    dc->LineTo(static_cast<int>(x), logical_client.bottom);
  }
  dc->SelectObject(old);
}

void Graph::DrawAllSeries(CDC* dc) {
  for (const GraphSeries& series : series_) DrawSeries(dc, series);
}

std::vector<POINT> Graph::SeriesPoints(const GraphSeries& series) const {
  std::vector<POINT> points;
  auto first = std::find_if(series.values.begin(), series.values.end(), [](std::int32_t v) { return v != 0; });
  for (auto it = first; it != series.values.end(); ++it) {
    int position = static_cast<int>(it - series.values.begin());
    points.push_back(POINT{position * pixels_per_bin_, *it});
  }
  return points;
}

void GraphLine::DrawSeries(CDC* dc, const GraphSeries& series) {
  std::vector<POINT> points = SeriesPoints(series);
  if (points.size() < 2) return;
  CPen pen(PS_SOLID, series.width, series.colour);
  HGDIOBJ old = dc->SelectObject(&pen);
  dc->Polyline(points.data(), static_cast<int>(points.size()));
  dc->SelectObject(old);
}

void GraphArea::DrawPolygon(CDC* dc, const GraphSeries& series, bool fill, bool outline) {
  std::vector<POINT> points = SeriesPoints(series);
  if (points.empty()) return;
  POINT first = points.front(), last = points.back();
  points.push_back(POINT{last.x, 0});
  points.push_back(POINT{first.x, 0});
  CPen pen(PS_SOLID, series.width, series.colour);
  CBrush brush(series.colour);
  HGDIOBJ old_pen = outline ? dc->SelectObject(&pen) : dc->SelectStockObject(NULL_PEN);
  HGDIOBJ old_brush = fill ? dc->SelectObject(&brush) : dc->SelectStockObject(NULL_BRUSH);
  dc->Polygon(points.data(), static_cast<int>(points.size()));
  dc->SelectObject(old_pen);
  dc->SelectObject(old_brush);
}

void GraphArea::DrawSeries(CDC* dc, const GraphSeries& series) { DrawPolygon(dc, series, true, true); }

// With several series every area is filled before any is outlined, so that no fill hides
// another series' outline.
void GraphArea::DrawAllSeries(CDC* dc) {
  if (series_.size() == 1) {
    DrawSeries(dc, series_.front());
    return;
  }
  for (const GraphSeries& series : series_) DrawPolygon(dc, series, true, false);
  for (const GraphSeries& series : series_) DrawPolygon(dc, series, false, true);
}

void GraphBar::DrawBar(CDC* dc, const GraphSeries& series, int position) {
  std::int32_t value = series.values[static_cast<std::size_t>(position)];
  int left = position * PixelsPerBin() + (PixelsPerBin() - series.width) / 2;
  CRect bar(left, value, left + series.width, 0);
  dc->FillSolidRect(&bar, series.colour);
}

void GraphBar::DrawSeries(CDC* dc, const GraphSeries& series) {
  for (std::size_t position = 0; position < series.values.size(); ++position)
    DrawBar(dc, series, static_cast<int>(position));
}

// Several series: at each bin the largest bar is drawn first, so every bar stays visible.
void GraphBar::DrawAllSeries(CDC* dc) {
  if (series_.size() == 1) {
    DrawSeries(dc, series_.front());
    return;
  }
  std::vector<std::size_t> order(series_.size());
  for (std::size_t position = 0; position < series_.front().values.size(); ++position) {
    order.clear();
    for (std::size_t i = 0; i < series_.size(); ++i)
      if (position < series_[i].values.size()) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return series_[a].values[position] > series_[b].values[position];
    });
    for (std::size_t i : order) DrawBar(dc, series_[i], static_cast<int>(position));
  }
}
