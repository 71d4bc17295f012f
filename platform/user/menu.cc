/*
 * Keeps menus in one process-wide table keyed by handle number, and carries out the menu calls on
 * it. Handles are looked up under a single lock, so one that was destroyed is refused instead of
 * followed. Sub-menus are stored as handles too, which DestroyMenu follows. TrackPopupMenu records
 * the items, takes a choice from the script or a menu window, and checks it against the menu
 * before reporting it. Functions that take the lock are called only after it is released.
 */
#include "platform/user/menu.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include "platform/core/lock.h"
#include "platform/user/menu_window.h"
#include "platform/user/window.h"
#include "platform/win32/synch.h"

namespace velarion::ui {
namespace {

// Either a command, with `id`, or the opener of a sub-menu, with `popup` set and `id` left at 0.
struct MenuItem {
  UINT_PTR id = 0;
  std::string text;
  UINT state = 0;
  HMENU popup = nullptr;
};

struct Menu {
  bool popup = false;
  std::vector<MenuItem> items;
};

// State shared by all menu calls. `choices` is used up from the front, while `shown` grows until
// ResetMenus. `bars` and `system_menus` hold handles into `menus`, not menus of their own.
struct Menus {
  core::Lock lock;
  std::map<std::uintptr_t, std::unique_ptr<Menu>> menus VEL_GUARDED_BY(lock);
  std::uintptr_t next VEL_GUARDED_BY(lock) = 0x8000;
  std::map<HWND, HMENU> bars VEL_GUARDED_BY(lock);
  std::map<HWND, HMENU> system_menus VEL_GUARDED_BY(lock);
  std::deque<UINT> choices VEL_GUARDED_BY(lock);
  std::vector<ShownMenu> shown VEL_GUARDED_BY(lock);
};

std::atomic<bool> g_menus_as_windows{false};

Menus& TheMenus() {
  // Not destroyed at exit, so menu calls made during the teardown of statics still find it.
  static Menus* menus = new Menus;
  return *menus;
}

// The pointer is good only while the lock is held, since DestroyMenu on another thread frees the
// record.
Menu* FindLocked(Menus& menus, HMENU menu) VEL_REQUIRES(menus.lock) {
  auto found = menus.menus.find(reinterpret_cast<std::uintptr_t>(menu));
  return found != menus.menus.end() ? found->second.get() : nullptr;
}

// The item an id or position names; by command, sub-menus are searched too.
MenuItem* ItemLocked(Menus& menus, HMENU menu, UINT item, UINT flags) VEL_REQUIRES(menus.lock) {
  Menu* record = FindLocked(menus, menu);
  if (record == nullptr) return nullptr;
  // Positions count this menu's own items only. A negative position from a caller arrives as a
  // huge unsigned number and fails the range check.
  if (flags & MF_BYPOSITION) return item < record->items.size() ? &record->items[item] : nullptr;
  for (MenuItem& entry : record->items) {
    // The search goes depth first in item order, so the first match wins. Separators and items
    // that open a sub-menu cannot be found by command.
    if (entry.popup == nullptr && entry.id == item && (entry.state & MF_SEPARATOR) == 0) return &entry;
    if (entry.popup != nullptr) {
      if (MenuItem* inner = ItemLocked(menus, entry.popup, item, flags)) return inner;
    }
  }
  return nullptr;
}

HMENU NewMenu(bool popup) {
  Menus& menus = TheMenus();
  core::LockGuard guard(menus.lock);
  // The counter moves before use, so the first handle is 0x8004. ResetMenus leaves it alone, so a
  // stale handle does not come to name a newer menu.
  std::uintptr_t handle = menus.next += 4;
  menus.menus[handle] = std::make_unique<Menu>(Menu{popup, {}});
  return reinterpret_cast<HMENU>(handle);
}

MenuItem MakeItem(UINT flags, UINT_PTR id, LPCSTR text) {
  MenuItem item;
  // Only state bits are kept. MF_BYPOSITION belongs to the call, and GetMenuState works out
  // MF_POPUP from `popup`.
  item.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_DEFAULT);
  if (flags & MF_POPUP) {
    // With MF_POPUP the id argument carries the sub-menu's handle.
    item.popup = reinterpret_cast<HMENU>(id);
  } else {
    item.id = id;
  }
  if ((flags & MF_SEPARATOR) == 0 && text != nullptr) item.text = text;
  return item;
}

}  // namespace

void ScriptMenuChoices(std::vector<UINT> choices) {
  Menus& menus = TheMenus();
  core::LockGuard guard(menus.lock);
  // Replaces what was left of an earlier script.
  menus.choices.assign(choices.begin(), choices.end());
}

std::vector<ShownMenu> ShownMenus() {
  Menus& menus = TheMenus();
  core::LockGuard guard(menus.lock);
  return menus.shown;
}

void ShowMenusAsWindows(bool shown) { g_menus_as_windows.store(shown); }

void ResetMenus() {
  g_menus_as_windows.store(false);
  Menus& menus = TheMenus();
  core::LockGuard guard(menus.lock);
  menus.menus.clear();
  menus.bars.clear();
  menus.system_menus.clear();
  menus.choices.clear();
  menus.shown.clear();
}

}  // namespace velarion::ui

using namespace velarion;

HMENU CreateMenu() { return ui::NewMenu(false); }
HMENU CreatePopupMenu() { return ui::NewMenu(true); }

// Sub-menu handles are copied out under the lock and destroyed after it is released, because the
// recursive call takes it again. Erasing this menu before the recursion also means that a sub-menu
// leading back to it finds nothing and stops.
BOOL DestroyMenu(HMENU menu) {
  ui::Menus& menus = ui::TheMenus();
  std::vector<HMENU> inner;
  {
    core::LockGuard guard(menus.lock);
    ui::Menu* record = ui::FindLocked(menus, menu);
    if (record == nullptr) return FALSE;
    for (const ui::MenuItem& item : record->items) {
      if (item.popup != nullptr) inner.push_back(item.popup);
    }
    menus.menus.erase(reinterpret_cast<std::uintptr_t>(menu));
  }
  // A menu owns its sub-menus.
  for (HMENU popup : inner) DestroyMenu(popup);
  return TRUE;
}

BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR text) {
  ui::Menus& menus = ui::TheMenus();
  core::LockGuard guard(menus.lock);
  ui::Menu* record = ui::FindLocked(menus, menu);
  if (record == nullptr) return FALSE;
  std::size_t at = record->items.size();
  if (flags & MF_BYPOSITION) {
    // A position past the end appends: 5 in a menu of three items becomes 3. AppendMenu relies on
    // this by passing the largest UINT.
    at = std::min<std::size_t>(position, record->items.size());
  } else if (position != static_cast<UINT>(-1)) {
    for (std::size_t i = 0; i < record->items.size(); ++i) {
      if (record->items[i].id == position) at = i;
    }
  }
  record->items.insert(record->items.begin() + static_cast<std::ptrdiff_t>(at), ui::MakeItem(flags, id, text));
  return TRUE;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
  return InsertMenu(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, id, text);
}

// Takes out the item only; a sub-menu it opened stays alive under its own handle. By command, this
// menu's items are compared but those of its sub-menus are not.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
  ui::Menus& menus = ui::TheMenus();
  core::LockGuard guard(menus.lock);
  ui::Menu* record = ui::FindLocked(menus, menu);
  if (record == nullptr) return FALSE;
  for (std::size_t i = 0; i < record->items.size(); ++i) {
    bool match = (flags & MF_BYPOSITION) ? i == position : record->items[i].id == position;
    if (match) {
      record->items.erase(record->items.begin() + static_cast<std::ptrdiff_t>(i));
      return TRUE;
    }
  }
  return FALSE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  // The sub-menu's handle has to be read before RemoveMenu erases the item that holds it.
  HMENU popup = (flags & MF_BYPOSITION) ? GetSubMenu(menu, static_cast<int>(position)) : nullptr;
  if (!RemoveMenu(menu, position, flags)) return FALSE;
  if (popup != nullptr) DestroyMenu(popup);
  return TRUE;
}

int GetMenuItemCount(HMENU menu) {
  ui::Menus& menus = ui::TheMenus();
  core::LockGuard guard(menus.lock);
  ui::Menu* record = ui::FindLocked(menus, menu);
  // An empty menu gives 0, an unknown handle -1.
  return record != nullptr ? static_cast<int>(record->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  ui::Menus& menus = ui::TheMenus();
  core::LockGuard guard(menus.lock);
  ui::MenuItem* item = ui::ItemLocked(menus, menu, static_cast<UINT>(position), MF_BYPOSITION);
  // An item that opens a sub-menu has no command, so it answers -1 like a missing one.
  if (item == nullptr || item->popup != nullptr) return static_cast<UINT>(-1);
  return static_cast<UINT>(item->id);
}

HMENU GetSubMenu(HMENU menu, int position) {
  ui::Menus& menus = ui::TheMenus();
  core::LockGuard guard(menus.lock);
  ui::MenuItem* item = ui::ItemLocked(menus, menu, static_cast<UINT>(position), MF_BYPOSITION);
  return item != nullptr ? item->popup : nullptr;
}

// `check` carries both the new mark and the way `item` is read, by command or by position. The
// answer is the old mark, 0 or MF_CHECKED, or -1 when there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  ui::Menus& menus = ui::TheMenus();
  core::LockGuard guard(menus.lock);
  ui::MenuItem* entry = ui::ItemLocked(menus, menu, item, check);
  if (entry == nullptr) return static_cast<DWORD>(-1);
  DWORD previous = entry->state & MF_CHECKED;
  entry->state = (entry->state & ~MF_CHECKED) | (check & MF_CHECKED);
  return previous;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  ui::Menus& menus = ui::TheMenus();
  core::LockGuard guard(menus.lock);
  ui::MenuItem* entry = ui::ItemLocked(menus, menu, item, enable);
  if (entry == nullptr) return -1;
  // The old state is 0 for enabled, 1 for grayed, 2 for disabled or 3 for both; MF_ENABLED is 0
  // and so clears both bits.
  BOOL previous = static_cast<BOOL>(entry->state & (MF_GRAYED | MF_DISABLED));
  entry->state = (entry->state & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return previous;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  ui::Menus& menus = ui::TheMenus();
  core::LockGuard guard(menus.lock);
  ui::MenuItem* entry = ui::ItemLocked(menus, menu, item, flags);
  if (entry == nullptr) return static_cast<UINT>(-1);
  return entry->state | (entry->popup != nullptr ? MF_POPUP : 0);
}

int GetMenuString(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags) {
  ui::Menus& menus = ui::TheMenus();
  core::LockGuard guard(menus.lock);
  ui::MenuItem* entry = ui::ItemLocked(menus, menu, item, flags);
  if (entry == nullptr) return 0;
  // Without a buffer the answer is the full length, terminator not counted. With one, the text is
  // cut to fit: "Close" into 4 bytes gives "Clo" and returns 3.
  if (buffer == nullptr || size <= 0) return static_cast<int>(entry->text.size());
  int count = std::min<int>(static_cast<int>(entry->text.size()), size - 1);
  std::memcpy(buffer, entry->text.data(), static_cast<std::size_t>(count));
  buffer[count] = '\0';
  return count;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT by_position) {
  ui::Menus& menus = ui::TheMenus();
  core::LockGuard guard(menus.lock);
  ui::Menu* record = ui::FindLocked(menus, menu);
  if (record == nullptr) return FALSE;
  ui::MenuItem* chosen = ui::ItemLocked(menus, menu, item, by_position ? MF_BYPOSITION : MF_BYCOMMAND);
  // An item of -1 is no error: it clears the default and sets none.
  if (chosen == nullptr && item != static_cast<UINT>(-1)) return FALSE;
  for (ui::MenuItem& entry : record->items) entry.state &= ~MF_DEFAULT;
  if (chosen != nullptr) chosen->state |= MF_DEFAULT;
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, LPCRECT) {
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Sent before the items are read and without the lock, so the owner can still check, gray or add
  // items in its handler and have them shown.
  if ((flags & TPM_NONOTIFY) == 0) SendMessage(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  ui::Menus& menus = ui::TheMenus();
  UINT choice = 0;
  ui::ShownMenu shown{owner, {x, y}, {}};
  bool as_window = ui::g_menus_as_windows.load();
  {
    core::LockGuard guard(menus.lock);
    ui::Menu* record = ui::FindLocked(menus, menu);
    // The owner's handler may have destroyed the menu.
    if (record == nullptr) return FALSE;
    for (const ui::MenuItem& entry : record->items) {
      shown.items.push_back({static_cast<UINT>(entry.id), entry.text, entry.state});
    }
    menus.shown.push_back(shown);
    // A script that has run out leaves the choice at 0, which dismisses the menu. With menus as
    // windows the script is not used up.
    if (!as_window && !menus.choices.empty()) {
      choice = menus.choices.front();
      menus.choices.pop_front();
    }
  }
  // On a live screen the user chooses; the menu's loop runs without the lock, as the owner's
  // messages go on meanwhile.
  if (as_window) choice = ui::TrackMenuWindow(owner, shown.items, POINT{x, y}, flags);
  {
    core::LockGuard guard(menus.lock);
    // Looked up again, as the menu may have changed while the lock was free. An id that is not in
    // it counts as dismissed.
    ui::MenuItem* item = choice != 0 ? ui::ItemLocked(menus, menu, choice, MF_BYCOMMAND) : nullptr;
    // A disabled item does nothing when clicked; the menu just closes.
    if (item == nullptr || (item->state & (MF_GRAYED | MF_DISABLED))) choice = 0;
  }
  // The caller gets the command itself and nothing is posted; 0 means nothing was chosen. Without
  // this flag the result is TRUE even for a dismissed menu.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(choice);
  if (choice != 0) PostMessage(owner, WM_COMMAND, MAKEWPARAM(choice, 0), 0);
  return TRUE;
}

HMENU GetMenu(HWND window) {
  ui::Menus& menus = ui::TheMenus();
  core::LockGuard guard(menus.lock);
  auto found = menus.bars.find(window);
  return found != menus.bars.end() ? found->second : nullptr;
}

HMENU GetSystemMenu(HWND window, BOOL revert) {
  if (!IsWindow(window)) return nullptr;
  ui::Menus& menus = ui::TheMenus();
  HMENU copy = nullptr;
  {
    core::LockGuard guard(menus.lock);
    auto found = menus.system_menus.find(window);
    if (found != menus.system_menus.end()) {
      if (!revert) return found->second;
      copy = found->second;
      menus.system_menus.erase(found);
    }
  }
  if (revert) {
    // Already out of the table, and destroyed here because DestroyMenu takes the lock itself.
    if (copy != nullptr) DestroyMenu(copy);
    return nullptr;
  }
  // Built without the lock, which CreatePopupMenu and AppendMenu each take; only the finished copy
  // is entered in the table.
  copy = CreatePopupMenu();
  AppendMenu(copy, MF_STRING, SC_RESTORE, "&Restore");
  AppendMenu(copy, MF_STRING, SC_MOVE, "&Move");
  AppendMenu(copy, MF_STRING, SC_SIZE, "&Size");
  AppendMenu(copy, MF_STRING, SC_MINIMIZE, "Mi&nimize");
  AppendMenu(copy, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
  AppendMenu(copy, MF_SEPARATOR, 0, nullptr);
  AppendMenu(copy, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
  core::LockGuard guard(menus.lock);
  menus.system_menus[window] = copy;
  return copy;
}

BOOL SetMenu(HWND window, HMENU menu) {
  if (!IsWindow(window)) return FALSE;
  ui::Menus& menus = ui::TheMenus();
  core::LockGuard guard(menus.lock);
  // Only the handle is noted: the menu it replaces is not destroyed, and a null one makes GetMenu
  // answer null.
  menus.bars[window] = menu;
  return TRUE;
}
