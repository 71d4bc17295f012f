#pragma once

// The animation control. ACM_OPEN takes a clip: a resource id of the instance in wparam, a path
// (lparam a text), or none (lparam 0), which closes the clip it has. Nothing is decoded: a file
// opens when it exists and begins with the RIFF header of an AVI ("RIFF", its size, "AVI ").

#include <string>

#include "platform/user/user_types.h"

inline constexpr const char* ANIMATE_CLASS = "SysAnimate32";
inline constexpr UINT ACM_OPEN = WM_USER + 100;
inline constexpr UINT ACM_PLAY = WM_USER + 101;
inline constexpr UINT ACM_STOP = WM_USER + 102;
inline constexpr DWORD ACS_CENTER = 0x1;
inline constexpr DWORD ACS_TRANSPARENT = 0x2;
inline constexpr DWORD ACS_AUTOPLAY = 0x4;

namespace velarion::ui {

// What an animation control holds, for tests: the clip open (a resource id or a file's path),
// whether it plays, and the last ACM_PLAY's repeat count and frames.
struct AnimationClip {
  bool open = false;
  WORD resource = 0;
  std::string path;
  bool playing = false;
  int repeat = 0;
  WORD from = 0;
  WORD to = 0;
};
// The control's clip; closed for a window that is no animation control.
AnimationClip AnimationClipOf(HWND control);

}  // namespace velarion::ui
