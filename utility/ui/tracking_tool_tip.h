#pragma once

// A tool-tip that follows the mouse over its tools and asks the tool's owner for its text at
// every move. A tracking tool-tip gets no mouse messages of its own, so a thread mouse hook
// and a 200 ms timer tell it where the mouse is.

#include "platform/user/controls.h"
#include "platform/user/window.h"

class TrackingToolTip {
 public:
  explicit TrackingToolTip(bool only_while_active);
  ~TrackingToolTip();
  TrackingToolTip(const TrackingToolTip&) = delete;
  TrackingToolTip& operator=(const TrackingToolTip&) = delete;

  // Creates the tool-tip window once; true when it exists.
  bool Create();
  // A tool that is the whole of `tool`; its text comes from `owner`, or from the tool itself.
  void AddTrackTool(HWND tool, HWND owner = nullptr);
  // Takes the tools of a window away (it is going), so that a window made again in its place
  // does not leave one behind.
  void RemoveTrackTool(HWND tool);
  int ToolCount() const;
  HWND GetSafeHwnd() const { return tooltip_; }

 private:
  static LRESULT MouseHook(int code, WPARAM wparam, LPARAM lparam);
  static void TrackTimer(HWND window, UINT message, UINT_PTR id, DWORD time);
  bool HitTest(HWND under_mouse, POINT screen);
  void Activate(TOOLINFO& tool, bool on);

  HWND tooltip_ = nullptr;
  bool only_while_active_;
  UINT_PTR track_timer_ = 0;
};
