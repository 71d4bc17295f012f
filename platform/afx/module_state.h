#pragma once

// The class library's module state: which module a call speaks for. The program has one; a
// shared library built on the class library has its own (its instance, its resources, its
// application object), and each of its exports opens AFX_MANAGE_STATE with it, so that dialog
// templates, strings, bitmaps and icons, AfxGetApp, AfxGetMainWnd, AfxGetInstanceHandle,
// AfxGetResourceHandle and the caption of an uncaptioned message box answer for that library
// until the export returns. The state that is current belongs to the thread.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/core/lock.h"
#include "platform/resources/resources.h"
#include "platform/win32/win32_types.h"

class CWinApp;

struct AFX_MODULE_STATE {
  std::atomic<CWinApp*> m_pCurrentWinApp{nullptr};
  HINSTANCE m_hCurrentInstanceHandle = nullptr;
  HINSTANCE m_hCurrentResourceHandle = nullptr;
  // A library's file name without its extension ("setupwiz"); empty for the program, whose
  // application is named at its start.
  std::string m_strModuleName;
  bool m_bDLL = false;
};

// The thread's current state: the program's unless an export of a library has opened its own.
AFX_MODULE_STATE* AfxGetModuleState();
AFX_MODULE_STATE* AfxGetAppModuleState();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE instance);
// The current module's application name; empty without an application.
LPCSTR AfxGetAppName();

// Makes a state current for its scope and puts the previous one back at its end.
class AFX_MAINTAIN_STATE {
 public:
  explicit AFX_MAINTAIN_STATE(AFX_MODULE_STATE* state);
  ~AFX_MAINTAIN_STATE();
  AFX_MAINTAIN_STATE(const AFX_MAINTAIN_STATE&) = delete;
  AFX_MAINTAIN_STATE& operator=(const AFX_MAINTAIN_STATE&) = delete;

 private:
  AFX_MODULE_STATE* previous_;
};
#define AFX_MANAGE_STATE(state) AFX_MAINTAIN_STATE velarion_afx_managed_state_(state)

namespace velarion::afx {

// A shared library on the class library, as its loader and start-up code make it: loading
// registers the module under its file name (so GetModuleFileName of its instance names it) and
// loads it, which gives it its instance; its resources go into that instance's table; then its
// application object is made with the library's state current and named from the file name,
// since no AfxWinMain runs for a library. Unloading destroys the application.
class LibraryModule {
 public:
  struct Definition {
    std::string file_name;  // "setupwiz.dll"
    std::map<std::string, FARPROC> exports;
    void (*add_resources)(resources::ResourceModule& module) = nullptr;
    std::function<std::unique_ptr<CWinApp>()> make_application;
  };

  explicit LibraryModule(Definition definition);
  ~LibraryModule();
  LibraryModule(const LibraryModule&) = delete;
  LibraryModule& operator=(const LibraryModule&) = delete;

  // The library's state, loading the library first when it is not loaded: at its first call,
  // and again after the module table or the resources were put back (a test's fresh machine).
  AFX_MODULE_STATE* State();
  void Unload();

 private:
  bool LoadedLocked() const VEL_REQUIRES(lock_);
  void UnloadLocked() VEL_REQUIRES(lock_);

  const Definition definition_;
  core::Lock lock_;
  AFX_MODULE_STATE state_;
  std::unique_ptr<CWinApp> application_ VEL_GUARDED_BY(lock_);
  HMODULE module_ VEL_GUARDED_BY(lock_) = nullptr;
};

}  // namespace velarion::afx
