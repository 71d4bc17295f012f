#pragma once

// The window classes the system provides (dialog, static, button, edit, list and combo boxes,
// common controls, tool-tips). Registered once per reset of the window system, on first use.

namespace velarion::ui::internal {

void RegisterSystemClasses();
// Case-insensitive comparison for class names and window texts that the system matches.
bool SameText(const char* a, const char* b);

}  // namespace velarion::ui::internal
