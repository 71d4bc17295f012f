#pragma once

// Renaming a file on the drive, so that a file rewritten in full can replace the old one in
// one step.

#include "platform/win32/win32_types.h"

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;

BOOL MoveFileEx(LPCSTR existing, LPCSTR new_name, DWORD flags);
