/*
 * Draws the Test page's pictures and the logo in memory and adds them to a resource module as
 * encoded bitmaps. AddUtilityPictures gives each picture's id and the states of its three
 * connections; TestPicture paints the connections and the four stations on one canvas. The
 * coordinates are fixed pixels that fit together across the functions, so moving a station means
 * moving the connection ends in TestPicture too.
 */
#include <algorithm>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/resources/bitmap_resource.h"
#include "platform/resources/picture_canvas.h"
#include "utility/ui/resources/utility_resources.h"

namespace velarion::utility {
namespace {

constexpr COLORREF kPaper = RGB(255, 255, 255);
constexpr COLORREF kInk = RGB(0, 0, 0);
constexpr COLORREF kGrey = RGB(128, 128, 128);
constexpr COLORREF kLightGrey = RGB(192, 192, 192);
constexpr COLORREF kScreen = RGB(0, 64, 160);
constexpr COLORREF kBrand = RGB(0, 40, 110);

using Canvas = resources::PictureCanvas;
using resources::Circle;

void Computer(Canvas& c) {
  c.Box(12, 4, 62, 30, kLightGrey, kInk);
  c.Box(17, 8, 57, 26, kScreen, kInk);
  c.Box(31, 30, 43, 34, kLightGrey, kInk);
  c.Box(14, 35, 62, 41, kLightGrey, kInk);
  // Nine keys, starting at 17, 22 and so on to 57; the last ends at 60, inside the keyboard's edge
  // at 62.
  for (int x = 17; x < 60; x += 5) c.Fill(x, 37, x + 3, 39, kGrey);
}

void Modem(Canvas& c) {
  c.Box(118, 16, 176, 30, kLightGrey, kInk);
  c.Fill(118, 16, 177, 19, kBrand);
  for (int i = 0; i < 4; ++i) c.Fill(124 + i * 8, 23, 128 + i * 8, 26, RGB(0, 200, 0));
}

// The telephone company's office, where the line ends.
void Exchange(Canvas& c) {
  c.Shape({{214, 11}, {240, 3}, {266, 11}}, kGrey, kInk);
  c.Box(218, 11, 262, 41, kLightGrey, kInk);
  // Two rows of three windows. The last one spans 249 to 257 and 23 to 28, so it stays within the
  // walls and above the door, which starts at 32.
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 3; ++col) c.Fill(223 + col * 13, 15 + row * 8, 231 + col * 13, 20 + row * 8, kScreen);
  c.Box(235, 32, 245, 41, kGrey, kInk);
}

void Internet(Canvas& c) {
  const int circles[][3] = {{312, 25, 8}, {326, 18, 9}, {340, 25, 7}, {326, 28, 8}};
  // Fill and outline have the same colour, so the overlapping circles merge into one cloud with no
  // lines inside.
  for (const auto& circle : circles) c.Shape(Circle(circle[0], circle[1], circle[2]), RGB(170, 200, 255), RGB(170, 200, 255));
}

enum class Link { kIdle, kTesting, kPassed, kFailed, kSkipped };

// The three connections in the order the tests reach them.
void Connection(Canvas& c, int from, int to, int y, Link state) {
  switch (state) {
    case Link::kIdle: c.Line(from, y, to, y, 2, kGrey); break;
    case Link::kTesting: c.Line(from, y, to, y, 5, RGB(240, 190, 0)); break;
    case Link::kPassed: c.Line(from, y, to, y, 3, RGB(0, 160, 0)); break;
    case Link::kFailed: {
      c.Line(from, y, to, y, 3, RGB(210, 0, 0));
      // The cross sits at the middle of the connection: from 177 to 217 the middle is 197, and the
      // arms reach from 190 to 204.
      int mid = (from + to) / 2;
      c.Line(mid - 7, y - 7, mid + 7, y + 7, 3, RGB(210, 0, 0));
      c.Line(mid - 7, y + 7, mid + 7, y - 7, 3, RGB(210, 0, 0));
      break;
    }
    case Link::kSkipped: {
      // Dashes of 4 pixels, one every 8, with the last cut off at the end of the connection. From
      // 263 to 299 they start at 263, 271, 279, 287 and 295.
      for (int x = from; x < to; x += 8) c.Line(x, y, std::min(x + 4, to), y, 2, kGrey);
      // A padlock: the modem is locked, so the Internet was not tried.
      int mid = (from + to) / 2;
      // The body is drawn after the dashes and covers them; the three lines that follow make the
      // shackle.
      c.Box(mid - 6, y - 4, mid + 6, y + 7, RGB(200, 160, 0), kInk);
      c.Line(mid - 4, y - 4, mid - 4, y - 9, 2, kInk);
      c.Line(mid + 4, y - 4, mid + 4, y - 9, 2, kInk);
      c.Line(mid - 4, y - 9, mid + 4, y - 9, 2, kInk);
      break;
    }
  }
}

std::vector<BYTE> TestPicture(Link computer_modem, Link modem_exchange, Link exchange_internet) {
  Canvas c(kTestPictureWidth, kTestPictureHeight);
  c.Box(0, 0, kTestPictureWidth - 1, kTestPictureHeight - 1, kPaper, kGrey);
  // The connections come first, so that a station covers any part of a line reaching into it.
  Connection(c, 63, 117, kTestPictureLineY, computer_modem);
  Connection(c, 177, 217, kTestPictureLineY, modem_exchange);
  Connection(c, 263, 299, kTestPictureLineY, exchange_internet);
  Computer(c);
  Modem(c);
  Exchange(c);
  Internet(c);
  return resources::EncodeDib(c.surface());
}

std::vector<BYTE> Logo() {
  Canvas c(kLogoWidth, kLogoHeight);
  c.Fill(0, 0, kLogoWidth, kLogoHeight, kBrand);
  // The stripe lies between the two lines of text, which start at 6 and 50.
  c.Fill(0, 44, kLogoWidth, 48, RGB(220, 30, 30));
  c.Text(12, 6, "TARVEX", 34, RGB(255, 255, 255), true);
  c.Text(44, 50, "Velarion", 13, RGB(255, 255, 255), false);
  return resources::EncodeDib(c.surface());
}

}  // namespace

void AddUtilityPictures(resources::ResourceModule& module) {
  using enum Link;
  struct Picture {
    WORD id;
    Link links[3];
  };
  // The Test page's pictures: at the start, while a step runs, when it fails, all passed,
  // and the Internet steps left out for a locked modem.
  const Picture pictures[] = {
      {142, {kIdle, kIdle, kIdle}},        {156, {kTesting, kIdle, kIdle}},     {149, {kFailed, kIdle, kIdle}},
      {145, {kPassed, kTesting, kIdle}},   {150, {kPassed, kFailed, kIdle}},    {146, {kPassed, kPassed, kTesting}},
      {151, {kPassed, kPassed, kFailed}},  {152, {kPassed, kPassed, kPassed}},  {160, {kPassed, kPassed, kSkipped}},
  };
  // The ids must match those in the Test page's step table: TestLine, for one, shows 145 while it
  // runs and 150 when it fails. Both modem steps share 156 and 149.
  for (const Picture& p : pictures) {
    module.Add(RT_BITMAP, p.id, resources::kEnglish, TestPicture(p.links[0], p.links[1], p.links[2]));
  }
  module.Add(RT_BITMAP, kLogoBitmap, resources::kEnglish, Logo());
}

}  // namespace velarion::utility
