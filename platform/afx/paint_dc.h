#pragma once

// The class library's paint context: BeginPaint when made, EndPaint when it goes away. The
// context is null for a window of no size; painting then only validates the window.

#include "platform/afx/afx_gdi.h"
#include "platform/afx/cwnd.h"

class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* window) : window_(window->m_hWnd) {
    Attach(::BeginPaint(window_, &m_ps));
  }
  ~CPaintDC() override {
    Detach();
    ::EndPaint(window_, &m_ps);
  }

  PAINTSTRUCT m_ps{};

 private:
  HWND window_;
};
