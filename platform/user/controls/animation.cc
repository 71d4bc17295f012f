/*
 * Answers the animation control's messages by updating one AnimationClip kept in the control's
 * state object. ACM_OPEN fills the record, ACM_PLAY and ACM_STOP switch its playing flag, and
 * WM_NCDESTROY frees it. AnimationClipOf gives callers outside the window procedure a copy of the
 * same record.
 */
#include "platform/user/controls/animation.h"

#include <strings.h>

#include <array>
#include <cstring>

#include "platform/user/controls/control_state.h"
#include "platform/win32/files.h"
#include "platform/win32/synch.h"

// The animation control: plays a clip only once one is open.

namespace velarion::ui {
namespace internal {
namespace {

struct AnimationState {
  AnimationClip clip;
};

// "RIFF", the chunk's size, "AVI ": the start of every AVI file (the RIFF form of Microsoft's
// multimedia file format).
bool IsAviFile(const char* path) {
  HANDLE file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::array<char, 12> header{};
  DWORD read = 0;
  // A file shorter than 12 bytes fails on the count read; bytes 4 to 7, the size, are not
  // compared.
  bool ok = ReadFile(file, header.data(), static_cast<DWORD>(header.size()), &read, nullptr) && read == header.size() &&
            std::memcmp(header.data(), "RIFF", 4) == 0 && std::memcmp(header.data() + 8, "AVI ", 4) == 0;
  CloseHandle(file);
  return ok;
}

bool Open(HWND window, AnimationClip& clip, LPARAM lparam) {
  // The earlier clip is dropped first, so a failed open leaves the control closed.
  clip = AnimationClip{};
  if (lparam == 0) return true;  // closes the clip
  auto name = reinterpret_cast<LPCSTR>(lparam);
  if (IS_INTRESOURCE(name)) {
    clip.resource = static_cast<WORD>(lparam);
  } else {
    if (!IsAviFile(name)) return false;
    clip.path = name;
  }
  clip.open = true;
  clip.playing = (StyleOf(window) & ACS_AUTOPLAY) != 0;
  if (clip.playing) {
    // Autoplay leaves the record as ACM_PLAY with wparam -1 and frames 0 to 0xFFFF would; from is
    // still 0 after the reset.
    clip.repeat = -1;
    clip.to = 0xFFFF;
  }
  return true;
}

}  // namespace

LRESULT AnimationProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Handled ahead of StateOf, which would make a new state object for a control that had none.
  if (message == WM_NCDESTROY) {
    FreeState<AnimationState>(window);
    return 0;
  }
  AnimationState* state = StateOf<AnimationState>(window);
  AnimationClip& clip = state->clip;
  switch (message) {
    case ACM_OPEN:
      return Open(window, clip, lparam) ? TRUE : FALSE;
    case ACM_PLAY:
      clip.playing = clip.open;
      if (clip.playing) {
        clip.repeat = static_cast<int>(wparam);
        clip.from = LOWORD(lparam);
        clip.to = HIWORD(lparam);
      }
      return clip.playing;
    case ACM_STOP:
      clip.playing = false;
      return TRUE;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

}  // namespace internal

AnimationClip AnimationClipOf(HWND control) {
  char name[64] = {};
  // The class is checked because other control classes keep state objects of other types in the
  // same window word.
  if (!IsWindow(control) || GetClassName(control, name, sizeof name) == 0 || strcasecmp(name, ANIMATE_CLASS) != 0) {
    return {};
  }
  auto* state = reinterpret_cast<internal::AnimationState*>(GetWindowLongPtr(control, internal::kControlState));
  return state != nullptr ? state->clip : AnimationClip{};
}

}  // namespace velarion::ui
