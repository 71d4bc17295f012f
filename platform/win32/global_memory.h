#pragma once

// Global memory of the Win32 layer, fixed blocks only. The layer knows every block it handed
// out, so a pointer it did not make is refused rather than freed.

#include <cstddef>
#include <optional>

#include "platform/win32/win32_types.h"

using HGLOBAL = void*;
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Null with ERROR_NOT_ENOUGH_MEMORY when the block cannot be had, ERROR_INVALID_PARAMETER for
// movable memory.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Null when freed; the block itself, with ERROR_INVALID_HANDLE, when it is not one of ours.
HGLOBAL GlobalFree(HGLOBAL memory);
// The size of one of our blocks as allocated; 0, with ERROR_INVALID_HANDLE, for anything else.
SIZE_T GlobalSize(HGLOBAL memory);

namespace velarion::win32 {
// Blocks allocated and not yet freed, in the whole process.
std::size_t LiveGlobalBlocks();
// After the given number of further successes every GlobalAlloc fails; nullopt ends it.
void FailGlobalAllocAfter(std::optional<int> successes);
}  // namespace velarion::win32
