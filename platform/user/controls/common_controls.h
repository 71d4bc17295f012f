#pragma once

// The common controls' initialisation.

#include "platform/user/user_types.h"

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
inline constexpr DWORD ICC_LISTVIEW_CLASSES = 0x1;
inline constexpr DWORD ICC_TREEVIEW_CLASSES = 0x2;
inline constexpr DWORD ICC_BAR_CLASSES = 0x4;
inline constexpr DWORD ICC_TAB_CLASSES = 0x8;
inline constexpr DWORD ICC_UPDOWN_CLASS = 0x10;
inline constexpr DWORD ICC_PROGRESS_CLASS = 0x20;
inline constexpr DWORD ICC_ANIMATE_CLASS = 0x80;
inline constexpr DWORD ICC_WIN95_CLASSES = 0xFF;
void InitCommonControls();
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

namespace velarion::ui {
// The common-control classes the program asked for (ICC_ bits), for tests.
DWORD InitializedCommonControls();
}  // namespace velarion::ui
