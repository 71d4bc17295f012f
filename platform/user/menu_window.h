#pragma once

// How a pop-up menu looks, shared by its picture (SaveMenuPng) and its window on a live screen:
// one layout and one drawing, so that what a test photographs is what a person sees.

#include <vector>

#include "platform/user/menu.h"
#include "platform/user/user_types.h"

namespace velarion::ui {

struct MenuLayout {
  int width = 0;
  int height = 0;
  std::vector<RECT> items;  // each item's band (separators too), in menu coordinates
};
MenuLayout LayOutMenu(const std::vector<ShownMenuItem>& items);
// Draws the whole menu on the context, the item at `highlighted` (an index, -1 for none) in the
// selection colours.
void DrawMenu(HDC dc, const std::vector<ShownMenuItem>& items, const MenuLayout& layout, int highlighted);

// Shows the menu as a window at the point (held inside the screen) and runs its loop until the
// user chooses an enabled item (its id) or dismisses it (0): a click outside, Escape or Alt.
UINT TrackMenuWindow(HWND owner, const std::vector<ShownMenuItem>& items, POINT at, UINT flags);

}  // namespace velarion::ui
