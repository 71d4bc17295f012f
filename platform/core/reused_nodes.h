#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace velarion::core {

// Keeps the nodes of entries taken out of a std::map for the entries put in next, so that a map
// whose entries come and go all the time (the IRPs in flight, the pool's blocks) does not
// allocate and free a node for each. At most `limit` nodes wait for reuse.
template <typename Map>
class ReusedNodes {
 public:
  explicit ReusedNodes(std::size_t limit) : limit_(limit) {}

  // The entry for key with a value made fresh, in a kept node when there is one. An entry that
  // is there already is left as it is.
  typename Map::iterator Insert(Map& map, const typename Map::key_type& key) {
    if (spare_.empty()) return map.try_emplace(key).first;
    typename Map::node_type node = std::move(spare_.back());
    spare_.pop_back();
    node.key() = key;
    auto result = map.insert(std::move(node));
    if (!result.inserted) spare_.push_back(std::move(result.node));
    return result.position;
  }

  // Takes the entry out; its value is reset at once, so that what it holds goes now.
  void Erase(Map& map, typename Map::iterator entry) {
    typename Map::node_type node = map.extract(entry);
    if (spare_.size() >= limit_) return;
    node.mapped() = typename Map::mapped_type{};
    spare_.push_back(std::move(node));
  }

 private:
  const std::size_t limit_;
  std::vector<typename Map::node_type> spare_;
};

}  // namespace velarion::core
