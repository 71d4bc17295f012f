#pragma once

// The help window: the PC's stand-in for a browser, in which ShellExecute opens a help page
// (an .htm or .html file of the machine's drive). It shows the page's title in its caption and
// its text in a read-only box, with a Close button; a second page opened replaces the first.

#include <string>

#include "platform/user/user_types.h"

namespace velarion::ui {

inline constexpr int kHelpText = 100;

// Opens the page in the help window on the calling thread (modeless); false, with no window,
// when the file cannot be read or is refused (ReadHelpPage).
bool ShowHelpWindow(const std::string& windows_path);
// The help window shown, or none.
HWND HelpWindow();

}  // namespace velarion::ui
