/*
 * Carries out the list messages on a ListState alone, without a window, so painting, scrolling and
 * notifying stay with the calling control. ListMessage changes or reads the items and keeps the
 * selection on the same item as others come and go; FindItem does the text searches for it. The
 * boolean it returns says whether the message was handled, and the answer itself goes through
 * result.
 */
#include "platform/user/controls/list_items.h"

#include "platform/user/system_classes.h"

namespace velarion::ui::internal {

int FindItem(const ListState& list, int after, LPCSTR text, bool exact) {
  if (text == nullptr || list.items.empty()) return LB_ERR;
  int count = static_cast<int>(list.items.size());
  std::size_t length = std::strlen(text);
  for (int step = 1; step <= count; ++step) {
    // With three items and after 2, the steps visit 0, 1 and 2, so the starting item is tried
    // last; a negative after begins at 0.
    int index = ((after < 0 ? -1 : after) + step) % count;
    const std::string& item = list.items[static_cast<std::size_t>(index)].text;
    bool match = exact ? internal::SameText(item.c_str(), text)
                       : item.size() >= length && internal::SameText(item.substr(0, length).c_str(), text);
    if (match) return index;
  }
  return LB_ERR;
}

// Answers the list messages (given in their list-box numbering); true when it was one.
bool ListMessage(ListState& list, bool sorted, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  int count = static_cast<int>(list.items.size());
  // The cast lets a WPARAM holding -1 be seen as negative and rejected.
  auto valid = [&](WPARAM index) { return static_cast<int>(index) >= 0 && static_cast<int>(index) < count; };
  switch (message) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      std::string text = lparam != 0 ? reinterpret_cast<LPCSTR>(lparam) : "";
      int at = message == LB_INSERTSTRING ? static_cast<int>(wparam) : count;
      // Stops before the first item that is equal or greater, so a duplicate goes ahead of its
      // equals. LB_INSERTSTRING skips this and keeps the place it was given, even in a sorted
      // list.
      if (message == LB_ADDSTRING && sorted) {
        at = 0;
        while (at < count && !(internal::SameText(text.c_str(), list.items[static_cast<std::size_t>(at)].text.c_str()) ||
                               strcasecmp(text.c_str(), list.items[static_cast<std::size_t>(at)].text.c_str()) < 0)) {
          ++at;
        }
      }
      // An insert position of -1, or one past the end, means append.
      if (at < 0 || at > count) at = count;
      list.items.insert(list.items.begin() + at, ListItem{text, 0});
      // An insert at or before the selected item pushes it down: with selection 1, inserting at 1
      // makes it 2. No selection (-1) is below any position and stays.
      if (list.selection >= at) ++list.selection;
      *result = at;
      return true;
    }
    case LB_DELETESTRING:
      if (!valid(wparam)) {
        *result = LB_ERR;
        return true;
      }
      list.items.erase(list.items.begin() + static_cast<int>(wparam));
      // Removing the selected item leaves none selected; the -1 set here cannot pass the next
      // test, because the removed index is at least 0.
      if (list.selection == static_cast<int>(wparam)) list.selection = -1;
      if (list.selection > static_cast<int>(wparam)) --list.selection;
      *result = static_cast<LRESULT>(list.items.size());
      return true;
    case LB_RESETCONTENT:
      list.items.clear();
      list.selection = -1;
      list.top = 0;
      *result = 0;
      return true;
    case LB_SETCURSEL:
      // An index out of range, such as -1, clears the selection and still answers LB_ERR.
      list.selection = valid(wparam) ? static_cast<int>(wparam) : -1;
      *result = valid(wparam) ? static_cast<LRESULT>(wparam) : LB_ERR;
      return true;
    case LB_GETCURSEL:
      *result = list.selection;
      return true;
    case LB_GETTEXT:
      *result = valid(wparam) ? CopyOut(list.items[wparam].text, lparam) : LB_ERR;
      return true;
    case LB_GETTEXTLEN:
      *result = valid(wparam) ? static_cast<LRESULT>(list.items[wparam].text.size()) : LB_ERR;
      return true;
    case LB_GETCOUNT:
      *result = count;
      return true;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      *result = FindItem(list, static_cast<int>(wparam), reinterpret_cast<LPCSTR>(lparam), message == LB_FINDSTRINGEXACT);
      return true;
    case LB_SELECTSTRING: {
      int found = FindItem(list, static_cast<int>(wparam), reinterpret_cast<LPCSTR>(lparam), false);
      // When nothing matches, the earlier selection is kept.
      if (found != LB_ERR) list.selection = found;
      *result = found;
      return true;
    }
    case LB_GETTOPINDEX:
      *result = list.top;
      return true;
    case LB_SETTOPINDEX:
      // Stored without regard to how many rows fit; ListBoxProc afterwards pulls it back so that
      // the last page is full.
      if (valid(wparam)) list.top = static_cast<int>(wparam);
      *result = valid(wparam) ? 0 : LB_ERR;
      return true;
    case LB_GETITEMDATA:
      *result = valid(wparam) ? list.items[wparam].data : LB_ERR;
      return true;
    case LB_SETITEMDATA:
      if (valid(wparam)) list.items[wparam].data = lparam;
      *result = valid(wparam) ? 0 : LB_ERR;
      return true;
    default:
      return false;
  }
}

}  // namespace velarion::ui::internal
