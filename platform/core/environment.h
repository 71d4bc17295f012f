#pragma once

// The environment values the platform reads (VELARION_SEED, VELARION_LOG). A
// value that is set but not allowed is refused rather than replaced: a run the user asked to
// replay with a seed, or to log at a level, must not quietly do something else.

#include <string>

namespace velarion::core {

// One line naming the first value that is not allowed and what is ("VELARION_LOG: 'loud' is
// not allowed; give error, warning, info or debug"), or an empty string when all are sound.
std::string EnvironmentFault();

// Ends the process with status 2 and the line on standard error when EnvironmentFault finds
// one. The machine calls it, so no program or test runs on a refused value.
void RequireSoundEnvironment();

}  // namespace velarion::core
