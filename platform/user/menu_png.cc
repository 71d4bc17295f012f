/*
 * Measures and paints a pop-up menu, and can write its picture to a file without a window.
 * LayOutMenu turns the items into one band each and an overall size, and DrawMenu paints from that
 * layout, so the two must agree on item heights and on where the text starts. SaveMenuPng runs
 * both, in that order, over a bitmap made from a surface. A bold font made here is freed by the
 * function that asked for it.
 */
#include <algorithm>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/user/classic_colours.h"
#include "platform/user/menu.h"
#include "platform/user/menu_window.h"
#include "platform/user/window_system.h"

namespace velarion::ui {
namespace {

constexpr int kItemHeight = 18;
constexpr int kSeparatorHeight = 9;
constexpr int kTextLeft = 18;  // room for the check mark

void FillRect(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) SetPixel(dc, x, y, colour);
}

// Copies the default GUI font's description and changes only the weight. The caller owns the
// result and must delete it once no context has it selected.
HFONT BoldMenuFont() {
  LOGFONT bold_font{};
  GetObject(GetStockObject(DEFAULT_GUI_FONT), sizeof bold_font, &bold_font);
  bold_font.lfWeight = FW_BOLD;
  return CreateFontIndirect(&bold_font);
}

}  // namespace

MenuLayout LayOutMenu(const std::vector<ShownMenuItem>& items) {
  HDC measure = CreateCompatibleDC(nullptr);
  // Texts are measured in bold, though only a default item is drawn so, to leave room for either
  // weight.
  HFONT bold = BoldMenuFont();
  SelectObject(measure, bold);
  MenuLayout layout;
  int width = 0;
  int y = 2;
  for (const ShownMenuItem& item : items) {
    int height = (item.state & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
    if ((item.state & MF_SEPARATOR) == 0) {
      std::string shown = SplitMnemonic(item.text).shown;
      SIZE size{};
      GetTextExtentPoint32(measure, shown.c_str(), static_cast<int>(shown.size()), &size);
      width = std::max<int>(width, size.cx);
    }
    // The right edge stays 0 until the widest text is known. An item, a separator and an item give
    // bands 2 to 20, 20 to 29 and 29 to 47, and a menu height of 49.
    layout.items.push_back(RECT{0, y, 0, y + height});
    y += height;
  }
  DeleteDC(measure);
  DeleteObject(bold);
  layout.width = width + kTextLeft + 24;
  layout.height = y + 2;
  for (RECT& band : layout.items) band.right = layout.width;
  return layout;
}

void DrawMenu(HDC dc, const std::vector<ShownMenuItem>& items, const MenuLayout& layout, int highlighted) {
  int width = layout.width;
  int height = layout.height;
  HFONT bold = BoldMenuFont();
  FillRect(dc, 0, 0, width, height, Face());
  // The raised frame of a pop-up.
  FillRect(dc, 0, 0, width, 1, Highlight());
  FillRect(dc, 0, 0, 1, height, Highlight());
  // The dark edges come after the light ones and so take the top right and bottom left corners.
  FillRect(dc, 0, height - 1, width, height, Dark());
  FillRect(dc, width - 1, 0, width, height, Dark());
  FillRect(dc, 1, height - 2, width - 1, height - 1, Shadow());
  FillRect(dc, width - 2, 1, width - 1, height - 1, Shadow());
  SetBkMode(dc, TRANSPARENT);
  for (std::size_t index = 0; index < items.size() && index < layout.items.size(); ++index) {
    const ShownMenuItem& item = items[index];
    int y = layout.items[index].top;
    if (item.state & MF_SEPARATOR) {
      FillRect(dc, 2, y + 4, width - 2, y + 5, Shadow());
      FillRect(dc, 2, y + 5, width - 2, y + 6, Highlight());
      continue;
    }
    bool selected = static_cast<int>(index) == highlighted;
    if (selected) FillRect(dc, 2, y, width - 2, y + kItemHeight, GetSysColor(COLOR_HIGHLIGHT));
    SelectObject(dc, (item.state & MF_DEFAULT) ? bold : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    // Named values, not a structured binding: clang 14 refuses a lambda that captures one.
    const MnemonicText mnemonic = SplitMnemonic(item.text);
    const std::string& shown = mnemonic.shown;
    const size_t marked = mnemonic.marked;
    TEXTMETRIC metrics{};
    GetTextMetrics(dc, &metrics);
    // A font 13 pixels high starts (18 - 13) / 2 = 2 pixels below the band's top.
    int top = y + (kItemHeight - metrics.tmHeight) / 2;
    auto draw = [&](int dx, COLORREF colour) {
      SetTextColor(dc, colour);
      TextOut(dc, kTextLeft + dx, top + dx, shown.c_str(), static_cast<int>(shown.size()));
      UnderlineMnemonic(dc, kTextLeft + dx, top + dx, shown, marked, colour);
    };
    bool grayed = (item.state & (MF_GRAYED | MF_DISABLED)) != 0;
    COLORREF ink = grayed ? Shadow() : (selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : Dark());
    // A disabled item is embossed, except on the selection colour, where the relief would not show.
    if (grayed && !selected) draw(1, Highlight());
    draw(0, ink);
    if (item.state & MF_CHECKED) {
      // A tick: down to the right, then up.
      int base = y + kItemHeight / 2;
      // Three columns go down and five go up, each 3 pixels high. Columns 7 and 8 both start at
      // base + 1, where the strokes meet.
      for (int i = 0; i < 3; ++i) FillRect(dc, 5 + i, base - 1 + i, 6 + i, base + 2 + i, ink);
      for (int i = 0; i < 5; ++i) FillRect(dc, 8 + i, base + 1 - i, 9 + i, base + 4 - i, ink);
    }
  }
  // The bold font may still be selected here, and it has to leave the context before it is
  // deleted.
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  DeleteObject(bold);
}

bool SaveMenuPng(const ShownMenu& menu, const std::filesystem::path& file) {
  MenuLayout layout = LayOutMenu(menu.items);
  auto surface = gdi::Surface::Create(layout.width, layout.height);
  HBITMAP bitmap = gdi::CreateBitmapFromSurface(surface);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bitmap);
  DrawMenu(dc, menu.items, layout, -1);
  DeleteDC(dc);
  bool written = surface->WritePng(file);
  DeleteObject(bitmap);
  return written;
}

}  // namespace velarion::ui
