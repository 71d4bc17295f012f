// The verifier's settings (VELARION_VERIFIER, as a person types it): read whole or refused.
// A text read gives checks within their bounds, each named in the text; a text refused leaves
// the caller's checks as they were.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/kernel/pool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velarion::kernel::PoolChecks;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PoolChecks checks;
  checks.seed = 0x5EED;
  checks.failures_to = "untouched";
  if (!velarion::kernel::ParsePoolChecks(text, &checks)) {
    if (checks.seed != 0x5EED || checks.failures_to != "untouched" || checks.special) std::abort();
    return 0;
  }
  if (checks.fail_per_thousand > 1000) std::abort();
  if (checks.refuse_after < std::chrono::milliseconds(0) || checks.refuse_after > std::chrono::hours(24)) std::abort();
  if (checks.special && text.find("special-pool") == std::string_view::npos) std::abort();
  if (checks.fail_per_thousand != 0 && text.find("low-resources=") == std::string_view::npos) std::abort();
  if (!checks.failures_to.empty() && text.find("failures-to=" + checks.failures_to) == std::string_view::npos) {
    std::abort();
  }
  return 0;
}
