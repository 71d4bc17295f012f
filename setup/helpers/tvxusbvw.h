#pragma once

// The file and device library's exports, as the installation script calls them (C calling
// convention, ANSI strings). BOOL results are int: 1 TRUE, 0 FALSE. Null strings are allowed
// where the comments say so.

#ifdef __cplusplus
extern "C" {
#endif

// Copies (install non-zero) or deletes the driver files of a connection mode for the running
// Windows version. root: the source root, ending with "\" (null counts as empty);
// ini_folder: where the settings files (*.ini) are, or null for none; first, second: the
// texts of the INF placeholders, either null. FALSE when the install found no file list or an
// entry failed, when the uninstall could not delete a file that is there, and for ATM on
// Windows 98 first edition.
int InstallWAN(const char* root, const char* ini_folder, const char* first, const char* second, int install);
int InstallLAN(const char* root, const char* ini_folder, const char* first, const char* second, int install);
int InstallATM(const char* root, const char* ini_folder, const char* first, const char* second, int install);
// The file list of one folder, without settings files and placeholder texts.
int InstallDriver(const char* folder, int install);
// Hands an INF to the system as an OEM INF, unchanged.
int CopyOemInf(const char* inf_path);

// TRUE when a present USB host controller is there.
int CheckUSB(void);
// Removes every device whose hardware IDs (by_hardware_id non-zero, with the registry keys
// that Windows 98 and Me leave) or compatible IDs contain the ID, whatever its case.
void RemoveDevice(const char* device_id, int by_hardware_id);
// Windows 9x: a loaded module whose name begins with the name; NT: a process whose program
// has exactly that file name (any case).
int IsModuleLoaded(const char* module_name);
// Asks the configuration manager to look at the devices again: non-zero when its library
// loaded (and was released), 0 when it does not load.
int EnumerateDevice(void);

#ifdef __cplusplus
}
#endif
