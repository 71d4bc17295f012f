/*
 * Declares the messages, flags and structures through which programs talk to the tool-tip control,
 * and a query for whether a tip shows. A program describes a tool in a TOOLINFO and may leave its
 * text to be asked for by notification.
 */
#pragma once

// The tool-tip control.

#include "platform/user/user_types.h"

inline constexpr const char* TOOLTIPS_CLASS = "tooltips_class32";
inline constexpr DWORD TTS_ALWAYSTIP = 0x1;
inline constexpr DWORD TTS_NOPREFIX = 0x2;
inline constexpr UINT TTF_IDISHWND = 0x1;
inline constexpr UINT TTF_CENTERTIP = 0x2;
inline constexpr UINT TTF_SUBCLASS = 0x10;
inline constexpr UINT TTF_TRACK = 0x20;
inline constexpr UINT TTF_ABSOLUTE = 0x80;
inline constexpr UINT TTM_ACTIVATE = WM_USER + 1;
inline constexpr UINT TTM_ADDTOOL = WM_USER + 4;
inline constexpr UINT TTM_DELTOOL = WM_USER + 5;
inline constexpr UINT TTM_NEWTOOLRECT = WM_USER + 6;
inline constexpr UINT TTM_GETTEXT = WM_USER + 11;
inline constexpr UINT TTM_UPDATETIPTEXT = WM_USER + 12;
inline constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
inline constexpr UINT TTM_ENUMTOOLS = WM_USER + 14;
inline constexpr UINT TTM_GETCURRENTTOOL = WM_USER + 15;
inline constexpr UINT TTM_TRACKACTIVATE = WM_USER + 17;
inline constexpr UINT TTM_TRACKPOSITION = WM_USER + 18;
inline constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
inline constexpr UINT TTM_UPDATE = WM_USER + 29;
// Notification codes are negative numbers held unsigned: -520 is 0xFFFFFDF8.
inline constexpr UINT TTN_GETDISPINFO = static_cast<UINT>(-520);
inline constexpr UINT TTN_NEEDTEXT = TTN_GETDISPINFO;
// A marker to compare with, never a string to read: it says that the owner gives the text on
// request.
inline const LPSTR LPSTR_TEXTCALLBACK = reinterpret_cast<LPSTR>(-1);
struct TOOLINFO {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  LPSTR lpszText;
  LPARAM lParam;
};
// The header comes first because WM_NOTIFY passes a pointer that its receiver first reads as an
// NMHDR.
struct NMTTDISPINFO {
  NMHDR hdr;
  LPSTR lpszText;
  char szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
};
using TOOLTIPTEXT = NMTTDISPINFO;

namespace velarion::ui {
// The text of a tool-tip as it shows now, and whether it shows.
bool ToolTipShown(HWND tooltip);
}  // namespace velarion::ui
