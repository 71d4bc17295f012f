#pragma once

// The class library's user-interface thread: a thread with its own message loop. The creator
// makes the object and calls CreateThread; the thread runs InitInstance and, when that
// succeeds, the message loop until WM_QUIT, then ExitInstance. It runs with the module state
// that was current where the object was made, so a library's page thread takes its templates
// and pictures from the library. With m_bAutoDelete (the default) the thread deletes its
// object as it ends; a creator that waits for the thread and deletes the object itself clears
// it before the thread runs (CreateThread with CREATE_SUSPENDED, then ResumeThread).
// CWinApp is the program's (or a library's) main thread of this kind.

#include "platform/afx/module_state.h"
#include "platform/user/window.h"

class CWnd;

class CWinThread {
 public:
  CWinThread();
  virtual ~CWinThread();
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;

  // Starts the thread on the machine clock; FALSE (no thread) when it cannot be started.
  BOOL CreateThread(DWORD creation_flags = 0, UINT stack_size = 0, LPSECURITY_ATTRIBUTES security = nullptr);
  DWORD ResumeThread();
  BOOL PostThreadMessage(UINT message, WPARAM wparam, LPARAM lparam);

  // FALSE ends the thread at once (with ExitInstance's code).
  virtual BOOL InitInstance() { return FALSE; }
  // The message loop; returns ExitInstance's code after WM_QUIT.
  virtual int Run();
  virtual int ExitInstance() { return m_nExitCode; }
  virtual BOOL PreTranslateMessage(MSG* message);
  // Called when the queue is empty; true asks for more idle calls.
  virtual BOOL OnIdle(LONG count);

  CWnd* m_pMainWnd = nullptr;
  BOOL m_bAutoDelete = TRUE;
  // The thread's handle, closed with the object, and its id; null and 0 before it starts.
  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  int m_nExitCode = 0;

 protected:
  // The module the thread speaks for: the one current when the object was made.
  AFX_MODULE_STATE* const module_state_;

 private:
  static DWORD ThreadStart(LPVOID object);
};
