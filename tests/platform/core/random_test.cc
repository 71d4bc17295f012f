#include "platform/core/random.h"

#include <gtest/gtest.h>

#include <vector>

namespace velarion::core {
namespace {

TEST(RandomTest, SameSeedSameSequenceOtherSeedOther) {
  Random a(12345), b(12345), c(12346);
  std::vector<std::uint64_t> first, second, third;
  for (int i = 0; i < 16; ++i) {
    first.push_back(a.Next());
    second.push_back(b.Next());
    third.push_back(c.Next());
  }
  EXPECT_EQ(first, second);
  EXPECT_NE(first, third);
  // Forks are reproducible and independent of draws made afterwards in the parent.
  Random d(7), e(7);
  Random fork_d = d.Fork("usbmodem");
  Random fork_e = e.Fork("usbmodem");
  d.Next();
  EXPECT_EQ(fork_d.Next(), fork_e.Next());
}

TEST(RandomTest, RangesStayInsideTheirBounds) {
  Random random(99);
  for (int i = 0; i < 1000; ++i) {
    std::uint64_t below = random.Below(7);
    EXPECT_LT(below, 7u);
    std::int64_t in = random.InRange(10, -3);  // reversed bounds are swapped
    EXPECT_GE(in, -3);
    EXPECT_LE(in, 10);
  }
  EXPECT_EQ(random.Below(0), 0u);
  EXPECT_FALSE(random.Chance(0));
  EXPECT_TRUE(random.Chance(1));
}

TEST(RandomTest, SeedsParseInDecimalAndHex) {
  EXPECT_EQ(Random::ParseSeed("42"), 42u);
  EXPECT_EQ(Random::ParseSeed("0x2A"), 42u);
  EXPECT_EQ(Random::ParseSeed(""), std::nullopt);
  EXPECT_EQ(Random::ParseSeed("12ab"), std::nullopt);
  EXPECT_EQ(Random::ParseSeed("99999999999999999999999"), std::nullopt);
}

}  // namespace
}  // namespace velarion::core
