/*
 * Declares the image list calls; a handle from ImageList_Create stays usable until
 * ImageList_Destroy.
 */
#pragma once

// Image lists: icons of one size, kept by handle.

#include "platform/user/user_types.h"

VEL_DECLARE_HANDLE(HIMAGELIST);
inline constexpr UINT ILC_MASK = 0x1;
inline constexpr UINT ILC_COLOR = 0x0;
inline constexpr UINT ILC_COLOR4 = 0x4;
inline constexpr UINT ILC_COLOR8 = 0x8;
inline constexpr UINT ILC_COLOR24 = 0x18;
// Returns nullptr unless both sizes are positive; flags, initial and grow have no effect, as the
// list grows with each icon added.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
int ImageList_AddIcon(HIMAGELIST list, HICON icon);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags);
