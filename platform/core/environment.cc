/*
 * Tests the environment values with the parsers ParseSeed and ParseLogLevel, and turns the first
 * refusal into a message and an exit. An unset variable passes.
 */
#include "platform/core/environment.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>

#include "platform/core/log.h"
#include "platform/core/random.h"

namespace velarion::core {

// The seed is tested first, so when both values are bad only the seed is named.
std::string EnvironmentFault() {
  if (const char* seed = std::getenv("VELARION_SEED"); seed != nullptr && !Random::ParseSeed(seed)) {
    return std::string("VELARION_SEED: '") + seed +
           "' is not allowed; give a whole number below 2^64, decimal or 0x hex";
  }
  if (const char* level = std::getenv("VELARION_LOG"); level != nullptr && !ParseLogLevel(level)) {
    return std::string("VELARION_LOG: '") + level + "' is not allowed; give error, warning, info or debug";
  }
  return {};
}

void RequireSoundEnvironment() {
  std::string fault = EnvironmentFault();
  if (fault.empty()) return;
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, fault.c_str());
  std::exit(2);
}

}  // namespace velarion::core
