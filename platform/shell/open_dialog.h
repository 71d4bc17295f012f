#pragma once

// The open dialog as a window of the window system, which a person (or the test robot) uses:
// the folder it shows, the folder's subfolders and the files the chosen type's patterns
// match, the file name field, the type list, Open and Cancel. Its controls carry the system
// dialog's numbers, so that a robot finds them as it would on the PC.

#include <string>

#include "platform/shell/file_dialog.h"

namespace velarion::ui {

inline constexpr int kOpenFolderLabel = 1091;
inline constexpr int kOpenFolder = 1137;
inline constexpr int kOpenList = 1120;
inline constexpr int kOpenNameLabel = 1090;
inline constexpr int kOpenName = 1152;
inline constexpr int kOpenTypeLabel = 1089;
inline constexpr int kOpenType = 1136;
inline constexpr int kOpenReadOnly = 1040;

// Runs the dialog modally over its owner's top-level window. True with the chosen full path
// in `file` when Open took a name; false (and `file` as it was) when it was cancelled.
// `read_only` tells whether its read-only box (shown without OFN_HIDEREADONLY) was checked.
bool RunOpenDialog(const ShownFileDialog& dialog, std::string& file, bool* read_only);

}  // namespace velarion::ui
