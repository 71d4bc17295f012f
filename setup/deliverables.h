#pragma once

// The installation support's deliverables by the module names the installation script loads
// them by: the wizard library, the three helper libraries, the uninstaller and the settings
// library. The wizard (setup/wizard), the helpers (setup/helpers) and the maintenance tools
// (setup/maint) each build on this folder.

namespace velarion::setup {

extern const char* const kWizardModule;
extern const char* const kDriverFilesModule;
extern const char* const kAdapterCheckModule;
extern const char* const kDialUpModule;
extern const char* const kUninstallerModule;
extern const char* const kSettingsModule;

}  // namespace velarion::setup
