/*
 * Produces a repeatable stream of 64-bit numbers from one seed. The constructor spreads the seed
 * over four state words, Next steps them, and the other draws are built on Next, so the order of
 * calls decides what each one gets.
 */
#include "platform/core/random.h"

#include <charconv>
#include <cstdlib>
#include <random>

#include "platform/core/environment.h"

namespace velarion::core {

namespace {

std::uint64_t SplitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// FNV-1a, to turn a component name into a stream selector.
std::uint64_t HashName(std::string_view name) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

}  // namespace

Random::Random(std::uint64_t seed) : seed_(seed) {
  std::uint64_t state = seed;
  // SplitMix64 advances state at each call, so the words differ. An all-zero state_ would make
  // Next return 0 for good.
  for (std::uint64_t& word : state_) word = SplitMix64(state);
}

std::uint64_t Random::Next() {
  const std::uint64_t result = Rotl(state_[1] * 5, 7) * 9;
  const std::uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = Rotl(state_[3], 45);
  return result;
}

std::uint64_t Random::Below(std::uint64_t bound) {
  if (bound == 0) return 0;
  // Rejection keeps the result uniform.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  // With bound 10 the limit is a multiple of 10 and the top six values are drawn again.
  std::uint64_t value;
  do {
    value = Next();
  } while (value >= limit);
  return value % bound;
}

std::int64_t Random::InRange(std::int64_t low, std::int64_t high) {
  if (low > high) std::swap(low, high);
  // Unsigned arithmetic holds spans that a signed type cannot. From -5 to 5 the span is 10, and
  // Below(11) gives offsets 0 to 10.
  const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  if (span == UINT64_MAX) return static_cast<std::int64_t>(Next());
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + Below(span + 1));
}

bool Random::Chance(double probability) {
  if (probability <= 0) return false;
  if (probability >= 1) return true;
  return static_cast<double>(Next() >> 11) * 0x1.0p-53 < probability;
}

// Takes one draw from the parent, so an added or moved Fork changes the parent's later values.
Random Random::Fork(std::string_view component) { return Random(Next() ^ HashName(component)); }

std::optional<std::uint64_t> Random::ParseSeed(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Trailing text, a sign and a number over 64 bits are refused. So is a bare "0x", read as
  // decimal 0 with an x left over.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::uint64_t Random::SeedFromEnvironment() {
  if (const char* text = std::getenv("VELARION_SEED")) {
    if (auto seed = ParseSeed(text)) return *seed;
    RequireSoundEnvironment();
  }
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace velarion::core
