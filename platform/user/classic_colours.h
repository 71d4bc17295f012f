#pragma once

// The colours of the classic look that the window system draws controls and menus in, read
// from the colour scheme (GetSysColor), so that a changed scheme shows in every picture.

#include "platform/gdi/gdi.h"
#include "platform/user/window.h"

namespace velarion::ui {

inline COLORREF Face() { return GetSysColor(COLOR_BTNFACE); }
inline COLORREF Shadow() { return GetSysColor(COLOR_BTNSHADOW); }
inline COLORREF Highlight() { return GetSysColor(COLOR_BTNHIGHLIGHT); }
inline COLORREF Dark() { return GetSysColor(COLOR_3DDKSHADOW); }
inline COLORREF ButtonText() { return GetSysColor(COLOR_BTNTEXT); }
inline COLORREF GreyText() { return GetSysColor(COLOR_GRAYTEXT); }
inline COLORREF WindowColour() { return GetSysColor(COLOR_WINDOW); }
inline COLORREF CaptionColour() { return GetSysColor(COLOR_ACTIVECAPTION); }
inline COLORREF CaptionText() { return GetSysColor(COLOR_CAPTIONTEXT); }

// Restores the classic scheme; the window system's reset calls it.
void ResetSysColors();

}  // namespace velarion::ui
