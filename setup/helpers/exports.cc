// The library's exports: thin C-linkage doors onto the modules that do the work.

#include "platform/setup/setupapi.h"
#include "setup/helpers/device_helpers.h"
#include "setup/helpers/file_installer.h"
#include "setup/helpers/tvxusbvw.h"

using velarion::tvxusbvw::ConnectionMode;

extern "C" {

// Any non-zero install selects the install run and 0 the uninstall. The 1 also comes back on a
// Windows version without a WAN sub-folder, where InstallMode goes through no file list and still
// reports success.
int InstallWAN(const char* root, const char* ini_folder, const char* first, const char* second, int install) {
  return velarion::tvxusbvw::InstallMode(ConnectionMode::Wan, root, ini_folder, first, second, install != 0) ? 1 : 0;
}

int InstallLAN(const char* root, const char* ini_folder, const char* first, const char* second, int install) {
  return velarion::tvxusbvw::InstallMode(ConnectionMode::Lan, root, ini_folder, first, second, install != 0) ? 1 : 0;
}

// On the kOsWin98 class this gives 0 for install and uninstall alike: InstallMode turns the mode
// down before it looks at the flag.
int InstallATM(const char* root, const char* ini_folder, const char* first, const char* second, int install) {
  return velarion::tvxusbvw::InstallMode(ConnectionMode::Atm, root, ini_folder, first, second, install != 0) ? 1 : 0;
}

int InstallDriver(const char* folder, int install) {
  return velarion::tvxusbvw::InstallDriverFolder(folder, install != 0) ? 1 : 0;
}

int CopyOemInf(const char* inf_path) {
  if (inf_path == nullptr) return 0;
  // SPOST_PATH with a null media location makes the system record the INF's own folder as the
  // place to fetch its driver files from.
  return SetupCopyOEMInf(inf_path, nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr) ? 1 : 0;
}

int CheckUSB(void) { return velarion::tvxusbvw::CheckUsb() ? 1 : 0; }

void RemoveDevice(const char* device_id, int by_hardware_id) {
  velarion::tvxusbvw::RemoveDevices(device_id, by_hardware_id != 0);
}

int IsModuleLoaded(const char* module_name) { return velarion::tvxusbvw::ModuleLoaded(module_name) ? 1 : 0; }

int EnumerateDevice(void) { return velarion::tvxusbvw::EnumerateDevices(); }

}  // extern "C"
