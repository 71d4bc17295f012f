/*
 * Checks how bar, area and line graphs turn values into pixels, and how they keep their bins,
 * settings and tool tip texts. A pixel test sets the client size and range, appends values, lets a
 * Raster as wide as the graph paint it, and reads pixels, rows or columns back. The sizes let rows
 * be worked out by hand: value v lies height * (max - v) / (max - min) rows below the top. A graph
 * keeps its state between paints, so later steps of a test build on earlier ones. The last test
 * paints through its own device context instead of a Raster.
 */
#include "utility/ui/graph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// With no colour set, the tests expect a black background, grey grid lines and a white line
// series. Red, blue and green are passed to SetSeriesColor, so that a series cannot be mistaken
// for the grid.
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kGrey = RGB(128, 128, 128);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 200, 0);

// A memory context of known size that a graph paints into, as its window would.
class Raster {
 public:
  Raster(int width, int height) : client_(0, 0, width, height) {
    dc_.CreateCompatibleDC(nullptr);
    bitmap_.CreateCompatibleBitmap(&dc_, width, height);
    old_ = dc_.SelectObject(&bitmap_);
  }
  // Members are destroyed in reverse order, so bitmap_ goes before dc_. GDI does not delete a
  // bitmap that is still selected into a context, so the old one has to be put back first.
  ~Raster() { dc_.SelectObject(old_); }

  void Paint(Graph& graph) {
    // Each paint starts from a fresh mapping, as a window's paint context does.
    dc_.SetMapMode(MM_TEXT);
    dc_.SetWindowOrg(0, 0);
    graph.Paint(&dc_, client_);
  }
  COLORREF At(int x, int y) { return velarion::gdi::SurfaceOfBitmap(bitmap_)->GetPixel(x, y); }
  std::vector<COLORREF> Row(int y) {
    std::vector<COLORREF> row;
    for (int x = 0; x < client_.Width(); ++x) row.push_back(At(x, y));
    return row;
  }
  std::vector<COLORREF> Column(int x) {
    std::vector<COLORREF> column;
    for (int y = 0; y < client_.Height(); ++y) column.push_back(At(x, y));
    return column;
  }

 private:
  CRect client_;
  CDC dc_;
  CBitmap bitmap_;
  HGDIOBJ old_ = nullptr;
};

std::vector<COLORREF> Solid(int n, COLORREF c) { return std::vector<COLORREF>(static_cast<std::size_t>(n), c); }
// The dots sit on even x, counted from the left edge. A probe at an odd x therefore reads the
// background even on a dotted row.
std::vector<COLORREF> Dotted(int n, COLORREF on, COLORREF off) {
  std::vector<COLORREF> row;
  for (int x = 0; x < n; ++x) row.push_back(x % 2 == 0 ? on : off);
  return row;
}

// Values are appended oldest first, so the last one given ends up in the rightmost bin.
void Fill(Graph& graph, int series, const std::vector<int>& values) {
  for (int v : values) graph.AddValue(v, series);
}

TEST(GraphGrid, RowsFollowTheValueMapping) {
  // The solid line at 0 is only inside the client area when the minimum is below 0.
  GraphBar graph("s", false);
  graph.SetClientSize(40, 100);
  // 100 rows for 100 units make one row a unit, so value v lies at row 50 - v. Grid lines every 10
  // units then fall on rows 0, 10, 20 and so on, with value 0 on row 50. Rows 49 and 51 show that
  // the solid line is one pixel thick.
  graph.SetRange(-50, 50);
  Raster raster(40, 100);
  raster.Paint(graph);
  EXPECT_EQ(raster.Row(50), Solid(40, kGrey)) << "value 0 is solid";
  for (int row : {0, 10, 40, 60, 90}) EXPECT_EQ(raster.Row(row), Dotted(40, kGrey, kBlack)) << row;
  for (int row : {5, 49, 51, 99}) EXPECT_EQ(raster.Row(row), Solid(40, kBlack)) << row;

  // With the minimum at 0 the solid line falls one row below the client area.
  graph.SetRange(0, 100);
  // The row is now 100 - v: value 10 is at row 90 and value 100 at row 0, while value 0 would need
  // row 100 and the last row is 99.
  raster.Paint(graph);
  EXPECT_EQ(raster.Row(99), Solid(40, kBlack));
  EXPECT_EQ(raster.Row(90), Dotted(40, kGrey, kBlack));
  EXPECT_EQ(raster.Row(0), Dotted(40, kGrey, kBlack));
}

TEST(GraphGrid, FineStepAndVerticalLines) {
  GraphBar graph("s", false);
  graph.SetClientSize(40, 30);
  // 30 rows for 15 units give two rows a unit, so value 1 is at row 28 and value 15 at row 0. With
  // a step of 1 the dotted lines take the even rows, and the odd ones stay black.
  graph.SetRange(0, 15);
  graph.SetHorzGridStep(1);
  Raster raster(40, 30);
  raster.Paint(graph);
  for (int value = 1; value <= 15; ++value)
    EXPECT_EQ(raster.Row(30 - 2 * value), Dotted(40, kGrey, kBlack)) << value;
  for (int row = 1; row < 30; row += 2) EXPECT_EQ(raster.Row(row), Solid(40, kBlack)) << row;

  graph.EnableVertGrid();
  graph.SetVertGridStep(2);
  raster.Paint(graph);
  // Two bins of 4 pixels put 8 pixels between the vertical lines. The pixel at x = 4 is the edge
  // of a bin with no line, and row 29 is odd, so no dotted line crosses it.
  for (int x : {0, 8, 16, 24, 32}) EXPECT_EQ(raster.Column(x), Solid(30, kGrey)) << x;
  EXPECT_EQ(raster.At(4, 29), kBlack);
}

// Both series share the bin, so drawing order decides what stays visible. In bin 0 the blue bar of
// 60 reaches up to row 40 and the red bar of 30 to row 70: blue shows at row 55 and red at row 75.
// Had the bars been drawn in series order, blue would have covered red. Bin 1 swaps the values,
// which proves that the order is chosen by value and not by series.
TEST(GraphBar, SeveralSeriesDrawTheLargestBarFirst) {
  GraphBar graph("red", false);
  graph.SetPixelsPerBin(6);
  graph.SetClientSize(12, 100);
  graph.AddSeries("blue");
  graph.SetSeriesColor(kRed, 0);
  graph.SetSeriesColor(kBlue, 1);
  graph.SetSeriesWidth(4, 0);
  graph.SetSeriesWidth(4, 1);
  Fill(graph, 0, {30, 60});
  Fill(graph, 1, {60, 30});
  Raster raster(12, 100);
  raster.Paint(graph);
  struct Case {
    int x, y;
    COLORREF colour;
  };
  // A bar 4 pixels wide is centred in its 6 pixel bin: x = 1 to 4 in bin 0 and 7 to 10 in bin 1.
  // That leaves 0, 5, 6 and 11 black.
  const Case cases[] = {
      {1, 75, kRed},   {4, 99, kRed},   {2, 55, kBlue},  {2, 41, kBlue}, {2, 38, kBlack},  // bin 0
      {7, 75, kBlue},  {10, 99, kBlue}, {8, 55, kRed},   {8, 41, kRed},  {8, 38, kBlack},  // bin 1
      {0, 75, kBlack}, {5, 75, kBlack}, {6, 75, kBlack}, {11, 75, kBlack},                  // between bars
  };
  for (const Case& c : cases) EXPECT_EQ(raster.At(c.x, c.y), c.colour) << c.x << "," << c.y;
}

TEST(GraphArea, FillsBelowTheLineDownToZero) {
  GraphArea graph("s", false);
  graph.SetClientSize(40, 100);
  // Points sit on the bin edges, x = 0, 4, up to 40, so 40 pixels need 11 values where bars need
  // 10.
  ASSERT_EQ(graph.GetBinCount(), 11);
  graph.SetSeriesColor(kGreen, 0);
  Fill(graph, 0, std::vector<int>(11, 50));
  Raster raster(40, 100);
  raster.Paint(graph);
  EXPECT_EQ(raster.At(20, 75), kGreen);
  EXPECT_EQ(raster.At(20, 99), kGreen);
  EXPECT_EQ(raster.At(20, 51), kGreen);
  EXPECT_EQ(raster.At(20, 45), kBlack);
  // Row 30 is value 70, which has a dotted grid line; the odd x falls between its dots. Row 45 is
  // value 55 and has no grid line.
  EXPECT_EQ(raster.At(21, 30), kBlack);
}

TEST(GraphLine, StartsAtTheFirstNonZeroValueAndScrolls) {
  GraphLine graph("s", false);
  graph.SetClientSize(40, 100);
  // The row is 90 - v, so value 0 is at row 90, inside the client area. A line drawn through zeros
  // would paint white over the grey grid line there and be noticed.
  graph.SetRange(-10, 90);
  graph.SetSeriesWidth(1, 0);
  Raster raster(40, 100);
  raster.Paint(graph);
  EXPECT_EQ(raster.Row(90), Solid(40, kGrey)) << "a series of zeros draws no line";

  Fill(graph, 0, {45, 45, 45});
  raster.Paint(graph);
  // The 11 points are 4 pixels apart, so three values take bins 8 to 10 and the line starts at x =
  // 32. No stroke rises to it from the zero in bin 7.
  EXPECT_EQ(raster.At(31, 45), kBlack);
  for (int x = 32; x < 40; ++x) EXPECT_EQ(raster.At(x, 45), kWhite) << x;
  EXPECT_EQ(raster.Row(90), Solid(40, kGrey)) << "leading zeros are not drawn";

  graph.AddValue(45, 0);
  raster.Paint(graph);
  // The fourth value moves the earlier ones one bin to the left, so the line now starts at bin 7,
  // x = 28.
  EXPECT_EQ(raster.At(27, 45), kBlack);
  EXPECT_EQ(raster.At(28, 45), kWhite);
}

TEST(GraphResize, KeepsTheNewestValuesAtTheRight) {
  GraphBar graph("s", false);
  graph.SetClientSize(40, 100);
  Fill(graph, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // At 4 pixels a bin, 40 pixels hold 10 bars and 20 hold 5, so the oldest five are dropped.
  // Widening to 32 makes 8 bins, and the three new ones are filled with zeros on the left, since
  // the dropped values are gone.
  graph.SetClientSize(20, 100);
  EXPECT_EQ(graph.Series()[0].values, (std::deque<std::int32_t>{6, 7, 8, 9, 10}));
  graph.SetClientSize(32, 100);
  EXPECT_EQ(graph.Series()[0].values, (std::deque<std::int32_t>{0, 0, 0, 6, 7, 8, 9, 10}));
  graph.SetSeriesColor(kRed, 0);
  // Ten rows a unit: the newest bar, 10, fills the height in bin 7 from x = 28. The 9 beside it
  // starts at row 10, so row 5 is black and row 15 red.
  graph.SetRange(0, 10);
  Raster raster(32, 100);
  raster.Paint(graph);
  EXPECT_EQ(raster.At(29, 5), kRed) << "the newest bar is at the right edge";
  EXPECT_EQ(raster.At(25, 5), kBlack) << "the bar before it holds 9 of 10";
  EXPECT_EQ(raster.At(25, 15), kRed);
  EXPECT_EQ(raster.At(1, 95), kBlack) << "the new bins on the left hold zeros";

  // A new series joins at the bin count, filled with zeros.
  int index = graph.AddSeries("t");
  EXPECT_EQ(index, 1);
  EXPECT_EQ(graph.Series()[1].values, std::deque<std::int32_t>(8, 0));
}

TEST(GraphSettings, DegenerateValuesAreHeldOrIgnored) {
  GraphBar graph("s", false);
  graph.SetClientSize(40, 30);
  graph.SetPixelsPerBin(0);
  EXPECT_EQ(graph.PixelsPerBin(), 1);
  EXPECT_EQ(graph.GetBinCount(), 40);
  graph.SetPixelsPerBin(-3);
  EXPECT_EQ(graph.PixelsPerBin(), 1);

  // More bins than pixels: one pixel a bin, and the window widens to hold them.
  graph.SetClientSize(3, 30);
  graph.SetBinCount(10, false);
  EXPECT_EQ(graph.PixelsPerBin(), 1);
  EXPECT_EQ(graph.ClientWidth(), 10);
  EXPECT_EQ(graph.Series()[0].values.size(), 10u);
  graph.SetBinCount(5, true);
  EXPECT_EQ(graph.ClientWidth(), 5);
  graph.SetPixelsPerBin(2);
  // 21 pixels hold 10 whole bins of 2 pixels, and the width ends at 20 without the odd pixel. A
  // bin count of 0 does not empty the graph.
  graph.SetClientSize(21, 30);
  graph.SetBinCount(0, false);
  EXPECT_EQ(graph.ClientWidth(), 20);

  graph.SetRange(0, 15);
  graph.SetHorzGridStep(0);
  graph.SetHorzGridStep(-5);
  graph.SetVertGridStep(0);
  // An empty range has no height to divide by and a reversed one no order, so both leave the range
  // set before in place.
  graph.SetRange(7, 7);
  graph.SetRange(9, 3);
  graph.EnableVertGrid();
  Raster raster(20, 30);
  raster.Paint(graph);
  // The range 0..15 and the step 10 still hold: a dotted line at 10 (row 10), none below.
  EXPECT_EQ(raster.Row(10), Dotted(20, kGrey, kBlack));
  EXPECT_EQ(raster.At(1, 20), kBlack);
  EXPECT_EQ(raster.Column(0), Solid(30, kGrey)) << "vertical lines every 10 bins";
  EXPECT_EQ(raster.At(19, 5), kBlack);
}

TEST(GraphToolTip, TextsOfTheSeriesAtABin) {
  GraphBar graph("Down", false);
  graph.SetClientSize(16, 10);
  Fill(graph, 0, {1, 2, 3, 42});
  EXPECT_EQ(graph.GetToolTipText(3), "42") << "a single series gives the bare number";
  graph.AddSeries("Up");
  // Two values in four bins leave zeros on the left, so bin 3 holds the 3.
  Fill(graph, 1, {5, 3});
  EXPECT_EQ(graph.GetToolTipText(3), "Down: 42, Up: 3");
  graph.AddSeries("");
  Fill(graph, 2, {7});
  EXPECT_EQ(graph.GetToolTipText(3), "Down: 42, Up: 3, 7") << "an unnamed series gives its number alone";
  EXPECT_EQ(graph.GetToolTipText(-1), "") << "a position left of the client area names nothing";
  EXPECT_EQ(graph.GetToolTipText(4), "");
}

TEST(GraphToolTip, ScaledValuesShowAtMostOneDecimal) {
  GraphBar graph("gain", false);
  graph.SetClientSize(28, 10);
  // The scale applies to the text: 5 shows as 0.5, and 80 as 8 without a trailing ".0". A value
  // that rounds to zero loses its sign, so -0.04 gives "0" and not "-0".
  graph.SetScale(0.1);
  Fill(graph, 0, {0, 5, 80, 1000, -3, -1, 123});
  const char* expected[] = {"0", "0.5", "8", "100", "-0.3", "-0.1", "12.3"};
  for (int bin = 0; bin < 7; ++bin) EXPECT_EQ(graph.GetToolTipText(bin), expected[bin]) << bin;
  EXPECT_EQ(FormatToolTipNumber(-0.04), "0");
}

TEST(GraphToolTip, CursorPicksTheNearestPointOnLinesAndTheBinOnBars) {
  GraphLine line("s", false);
  GraphBar bar("s", false);
  for (Graph* graph : {static_cast<Graph*>(&line), static_cast<Graph*>(&bar)}) {
    graph->SetClientSize(16, 10);
    for (int v = 1; v <= 5; ++v) graph->AddValue(v * 10, 0);
  }
  // Line: bins 0..4 hold 10..50, the points at x = 0, 4, 8...; bar: bins 0..3 hold 20..50.
  struct Case {
    int x;
    const char* line;
    const char* bar;
  };
  // The line answers match (x + 2) / 4 and the bar answers x / 4, with division towards zero. At x
  // = 6 these give bins 2 and 1, which both hold 30 because the bar graph has dropped the 10. At x
  // = -9 they give -1 and -2, so there is no text.
  const Case cases[] = {
      {5, "20", "30"},  // left half of bin 1
      {6, "30", "30"},  // right half names the next point on a line
      {15, "50", "50"},
      {-1, "10", "20"},  // integer division takes a cursor just left of the area to bin 0
      {-9, "", ""},      // further left there is no value
      {40, "", ""},
  };
  for (const Case& c : cases) {
    char buffer[80];
    line.FillToolTipText(POINT{c.x, 3}, buffer);
    EXPECT_STREQ(buffer, c.line) << c.x;
    bar.FillToolTipText(POINT{c.x, 3}, buffer);
    EXPECT_STREQ(buffer, c.bar) << c.x;
  }
}

TEST(GraphToolTip, LongTextIsCutTo79Characters) {
  GraphBar graph(std::string(100, 'a'), false);
  // A single series would show its bare number; the second one brings the long name into the text.
  graph.AddSeries("b");
  graph.SetClientSize(4, 10);
  char buffer[80];
  // The buffer starts without a zero byte, so the terminator has to come from the call: 79
  // characters and the zero fill it.
  std::memset(buffer, 'x', sizeof buffer);
  graph.FillToolTipText(POINT{0, 0}, buffer);
  EXPECT_EQ(std::string(buffer), std::string(79, 'a'));
}

}  // namespace

namespace {

// A client area too wide for an off-screen copy: the graph draws straight into the window.
TEST(GraphPaint, DrawsDirectlyWhenNoOffScreenCopyCanBeMade) {
  constexpr int kWide = 20000;
  auto surface = velarion::gdi::Surface::Create(40, 20);
  ASSERT_TRUE(surface);
  CDC window;
  // The context claims a client area 20000 pixels wide over a surface of 40, so the pixels near
  // the left edge can still be read back.
  window.Attach(velarion::gdi::CreateSurfaceDC(surface, RECT{0, 0, kWide, 20}));
  GraphBar graph("s", false);
  graph.SetClientSize(kWide, 20);
  graph.SetRange(-10, 10);
  // Counted after the window and the graph exist, so a difference can come from Paint alone.
  std::size_t live = velarion::gdi::LiveObjectCount();
  graph.Paint(&window, CRect(0, 0, kWide, 20));
  EXPECT_EQ(velarion::gdi::LiveObjectCount(), live) << "paint must free what it makes";
  EXPECT_EQ(surface->GetPixel(5, 10), kGrey) << "the solid zero line";
  EXPECT_EQ(surface->GetPixel(5, 5), kBlack);
  // Detach takes the handle away from the CDC, so that it is deleted here and not a second time by
  // the destructor.
  DeleteDC(window.Detach());
}

}  // namespace
