#pragma once

// The class library's application object: one per module, found by AfxGetApp in the module
// that is current (platform/afx/module_state.h). The program derives from it and overrides
// InitInstance; AfxWinMain runs it. A library's is made when the library is loaded.

#include <string>

#include "platform/afx/cwnd.h"
#include "platform/afx/module_state.h"
#include "platform/afx/winthread.h"

class CCommandLineInfo;
class CCmdUI;

// The Help command.
inline constexpr UINT ID_HELP = 0xE146;
// The string that names an application constructed without a name.
inline constexpr UINT AFX_IDS_APP_TITLE = 0xE000;

// The application is the module's main thread (its loop, PreTranslateMessage, OnIdle,
// ExitInstance and m_pMainWnd are CWinThread's).
class CWinApp : public CWinThread {
 public:
  explicit CWinApp(LPCSTR application_name = nullptr);
  ~CWinApp() override;

  // False ends the program at once (with ExitInstance's code).
  BOOL InitInstance() override { return TRUE; }
  // CWinThread's loop; an application without a main window ends at once.
  int Run() override;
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

  // Names a library's application, for which no AfxWinMain runs, after its file.
  void NameAfterModule(const std::string& module_name);

 private:
  friend int AfxWinMain(HINSTANCE instance, LPCSTR command_line, int show);
  // Names an application constructed without a name: its title string, else the program's
  // file name.
  void NameFromResources();

  CString name_;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
CWnd* AfxGetMainWnd();
// The application handles ID_HELP (so property pages get their Help flag).
bool AfxHelpEnabled();
// Runs the application object: InitInstance, then Run, or ExitInstance when it refused.
int AfxWinMain(HINSTANCE instance, LPCSTR command_line, int show);
