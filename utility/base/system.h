#pragma once

// The utility's helpers on the system beneath it, which every part of the utility uses, the
// network diagnostics too: one entry point of a library loaded at run time, the Windows version
// tests, and paths beside the program.

#include <string>

#include "platform/win32/windows.h"

// One entry point of a library loaded by name. A missing library or entry point leaves entry
// null; callers test it before calling. The object owns its reference to the library.
template <class Function>
class CGetProcAddress {
 public:
  CGetProcAddress(LPCSTR library, LPCSTR entry_name) : module_handle(LoadLibrary(library)) {
    if (module_handle != nullptr) entry = reinterpret_cast<Function>(GetProcAddress(module_handle, entry_name));
  }
  virtual ~CGetProcAddress() {
    if (module_handle != nullptr) FreeLibrary(module_handle);
    module_handle = nullptr;
    entry = nullptr;
  }
  CGetProcAddress(const CGetProcAddress&) = delete;
  CGetProcAddress& operator=(const CGetProcAddress&) = delete;

  HMODULE module_handle = nullptr;
  Function entry = nullptr;
};

bool IsWindowsVersion(DWORD platform_id, DWORD major, DWORD minor);
bool IsWindows95();
bool IsWindowsNT4();

// The file name in the folder of the program's own file.
std::string GetModuleDirFilePath(const std::string& file_name);
