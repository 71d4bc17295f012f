#pragma once

// The machine's processes as the installers see them: this process, each emulated process
// while it runs (StartEmulatedProcess, process.h, lists it with its program file) and the ones
// a test or fixture adds. Toolhelp (the 9x family's snapshots) and the process status library
// (the NT family's) read the list; "kernel32.dll" and "psapi.dll", built-in modules of the
// module table (modules.h), carry their entry points.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/core/win_types.h"
#include "platform/win32/win32_types.h"

// Toolhelp.
inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
inline constexpr DWORD TH32CS_SNAPMODULE = 0x00000008;

struct PROCESSENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  DWORD th32DefaultHeapID;  // ULONG_PTR on the 32-bit system
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  CHAR szExeFile[MAX_PATH];
};
static_assert(sizeof(PROCESSENTRY32) == 296);

struct MODULEENTRY32 {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  DWORD modBaseAddr;  // BYTE* on the 32-bit system
  DWORD modBaseSize;
  DWORD hModule;      // HMODULE on the 32-bit system
  CHAR szModule[256];
  CHAR szExePath[MAX_PATH];
};
static_assert(sizeof(MODULEENTRY32) == 548);

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32* lppe);
BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32* lppe);
BOOL Module32First(HANDLE hSnapshot, MODULEENTRY32* lpme);
BOOL Module32Next(HANDLE hSnapshot, MODULEENTRY32* lpme);

// The process status library.
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
BOOL EnumProcesses(DWORD* lpidProcess, DWORD cb, DWORD* lpcbNeeded);
// Module handles come back as 32-bit values, which are all a caller may hold on the system.
BOOL EnumProcessModules(HANDLE hProcess, DWORD* lphModule, DWORD cb, LPDWORD lpcbNeeded);
DWORD GetModuleBaseNameA(HANDLE hProcess, DWORD hModule, LPSTR lpBaseName, DWORD nSize);

namespace velarion::win32 {

struct ProcessRecord {
  DWORD id = 0;
  std::string program;               // full Windows path of its program file
  std::vector<std::string> modules;  // full paths of the modules it loaded, after the program
  // The rights OpenProcess refuses for it (a service of another user refuses 0x410).
  DWORD refused_rights = 0;
};

// A process comes into the list (replacing one of its id) and leaves it. An emulated process
// comes and goes by itself; these are for the processes a fixture describes without running.
void AddProcess(ProcessRecord process);
void RemoveProcess(DWORD id);
void ClearProcesses();
// This process (its id, program and loaded modules, win32::LoadedModules) and the others.
std::vector<ProcessRecord> Processes();
// Snapshots and process handles open now.
std::size_t OpenProcessHandles();

// The entry points of the two built-in libraries, by name: toolhelp's of "kernel32.dll" and
// the process status calls of "psapi.dll".
std::map<std::string, FARPROC> ToolhelpExports();
std::map<std::string, FARPROC> ProcessStatusExports();

}  // namespace velarion::win32
