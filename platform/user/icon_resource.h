#pragma once

// Icons from the module's resources: loading at a size, and drawing them.

#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"

inline constexpr UINT LR_DEFAULTSIZE = 0x0040;
inline constexpr UINT LR_LOADMAP3DCOLORS = 0x1000;
inline constexpr UINT LR_SHARED = 0x8000;
inline constexpr UINT DI_NORMAL = 0x0003;

// An icon (IMAGE_ICON) or bitmap (IMAGE_BITMAP) resource of the module; null when the module
// has none under that id. An icon's handle names its resource, whatever the size asked.
HANDLE LoadImage(HINSTANCE instance, LPCSTR name, UINT type, int width, int height, UINT flags);
// Draws an icon of the program's resources at the size (0: the large icon size), leaving
// its transparent pixels alone.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH background, UINT flags);

namespace velarion::ui {
// The resource id an icon handle names, or 0 for a system icon or no icon.
WORD IconResourceId(HICON icon);
}  // namespace velarion::ui
