#include "platform/core/handle_table.h"

#include <gtest/gtest.h>

#include <string>

namespace velarion::core {
namespace {

TEST(HandleTableTest, ValuesResolveOnlyWhileLiveAndForTheirType) {
  HandleTable table;
  std::uint32_t text = table.Insert(std::make_shared<std::string>("buffer"));
  std::uint32_t number = table.Insert(std::make_shared<int>(7));
  EXPECT_NE(text, 0u);
  EXPECT_EQ(text % 4, 0u);
  EXPECT_NE(text, number);
  ASSERT_NE(table.Lookup<std::string>(text), nullptr);
  EXPECT_EQ(*table.Lookup<std::string>(text), "buffer");
  EXPECT_EQ(table.Lookup<int>(text), nullptr);  // wrong type
  EXPECT_EQ(table.Lookup<std::string>(text + 4), nullptr);
  EXPECT_EQ(table.Lookup<std::string>(text | 1), nullptr);
  EXPECT_EQ(table.Lookup<std::string>(0), nullptr);
  EXPECT_EQ(table.Lookup<std::string>(0xFFFFFFFC), nullptr);

  EXPECT_TRUE(table.Remove(text));
  EXPECT_FALSE(table.Remove(text));  // double close
  EXPECT_EQ(table.Lookup<std::string>(text), nullptr);
  // The slot is reused with a new generation: the stale value still fails.
  std::uint32_t reused = table.Insert(std::make_shared<std::string>("other"));
  EXPECT_NE(reused, text);
  EXPECT_EQ(table.Lookup<std::string>(text), nullptr);
  EXPECT_EQ(*table.Lookup<std::string>(reused), "other");
  EXPECT_EQ(table.size(), 2u);
}

}  // namespace
}  // namespace velarion::core
