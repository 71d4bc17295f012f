#pragma once

// The shell's path helpers that the user interface uses.

#include "platform/user/user_types.h"

// Shortens a path in place to fit the width in pixels as drawn on the context: the drive (or
// the first folder of a relative path) and the file name stay, the folders between give way to
// "..." from the innermost outward; a file name too wide even alone is cut, ending in "...".
// True when the result fits; false (path unchanged) when not even "..." fits.
BOOL PathCompactPath(HDC dc, LPSTR path, UINT width);
