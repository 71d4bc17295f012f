#pragma once

// The page threads: a page that stays on the screen without blocking the installation script
// (the busy destination page, the billboard) is made, run and destroyed in a user-interface
// thread of its own. The script's thread makes the thread object, waits until the page is shown
// (or could not be made), and later posts the quit message and waits for the thread to end
// before it deletes the object. The page object lives in the page thread only.

#include <memory>

#include "platform/afx/winthread.h"
#include "setup/wizard/wizard_page.h"

namespace velarion::setupwiz {

class CPageThread : public CWinThread {
 public:
  CPageThread() = default;
  ~CPageThread() override;

  // Creates the "shown" event (manual reset, not signalled) and, when that succeeded, starts
  // the thread, whose object the library deletes. False when either could not be made.
  bool Start();
  // Waits for the "shown" event and gives the page, or null when it could not be made. A thread
  // that never started signals nothing: null at once, with no wait.
  CWizardPage* WaitShown();
  // Posts WM_QUIT to the thread.
  void PostQuitToThread();

 protected:
  // The page object, made in the thread; null when it cannot be made.
  virtual std::unique_ptr<CWizardPage> MakePage() = 0;
  // The page's template.
  virtual UINT PageTemplate() const = 0;
  // After the page was shown: its animation or progress starts.
  virtual void OnPageShown(CWizardPage& /*page*/) {}
  // Before the page goes: its animation stops.
  virtual void OnPageEnding(CWizardPage& /*page*/) {}

 private:
  BOOL InitInstance() override;
  int ExitInstance() override;
  void DestroyPage();

  HANDLE shown_event_ = nullptr;
  bool started_ = false;
  // Set in the page thread before the event; read by the script's thread after it.
  bool shown_ = false;
  std::unique_ptr<CWizardPage> page_;
};

// Takes a page thread down: posts the quit message when it started, waits without limit for it
// to end, deletes the object. Nothing when there is none.
void ClosePageThread(std::unique_ptr<CPageThread>& thread);

// The page thread's page, shown by Start and WaitShown; the busy or billboard page whose window
// cannot be made leaves no thread. True when the page is on the screen; otherwise the thread
// is closed.
bool ShowInPageThread(std::unique_ptr<CPageThread>& slot, std::unique_ptr<CPageThread> thread);

}  // namespace velarion::setupwiz
