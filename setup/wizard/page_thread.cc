#include "setup/wizard/page_thread.h"

#include "platform/win32/synch.h"

namespace velarion::setupwiz {

CPageThread::~CPageThread() {
  if (shown_event_ != nullptr) CloseHandle(shown_event_);
}

bool CPageThread::Start() {
  shown_event_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (shown_event_ == nullptr) return false;
  // The library deletes the object after the thread has ended: the flag is cleared before the
  // thread can run to its end.
  if (!CreateThread(CREATE_SUSPENDED)) return false;
  m_bAutoDelete = FALSE;
  ResumeThread();
  started_ = true;
  return true;
}

CWizardPage* CPageThread::WaitShown() {
  // The thread that never started would never signal: waiting for it is waiting for ever.
  if (shown_event_ == nullptr || !started_) return nullptr;
  WaitForSingleObject(shown_event_, INFINITE);
  return page_.get();
}

void CPageThread::PostQuitToThread() { PostThreadMessage(WM_QUIT, 0, 0); }

BOOL CPageThread::InitInstance() {
  page_ = MakePage();
  if (page_ == nullptr || !page_->Create(PageTemplate(), nullptr)) {
    page_.reset();
    SetEvent(shown_event_);
    return FALSE;
  }
  page_->ShowWindow(SW_SHOWNORMAL);
  OnPageShown(*page_);
  shown_ = true;
  SetEvent(shown_event_);
  return TRUE;
}

int CPageThread::ExitInstance() {
  if (shown_ && page_ != nullptr) OnPageEnding(*page_);
  DestroyPage();
  return CWinThread::ExitInstance();
}

void CPageThread::DestroyPage() {
  if (page_ == nullptr) return;
  if (page_->m_hWnd != nullptr) page_->DestroyWindow();
  page_.reset();
}

void ClosePageThread(std::unique_ptr<CPageThread>& thread) {
  if (thread == nullptr) return;
  if (thread->m_hThread != nullptr) {
    thread->PostQuitToThread();
    WaitForSingleObject(thread->m_hThread, INFINITE);
  }
  thread.reset();
}

bool ShowInPageThread(std::unique_ptr<CPageThread>& slot, std::unique_ptr<CPageThread> thread) {
  // A second page while one is up takes the first down, as the take-down call does: nothing is
  // left orphaned on the screen or running.
  ClosePageThread(slot);
  thread->Start();
  if (thread->WaitShown() == nullptr) {
    ClosePageThread(thread);
    return false;
  }
  slot = std::move(thread);
  return true;
}

}  // namespace velarion::setupwiz
