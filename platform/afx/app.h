#pragma once

// The class library's application object: one per module, found by AfxGetApp in the module
// that is current (platform/afx/module_state.h). The program derives from it and overrides
// InitInstance; AfxWinMain runs it. A library's is made when the library is loaded.

#include <string>

#include "platform/afx/cwnd.h"
#include "platform/afx/module_state.h"

class CCommandLineInfo;
class CCmdUI;

// The Help command.
inline constexpr UINT ID_HELP = 0xE146;
// The string that names an application constructed without a name.
inline constexpr UINT AFX_IDS_APP_TITLE = 0xE000;

class CWinApp {
 public:
  explicit CWinApp(LPCSTR application_name = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // False ends the program at once (with ExitInstance's code).
  virtual BOOL InitInstance() { return TRUE; }
  // The message loop; returns ExitInstance's code after WM_QUIT.
  virtual int Run();
  virtual int ExitInstance() { return m_nExitCode; }
  virtual BOOL PreTranslateMessage(MSG* message);
  // Called when the queue is empty; true asks for more idle calls.
  virtual BOOL OnIdle(LONG count);
  // The application's command handlers, as CWnd::OnCmdMsg; none by default.
  virtual BOOL OnCmdMsg(UINT id, int code, CCmdUI* update);

  // Hands each parameter of m_lpCmdLine to the information's ParseParam, in order.
  void ParseCommandLine(CCommandLineInfo& info);

  HICON LoadIcon(UINT id) const;
  HCURSOR LoadCursor(UINT id) const;
  HCURSOR LoadStandardCursor(LPCSTR name) const;

  LPCSTR m_pszAppName = nullptr;
  LPCSTR m_lpCmdLine = "";
  HINSTANCE m_hInstance = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;
  CWnd* m_pMainWnd = nullptr;
  int m_nExitCode = 0;

  // Names a library's application, for which no AfxWinMain runs, after its file.
  void NameAfterModule(const std::string& module_name);

 private:
  friend int AfxWinMain(HINSTANCE instance, LPCSTR command_line, int show);
  // Names an application constructed without a name: its title string, else the program's
  // file name.
  void NameFromResources();

  CString name_;
  // The module whose application this is: the one current when it was made.
  AFX_MODULE_STATE* const module_state_;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
CWnd* AfxGetMainWnd();
// The application handles ID_HELP (so property pages get their Help flag).
bool AfxHelpEnabled();
// Runs the application object: InitInstance, then Run, or ExitInstance when it refused.
int AfxWinMain(HINSTANCE instance, LPCSTR command_line, int show);
