#pragma once

// The list of items that the list box and the combo box share: texts with their data and the
// selection, answered through the list messages in their list-box numbering.

#include <string>
#include <vector>

#include "platform/user/controls/control_state.h"

namespace velarion::ui::internal {

struct ListItem {
  std::string text;
  LPARAM data = 0;
};

struct ListState {
  std::vector<ListItem> items;
  int selection = -1;
  int top = 0;  // a list box's first item shown
  bool dropped = false;
};

// The next item after `after` (from the first when it is negative), wrapping round, whose text
// is the text or (not exact) starts with it, case-insensitively; LB_ERR for none.
int FindItem(const ListState& list, int after, LPCSTR text, bool exact);
// Answers the list messages (given in their list-box numbering); true when it was one.
bool ListMessage(ListState& list, bool sorted, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);

}  // namespace velarion::ui::internal
