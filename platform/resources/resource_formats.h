#pragma once

// The byte forms in which a module keeps its dialog templates, menus and icon groups, and
// their readers. The resource compiler (tools/velarion-rc) writes them; the readers check
// every length against the bytes left before they look, so a damaged resource is refused
// whole rather than read past its end.
//
// All numbers are little-endian. A text is a 16-bit count of UTF-16 code units followed by
// the units, as the system's string tables keep them.
//
// Dialog: style u32, ex_style u32, x y cx cy i16, menu id u16, font size u16, caption text,
//         font text, class text, item count u16, then per item: class text, text, text id
//         u16, id u16, style u32, ex_style u32, x y cx cy i16.
// Menu:   item count u16, then per item: flags u16 (MF_POPUP, MF_SEPARATOR, MF_GRAYED,
//         MF_CHECKED, MF_DEFAULT), id u16, text, and for a pop-up its own items the same way.
// Icon group: entry count u16, then per entry: size in pixels u16 (square), icon image id u16;
//         each image is an RT_ICON resource holding a device-independent bitmap.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gdi/surface.h"
#include "platform/resources/dialog_template.h"
#include "platform/win32/win32_types.h"

namespace velarion::resources {

// The menu flags a menu resource may carry (the values of the window system's MF_ flags).
inline constexpr UINT kMenuGrayed = 0x1;
inline constexpr UINT kMenuChecked = 0x8;
inline constexpr UINT kMenuPopup = 0x10;
inline constexpr UINT kMenuSeparator = 0x800;
inline constexpr UINT kMenuDefault = 0x1000;
inline constexpr UINT kMenuKnownFlags = kMenuGrayed | kMenuChecked | kMenuPopup | kMenuSeparator | kMenuDefault;

struct MenuTemplateItem {
  UINT flags = 0;
  WORD id = 0;
  std::string text;  // ANSI
  std::vector<MenuTemplateItem> items;  // a pop-up's own items
};

// Icon pixels of this colour are transparent (magenta, which no icon of ours draws).
inline constexpr COLORREF kIconMaskColour = 0x00FF00FF;

struct IconGroupEntry {
  WORD size = 0;
  WORD image_id = 0;
};

// Texts in the templates are ANSI (the code page the window system draws); they are stored
// as UTF-16 and converted on the way in and out.
std::vector<BYTE> EncodeDialog(const ui::DialogTemplate& dialog);
std::optional<ui::DialogTemplate> DecodeDialog(std::span<const BYTE> bytes);

std::vector<BYTE> EncodeMenu(const std::vector<MenuTemplateItem>& items);
std::optional<std::vector<MenuTemplateItem>> DecodeMenu(std::span<const BYTE> bytes);

std::vector<BYTE> EncodeIconGroup(const std::vector<IconGroupEntry>& entries);
std::optional<std::vector<IconGroupEntry>> DecodeIconGroup(std::span<const BYTE> bytes);

// The picture of an icon group of a module at the given size: the entry of that size, else the
// nearest larger one, else the largest; null when the module has no such icon or it is damaged.
std::shared_ptr<gdi::Surface> IconSurface(HINSTANCE instance, WORD id, int size);

// Pop-up menus nest no deeper than this; a deeper one is refused, as no program needs it and
// the reader's recursion stays bounded.
inline constexpr int kMostMenuDepth = 8;

}  // namespace velarion::resources
