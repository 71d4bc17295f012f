/*
 * Paints the wizard's fallback bitmaps in code and adds them to a resource module. Each picture
 * function fills a background on its own canvas, lays shapes and text over it in order, so later
 * calls cover earlier ones, and returns the surface encoded as a DIB. The table in the header
 * supplies ids and sizes, and a switch on the id picks the painter. The functions share no state
 * beyond the colour constants.
 */
#include <tuple>

#include "platform/resources/bitmap_resource.h"
#include "platform/resources/picture_canvas.h"
#include "setup/wizard/resources/wizard_resources.h"

namespace velarion::setupwiz {
namespace {

using resources::PictureCanvas;

constexpr COLORREF kInk = RGB(0, 0, 0);
constexpr COLORREF kPaper = RGB(255, 255, 255);
constexpr COLORREF kBrand = RGB(0, 40, 110);
constexpr COLORREF kSky = RGB(60, 110, 200);
constexpr COLORREF kGrey = RGB(128, 128, 128);
constexpr COLORREF kLightGrey = RGB(192, 192, 192);
constexpr COLORREF kLamp = RGB(0, 200, 0);

// The modem seen from the front: a flat box with its lamps.
void Modem(PictureCanvas& c, int left, int top, int width, COLORREF body) {
  c.Box(left, top, left + width, top + width / 4, body, kInk);
  c.Fill(left + 1, top + 1, left + width, top + 4, kBrand);
  // Lamps are 4 wide and step by a sixth of the width. At width 40 the step is 6, leaving gaps of
  // 2; below 30 they would run together.
  for (int i = 0; i < 4; ++i) c.Fill(left + 6 + i * (width / 6), top + width / 8, left + 10 + i * (width / 6), top + width / 8 + 3, kLamp);
}

// The stand adds 14 below the screen, so the whole drawing is width * 2 / 3 + 14 high: 51 for a
// width of 56.
void Computer(PictureCanvas& c, int left, int top, int width) {
  int height = width * 2 / 3;
  c.Box(left, top, left + width, top + height, kLightGrey, kInk);
  c.Box(left + 5, top + 5, left + width - 5, top + height - 5, kSky, kInk);
  c.Box(left + width / 2 - 6, top + height, left + width / 2 + 6, top + height + 6, kLightGrey, kInk);
  c.Box(left, top + height + 6, left + width, top + height + 14, kLightGrey, kInk);
}

std::vector<BYTE> Banner(int width, int height) {
  PictureCanvas c(width, height);
  c.Fill(0, 0, width, height, kBrand);
  c.Fill(0, height - 5, width, height - 2, RGB(220, 30, 30));
  c.Text(12, 8, "TARVEX", 26, kPaper, true);
  c.Text(width - 140, 18, "Velarion ADSL", 13, kPaper, false);
  return resources::EncodeDib(c.surface());
}

// The tall picture beside the welcome, finish and message pages: the modem over a sky.
std::vector<BYTE> Side(int width, int height, COLORREF sky) {
  PictureCanvas c(width, height);
  c.Fill(0, 0, width, height, sky);
  c.Fill(0, height * 2 / 3, width, height, kBrand);
  // Drawn after the lower band because a wide picture makes them overlap: at 252 by 241 the band
  // starts at 160 and the modem spans 120 to 178.
  Modem(c, 10, height / 2, width - 20, kLightGrey);
  c.Text(10, 12, "Velarion", 13, kPaper, true);
  return resources::EncodeDib(c.surface());
}

// The product pictures: the modem with its USB or its network cable.
std::vector<BYTE> Product(int width, int height, bool usb) {
  PictureCanvas c(width, height);
  c.Fill(0, 0, width, height, kPaper);
  Modem(c, 8, 20, width - 16, usb ? kLightGrey : RGB(170, 190, 230));
  // Repeats Modem's top and its width / 4 height so the cable starts at the box's lower edge (20 +
  // 97 / 4 = 44 for width 113); change both together.
  int plug_y = 20 + (width - 16) / 4;
  c.Line(width / 2, plug_y, width / 2, height - 20, 3, kGrey);
  if (usb) {
    c.Box(width / 2 - 6, height - 20, width / 2 + 6, height - 10, kLightGrey, kInk);
  } else {
    c.Box(width / 2 - 8, height - 22, width / 2 + 8, height - 8, RGB(240, 220, 120), kInk);
  }
  c.Text(8, 4, usb ? "USB" : "Ethernet", 13, kInk, true);
  return resources::EncodeDib(c.surface());
}

// The plug-in pictures: the computer, and the modem's cable going into it.
std::vector<BYTE> PlugIn(int width, int height, bool plugged) {
  PictureCanvas c(width, height);
  c.Fill(0, 0, width, height, kPaper);
  Computer(c, 6, 10, width / 2);
  Modem(c, width / 2 + 10, height - 40, width / 2 - 16, kLightGrey);
  // The computer's right edge is 6 + width / 2, so the plugged cable ends on it (62 for width 113)
  // and the unplugged one stops 14 short.
  int end_x = plugged ? width / 2 + 6 : width / 2 + 20;
  c.Line(width - 20, height - 40, end_x, 10 + width / 3, 2, kGrey);
  return resources::EncodeDib(c.surface());
}

// The ISP and settings pages: the line out of the house to the Internet's clouds.
std::vector<BYTE> Provider(int width, int height) {
  PictureCanvas c(width, height);
  c.Fill(0, 0, width, height, RGB(220, 235, 255));
  // Naming std::tuple in the first row fixes the list's element type; the other braced rows
  // convert to it.
  for (auto [x, y, r] : {std::tuple{width / 3, 40, 16}, {width / 2, 30, 20}, {2 * width / 3, 42, 15}})
    c.Shape(resources::Circle(x, y, r), kPaper, kPaper);
  // Runs to 15 below the roof's peak; the roof, drawn next, hides that end.
  c.Line(width / 2, 60, width / 2, height - 60, 2, kGrey);
  c.Shape({{width / 2 - 30, height - 50}, {width / 2, height - 75}, {width / 2 + 30, height - 50}}, RGB(200, 60, 40), kInk);
  c.Box(width / 2 - 24, height - 50, width / 2 + 24, height - 12, kLightGrey, kInk);
  return resources::EncodeDib(c.surface());
}

}  // namespace

void AddWizardPictures(resources::ResourceModule& module) {
  for (const WizardPicture& picture : kWizardPictures) {
    std::vector<BYTE> bytes;
    switch (picture.id) {
      case 141: bytes = Banner(picture.width, picture.height); break;
      case 1203: bytes = Side(picture.width, picture.height, kSky); break;
      case 181: bytes = Provider(picture.width, picture.height); break;
      case 182: bytes = Product(picture.width, picture.height, true); break;
      case 184: bytes = Product(picture.width, picture.height, false); break;
      case 186: bytes = PlugIn(picture.width, picture.height, false); break;
      case 187: bytes = PlugIn(picture.width, picture.height, true); break;
      // Takes 189, the wide message picture, and would also take a table row added without its own
      // case.
      default: bytes = Side(picture.width, picture.height, RGB(90, 150, 90)); break;
    }
    module.Add(RT_BITMAP, picture.id, resources::kEnglish, std::move(bytes));
  }
}

void AddWizardResources(resources::ResourceModule& module) {
  AddCompiledWizardResources(module);
  AddWizardPictures(module);
}

}  // namespace velarion::setupwiz
