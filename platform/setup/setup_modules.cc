/*
 * Holds the single definition of each device-installation module name.
 */
#include "platform/setup/setup_modules.h"

namespace velarion::setup_api {

const char* const kSetupApiModule = "setupapi.dll";
const char* const kConfigManagerModule = "cfgmgr32.dll";

}  // namespace velarion::setup_api
