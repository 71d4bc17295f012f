#pragma once

// The animation control.

#include "platform/user/user_types.h"

inline constexpr const char* ANIMATE_CLASS = "SysAnimate32";
inline constexpr UINT ACM_OPEN = WM_USER + 100;
inline constexpr UINT ACM_PLAY = WM_USER + 101;
inline constexpr UINT ACM_STOP = WM_USER + 102;
inline constexpr DWORD ACS_CENTER = 0x1;
inline constexpr DWORD ACS_TRANSPARENT = 0x2;
inline constexpr DWORD ACS_AUTOPLAY = 0x4;
