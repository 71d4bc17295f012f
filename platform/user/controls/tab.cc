#include "platform/user/controls/tab.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/gdi/font.h"
#include "platform/user/controls/control_state.h"

// The tab control: a row of tabs (rows, with TCS_MULTILINE) over a display area; the parent may
// refuse a change.

namespace velarion::ui::internal {
namespace {

struct TabItem {
  std::string text;
  LPARAM data = 0;
};

struct TabState {
  std::vector<TabItem> items;
  int selection = -1;
};

// The title in the dialog face and six pixels each side.
int TabWidth(const TabItem& item) { return gdi::TextWidth(LOGFONT{}, item.text) + 12; }

// Where each tab lies. All in one row when they fit or the control has no TCS_MULTILINE;
// otherwise in as many rows as the width needs, each row stretched to the width, and the
// rows turned so that the selected tab's row lies next to the display area, the others
// above it in their order.
std::vector<RECT> TabRects(HWND window, const TabState& state) {
  std::vector<RECT> rects;
  if (state.items.empty()) return rects;
  RECT client{};
  GetClientRect(window, &client);
  int available = client.right - client.left - 4;
  int total = 0;
  for (const TabItem& item : state.items) total += TabWidth(item);
  if ((GetWindowLong(window, GWL_STYLE) & TCS_MULTILINE) == 0 || total <= available || available <= 0) {
    int left = 2;
    for (const TabItem& item : state.items) {
      rects.push_back(RECT{left, 2, left + TabWidth(item), 2 + kTabHeight});
      left += TabWidth(item);
    }
    return rects;
  }
  // Rows filled in order; a tab wider than the width has a row of its own.
  std::vector<std::pair<std::size_t, std::size_t>> rows;  // first item, end
  std::size_t first = 0;
  int width = 0;
  for (std::size_t i = 0; i < state.items.size(); ++i) {
    int each = TabWidth(state.items[i]);
    if (i > first && width + each > available) {
      rows.emplace_back(first, i);
      first = i;
      width = 0;
    }
    width += each;
  }
  rows.emplace_back(first, state.items.size());
  int count = static_cast<int>(rows.size());
  int selected_row = 0;
  for (int r = 0; r < count; ++r) {
    if (state.selection >= static_cast<int>(rows[static_cast<std::size_t>(r)].first) &&
        state.selection < static_cast<int>(rows[static_cast<std::size_t>(r)].second)) {
      selected_row = r;
    }
  }
  rects.resize(state.items.size());
  for (int r = 0; r < count; ++r) {
    auto [begin, end] = rows[static_cast<std::size_t>(r)];
    int natural = 0;
    for (std::size_t i = begin; i < end; ++i) natural += TabWidth(state.items[i]);
    int spare = std::max(0, available - natural);
    int tabs = static_cast<int>(end - begin);
    int place = count - 1 - ((selected_row - r + count) % count);
    int top = 2 + place * kTabHeight;
    int left = 2;
    for (std::size_t i = begin; i < end; ++i) {
      int k = static_cast<int>(i - begin);
      // The spare room shared out evenly, the last tab reaching the right edge exactly.
      int share = spare * (k + 1) / tabs - spare * k / tabs;
      int right = left + TabWidth(state.items[i]) + share;
      rects[i] = RECT{left, top, right, top + kTabHeight};
      left = right;
    }
  }
  return rects;
}

int TabRows(HWND window, const TabState& state) {
  int rows = 1;
  for (const RECT& rect : TabRects(window, state)) rows = std::max(rows, 1 + (rect.top - 2) / kTabHeight);
  return rows;
}

void SelectTab(HWND window, TabState& state, int index, bool notify) {
  if (index == state.selection || index < 0 || index >= static_cast<int>(state.items.size())) return;
  if (notify) {
    NMHDR changing{nullptr, 0, TCN_SELCHANGING};
    if (NotifyParentHeader(window, &changing) != 0) return;
  }
  state.selection = index;
  InvalidateRect(window, nullptr, TRUE);
  if (notify) {
    NMHDR changed{nullptr, 0, TCN_SELCHANGE};
    NotifyParentHeader(window, &changed);
  }
}

}  // namespace

LRESULT TabProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCDESTROY) {
    FreeState<TabState>(window);
    return 0;
  }
  TabState* state = StateOf<TabState>(window);
  int count = static_cast<int>(state->items.size());
  auto valid = [&](WPARAM index) { return static_cast<int>(index) >= 0 && static_cast<int>(index) < count; };
  switch (message) {
    case TCM_GETITEMCOUNT:
      return count;
    case TCM_INSERTITEM: {
      const auto* item = reinterpret_cast<const TCITEM*>(lparam);
      if (item == nullptr) return -1;
      int at = std::clamp(static_cast<int>(wparam), 0, count);
      TabItem entry{(item->mask & TCIF_TEXT) && item->pszText != nullptr ? item->pszText : "",
                    (item->mask & TCIF_PARAM) ? item->lParam : 0};
      state->items.insert(state->items.begin() + at, entry);
      if (state->selection >= at) ++state->selection;
      if (state->selection < 0) state->selection = 0;
      InvalidateRect(window, nullptr, TRUE);
      return at;
    }
    case TCM_SETITEM:
    case TCM_GETITEM: {
      auto* item = reinterpret_cast<TCITEM*>(lparam);
      if (item == nullptr || !valid(wparam)) return FALSE;
      TabItem& entry = state->items[wparam];
      if (message == TCM_SETITEM) {
        if ((item->mask & TCIF_TEXT) && item->pszText != nullptr) entry.text = item->pszText;
        if (item->mask & TCIF_PARAM) entry.data = item->lParam;
        InvalidateRect(window, nullptr, TRUE);
      } else {
        if ((item->mask & TCIF_TEXT) && item->pszText != nullptr && item->cchTextMax > 0) {
          std::snprintf(item->pszText, static_cast<std::size_t>(item->cchTextMax), "%s", entry.text.c_str());
        }
        if (item->mask & TCIF_PARAM) item->lParam = entry.data;
      }
      return TRUE;
    }
    case TCM_DELETEITEM:
      if (!valid(wparam)) return FALSE;
      state->items.erase(state->items.begin() + static_cast<int>(wparam));
      if (state->selection == static_cast<int>(wparam)) state->selection = state->items.empty() ? -1 : 0;
      else if (state->selection > static_cast<int>(wparam)) --state->selection;
      InvalidateRect(window, nullptr, TRUE);
      return TRUE;
    case TCM_DELETEALLITEMS:
      state->items.clear();
      state->selection = -1;
      return TRUE;
    case TCM_GETCURSEL:
      return state->selection;
    case TCM_SETCURSEL: {
      int previous = state->selection;
      if (!valid(wparam)) return -1;
      SelectTab(window, *state, static_cast<int>(wparam), false);
      return previous;
    }
    case TCM_GETITEMRECT:
      if (!valid(wparam) || lparam == 0) return FALSE;
      *reinterpret_cast<RECT*>(lparam) = TabRects(window, *state)[wparam];
      return TRUE;
    case TCM_GETROWCOUNT:
      return TabRows(window, *state);
    case TCM_ADJUSTRECT: {
      auto* rect = reinterpret_cast<RECT*>(lparam);
      if (rect == nullptr) return 0;
      // Between the window rectangle and the display area: the tabs above, a frame around.
      int sign = wparam ? -1 : 1;
      rect->left += sign * 4;
      rect->right -= sign * 4;
      rect->top += sign * (TabRows(window, *state) * kTabHeight + 4);
      rect->bottom -= sign * 4;
      return 0;
    }
    case WM_LBUTTONDOWN: {
      POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      std::vector<RECT> tabs = TabRects(window, *state);
      for (int i = 0; i < count; ++i) {
        if (PtInRect(&tabs[static_cast<std::size_t>(i)], at)) {
          SelectTab(window, *state, i, true);
          break;
        }
      }
      return 0;
    }
    default:
      return DefWindowProc(window, message, wparam, lparam);
  }
}

}  // namespace velarion::ui::internal
