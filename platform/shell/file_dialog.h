#pragma once

// The shell's standard file dialog, for opening or saving a file. Every dialog shown is
// recorded with what the program asked for. Tests answer it by script (the next dialogs return
// the given paths, or are cancelled); shown as windows (a live screen, or a test's robot), the
// open dialog is a window a person uses (open_dialog.h).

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

// The system's record of an open dialog (GetOpenFileName): the filter is a list of NUL-ended
// texts, name and patterns in turn, ended by an empty one; nFilterIndex counts its pairs from 1.
struct OPENFILENAME {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPSTR lpstrFile;  // the initial name in, the full path chosen out
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;  // the chosen name without its folder, when given
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;     // where the name starts in lpstrFile
  WORD nFileExtension;  // where its extension starts (after the dot), or 0
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  LPCSTR lpTemplateName;
};
using LPOPENFILENAME = OPENFILENAME*;
// TRUE with the chosen path in lpstrFile; FALSE when cancelled or when the path does not fit
// nMaxFile (the buffer then holds nothing).
BOOL GetOpenFileName(LPOPENFILENAME request);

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
// On a live screen (or for a test's robot) the open dialogs are windows that the user answers
// and the script is not read; off again at the reset.
void ShowFileDialogsAsWindows(bool shown);
// A name the dialog refused, as RefusedFileNames lists it.
void RecordRefusedFileName(const std::string& path);

// Shows the dialog (recorded among the shown ones) and returns true when the user confirmed a
// name. `file` is the dialog's name buffer: it holds each name the user tries (with the default
// extension added when the name has none) and is emptied when the dialog refuses one; a
// cancel leaves what was there.
bool ShowFileDialog(const ShownFileDialog& dialog, std::string& file);

}  // namespace velarion::ui
