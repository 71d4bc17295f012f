/*
 * Puts the files named in a source folder's list into the Windows folders, and takes them out
 * again. InstallMode and InstallDriverFolder classify the Windows version first, because that
 * class picks the source sub-folder, the destinations and the way an INF is installed. CopyFiles
 * then parses the list, hands the accepted entries to InstallEntry and leaves a copy of the list
 * in the Windows folder. DeleteFiles later works from that copy, so an uninstall needs no source
 * folder. Both take destinations from DestinationSubFolder, which keeps them on the same files.
 */
#include "setup/helpers/file_installer.h"

#include <cstdio>
#include <vector>

#include "platform/win32/files.h"
#include "platform/win32/synch.h"
#include "platform/win32/system.h"
#include "setup/helpers/debug_output.h"
#include "setup/helpers/filespec.h"
#include "setup/helpers/inf_handling.h"
#include "setup/helpers/paths.h"

namespace velarion::tvxusbvw {

namespace {

using setup::OsClass;

const char* ClassName(OsClass os) {
  switch (os) {
    case setup::kOsWin98: return "Win98FE";
    case setup::kOsWin98SE: return "Win98SE";
    case setup::kOsWinMe: return "WinME";
    case setup::kOsWin2000: return "W2K";
    case setup::kOsWinXP: return "XP or later";
    default: return "Unknown";
  }
}

const char* ModeName(ConnectionMode mode) {
  switch (mode) {
    case ConnectionMode::Wan: return "InstallWAN";
    case ConnectionMode::Lan: return "InstallLAN";
    default: return "InstallATM";
  }
}

// Holds as long as the 9x classes and the unsupported one are ordered below kOsWin2000.
bool Nt(OsClass os) { return os >= setup::kOsWin2000; }

// The list as text, or false when it does not open.
bool ReadList(const std::string& path, std::string& text) {
  std::FILE* file = win32::CrtOpen(path.c_str(), "r");
  if (file == nullptr) return false;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return true;
}

void LogRefusal(const FilespecEntry& entry) {
  DebugPrintf("filespec entry refused: [%s]\n", entry.line.c_str());
  DiagLog::Printf("refused [%s]\n", entry.line.c_str());
}

// One entry of the install run; false when it failed.
bool InstallEntry(const FilespecEntry& entry, const std::string& source, const std::string& base, OsClass os,
                  const char* first, const char* second) {
  // Code 0 and codes without a folder of their own add nothing here, so such a file goes to the
  // Windows folder itself.
  std::string destination = base + DestinationSubFolder(entry.code, os);
  DebugPrintf("szDestTemp=%s  Code=%d\n", destination.c_str(), static_cast<int>(entry.code));
  DiagLog::Printf("%s\n", ("[" + entry.name + "](" + std::to_string(static_cast<int>(entry.code)) + ")").c_str());
  // Every path the entry may take must fit, or the entry is refused before anything is done.
  std::string target;
  // The source is checked under the packed name, the one CopyOneFile will read. The target is
  // scratch space here; the joins that matter are made again below.
  if (!JoinPath(source, IsInfName(entry.name) ? PackedName(entry.name) : entry.name, target) ||
      !JoinPath(base + "\\inf", entry.name, target) || !JoinPath(destination, entry.name, target)) {
    LogRefusal(entry);
    return false;
  }
  if (!IsInfName(entry.name)) {
    DiagLog::Printf("last else copytemp[%s,%s,%s]\n", source.c_str(), entry.name.c_str(), destination.c_str());
    return CopyOneFile(source, entry.name, destination);
  }
  // An INF with a code is placed like a plain file, whatever the Windows version, and then has its
  // placeholders filled where it lies.
  if (entry.code != 0) {
    DiagLog::Printf("szDestTemp=[%s]\n", destination.c_str());
    // Older copies go before the new one arrives: with code 17 the destination is the very folder
    // this scans, and the new file's marker would match too.
    DeleteOemInfs(entry.name);
    if (!CopyOneFile(source, entry.name, destination)) return false;
    JoinPath(destination, entry.name, target);
    // NotAsked counts as success: without strings the INF stays as it was copied.
    return ModifyInfFile(target, first, second) != InfRewrite::Refused;
  }
  // An INF without a code is left to the system's OEM installation here; base only holds the
  // temporary copy.
  if (Nt(os)) {
    DeleteOemInfs(entry.name);
    return CopyINF(source, entry.name, base, first, second);
  }
  // The 9x classes get the INF straight into the inf folder under its own name.
  destination = base + "\\inf";
  DebugMessage(destination.c_str(), "Copying INF to");
  DiagLog::Printf("inf szDestTemp=[%s]\n", destination.c_str());
  DeleteOemInfs(entry.name);
  if (!CopyOneFile(source, entry.name, destination)) return false;
  JoinPath(destination, entry.name, target);
  return ModifyInfFile(target, first, second) != InfRewrite::Refused;
}

}  // namespace

setup::OsClass GetOsType() {
  OSVERSIONINFO version{};
  // GetVersionEx fails unless the size is set first; a failure ends as kOsUnsupported.
  version.dwOSVersionInfoSize = sizeof version;
  OsClass os = GetVersionEx(&version) ? setup::ClassifyOs(version) : setup::kOsUnsupported;
  char text[kMessageLength + 1];
  std::snprintf(text, sizeof text, "Major:%x\nMinor:%x\nBuild #%d\nPlatform:%x\nSP:%s\n\nOS is %s",
                version.dwMajorVersion, version.dwMinorVersion, static_cast<int>(version.dwBuildNumber),
                version.dwPlatformId, version.szCSDVersion, ClassName(os));
  DebugMessage(text, nullptr);
  return os;
}

// The result has no leading backslash and CopyFiles appends it to the root as it is, so the root
// must end in one: "D:\" on kOsWin98 gives "D:\Installer\WAN\Win98FE" for Wan.
const char* SubFolder(ConnectionMode mode, OsClass os) {
  if (os < setup::kOsWin98 || os > setup::kOsWinXP) return nullptr;
  switch (mode) {
    case ConnectionMode::Wan:
      return os == setup::kOsWin98 ? "Installer\\WAN\\Win98FE" : "Installer\\WAN\\Win98SEME2KXP";
    case ConnectionMode::Lan:
      if (os == setup::kOsWin98) return "Installer\\LAN\\Win98FE";
      return Nt(os) ? "Installer\\LAN\\Win2KXP" : "Installer\\LAN\\Win98SEME";
    case ConnectionMode::Atm:
      if (os == setup::kOsWin98) return nullptr;
      return os == setup::kOsWin98SE ? "Installer\\ATM\\Win98SE" : "Installer\\ATM\\WinME2KXP";
  }
  return nullptr;
}

// The leading backslash lets the result be appended to the Windows folder. Code 12 on Windows 2000
// gives "\System32\Drivers", on Windows Me "\System". Install and uninstall share this table, so
// changing a code strands the files already installed under it.
std::string DestinationSubFolder(std::uint32_t code, OsClass os) {
  switch (code) {
    case 10:
    case 13: return "\\System32\\Drivers";
    case 11: return Nt(os) ? "\\System32" : "\\System";
    case 12: return Nt(os) ? "\\System32\\Drivers" : "\\System";
    case 17: return "\\inf";
    default: return "";
  }
}

// Only the source side uses the packed name: "net.inf" is read from "net.in_" and written as
// "net.inf". A path that cannot be joined is reported just like a failed copy.
bool CopyOneFile(const std::string& source, const std::string& name, const std::string& destination) {
  std::string from, to;
  bool joined = JoinPath(source, IsInfName(name) ? PackedName(name) : name, from) && JoinPath(destination, name, to);
  if (joined && CopyFileTraced(from, to, false)) {
    ClearReadOnly(to);
    return true;
  }
  std::string message = "Error while copying file " + name + " from directory " + source + " to directory " + destination;
  DebugMessage(message.c_str(), kInstallerCaption);
  return false;
}

// The result runs opposite to the bool helpers: 1 is failure, which includes a path that cannot be
// joined.
int DeleteOneFile(const std::string& name, const std::string& folder) {
  std::string path;
  if (JoinPath(folder, name, path) && DeleteFile(path.c_str())) return 0;
  std::string message = "Error while deleting file " + name + " in directory " + folder + ".";
  DebugMessage(message.c_str(), kInstallerCaption);
  return 1;
}

bool CopyFiles(const std::string& root, OsClass os, const std::string& sub_folder, const char* first,
               const char* second) {
  DiagLog::Open();
  std::string source = root + sub_folder;
  std::string base = WindowsFolder();
  DebugPrintf("CopyFiles() Source dir: \"%s\" Destination dir: \"%s\"\n", source.c_str(), base.c_str());
  std::string list_path, text;
  if (!JoinPath(source, "filespec", list_path) || !ReadList(list_path, text)) {
    DiagLog::Close();
    return false;
  }
  DebugPrintf("FileSpec open OK\n");
  bool all = true;
  for (const FilespecEntry& entry : ParseFilespec(text)) {
    // A refused entry makes the whole run report false, but the entries after it are still
    // installed.
    if (entry.refused) {
      LogRefusal(entry);
      all = false;
      continue;
    }
    if (!InstallEntry(entry, source, base, os, first, second)) all = false;
  }
  // The list is copied even when entries failed, so that an uninstall can still find the files
  // that did arrive.
  if (!CopyOneFile(source, "filespec", base)) all = false;
  DiagLog::Close();
  return all;
}

bool DeleteFiles(OsClass os) {
  std::string base = WindowsFolder();
  DebugMessage(base.c_str(), "Deletion directory");
  std::string list_path, text;
  // Without a list there is nothing known to remove, which counts as success; so a second
  // uninstall succeeds too.
  if (!JoinPath(base, "filespec", list_path) || !ReadList(list_path, text)) return true;
  bool all = true;
  auto remove = [&](const std::string& name, const std::string& folder) {
    std::string path;
    // A file that is already gone is no failure; one that is there and resists deletion is.
    if (!JoinPath(folder, name, path) || !FileExists(path)) return;
    if (DeleteOneFile(name, folder) != 0) all = false;
  };
  for (const FilespecEntry& entry : ParseFilespec(text)) {
    // The copy in the Windows folder can be edited by anybody who can write there; a name that
    // is not bare could delete any file.
    if (entry.refused) {
      LogRefusal(entry);
      continue;
    }
    std::string destination = base + DestinationSubFolder(entry.code, os);
    // The three branches mirror those of InstallEntry and must change together with them.
    if (!IsInfName(entry.name) || entry.code != 0) {
      remove(entry.name, destination);
    } else if (!Nt(os)) {
      // The code is 0 here, so destination is still the Windows folder and the INF lies in its inf
      // folder.
      remove(entry.name, destination + "\\inf");
    } else {
      // The system chose the file names of these copies, so they are found by their marker. What
      // happens here does not affect the result.
      DeleteOemInfs(entry.name);
    }
  }
  // The list goes last, so a run that is cut short can be repeated from it.
  remove("filespec", base);
  return all;
}

// Failures are only put out as messages: the caller gets no result, and one file that cannot be
// copied does not stop the rest.
void CopyIniFiles(const std::string& folder) {
  std::string text = "INI Path = " + folder;
  DebugMessage(text.c_str(), kInstallerCaption);
  std::string pattern = folder + "\\*.ini";
  WIN32_FIND_DATA found{};
  HANDLE search = FindFirstFile(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    text = "Error: no file in " + pattern + " to copy !";
    DebugMessage(text.c_str(), kInstallerCaption);
    return;
  }
  std::string windows = WindowsFolder();
  do {
    // Skips "." and ".." along with other names that start with a dot. A continue in a do-while
    // still evaluates the condition, so the search moves on.
    if (found.cFileName[0] == '.') continue;
    std::string from, to;
    if (!JoinPath(folder, found.cFileName, from) || !JoinPath(windows, found.cFileName, to) ||
        !CopyFileTraced(from, to, false)) {
      text = "Error: Couldn't copy the file from " + from + " to " + to + "!";
      DebugMessage(text.c_str(), kInstallerCaption);
      continue;
    }
    // Like every other copy of the library: a read-only copy would make the next install's
    // copy over it fail.
    ClearReadOnly(to);
  } while (FindNextFile(search, &found));
  // FindNextFile returns false both at the end and on an error, and only the error code tells them
  // apart. It is read before FindClose, which could overwrite it.
  if (GetLastError() != static_cast<DWORD>(ERROR_NO_MORE_FILES)) DebugMessage("Couldn't find next file.", kInstallerCaption);
  if (!FindClose(search)) DebugMessage("Couldn't close search handle.", kInstallerCaption);
}

bool InstallMode(ConnectionMode mode, const char* root, const char* ini_folder, const char* first, const char* second,
                 bool install) {
  std::string call = std::string("Call to DLL function ") + ModeName(mode);
  DebugMessage(call.c_str(), "OK");
  OsClass os = GetOsType();
  // This check must come before SubFolder, whose null for the same case would let the call end as
  // a success.
  if (mode == ConnectionMode::Atm && os == setup::kOsWin98) {
    DebugMessage(
        "ATM on Windows 98 is not supported. Upgrade your system to Windows 98 SE (second edition) or Windows "
        "Millenium Edition.",
        kInstallerCaption);
    return false;
  }
  const char* sub_folder = SubFolder(mode, os);
  // Stays true when the Windows version has no sub-folder: nothing to do is not an error.
  bool result = true;
  if (install) {
    if (sub_folder != nullptr) result = CopyFiles(root == nullptr ? "" : root, os, sub_folder, first, second);
    // The settings files are copied even when there was no sub-folder or CopyFiles failed, and do
    // not change the result. An uninstall leaves them in place.
    if (ini_folder != nullptr) CopyIniFiles(ini_folder);
  } else if (sub_folder != nullptr) {
    // The sub-folder only decides whether to run: the list comes from the Windows folder.
    result = DeleteFiles(os);
  }
  return result;
}

bool InstallDriverFolder(const char* folder, bool install) {
  std::string source = folder == nullptr ? "" : folder;
  DebugPrintf("InstallDriver(srcPath=%s Install=%d)\n", source.c_str(), install ? 1 : 0);
  DebugMessage(source.c_str(), "InstallDriver()");
  OsClass os = GetOsType();
  // As the mode exports: a Windows version the drivers do not support gets no driver file.
  if (os == setup::kOsUnsupported) return true;
  // The empty sub-folder makes the given folder itself the source, and the null strings leave the
  // INF placeholders unfilled.
  return install ? CopyFiles(source, os, "", nullptr, nullptr) : DeleteFiles(os);
}

}  // namespace velarion::tvxusbvw
