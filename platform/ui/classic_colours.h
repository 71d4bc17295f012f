#pragma once

// The colours of the classic look that the window system draws controls and menus in.

#include "platform/ui/gdi/gdi.h"

namespace velarion::ui {

inline constexpr COLORREF kFace = RGB(192, 192, 192);
inline constexpr COLORREF kShadow = RGB(128, 128, 128);
inline constexpr COLORREF kHighlight = RGB(255, 255, 255);
inline constexpr COLORREF kDark = RGB(0, 0, 0);

}  // namespace velarion::ui
