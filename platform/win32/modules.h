#pragma once

// Modules and version resources. LoadLibrary never looks at the file system: it resolves names
// to a process-wide table of built-in stand-in modules, each with its exports and, when it has
// one, its version resource. The system libraries every Windows has are built in: "dbghelp.dll",
// "kernel32.dll" (toolhelp) and "psapi.dll" here, and those a higher layer of the platform adds
// (RegisterBuiltInModule), such as "cfgmgr32.dll"; every program sees them without a call.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/win32_types.h"

HMODULE LoadLibrary(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
// Null names the program's own module.
HMODULE GetModuleHandle(LPCSTR name);
DWORD GetModuleFileName(HMODULE module, LPSTR buffer, DWORD size);
// Recorded only: no library here is told of threads starting or ending.
BOOL DisableThreadLibraryCalls(HMODULE module);

DWORD GetFileVersionInfoSize(LPCSTR file, LPDWORD handle);
BOOL GetFileVersionInfo(LPCSTR file, DWORD handle, DWORD size, LPVOID data);
BOOL VerQueryValue(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, UINT* length);

namespace velarion::win32 {

struct VersionResource {
  // Language and code page pairs, as "\VarFileInfo\Translation" lists them.
  std::vector<std::pair<WORD, WORD>> translations;
  // String tables by their block name ("040904b0"), each a list of name and value.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> strings;
};

// The resource in the block form that GetFileVersionInfo hands out.
std::vector<BYTE> BuildVersionResource(const VersionResource& resource);
// Looks a path up in a block; the span is the value (a string with its NUL).
std::optional<std::span<const BYTE>> FindVersionValue(std::span<const BYTE> block, std::string_view path);

struct ModuleDefinition {
  std::string name;  // the file name, "dbghelp.dll"
  // The folder it lives in, a full Windows path; empty places it in the system folder, where a
  // load by bare name finds it. A module elsewhere loads only by its full path.
  std::string folder;
  std::map<std::string, FARPROC> exports;
  std::optional<VersionResource> version;
};

// Adds a module to the table (replacing one of the same name and folder).
void RegisterModule(ModuleDefinition definition);
// Adds a module to the built-in ones, which the table holds from its start and again after
// each reset; a platform library calls it while the program starts (a static registration).
void RegisterBuiltInModule(ModuleDefinition definition);
// For tests of a system without a library or one of its entry points: the module (in the
// system folder) stops loading, or loads without that export, until the next reset. A module
// loaded already keeps what it had.
void MakeModuleMissing(std::string_view name);
void MakeExportMissing(std::string_view module, std::string_view export_name);
// Puts the table back to the built-in modules and the program to its default, for tests.
void ResetModules();
// The program's own file, "C:\Program Files\<name>.exe" by default, and its version resource;
// in an emulated process with an image of its own, that process's.
void SetProgramModule(std::string windows_path, std::optional<VersionResource> version);
// The full paths of the program and of every module loaded now, in load order. The program is
// the asking process's: an emulated process with an image of its own has its own (process.h),
// while the modules are the OS process's, of which there is one table.
std::vector<std::string> LoadedModules();
// The same for the OS process itself, whichever process asks.
std::vector<std::string> OsProcessModules();
// The full path of each successful LoadLibrary since the last ResetModules, oldest first: the
// newest kHistoryKept at least (and never twice as many), so that a program that loads a
// library at every poll stays flat.
inline constexpr std::size_t kHistoryKept = 256;
std::vector<std::string> LoadHistory();
// The modules DisableThreadLibraryCalls was called for since the last ResetModules, in order.
std::vector<HMODULE> ThreadCallsDisabled();

}  // namespace velarion::win32
