#pragma once

#include <cstddef>
#include <deque>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace velarion::core {

// Keeps the newest `limit` records, so that a long run does not grow without end. Gives back
// the oldest record when it had to go, for a caller whose records own something still in use.
template <typename Item>
std::optional<Item> Record(std::deque<Item>& records, Item item, std::size_t limit) {
  if (limit == 0) return std::nullopt;
  std::optional<Item> dropped;
  if (records.size() >= limit) {
    dropped.emplace(std::move(records.front()));
    records.pop_front();
  }
  records.push_back(std::move(item));
  return dropped;
}

// Keeps at least the newest `limit` records in a vector, and never twice as many: when it is
// full the older half goes at once, so that adding stays cheap and a position read from it
// holds until the next such cut.
template <typename Item>
void RecordIn(std::vector<Item>& records, Item item, std::size_t limit) {
  if (limit == 0) return;
  if (records.size() >= 2 * limit) records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(limit));
  records.push_back(std::move(item));
}

// Hands the records over, oldest first, and starts again with none.
template <typename Item>
std::vector<Item> TakeRecords(std::deque<Item>& records) {
  std::deque<Item> taken = std::exchange(records, {});
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

}  // namespace velarion::core
