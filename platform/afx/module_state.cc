/*
 * Keeps track of the module each thread speaks for, and loads and unloads shared libraries that
 * have a state of their own. AFX_MAINTAIN_STATE swaps the thread's pointer for a scope, and the
 * accessors read through it. LibraryModule::State loads on demand and returns the same state
 * object after each reload, with its handles renewed.
 */
#include "platform/afx/module_state.h"

#include <filesystem>

#include "platform/afx/app.h"
#include "platform/core/text.h"
#include "platform/win32/modules.h"

namespace {

AFX_MODULE_STATE& ProgramState() {
  // Allocated once and not destroyed, so the state can still be used while other static objects
  // are torn down at exit.
  static AFX_MODULE_STATE& state = [] () -> AFX_MODULE_STATE& {
    auto* made = new AFX_MODULE_STATE;
    made->m_hCurrentInstanceHandle = reinterpret_cast<HINSTANCE>(velarion::resources::kProgramInstanceValue);
    made->m_hCurrentResourceHandle = made->m_hCurrentInstanceHandle;
    return *made;
  }();
  return state;
}

// Null stands for the program's state, so a new thread needs no set-up.
thread_local AFX_MODULE_STATE* t_current = nullptr;

}  // namespace

AFX_MODULE_STATE* AfxGetModuleState() { return t_current != nullptr ? t_current : &ProgramState(); }
AFX_MODULE_STATE* AfxGetAppModuleState() { return &ProgramState(); }
HINSTANCE AfxGetResourceHandle() { return AfxGetModuleState()->m_hCurrentResourceHandle; }
void AfxSetResourceHandle(HINSTANCE instance) { AfxGetModuleState()->m_hCurrentResourceHandle = instance; }

LPCSTR AfxGetAppName() {
  CWinApp* application = AfxGetApp();
  return application != nullptr && application->m_pszAppName != nullptr ? application->m_pszAppName : "";
}

AFX_MAINTAIN_STATE::AFX_MAINTAIN_STATE(AFX_MODULE_STATE* state) : previous_(t_current) { t_current = state; }
AFX_MAINTAIN_STATE::~AFX_MAINTAIN_STATE() { t_current = previous_; }

namespace velarion::afx {

LibraryModule::LibraryModule(Definition definition) : definition_(std::move(definition)) {
  state_.m_bDLL = true;
  state_.m_strModuleName = std::filesystem::path(definition_.file_name).stem().string();
}

LibraryModule::~LibraryModule() { Unload(); }

bool LibraryModule::LoadedLocked() const {
  if (module_ == nullptr) return false;
  // A fresh machine's module table no longer knows the handle, or names another module by it.
  char path[MAX_PATH];
  if (GetModuleFileName(module_, path, sizeof path) == 0) return false;
  std::string_view file(path);
  // Without a backslash, rfind gives npos, and adding 1 wraps to 0, so the whole path is compared
  // as the file name.
  if (!core::EqualsIgnoreCase(file.substr(file.rfind('\\') + 1), definition_.file_name)) return false;
  return !resources::ModuleResources(module_).Empty() || definition_.add_resources == nullptr;
}

void LibraryModule::UnloadLocked() {
  if (application_) {
    // The application is destroyed with its library's state current, so module lookups in its
    // destructor answer for the library.
    AFX_MANAGE_STATE(&state_);
    application_.reset();
  }
  // The handle is freed only while it still names this library; after a table reset it may belong
  // to another module.
  if (module_ != nullptr && LoadedLocked()) FreeLibrary(module_);
  module_ = nullptr;
  state_.m_hCurrentInstanceHandle = nullptr;
  state_.m_hCurrentResourceHandle = nullptr;
}

AFX_MODULE_STATE* LibraryModule::State() {
  core::LockGuard guard(lock_);
  if (LoadedLocked()) return &state_;
  // Clears what a stale load left behind, the old application included, before registering again.
  UnloadLocked();
  win32::RegisterModule({definition_.file_name, {}, definition_.exports, std::nullopt});
  module_ = LoadLibrary(definition_.file_name.c_str());
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(module_);
  // The handles and resources must be in place before the application is made, because its
  // construction and InitInstance may look up resources through the current state.
  state_.m_hCurrentInstanceHandle = instance;
  state_.m_hCurrentResourceHandle = instance;
  if (definition_.add_resources != nullptr) definition_.add_resources(resources::ModuleResources(instance));
  if (definition_.make_application) {
    AFX_MANAGE_STATE(&state_);
    application_ = definition_.make_application();
    if (application_ && application_->m_pszAppName == nullptr) application_->NameAfterModule(state_.m_strModuleName);
    // The class library's start-up of a shared library initialises its application at the load.
    if (application_) application_->InitInstance();
  }
  return &state_;
}

void LibraryModule::Unload() {
  core::LockGuard guard(lock_);
  UnloadLocked();
}

}  // namespace velarion::afx
