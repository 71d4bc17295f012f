#pragma once

// Menus and pop-up menus. A pop-up menu waits for the user's choice; tests give the choices
// beforehand by script, and every menu shown is recorded with its items as they were.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/user/user_types.h"

inline constexpr UINT MF_STRING = 0x0;
inline constexpr UINT MF_ENABLED = 0x0;
inline constexpr UINT MF_UNCHECKED = 0x0;
inline constexpr UINT MF_BYCOMMAND = 0x0;
inline constexpr UINT MF_GRAYED = 0x1;
inline constexpr UINT MF_DISABLED = 0x2;
inline constexpr UINT MF_CHECKED = 0x8;
inline constexpr UINT MF_POPUP = 0x10;
inline constexpr UINT MF_DEFAULT = 0x1000;
inline constexpr UINT MF_BYPOSITION = 0x400;
inline constexpr UINT MF_SEPARATOR = 0x800;
inline constexpr UINT TPM_LEFTALIGN = 0x0;
inline constexpr UINT TPM_RIGHTBUTTON = 0x2;
inline constexpr UINT TPM_NONOTIFY = 0x80;
inline constexpr UINT TPM_RETURNCMD = 0x100;

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);
BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR text);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);
HMENU GetSubMenu(HMENU menu, int position);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int GetMenuString(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags);
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT by_position);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, LPCRECT rect);
// A menu resource of the module (a numeric id), built anew; null when there is none or its
// bytes do not hold together.
HMENU LoadMenu(HINSTANCE instance, LPCSTR name);
HMENU GetMenu(HWND window);
// The window's own copy of the system menu, made at the first call with the standard items
// (Restore, Move, Size, Minimize, Maximize, a separator, Close), which the window may change;
// revert TRUE drops the copy and answers null.
HMENU GetSystemMenu(HWND window, BOOL revert);
BOOL SetMenu(HWND window, HMENU menu);

namespace velarion::ui {

struct ShownMenuItem {
  UINT id;
  std::string text;
  UINT state;  // MF_CHECKED, MF_GRAYED, MF_DEFAULT, MF_SEPARATOR
};
struct ShownMenu {
  HWND owner;
  POINT at;
  std::vector<ShownMenuItem> items;
};
// The next pop-up menus choose these command ids, in order (0 dismisses the menu). A menu
// beyond the script is dismissed. A disabled or missing item cannot be chosen.
void ScriptMenuChoices(std::vector<UINT> choices);
std::vector<ShownMenu> ShownMenus();
// On a live screen a pop-up menu is a window that the user answers with the mouse or the keys
// (the script is not read); off again at the reset.
void ShowMenusAsWindows(bool shown);
void ResetMenus();
// Draws a shown pop-up menu as a PNG: default item bold, disabled items grey, check marks,
// the letter after "&" underlined.
bool SaveMenuPng(const ShownMenu& menu, const std::filesystem::path& file);

}  // namespace velarion::ui
