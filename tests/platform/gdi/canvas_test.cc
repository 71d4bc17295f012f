#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/afx/afx_gdi.h"
#include "platform/gdi/glyphs.h"
#include "platform/gdi/surface.h"
#include "tests/support/machine_test.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 128, 0);

// A memory context over a white bitmap of known size.
class CanvasTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 40;
  static constexpr int kHeight = 30;

  void SetUp() override {
    live_before_ = velarion::gdi::LiveObjectCount();
    ASSERT_TRUE(dc_.CreateCompatibleDC(nullptr));
    ASSERT_TRUE(bitmap_.CreateCompatibleBitmap(&dc_, kWidth, kHeight));
    old_bitmap_ = dc_.SelectObject(&bitmap_);
    ASSERT_NE(old_bitmap_, nullptr);
  }
  void TearDown() override {
    dc_.SelectObject(old_bitmap_);
    dc_.DeleteDC();
    bitmap_.DeleteObject();
    EXPECT_EQ(velarion::gdi::LiveObjectCount(), live_before_) << "a GDI handle was leaked";
  }

  COLORREF At(int x, int y) { return velarion::gdi::SurfaceOfBitmap(bitmap_)->GetPixel(x, y); }
  // The columns of row y that are not white.
  std::vector<int> MarkedColumns(int y) {
    std::vector<int> columns;
    for (int x = 0; x < kWidth; ++x)
      if (At(x, y) != kWhite) columns.push_back(x);
    return columns;
  }
  std::vector<int> MarkedRows(int x) {
    std::vector<int> rows;
    for (int y = 0; y < kHeight; ++y)
      if (At(x, y) != kWhite) rows.push_back(y);
    return rows;
  }

  CDC dc_;
  CBitmap bitmap_;
  HGDIOBJ old_bitmap_ = nullptr;
  std::size_t live_before_ = 0;
};

TEST_F(CanvasTest, OnePixelLinesLeaveOutTheirLastPixel) {
  CPen pen(PS_SOLID, 1, kRed);
  HGDIOBJ old = dc_.SelectObject(&pen);
  dc_.MoveTo(2, 5);
  dc_.LineTo(8, 5);
  dc_.LineTo(8, 9);
  dc_.SelectObject(old);
  EXPECT_EQ(MarkedColumns(5), (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(MarkedRows(8), (std::vector<int>{5, 6, 7, 8}));
  EXPECT_EQ(At(8, 9), kWhite);
  EXPECT_EQ(At(3, 5), kRed);

  // A diagonal steps one pixel in each direction.
  dc_.MoveTo(20, 20);
  dc_.LineTo(24, 24);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(At(20 + i, 20 + i), RGB(0, 0, 0)) << i;
  EXPECT_EQ(At(24, 24), kWhite);
  EXPECT_EQ(At(21, 20), kWhite);
}

TEST_F(CanvasTest, DottedPenLightsEveryOtherPixelAcrossSegments) {
  CPen pen(PS_DOT, 1, kBlue);
  dc_.SelectObject(&pen);
  POINT points[] = {{0, 3}, {5, 3}, {10, 3}};
  dc_.Polyline(points, 3);
  dc_.SelectStockObject(BLACK_PEN);
  EXPECT_EQ(MarkedColumns(3), (std::vector<int>{0, 2, 4, 6, 8}));
  EXPECT_EQ(At(0, 3), kBlue);
}

TEST_F(CanvasTest, WidePenIsCentredOnItsLine) {
  CPen pen(PS_SOLID, 3, kGreen);
  dc_.SelectObject(&pen);
  dc_.MoveTo(5, 10);
  dc_.LineTo(30, 10);
  dc_.SelectStockObject(BLACK_PEN);
  EXPECT_EQ(MarkedRows(15), (std::vector<int>{9, 10, 11}));
  EXPECT_EQ(At(15, 10), kGreen);
}

TEST_F(CanvasTest, RectanglesFillsAndPolygons) {
  CBrush brush(kBlue);
  dc_.SelectObject(&brush);
  dc_.Rectangle(2, 2, 8, 6);
  // The pen draws the edge inside the rectangle; right and bottom are outside.
  EXPECT_EQ(At(2, 2), RGB(0, 0, 0));
  EXPECT_EQ(At(7, 5), RGB(0, 0, 0));
  EXPECT_EQ(At(4, 4), kBlue);
  EXPECT_EQ(At(8, 4), kWhite);
  EXPECT_EQ(At(4, 6), kWhite);

  dc_.SelectStockObject(NULL_BRUSH);
  dc_.SetPixel(13, 4, kRed);
  dc_.Rectangle(10, 2, 16, 7);
  EXPECT_EQ(At(13, 4), kRed) << "the null brush must leave the interior alone";

  CRect fill(20, 1, 24, 3);
  dc_.FillSolidRect(&fill, kGreen);
  EXPECT_EQ(MarkedColumns(1), (std::vector<int>{20, 21, 22, 23}));
  EXPECT_EQ(MarkedRows(21), (std::vector<int>{1, 2}));

  dc_.SelectObject(&brush);
  dc_.SelectStockObject(NULL_PEN);
  POINT triangle[] = {{0, 29}, {10, 19}, {20, 29}};
  dc_.Polygon(triangle, 3);
  EXPECT_EQ(At(10, 27), kBlue);
  EXPECT_EQ(At(1, 20), kWhite);
  EXPECT_EQ(At(19, 20), kWhite);
  dc_.SelectStockObject(WHITE_BRUSH);
  dc_.SelectStockObject(BLACK_PEN);
}

TEST(FontMetrics, FollowFromTheHeightAlone) {
  struct Case {
    LONG height;
    LONG cell, ascent, leading, width;
  };
  const Case cases[] = {
      {0, 13, 10, 2, 6},    // the system face
      {-11, 13, 10, 2, 6},  // an 8-point face asked by character height
      {13, 13, 10, 2, 6},   // the same by cell height
      {26, 26, 20, 4, 12},
      {-1000000000, 4096, 3151, 630, 1890},  // held to a sane size
  };
  for (const Case& c : cases) {
    LOGFONT lf{};
    lf.lfHeight = c.height;
    CFont font;
    ASSERT_TRUE(font.CreateFontIndirect(&lf));
    CDC dc;
    ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
    dc.SelectObject(&font);
    TEXTMETRIC tm{};
    ASSERT_TRUE(dc.GetTextMetrics(&tm));
    EXPECT_EQ(tm.tmHeight, c.cell) << c.height;
    EXPECT_EQ(tm.tmAscent, c.ascent) << c.height;
    EXPECT_EQ(tm.tmInternalLeading, c.leading) << c.height;
    EXPECT_EQ(tm.tmAveCharWidth, c.width) << c.height;
    EXPECT_EQ(dc.GetTextExtent("Line", 4), CSize(4 * c.width, c.cell)) << c.height;
    dc.SelectStockObject(SYSTEM_FONT);
  }
}

TEST_F(CanvasTest, TextDrawsInsideItsExtentWithTheBackgroundMode) {
  CSize extent = dc_.GetTextExtent("Hi", 2);
  dc_.SetTextColor(kRed);
  dc_.SetBkColor(kBlue);
  dc_.TextOut(3, 4, "Hi", 2);
  int text = 0, background = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      bool inside = x >= 3 && x < 3 + extent.cx && y >= 4 && y < 4 + extent.cy;
      COLORREF c = At(x, y);
      if (!inside) {
        ASSERT_EQ(c, kWhite) << x << "," << y;
      } else {
        text += c == kRed;
        background += c == kBlue;
        ASSERT_TRUE(c == kRed || c == kBlue) << x << "," << y;
      }
    }
  }
  EXPECT_GT(text, 10);
  EXPECT_GT(background, 10);

  dc_.SetBkMode(TRANSPARENT);
  dc_.TextOut(3, 17, "Hi", 2);
  int transparent_text = 0;
  for (int y = 17; y < 17 + extent.cy; ++y)
    for (int x = 3; x < 3 + extent.cx; ++x) {
      ASSERT_NE(At(x, y), kBlue) << x << "," << y;
      transparent_text += At(x, y) == kRed;
    }
  EXPECT_EQ(transparent_text, text);
}

// The value chart's mapping: the window origin at (0, maximum), the value axis pointing up.
TEST_F(CanvasTest, AnisotropicMappingWithNegativeYExtent) {
  const int maximum = 50, minimum = -10;
  dc_.SetMapMode(MM_ANISOTROPIC);
  dc_.SetWindowOrg(0, maximum);
  dc_.SetWindowExt(kWidth, maximum - minimum);
  dc_.SetViewportExt(kWidth, -kHeight);
  struct Case {
    POINT logical, device;
  };
  const Case cases[] = {
      {{0, 50}, {0, 0}},   // the maximum is the top row
      {{0, -10}, {0, 30}},  // the minimum lands one row below the raster
      {{0, 0}, {0, 25}},
      {{7, 20}, {7, 15}},
      {{0, 49}, {0, 1}},  // half a row rounds away from zero
  };
  for (const Case& c : cases) {
    POINT p = c.logical;
    dc_.LPtoDP(&p);
    EXPECT_EQ(p.x, c.device.x);
    EXPECT_EQ(p.y, c.device.y) << c.logical.y;
  }
  CRect client(0, 0, kWidth, kHeight);
  dc_.DPtoLP(&client);
  EXPECT_EQ(client, CRect(0, maximum, kWidth, minimum));

  dc_.MoveTo(0, 0);
  dc_.LineTo(kWidth, 0);
  EXPECT_EQ(MarkedRows(10), (std::vector<int>{25}));

  // Extents are ignored in the text mode and a zero extent is refused.
  EXPECT_FALSE(SetWindowExtEx(dc_, 0, 5, nullptr));
  dc_.SetMapMode(MM_TEXT);
  dc_.SetWindowOrg(0, 0);
  POINT p{3, 4};
  dc_.LPtoDP(&p);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
}

TEST_F(CanvasTest, BitBltCopiesABlockBetweenContexts) {
  CDC source;
  ASSERT_TRUE(source.CreateCompatibleDC(&dc_));
  CBitmap bitmap;
  ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&dc_, 10, 10));
  HGDIOBJ old = source.SelectObject(&bitmap);
  CRect all(0, 0, 10, 10);
  source.FillSolidRect(&all, kBlue);
  source.FillSolidRect(2, 3, 1, 1, kRed);
  ASSERT_TRUE(dc_.BitBlt(5, 6, 4, 4, &source, 1, 2, SRCCOPY));
  EXPECT_EQ(At(6, 7), kRed);
  EXPECT_EQ(At(5, 6), kBlue);
  EXPECT_EQ(At(8, 9), kBlue);
  EXPECT_EQ(At(9, 9), kWhite);
  EXPECT_EQ(At(8, 10), kWhite);
  // A block reaching past the source copies only what the source has.
  ASSERT_TRUE(dc_.BitBlt(20, 20, 10, 10, &source, 5, 5, SRCCOPY));
  EXPECT_EQ(At(24, 24), kBlue);
  EXPECT_EQ(At(25, 25), kWhite);
  source.SelectObject(old);
}

TEST(SurfaceContext, DrawsAtTheAreaCornerAndClipsToIt) {
  auto surface = velarion::gdi::Surface::Create(30, 20);
  ASSERT_TRUE(surface);
  CDC dc;
  dc.Attach(velarion::gdi::CreateSurfaceDC(surface, RECT{10, 5, 20, 15}));
  CRect big(-5, -5, 50, 50);
  dc.FillSolidRect(&big, kRed);
  EXPECT_EQ(surface->GetPixel(10, 5), kRed);
  EXPECT_EQ(surface->GetPixel(19, 14), kRed);
  EXPECT_EQ(surface->GetPixel(9, 5), kWhite);
  EXPECT_EQ(surface->GetPixel(20, 14), kWhite);
  EXPECT_EQ(surface->GetPixel(10, 15), kWhite);
  EXPECT_EQ(dc.GetPixel(0, 0), kRed);
  EXPECT_EQ(dc.GetPixel(10, 0), CLR_INVALID);
  HDC handle = dc.Detach();
  EXPECT_TRUE(DeleteDC(handle));
  EXPECT_FALSE(DeleteDC(handle)) << "a deleted context must not be deleted twice";
}

TEST(Surface, PngIsWrittenAndReadBack) {
  velarion::testing::TemporaryFolder folder;
  auto surface = velarion::gdi::Surface::Create(7, 5);
  ASSERT_TRUE(surface);
  surface->SetPixel(0, 0, kRed);
  surface->SetPixel(6, 4, RGB(1, 2, 3));
  auto file = folder.path() / "canvas.png";
  ASSERT_TRUE(surface->WritePng(file));
  std::string error;
  auto read = velarion::gdi::Surface::ReadPng(file, &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->width(), 7);
  EXPECT_EQ(read->height(), 5);
  EXPECT_EQ(read->GetPixel(0, 0), kRed);
  EXPECT_EQ(read->GetPixel(6, 4), RGB(1, 2, 3));
  EXPECT_EQ(read->GetPixel(3, 3), kWhite);

  std::filesystem::path not_png = folder.path() / "not.png";
  { std::FILE* f = std::fopen(not_png.c_str(), "w"); std::fputs("text", f); std::fclose(f); }
  EXPECT_FALSE(velarion::gdi::Surface::ReadPng(not_png, &error));
  EXPECT_NE(error.find("not.png"), std::string::npos);
  EXPECT_FALSE(velarion::gdi::Surface::Create(0, 5));
  EXPECT_FALSE(velarion::gdi::Surface::Create(100000, 100000));
}

TEST(GdiObjects, SelectReturnsThePreviousAndBadHandlesAreRefused) {
  CDC dc;
  ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
  CPen pen(PS_SOLID, 2, kRed);
  HGDIOBJ first = dc.SelectObject(&pen);
  EXPECT_EQ(first, GetStockObject(BLACK_PEN));
  EXPECT_EQ(dc.SelectObject(first), pen.GetSafeHandle());
  // A window context takes no bitmap; a bitmap selected into a memory context sizes it.
  CBitmap bitmap;
  ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&dc, 3, 2));
  auto surface = velarion::gdi::Surface::Create(4, 4);
  HDC window = velarion::gdi::CreateSurfaceDC(surface, RECT{0, 0, 4, 4});
  EXPECT_EQ(SelectObject(window, bitmap.GetSafeHandle()), nullptr);
  DeleteDC(window);
  EXPECT_EQ(CreatePen(99, 1, 0), nullptr);
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(std::uintptr_t{0x1234})));
  EXPECT_TRUE(DeleteObject(GetStockObject(NULL_BRUSH)));
  EXPECT_NE(GetStockObject(NULL_BRUSH), nullptr) << "stock objects outlive DeleteObject";
  EXPECT_FALSE(LineTo(reinterpret_cast<HDC>(std::uintptr_t{0x1234}), 1, 1));
}

}  // namespace

// The letters of the western European languages (code page 1252) each have a glyph of their
// own: not the hollow box, not their base letter's, and no two alike. The sheet of all glyphs
// is kept for people to look at.
TEST(Glyphs, WesternEuropeanLettersHaveTheirOwn) {
  const std::string letters =
      "\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD1\xD2\xD3\xD4\xD5\xD6\xD8\xD9\xDA\xDB\xDC"
      "\xDD\xDF\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF1\xF2\xF3\xF4\xF5\xF6\xF8\xF9\xFA"
      "\xFB\xFC\xFD\xFF\xA1\xBF\xAB\xBB";
  std::set<std::array<std::uint8_t, velarion::gdi::kGlyphColumns>> seen;
  for (char c : std::string("AaEeIiOoUuNnYyCc")) seen.insert(velarion::gdi::GlyphOf(static_cast<unsigned char>(c)));
  for (char c : letters) {
    auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(velarion::gdi::HasGlyph(byte)) << std::hex << int{byte};
    EXPECT_TRUE(seen.insert(velarion::gdi::GlyphOf(byte)).second) << "0x" << std::hex << int{byte} << " looks like another";
  }
  EXPECT_FALSE(velarion::gdi::HasGlyph(0x01));
  EXPECT_FALSE(velarion::gdi::HasGlyph(0x80));

  constexpr int kScale = 4;
  auto sheet = velarion::gdi::Surface::Create(16 * 7 * kScale, 14 * 9 * kScale);
  ASSERT_NE(sheet, nullptr);
  for (int c = 0x20; c < 0x100; ++c) {
    auto glyph = velarion::gdi::GlyphOf(static_cast<unsigned char>(c));
    int left = (c % 16) * 7 * kScale, top = (c / 16 - 2) * 9 * kScale;
    for (int column = 0; column < velarion::gdi::kGlyphColumns; ++column)
      for (int row = 0; row < velarion::gdi::kGlyphRows; ++row)
        if (glyph[column] >> row & 1)
          for (int y = 0; y < kScale; ++y)
            for (int x = 0; x < kScale; ++x) sheet->SetPixel(left + column * kScale + x, top + row * kScale + y, 0);
  }
  EXPECT_TRUE(sheet->WritePng(std::filesystem::path(VELARION_ARTIFACT_DIR) / "glyphs.png"));
}
