#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velarion::core {

// The machine's seeded random source (xoshiro256**, seeded through splitmix64). The same seed
// gives the same sequence on every host and compiler, since no standard distribution is used.
class Random {
 public:
  explicit Random(std::uint64_t seed);

  std::uint64_t seed() const { return seed_; }
  std::uint64_t Next();
  // Uniform in [0, bound); 0 when bound is 0.
  std::uint64_t Below(std::uint64_t bound);
  // Uniform in [low, high]; the bounds may come in either order.
  std::int64_t InRange(std::int64_t low, std::int64_t high);
  // True with the given probability (0 to 1).
  bool Chance(double probability);
  // An independent stream for a component, so that adding draws in one component does not
  // change what another sees.
  Random Fork(std::string_view component);

  // The seed of this run: VELARION_SEED when set (decimal or 0x-hex; any other
  // value ends the process, environment.h), else a fresh one.
  static std::uint64_t SeedFromEnvironment();
  static std::optional<std::uint64_t> ParseSeed(std::string_view text);

 private:
  std::uint64_t seed_;
  std::uint64_t state_[4];
};

}  // namespace velarion::core
