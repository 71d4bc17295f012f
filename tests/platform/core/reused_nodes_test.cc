#include "platform/core/reused_nodes.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace velarion::core {
namespace {

using Records = std::map<int, std::shared_ptr<int>>;

// A node comes back for another key with nothing of what its last entry held: what an erased
// entry held goes at the erase, not when the node is used again (an IRP's record holds the file
// of a handle, which must not outlive its request).
TEST(ReusedNodesTest, AnErasedEntryLetsGoAtOnceAndItsNodeComesBackEmpty) {
  Records records;
  ReusedNodes<Records> spare(2);
  auto held = std::make_shared<int>(7);
  spare.Insert(records, 1)->second = held;
  const void* node = &*records.find(1);
  spare.Erase(records, records.find(1));
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_TRUE(records.empty());

  auto entry = spare.Insert(records, 2);
  EXPECT_EQ(static_cast<const void*>(&*entry), node);
  EXPECT_EQ(entry->first, 2);
  EXPECT_EQ(entry->second, nullptr);

  // A key already there keeps its entry, and the kept node waits for the next.
  entry->second = held;
  spare.Erase(records, spare.Insert(records, 3));
  auto again = spare.Insert(records, 2);
  EXPECT_EQ(again->second, held);
  EXPECT_EQ(records.size(), 1u);
}

}  // namespace
}  // namespace velarion::core
