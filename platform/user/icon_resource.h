#pragma once

// Icons: a module's from its resources, loaded at a size, and the system's own (IDI_*), and
// drawing them.

#include <memory>

#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"

inline constexpr UINT LR_DEFAULTSIZE = 0x0040;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
inline constexpr UINT LR_LOADMAP3DCOLORS = 0x1000;
inline constexpr UINT LR_SHARED = 0x8000;
inline constexpr UINT DI_NORMAL = 0x0003;

inline const LPCSTR IDI_HAND = MAKEINTRESOURCE(32513);
inline const LPCSTR IDI_QUESTION = MAKEINTRESOURCE(32514);
inline const LPCSTR IDI_EXCLAMATION = MAKEINTRESOURCE(32515);
inline const LPCSTR IDI_ASTERISK = MAKEINTRESOURCE(32516);
inline const LPCSTR IDI_ERROR = IDI_HAND;
inline const LPCSTR IDI_WARNING = IDI_EXCLAMATION;
inline const LPCSTR IDI_INFORMATION = IDI_ASTERISK;

// An icon (IMAGE_ICON) or bitmap (IMAGE_BITMAP) resource of the module; null when the module
// has none under that id. An icon's handle names its module and resource, whatever the size
// asked. With LR_LOADFROMFILE `name` is the path of a .bmp file (IMAGE_BITMAP only, no
// instance): its file header, then the bitmap (1, 4, 8 or 24 bits a pixel, rows in either
// order); anything else, or a file cut short, gives null.
HANDLE LoadImage(HINSTANCE instance, LPCSTR name, UINT type, int width, int height, UINT flags);
// Draws an icon of its module's resources, or a system icon, at the size (0: the large icon
// size), leaving its transparent pixels alone.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH background, UINT flags);
// DrawIconEx at the large icon size.
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);

namespace velarion::ui {
// The resource id an icon handle names, or 0 for a system icon or no icon.
WORD IconResourceId(HICON icon);
// The module whose resources an icon handle names (null for the program's or no icon).
HINSTANCE IconInstance(HICON icon);
// The handle of icon `id` of a module (null or the program's instance: the program's).
HICON ModuleIconHandle(HINSTANCE instance, WORD id);
// The picture of a system icon (IDI_*) at 32 pixels, transparent pixels in the icon mask
// colour; null for an id that is no system icon.
std::shared_ptr<gdi::Surface> SystemIconSurface(WORD id);
}  // namespace velarion::ui
