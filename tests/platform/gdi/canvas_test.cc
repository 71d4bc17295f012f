#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/afx/afx_gdi.h"
#include "platform/gdi/font.h"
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

// The default face is the dialog face the layouts are made for: a 13-pixel cell, 10 above the
// base line, and letters averaging 6 pixels (the dialog base units). Other heights follow the
// system's rules: a negative height is the em, a positive one the cell.
TEST(FontMetrics, DialogFaceAndHeights) {
  struct Case {
    LONG height;
    LONG weight;
  };
  const Case cases[] = {
      {0, FW_NORMAL},    // the system face
      {-11, FW_NORMAL},  // an 8-point face asked by character height
      {13, FW_NORMAL},   // the same by cell height
      {0, 800},          // the wizard's titles: bold, the same cell
      {26, FW_NORMAL},
      {-20, FW_NORMAL},
      {-1000000000, FW_NORMAL},  // held to a sane size
  };
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (const Case& c : cases) {
    LOGFONT lf{};
    lf.lfHeight = c.height;
    lf.lfWeight = c.weight;
    CFont font;
    ASSERT_TRUE(font.CreateFontIndirect(&lf));
    CDC dc;
    ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
    dc.SelectObject(&font);
    TEXTMETRIC tm{};
    ASSERT_TRUE(dc.GetTextMetrics(&tm));
    if (c.height == 0 || c.height == -11 || c.height == 13) {
      EXPECT_EQ(tm.tmHeight, 13) << c.height;
      EXPECT_EQ(tm.tmAscent, 10) << c.height;
    } else if (c.height > 0) {
      EXPECT_NEAR(tm.tmHeight, c.height, 1) << c.height;
    } else {
      EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, std::min<LONG>(-c.height, 1024)) << c.height;
    }
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight) << c.height;
    EXPECT_EQ(tm.tmWeight, c.weight >= FW_SEMIBOLD ? FW_BOLD : FW_NORMAL) << c.height;
    // No kerning: a text is as wide as its characters added up, and its extent is one cell high.
    CSize line = dc.GetTextExtent("Line", 4);
    int sum = 0;
    for (char ch : std::string("Line")) sum += dc.GetTextExtent(&ch, 1).cx;
    EXPECT_EQ(line, CSize(sum, tm.tmHeight)) << c.height;
    // Proportional: a narrow letter takes less room than a wide one.
    EXPECT_LT(dc.GetTextExtent("iiii", 4).cx, dc.GetTextExtent("WWWW", 4).cx) << c.height;
    if (c.height == 0 && c.weight == FW_NORMAL) {
      CSize alphabet = dc.GetTextExtent(letters.c_str(), static_cast<int>(letters.size()));
      EXPECT_EQ((alphabet.cx / 26 + 1) / 2, 6) << "the dialog base unit";
    }
    dc.SelectStockObject(SYSTEM_FONT);
  }
}

// Bold is drawn from its own face: more ink, and wider, than the regular face's.
TEST_F(CanvasTest, BoldFaceIsHeavierAndWider) {
  LOGFONT lf{};
  lf.lfWeight = 800;
  CFont bold;
  ASSERT_TRUE(bold.CreateFontIndirect(&lf));
  auto ink = [&] {
    int dark = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) dark += GetRValue(At(x, y)) < 128;
    return dark;
  };
  dc_.SetBkMode(TRANSPARENT);
  CSize regular_size = dc_.GetTextExtent("Ok", 2);
  dc_.TextOut(2, 2, "Ok", 2);
  int regular = ink();
  CRect all(0, 0, kWidth, kHeight);
  CBrush white;
  white.CreateSolidBrush(kWhite);
  dc_.FillRect(&all, &white);
  HGDIOBJ previous = dc_.SelectObject(&bold);
  CSize bold_size = dc_.GetTextExtent("Ok", 2);
  dc_.TextOut(2, 2, "Ok", 2);
  dc_.SelectObject(previous);
  EXPECT_GT(ink(), regular + regular / 4);
  EXPECT_GT(bold_size.cx, regular_size.cx);
}

// Antialiased text: every pixel inside the extent is the text colour, the background or a
// blend of the two, and nothing is drawn outside it; the transparent mode leaves the
// background as it was and draws the same full-ink pixels.
TEST_F(CanvasTest, TextDrawsInsideItsExtentWithTheBackgroundMode) {
  CSize extent = dc_.GetTextExtent("Hi", 2);
  dc_.SetTextColor(kRed);
  dc_.SetBkColor(kBlue);
  dc_.TextOut(3, 4, "Hi", 2);
  // Ink: pixels at least half covered by a glyph.
  int text = 0, background = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      bool inside = x >= 3 && x < 3 + extent.cx && y >= 4 && y < 4 + extent.cy;
      COLORREF c = At(x, y);
      if (!inside) {
        ASSERT_EQ(c, kWhite) << x << "," << y;
      } else {
        text += GetRValue(c) >= 128;
        background += c == kBlue;
        ASSERT_EQ(GetGValue(c), 0) << x << "," << y;
        ASSERT_NEAR(GetRValue(c) + GetBValue(c), 255, 2) << x << "," << y;
      }
    }
  }
  EXPECT_GT(text, 10);
  EXPECT_GT(background, 10);

  // Over white the same coverage leaves red in full and takes green and blue away.
  dc_.SetBkMode(TRANSPARENT);
  dc_.TextOut(3, 17, "Hi", 2);
  int transparent_text = 0;
  for (int y = 17; y < 17 + extent.cy; ++y)
    for (int x = 3; x < 3 + extent.cx; ++x) {
      COLORREF c = At(x, y);
      ASSERT_EQ(GetRValue(c), 255) << x << "," << y;
      ASSERT_EQ(GetGValue(c), GetBValue(c)) << x << "," << y;
      transparent_text += GetGValue(c) < 128;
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
// own: drawn, each differs from its base letter's and from every other; an accented capital
// keeps its full height with the accent above it ("Etat" must not read as "etat"), and small
// letters with descenders reach below the base line. The sheet of all characters is kept for
// people to look at.
TEST(Glyphs, WesternEuropeanLettersHaveTheirOwn) {
  const std::string letters =
      "\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD1\xD2\xD3\xD4\xD5\xD6\xD8\xD9\xDA\xDB\xDC"
      "\xDD\xDF\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF1\xF2\xF3\xF4\xF5\xF6\xF8\xF9\xFA"
      "\xFB\xFC\xFD\xFF\xA1\xBF\xAB\xBB\x80\x8A\x8C\x9A\x9C\x9F";
  // The pixels of one character drawn alone, and its first and last rows with ink.
  struct Drawn {
    std::vector<COLORREF> pixels;
    int top = -1, bottom = -1;
  };
  constexpr int kSide = 16;
  auto draw = [](char c) {
    auto surface = velarion::gdi::Surface::Create(kSide, kSide);
    HBITMAP bitmap = velarion::gdi::CreateBitmapFromSurface(surface);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    SetBkMode(dc, TRANSPARENT);
    TextOut(dc, 2, 1, &c, 1);
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(bitmap);
    Drawn drawn;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        COLORREF p = surface->GetPixel(x, y);
        drawn.pixels.push_back(p);
        if (p != kWhite) {
          if (drawn.top < 0) drawn.top = y;
          drawn.bottom = y;
        }
      }
    return drawn;
  };
  std::set<std::vector<COLORREF>> seen;
  for (char c : std::string("AaEeIiOoUuNnYyCcSsZz")) seen.insert(draw(c).pixels);
  for (char c : letters) {
    auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(velarion::gdi::HasGlyph(byte)) << std::hex << int{byte};
    EXPECT_TRUE(seen.insert(draw(c).pixels).second) << "0x" << std::hex << int{byte} << " looks like another";
  }
  EXPECT_FALSE(velarion::gdi::HasGlyph(0x01));
  EXPECT_FALSE(velarion::gdi::HasGlyph(0x81));
  Drawn capital = draw('E'), accented = draw('\xC9'), small = draw('e'), descender = draw('g');
  EXPECT_EQ(accented.bottom, capital.bottom);
  EXPECT_LT(accented.top, capital.top) << "the accent stands above a full capital";
  EXPECT_LT(capital.top, small.top);
  EXPECT_GT(descender.bottom, small.bottom) << "g reaches below the base line";

  auto sheet = velarion::gdi::Surface::Create(16 * kSide, 14 * kSide);
  ASSERT_NE(sheet, nullptr);
  HBITMAP bitmap = velarion::gdi::CreateBitmapFromSurface(sheet);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  for (int c = 0x20; c < 0x100; ++c) {
    char byte = static_cast<char>(c);
    TextOut(dc, (c % 16) * kSide + 2, (c / 16 - 2) * kSide + 1, &byte, 1);
  }
  SelectObject(dc, previous);
  DeleteDC(dc);
  DeleteObject(bitmap);
  EXPECT_TRUE(sheet->WritePng(std::filesystem::path(VELARION_ARTIFACT_DIR) / "glyphs.png"));
}
