#include "platform/afx/app.h"

#include "platform/afx/cmd_ui.h"
#include "platform/resources/resources.h"
#include "platform/user/message_box.h"

#include <cerrno>
#include <string>

namespace {
// The program's module handle, where the program's application is loaded.
HINSTANCE const kProgramInstance = reinterpret_cast<HINSTANCE>(velarion::resources::kProgramInstanceValue);

HWND MainWindowHandle() {
  CWnd* main = AfxGetMainWnd();
  return main != nullptr ? main->m_hWnd : nullptr;
}

std::string CurrentModuleName() { return AfxGetAppName(); }
}  // namespace

CWinApp::CWinApp(LPCSTR application_name) : name_(application_name) {
  // Without a name the application is named at its start (AfxWinMain), or a library's at its
  // load.
  if (application_name != nullptr) m_pszAppName = name_;
  m_hInstance = module_state_->m_hCurrentInstanceHandle != nullptr ? module_state_->m_hCurrentInstanceHandle
                                                                   : kProgramInstance;
  module_state_->m_pCurrentWinApp = this;
  // The class library's message boxes take the current module's name and main window.
  velarion::ui::SetModuleNameSource(&CurrentModuleName);
  velarion::ui::SetMainWindowSource(&MainWindowHandle);
}

CWinApp::~CWinApp() {
  CWinApp* self = this;
  module_state_->m_pCurrentWinApp.compare_exchange_strong(self, nullptr);
}

void CWinApp::NameAfterModule(const std::string& module_name) {
  name_ = module_name.c_str();
  m_pszAppName = name_;
}

int CWinApp::Run() {
  // An application that made no main window has nothing to run, and the class library ends it
  // at once (with a quit already asked for, with that one's code). Only the application: a
  // page thread has no main window and runs until its creator posts the quit.
  MSG message;
  if (m_pMainWnd == nullptr && !PeekMessage(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) PostQuitMessage(0);
  return CWinThread::Run();
}

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIcon(m_hInstance, MAKEINTRESOURCE(static_cast<WORD>(id))); }
HCURSOR CWinApp::LoadCursor(UINT id) const {
  return ::LoadCursor(m_hInstance, MAKEINTRESOURCE(static_cast<WORD>(id)));
}
HCURSOR CWinApp::LoadStandardCursor(LPCSTR name) const { return ::LoadCursor(nullptr, name); }

CWinApp* AfxGetApp() { return AfxGetModuleState()->m_pCurrentWinApp.load(); }
BOOL CWinApp::OnCmdMsg(UINT, int, CCmdUI*) { return FALSE; }
bool AfxHelpEnabled() { return AfxGetApp() != nullptr && AfxGetApp()->OnCmdMsg(ID_HELP, CN_COMMAND, nullptr); }
HINSTANCE AfxGetInstanceHandle() {
  CWinApp* application = AfxGetApp();
  return application != nullptr ? application->m_hInstance : AfxGetModuleState()->m_hCurrentInstanceHandle;
}
CWnd* AfxGetMainWnd() { return AfxGetApp() != nullptr ? AfxGetApp()->m_pMainWnd : nullptr; }

void CWinApp::NameFromResources() {
  char title[256];
  if (LoadString(m_hInstance, AFX_IDS_APP_TITLE, title, sizeof title) > 0) {
    name_ = title;
  } else {
    std::string program = program_invocation_short_name;
    name_ = program.substr(0, program.rfind('.')).c_str();
  }
  m_pszAppName = name_;
}

int AfxWinMain(HINSTANCE instance, LPCSTR command_line, int show) {
  CWinApp* application = AfxGetApp();
  if (application == nullptr) return -1;
  if (instance != nullptr) application->m_hInstance = instance;
  // The class library captions its message boxes with this name.
  if (application->m_pszAppName == nullptr) application->NameFromResources();
  application->m_lpCmdLine = command_line != nullptr ? command_line : "";
  application->m_nCmdShow = show;
  if (!application->InitInstance()) return application->ExitInstance();
  return application->Run();
}
