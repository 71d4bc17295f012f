#pragma once

// The in-memory form of a dialog template: what the resource compiler's dialog block says,
// held as plain values. Resources store templates in this form and the dialog manager
// builds dialogs from it.
//
// Coordinates are dialog units. The dialog font has fixed metrics, so one horizontal unit is
// a quarter of kDialogBaseUnitX pixels and one vertical unit an eighth of kDialogBaseUnitY
// pixels on every machine, and layouts come out the same everywhere.

#include <string>
#include <vector>

#include "platform/core/win_types.h"

namespace velarion::ui {

// Average character width and height, in pixels, of the dialog font.
inline constexpr int kDialogBaseUnitX = 6;
inline constexpr int kDialogBaseUnitY = 13;

inline constexpr int DialogUnitsToPixelsX(int units) { return units * kDialogBaseUnitX / 4; }
inline constexpr int DialogUnitsToPixelsY(int units) { return units * kDialogBaseUnitY / 8; }

struct DialogItemTemplate {
  // A window class name ("BUTTON", "EDIT", "STATIC", "LISTBOX", "COMBOBOX", "SCROLLBAR",
  // "msctls_updown32", "msctls_progress32", "SysTabControl32", "SysAnimate32", ...) or
  // any registered class.
  std::string class_name;
  // The control's text; for an icon or bitmap static, the resource id in text_id instead.
  std::string text;
  WORD text_id = 0;
  WORD id = 0;
  DWORD style = 0;  // WS_CHILD is implied
  DWORD ex_style = 0;
  short x = 0;
  short y = 0;
  short cx = 0;
  short cy = 0;
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD ex_style = 0;
  short x = 0;
  short y = 0;
  short cx = 0;
  short cy = 0;
  std::string caption;
  // Kept for the record; the dialog font's metrics are fixed whatever the template names.
  std::string font_name = "MS Shell Dlg";
  WORD font_size = 8;
  // Empty for the standard dialog class.
  std::string class_name;
  WORD menu_id = 0;
  std::vector<DialogItemTemplate> items;
};

}  // namespace velarion::ui
