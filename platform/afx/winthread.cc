/*
 * Carries a thread from its start to its exit code: CreateThread passes the object to ThreadStart,
 * which calls InitInstance and then either Run or ExitInstance. Run offers messages to
 * PreTranslateMessage before dispatching them.
 */
#include "platform/afx/winthread.h"

#include "platform/afx/cwnd.h"
#include "platform/win32/synch.h"

CWinThread::CWinThread() : module_state_(AfxGetModuleState()) {}

CWinThread::~CWinThread() {
  if (m_hThread != nullptr) CloseHandle(m_hThread);
}

BOOL CWinThread::CreateThread(DWORD creation_flags, UINT stack_size, LPSECURITY_ATTRIBUTES security) {
  m_hThread = ::CreateThread(security, stack_size, &CWinThread::ThreadStart, this, creation_flags, &m_nThreadID);
  if (m_hThread == nullptr) m_nThreadID = 0;
  return m_hThread != nullptr;
}

DWORD CWinThread::ResumeThread() { return ::ResumeThread(m_hThread); }

BOOL CWinThread::PostThreadMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return ::PostThreadMessage(m_nThreadID, message, wparam, lparam);
}

DWORD CWinThread::ThreadStart(LPVOID object) {
  auto* thread = static_cast<CWinThread*>(object);
  int code;
  {
    // The block ends before the delete below, so the former module state is back before the object
    // goes.
    AFX_MANAGE_STATE(thread->module_state_);
    code = thread->InitInstance() ? thread->Run() : thread->ExitInstance();
  }
  // Read before the object may go: a creator that deletes it waits for this thread first.
  if (thread->m_bAutoDelete) delete thread;
  return static_cast<DWORD>(code);
}

BOOL CWinThread::PreTranslateMessage(MSG* message) { return CWnd::WalkPreTranslateMessage(message); }

BOOL CWinThread::OnIdle(LONG) { return FALSE; }

int CWinThread::Run() {
  MSG message;
  LONG idle = 0;
  for (;;) {
    // PM_NOREMOVE leaves the message for GetMessage, which blocks once OnIdle has returned FALSE.
    while (!PeekMessage(&message, nullptr, 0, 0, PM_NOREMOVE) && OnIdle(idle++)) {
    }
    BOOL got = GetMessage(&message, nullptr, 0, 0);
    if (got <= 0) {
      // GetMessage returns 0 for WM_QUIT, whose wParam is the exit code, and -1 on failure.
      m_nExitCode = got == 0 ? static_cast<int>(message.wParam) : -1;
      return ExitInstance();
    }
    idle = 0;
    if (!PreTranslateMessage(&message)) {
      TranslateMessage(&message);
      DispatchMessage(&message);
    }
  }
}
