#pragma once

// The install and uninstall runs over a `filespec` list, and the settings files.

#include <cstdint>
#include <string>

#include "setup/common/os_class.h"

namespace velarion::tvxusbvw {

enum class ConnectionMode { Wan, Lan, Atm };

// The classification, with the version record and its class name on the debugger output.
setup::OsClass GetOsType();
// The source sub-folder of a mode on a class; null for none (class 0, ATM on class 1).
const char* SubFolder(ConnectionMode mode, setup::OsClass os);
// The destination of a code below the Windows folder ("" for the folder itself).
std::string DestinationSubFolder(std::uint32_t code, setup::OsClass os);

// The install run: false when the list did not open or an entry failed; every entry is tried.
bool CopyFiles(const std::string& root, setup::OsClass os, const std::string& sub_folder, const char* first,
               const char* second);
// The uninstall run over the list's copy in the Windows folder: false only when a listed file
// is there and could not be deleted.
bool DeleteFiles(setup::OsClass os);
bool CopyOneFile(const std::string& source, const std::string& name, const std::string& destination);
// 0 when deleted.
int DeleteOneFile(const std::string& name, const std::string& folder);
void CopyIniFiles(const std::string& folder);

// InstallWAN, InstallLAN and InstallATM.
bool InstallMode(ConnectionMode mode, const char* root, const char* ini_folder, const char* first, const char* second,
                 bool install);
bool InstallDriverFolder(const char* folder, bool install);

}  // namespace velarion::tvxusbvw
