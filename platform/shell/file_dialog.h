#pragma once

// The shell's standard file dialog, for opening or saving a file. Tests answer it by script:
// the next dialogs return the given paths (or are cancelled); every dialog shown is recorded
// with what the program asked for.

#include <optional>
#include <string>
#include <vector>

#include "platform/user/user_types.h"

inline constexpr DWORD OFN_READONLY = 0x1;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
inline constexpr DWORD OFN_HIDEREADONLY = 0x4;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x8;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;

namespace velarion::ui {

struct ShownFileDialog {
  bool open;
  std::string title;
  std::string initial_file;
  std::string default_extension;
  std::string filter;  // with '|' between the parts, as the program gives it
  DWORD flags;
  HWND owner;
};
// std::nullopt cancels that dialog. A dialog beyond the script is cancelled. A name an open
// dialog refuses (OFN_FILEMUSTEXIST and no such file) keeps it open: the next answer is the
// user's next try.
void ScriptFileDialogAnswers(std::vector<std::optional<std::string>> answers);
// The full names refused so far, in order.
std::vector<std::string> RefusedFileNames();
std::vector<ShownFileDialog> ShownFileDialogs();
void ResetFileDialogs();

// Shows the dialog (recorded among the shown ones) and returns true when the user confirmed a
// name. `file` is the dialog's name buffer: it holds each name the user tries (with the default
// extension added when the name has none) and is emptied when the dialog refuses one; a
// cancel leaves what was there.
bool ShowFileDialog(const ShownFileDialog& dialog, std::string& file);

}  // namespace velarion::ui
