#include <array>
#include <atomic>

#include "platform/gdi/gdi.h"
#include "platform/user/classic_colours.h"
#include "platform/user/window.h"

namespace {

// The classic scheme, which a program may change with SetSysColors and a reset restores.
constexpr COLORREF kClassic[] = {
    RGB(192, 192, 192),  // COLOR_SCROLLBAR
    RGB(0, 128, 128),    // COLOR_BACKGROUND
    RGB(0, 0, 128),      // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(0, 0, 128),      // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(192, 192, 192),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(0, 0, 0),        // COLOR_3DDKSHADOW
    RGB(223, 223, 223),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(180, 180, 180),  // 25, unused
    RGB(0, 0, 255),      // COLOR_HOTLIGHT
    RGB(16, 132, 208),   // COLOR_GRADIENTACTIVECAPTION
    RGB(181, 181, 181),  // COLOR_GRADIENTINACTIVECAPTION
};
constexpr int kColours = static_cast<int>(std::size(kClassic));

// Read from every thread that draws; each entry is one word, so no lock is needed.
std::array<std::atomic<COLORREF>, kColours>& Scheme() {
  static std::array<std::atomic<COLORREF>, kColours> scheme;
  static const bool filled = [] {
    for (int i = 0; i < kColours; ++i) scheme[static_cast<std::size_t>(i)].store(kClassic[i]);
    return true;
  }();
  (void)filled;
  return scheme;
}

}  // namespace

DWORD GetSysColor(int index) {
  if (index < 0 || index >= kColours) return 0;
  return Scheme()[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

BOOL SetSysColors(int count, const int* elements, const COLORREF* values) {
  if (count < 0 || (count > 0 && (elements == nullptr || values == nullptr))) return FALSE;
  for (int i = 0; i < count; ++i) {
    if (elements[i] < 0 || elements[i] >= kColours) return FALSE;
  }
  for (int i = 0; i < count; ++i) Scheme()[static_cast<std::size_t>(elements[i])].store(values[i] & 0xFFFFFF);
  return TRUE;
}

namespace velarion::ui {

void ResetSysColors() {
  for (int i = 0; i < kColours; ++i) Scheme()[static_cast<std::size_t>(i)].store(kClassic[i]);
}

}  // namespace velarion::ui
