#pragma once

// The system libraries that the installers and the uninstaller load for device installation:
// SetupAPI (device enumeration and removal, class installers, OEM INF copies) and the
// configuration manager (re-enumeration). Their stand-ins answer to these names.

namespace velarion::setup_api {

extern const char* const kSetupApiModule;
extern const char* const kConfigManagerModule;

}  // namespace velarion::setup_api
