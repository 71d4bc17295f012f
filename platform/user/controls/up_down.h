/*
 * Declares the styles, messages and notification of the up-down control, with the two scroll codes
 * that tell its parent of a new position.
 */
#pragma once

// The up-down control, and the scroll codes it sends its buddy and parent.

#include "platform/user/user_types.h"

// Scroll codes (up-down and scroll messages).
inline constexpr WORD SB_THUMBPOSITION = 4;
inline constexpr WORD SB_ENDSCROLL = 8;

// Up-down.
inline constexpr const char* UPDOWN_CLASS = "msctls_updown32";
// The styles are separate bits, to be combined in the window's style.
inline constexpr DWORD UDS_WRAP = 0x1;
inline constexpr DWORD UDS_SETBUDDYINT = 0x2;
inline constexpr DWORD UDS_ALIGNRIGHT = 0x4;
inline constexpr DWORD UDS_ALIGNLEFT = 0x8;
inline constexpr DWORD UDS_AUTOBUDDY = 0x10;
inline constexpr DWORD UDS_ARROWKEYS = 0x20;
inline constexpr DWORD UDS_NOTHOUSANDS = 0x80;
inline constexpr UINT UDM_SETRANGE = WM_USER + 101;
inline constexpr UINT UDM_GETRANGE = WM_USER + 102;
inline constexpr UINT UDM_SETPOS = WM_USER + 103;
inline constexpr UINT UDM_GETPOS = WM_USER + 104;
inline constexpr UINT UDM_SETBUDDY = WM_USER + 105;
inline constexpr UINT UDM_GETBUDDY = WM_USER + 106;
inline constexpr UINT UDM_SETRANGE32 = WM_USER + 111;
inline constexpr UINT UDM_GETRANGE32 = WM_USER + 112;
inline constexpr UINT UDM_SETPOS32 = WM_USER + 113;
inline constexpr UINT UDM_GETPOS32 = WM_USER + 114;
inline constexpr UINT UDN_DELTAPOS = static_cast<UINT>(-722);
// Sent before a step is made: iPos is the position still in force, and iDelta the change proposed.
// The parent may rewrite iDelta, or refuse the step by answering nonzero.
struct NMUPDOWN {
  NMHDR hdr;
  int iPos;
  int iDelta;
};
