#pragma once

// Files dropped on a window from the shell. A window takes drops once it accepts files; each
// drop reaches it as WM_DROPFILES whose wParam is the drop handle (a value of the machine's
// handle table) holding one or more paths, which the window reads with DragQueryFile and
// must release with DragFinish. Tests inject drops here and see the drops never released.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/user/window.h"

VEL_DECLARE_HANDLE(HDROP);

inline constexpr UINT WM_DROPFILES = 0x0233;
inline constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;

void DragAcceptFiles(HWND window, BOOL accept);
// Index 0xFFFFFFFF: the number of paths. A null buffer: the length of the path (without its
// terminator). Otherwise the path, cut to fit the buffer with its terminator, and the number
// of characters copied. 0 for a handle that is not a live drop or an index past the end.
UINT DragQueryFile(HDROP drop, UINT index, LPSTR buffer, UINT size);
void DragFinish(HDROP drop);

namespace velarion::ui {

// The user drops the files at the screen point: the window there, or its nearest ancestor
// that accepts files, is posted WM_DROPFILES. False (nothing posted) when none accepts them.
bool DropFiles(POINT at, std::vector<std::string> paths);
// Drops handed to a window and not released with DragFinish: each is a leak.
std::size_t UnfinishedDrops();

}  // namespace velarion::ui
