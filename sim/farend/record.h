#pragma once

#include <cstddef>
#include <deque>
#include <iterator>
#include <utility>
#include <vector>

namespace velarion::sim::farend {

// Keeps the newest `limit` records, so that a long demo run does not grow without end.
template <typename Item>
void Record(std::deque<Item>& records, Item item, std::size_t limit) {
  if (limit == 0) return;
  if (records.size() == limit) records.pop_front();
  records.push_back(std::move(item));
}

// Hands the records over, oldest first, and starts again with none.
template <typename Item>
std::vector<Item> TakeRecords(std::deque<Item>& records) {
  std::deque<Item> taken = std::exchange(records, {});
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

}  // namespace velarion::sim::farend
