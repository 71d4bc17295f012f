#include "platform/gdi/font_metrics.h"

#include <algorithm>
#include <cstdlib>

namespace velarion::gdi {

// The proportions are those of the system's 8-point dialog face at 96 dots per inch: an
// 11-pixel character in a 13-pixel cell, 10 pixels above the base line, 6 pixels a
// character.
TEXTMETRIC MetricsOf(const LOGFONT& font) {
  constexpr LONG kDefaultCell = 13;
  // Heights beyond this are held there, so that no arithmetic below can overflow.
  constexpr LONG kLargestCell = 4096;
  LONG cell = kDefaultCell;
  if (font.lfHeight > 0) cell = font.lfHeight;
  if (font.lfHeight < 0) {
    long long character = -static_cast<long long>(font.lfHeight);
    cell = static_cast<LONG>((std::min<long long>(character, kLargestCell) * 13 + 5) / 11);
  }
  cell = std::clamp<LONG>(cell, 2, kLargestCell);
  LONG character = std::max<LONG>(1, (cell * 11 + 6) / 13);
  TEXTMETRIC tm{};
  tm.tmHeight = cell;
  tm.tmAscent = std::max<LONG>(1, (cell * 10 + 6) / 13);
  tm.tmDescent = cell - tm.tmAscent;
  tm.tmInternalLeading = cell - character;
  tm.tmAveCharWidth = std::max<LONG>(2, (cell * 6 + 6) / 13);
  tm.tmMaxCharWidth = tm.tmAveCharWidth;
  tm.tmWeight = font.lfWeight == 0 ? FW_NORMAL : font.lfWeight;
  tm.tmDigitizedAspectX = 96;
  tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFF;
  tm.tmDefaultChar = '?';
  tm.tmBreakChar = ' ';
  tm.tmItalic = font.lfItalic;
  tm.tmUnderlined = font.lfUnderline;
  tm.tmStruckOut = font.lfStrikeOut;
  tm.tmCharSet = font.lfCharSet;
  return tm;
}

}  // namespace velarion::gdi
