/*
 * Implements the tool-tip window procedure: each tip window keeps a list of tools and shows the
 * text of one of them at a position set by message. TTM_ADDTOOL and its companions edit the list,
 * and TTM_TRACKACTIVATE picks the current tool. From then on position, text and update messages go
 * through LayOutTip, which fetches the text, sizes and moves the window and stores the text as its
 * window text. The state belongs to the window and is freed at WM_NCDESTROY.
 */
#include "platform/user/controls/tooltip.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/gdi/font.h"
#include "platform/user/controls/control_state.h"

// The tool-tip: a tip per tool, with its text given or asked from its owner, shown while tracking.

namespace velarion::ui::internal {
namespace {

// The text is a copy of the caller's string. The pointer left in info.lpszText is afterwards only
// compared with LPSTR_TEXTCALLBACK or handed back, so the caller may free its string.
struct Tool {
  TOOLINFO info{};
  std::string text;
};

struct ToolTipState {
  std::vector<Tool> tools;
  // An index into tools, or -1 for none; removing a tool has to keep it in step.
  int current = -1;  // the tool being shown
  bool tracking = false;
  POINT position{0, 0};
  std::string shown;
  // Zero or less means no limit.
  int max_width = -1;
};

// A tool is identified by its window and id together. A null info gives -1, so callers that check
// the index first may then read info.
int FindTool(const ToolTipState& state, const TOOLINFO* info) {
  if (info == nullptr) return -1;
  for (std::size_t i = 0; i < state.tools.size(); ++i) {
    if (state.tools[i].info.hwnd == info->hwnd && state.tools[i].info.uId == info->uId) return static_cast<int>(i);
  }
  return -1;
}

void CopyTool(const Tool& tool, TOOLINFO* out) {
  // The size and the buffer are the caller's; they are saved here because the assignment below
  // overwrites the whole structure.
  UINT size = out->cbSize;
  LPSTR buffer = out->lpszText;
  *out = tool.info;
  out->cbSize = size;
  // The caller's buffer gets the text when it gave one, as the control copies it.
  if (buffer != nullptr && buffer != LPSTR_TEXTCALLBACK && tool.info.lpszText != LPSTR_TEXTCALLBACK) {
    // The buffer needs room for up to 80 bytes with the terminator: a text of 100 characters
    // arrives as its first 79.
    std::snprintf(buffer, 80, "%s", tool.text.c_str());
    out->lpszText = buffer;
  }
}

// The text of a tool: its own, or what its owner answers to TTN_NEEDTEXT.
std::string ToolText(HWND tooltip, const Tool& tool) {
  if (tool.info.lpszText != LPSTR_TEXTCALLBACK) return tool.text;
  NMTTDISPINFO request{};
  request.hdr = {tooltip, tool.info.uId, TTN_NEEDTEXT};
  request.uFlags = tool.info.uFlags;
  request.lParam = tool.info.lParam;
  request.szText[0] = '\0';
  // The owner may fill szText or point lpszText at a string of its own; starting with lpszText on
  // szText makes both answers readable the same way.
  request.lpszText = request.szText;
  SendMessage(tool.info.hwnd, WM_NOTIFY, tool.info.uId, reinterpret_cast<LPARAM>(&request));
  // An owner that gives no usable string, or a resource id in place of one, gets an empty tip.
  if (request.lpszText == nullptr || request.lpszText == LPSTR_TEXTCALLBACK) return "";
  if (IS_INTRESOURCE(request.lpszText)) return "";
  // An owner may fill all 80 bytes without a terminator, so szText is read with a bound; a string
  // of the owner's own has to be terminated.
  std::string text = request.lpszText == request.szText ? std::string(request.szText, strnlen(request.szText, 80))
                                                        : std::string(request.lpszText);
  return text;
}

// Sizes the tip to its text (in the dialog face, with a border and padding) and places it.
void LayOutTip(HWND tooltip, ToolTipState& state) {
  // The current index has to be valid here; the callers check it or have just set it.
  const Tool& tool = state.tools[static_cast<std::size_t>(state.current)];
  state.shown = ToolText(tooltip, tool);
  // A text 120 wide gives a tip of 128, or of 100 when max_width is 100. The height stays that of
  // one line either way.
  int width = gdi::TextWidth(LOGFONT{}, state.shown) + 8;
  if (state.max_width > 0) width = std::min(width, state.max_width);
  int height = kDialogBaseUnitY + 6;
  SetWindowPos(tooltip, HWND_TOPMOST, state.position.x, state.position.y, width, height, SWP_NOACTIVATE);
  DefWindowProc(tooltip, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(state.shown.c_str()));
}

}  // namespace

LRESULT ToolTipProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCDESTROY) {
    FreeState<ToolTipState>(window);
    return 0;
  }
  ToolTipState* state = StateOf<ToolTipState>(window);
  // Only some messages carry a TOOLINFO; for others, such as TTM_TRACKPOSITION, lparam holds
  // packed values and info must not be read.
  auto* info = reinterpret_cast<TOOLINFO*>(lparam);
  switch (message) {
    case TTM_ADDTOOL: {
      if (info == nullptr) return FALSE;
      Tool tool{*info, ""};
      if (info->lpszText != nullptr && info->lpszText != LPSTR_TEXTCALLBACK && !IS_INTRESOURCE(info->lpszText)) {
        tool.text = info->lpszText;
      }
      // Adding a tool that is already listed replaces it in place, so the current index stays
      // right.
      if (int existing = FindTool(*state, info); existing >= 0) {
        state->tools[static_cast<std::size_t>(existing)] = tool;
      } else {
        state->tools.push_back(tool);
      }
      return TRUE;
    }
    case TTM_DELTOOL: {
      int index = FindTool(*state, info);
      if (index < 0) return 0;
      if (index == state->current) {
        state->current = -1;
        state->tracking = false;
        ShowWindow(window, SW_HIDE);
      } else if (index < state->current) {
        // With the third tool current (2), deleting the first moves it to index 1.
        --state->current;
      }
      state->tools.erase(state->tools.begin() + index);
      return 0;
    }
    case TTM_NEWTOOLRECT: {
      int index = FindTool(*state, info);
      if (index >= 0) state->tools[static_cast<std::size_t>(index)].info.rect = info->rect;
      return 0;
    }
    case TTM_UPDATETIPTEXT: {
      int index = FindTool(*state, info);
      if (index < 0) return 0;
      Tool& tool = state->tools[static_cast<std::size_t>(index)];
      tool.info.lpszText = info->lpszText;
      tool.text = info->lpszText != nullptr && info->lpszText != LPSTR_TEXTCALLBACK ? info->lpszText : "";
      if (index == state->current && state->tracking) LayOutTip(window, *state);
      return 0;
    }
    case TTM_GETTEXT: {
      int index = FindTool(*state, info);
      // A tool whose owner supplies the text yields an empty string here, since the owner is not
      // asked.
      if (index < 0 || info->lpszText == nullptr) return 0;
      std::snprintf(info->lpszText, 80, "%s", state->tools[static_cast<std::size_t>(index)].text.c_str());
      return 0;
    }
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(state->tools.size());
    case TTM_ENUMTOOLS:
      if (info == nullptr || wparam >= state->tools.size()) return FALSE;
      CopyTool(state->tools[wparam], info);
      return TRUE;
    case TTM_GETCURRENTTOOL:
      if (state->current < 0) return FALSE;
      // A null info only asks whether there is a current tool.
      if (info != nullptr) CopyTool(state->tools[static_cast<std::size_t>(state->current)], info);
      return TRUE;
    case TTM_TRACKACTIVATE: {
      int index = FindTool(*state, info);
      if (wparam != 0) {
        // Only a tool added with TTF_TRACK can be shown this way.
        if (index < 0 || (state->tools[static_cast<std::size_t>(index)].info.uFlags & TTF_TRACK) == 0) return 0;
        state->current = index;
        state->tracking = true;
        // The tip is laid out before it is shown, so it appears with its text and place already
        // right, and without taking the activation.
        LayOutTip(window, *state);
        ShowWindow(window, SW_SHOWNA);
      } else if (index >= 0 && index == state->current) {
        // Only the tool being shown can end the tracking; a request for another one leaves the tip
        // as it is.
        state->tracking = false;
        state->current = -1;
        ShowWindow(window, SW_HIDE);
      }
      return 0;
    }
    case TTM_TRACKPOSITION:
      state->position = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      // The tip follows and asks for its text again, so that it names what is under it.
      if (state->tracking && state->current >= 0) LayOutTip(window, *state);
      return 0;
    case TTM_UPDATE:
      if (state->tracking && state->current >= 0) LayOutTip(window, *state);
      return 0;
    case TTM_SETMAXTIPWIDTH: {
      int previous = state->max_width;
      state->max_width = static_cast<int>(lparam);
      return previous;
    }
    case TTM_ACTIVATE:
      if (wparam == 0) {
        // The current index is kept, so TTM_GETCURRENTTOOL still names the tool, while moves and
        // updates no longer lay the tip out.
        state->tracking = false;
        ShowWindow(window, SW_HIDE);
      }
      return 0;
    case WM_NCHITTEST:
      return PassesMouse(window, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}) ? HTTRANSPARENT : HTCLIENT;
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

}  // namespace velarion::ui::internal

namespace velarion::ui {

bool ToolTipShown(HWND tooltip) {
  auto* state = reinterpret_cast<internal::ToolTipState*>(GetWindowLongPtr(tooltip, internal::kControlState));
  // A window without state counts as not shown, and tracking alone is not enough: the window has
  // to be visible too.
  return state != nullptr && state->tracking && IsWindowVisible(tooltip);
}

}  // namespace velarion::ui
