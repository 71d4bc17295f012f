#pragma once

// The text pages: welcome (template 136), licence (137) and report (166). The licence and
// report pages show a whole text file in a read-only edit box.

#include "platform/win32/win32_types.h"

namespace velarion::setupwiz {

// The text pages' buffer: the file's bytes and at least one NUL, so a file of at most
// 999,999 bytes is shown.
inline constexpr DWORD kTextBufferSize = 1000000;

// How the text pages open their file; a test puts an opener in that gives no handle at all
// (null, where a failed open gives INVALID_HANDLE_VALUE). Null puts CreateFile back.
using TextFileOpener = HANDLE (*)(LPCSTR path);
void SetTextFileOpener(TextFileOpener opener);

}  // namespace velarion::setupwiz
