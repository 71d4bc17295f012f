/*
 * Defines the module name strings in one place, so that code including the header shares a single
 * definition of each.
 */
#include "setup/deliverables.h"

namespace velarion::setup {

const char* const kWizardModule = "setupwiz";
const char* const kDriverFilesModule = "tvxusbvw";
const char* const kAdapterCheckModule = "tvxnicvw";
const char* const kDialUpModule = "TVXinst";
const char* const kUninstallerModule = "UnCV5903";
const char* const kSettingsModule = "AdCVLx32";

}  // namespace velarion::setup
