#pragma once

// Message boxes and the standard file dialog. Nobody is there to click them in a test, so
// tests give the answers beforehand by script; every box shown is recorded with its texts.

#include <functional>
#include <string>
#include <vector>

#include "platform/user/user_types.h"

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace velarion::ui {

struct ShownMessageBox {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
  UINT help_id = 0;  // the class library's boxes carry one
};
// The next boxes answer these buttons, in order; a box beyond the script answers its default
// button (the first, or the second with MB_DEFBUTTON2).
void ScriptMessageBoxAnswers(std::vector<int> answers);
std::vector<ShownMessageBox> ShownMessageBoxes();
// Runs the step while the next box is open (its owner's window disabled), as a user would act
// elsewhere before answering it.
void WhileNextMessageBoxOpen(std::function<void()> step);
// On a live screen the boxes are windows over their owner that the user answers (the script
// is not read); off again at the reset.
void ShowMessageBoxesAsWindows(bool shown);
void ResetMessageBoxes();

// The module that the class library's boxes (AfxMessageBox) speak for: its name captions them,
// and its main window owns them when no window is active. The class library gives where both
// are found (the module current on the calling thread); without it those boxes are uncaptioned.
using ModuleNameSource = std::string (*)();
void SetModuleNameSource(ModuleNameSource source);
std::string ModuleName();
using MainWindowSource = HWND (*)();
void SetMainWindowSource(MainWindowSource source);

}  // namespace velarion::ui
