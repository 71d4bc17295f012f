/*
 * Builds a live menu from a module's menu resource: LoadMenu finds and decodes the template, and
 * AppendItems adds its items in order, calling itself for each nested pop-up.
 */
#include <cstdint>

#include "platform/resources/resource_formats.h"
#include "platform/resources/resources.h"
#include "platform/user/menu.h"

namespace {

using namespace velarion;

void AppendItems(HMENU menu, const std::vector<resources::MenuTemplateItem>& items) {
  for (const auto& item : items) {
    UINT state = item.flags & (MF_GRAYED | MF_CHECKED);
    if (item.flags & resources::kMenuSeparator) {
      AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    } else if (item.flags & resources::kMenuPopup) {
      HMENU popup = CreatePopupMenu();
      // The pop-up is filled before it is attached, and its handle then stands where a command id
      // would.
      AppendItems(popup, item.items);
      AppendMenu(menu, MF_POPUP | state, reinterpret_cast<UINT_PTR>(popup), item.text.c_str());
    } else {
      AppendMenu(menu, MF_STRING | state, item.id, item.text.c_str());
      if (item.flags & resources::kMenuDefault) SetMenuDefaultItem(menu, item.id, FALSE);
    }
  }
}

}  // namespace

HMENU LoadMenu(HINSTANCE instance, LPCSTR name) {
  auto number = reinterpret_cast<std::uintptr_t>(name);
  // Only resources numbered 1 to 0xFFFF are looked up; null, or a larger value such as a string's
  // address, gives null.
  if (number == 0 || number > 0xFFFF) return nullptr;
  auto bytes = resources::ModuleResources(instance).Find(RT_MENU, static_cast<WORD>(number), resources::GetUiLanguage());
  if (!bytes) return nullptr;
  auto items = resources::DecodeMenu(*bytes);
  if (!items) return nullptr;
  HMENU menu = CreateMenu();
  AppendItems(menu, *items);
  return menu;
}
