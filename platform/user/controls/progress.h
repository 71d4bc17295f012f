/*
 * Names the progress bar's class and its messages, which are numbered from WM_USER and so have
 * this meaning only when sent to this class.
 */
#pragma once

// The progress bar.

#include "platform/user/user_types.h"

inline constexpr const char* PROGRESS_CLASS = "msctls_progress32";
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
inline constexpr UINT PBM_SETPOS = WM_USER + 2;
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
inline constexpr UINT PBM_STEPIT = WM_USER + 5;
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
inline constexpr UINT PBM_GETRANGE = WM_USER + 7;
inline constexpr UINT PBM_GETPOS = WM_USER + 8;
