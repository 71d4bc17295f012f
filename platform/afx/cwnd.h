#pragma once

// The class library's window object. A CWnd is attached to a window handle; messages for the
// window reach the object's WindowProc, which calls the virtual handlers below (the class
// library's message map, as virtual functions). Default() hands the message being handled to
// the window's previous procedure, so a subclassed control keeps its own behaviour.

#include "platform/afx/cstring.h"
#include "platform/user/window.h"
#include "platform/win32/data_exchange.h"

class CCmdUI;

class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  operator HWND() const { return m_hWnd; }  // NOLINT: as the library's
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The object attached to a window, or a temporary one that lives while the window does.
  static CWnd* FromHandle(HWND window);
  static CWnd* FromHandlePermanent(HWND window);
  BOOL Attach(HWND window);
  HWND Detach();
  // Routes the window's messages through this object; the old procedure becomes Default().
  BOOL SubclassWindow(HWND window);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  virtual BOOL CreateEx(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, const RECT& rect,
                        CWnd* parent, UINT id, LPVOID parameter = nullptr);
  virtual BOOL Create(LPCSTR class_name, LPCSTR window_name, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  virtual BOOL DestroyWindow();

  LRESULT SendMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) const;
  BOOL PostMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) const;
  void SetWindowText(LPCSTR text);
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const;
  CWnd* GetDlgItem(int id) const;
  CWnd* GetParent() const;
  int GetDlgCtrlID() const;
  void GetClientRect(LPRECT rect) const;
  void GetWindowRect(LPRECT rect) const;
  void ClientToScreen(LPPOINT point) const;
  void ClientToScreen(LPRECT rect) const;
  void ScreenToClient(LPPOINT point) const;
  void ScreenToClient(LPRECT rect) const;
  BOOL ShowWindow(int command);
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowVisible() const;
  BOOL IsWindowEnabled() const;
  CWnd* SetFocus();
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
  BOOL SetWindowPos(const CWnd* insert_after, int x, int y, int width, int height, UINT flags);
  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
  void UpdateWindow();
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC procedure = nullptr);
  BOOL KillTimer(UINT_PTR id);
  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  void SetDlgItemText(int id, LPCSTR text);
  int GetDlgItemText(int id, CString& text) const;
  void SetDlgItemInt(int id, UINT value, BOOL is_signed = TRUE);
  UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL is_signed = TRUE) const;
  void CheckDlgButton(int id, UINT check);
  UINT IsDlgButtonChecked(int id) const;
  int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);
  // Moves data between the controls and the members (save = from the controls).
  BOOL UpdateData(BOOL save = TRUE);

  // Runs a message loop until EndModalLoop; the result is the code EndModalLoop gave. A
  // WM_QUIT ends it too (with -1) and is put back for the outer loop.
  virtual int RunModalLoop();
  virtual void EndModalLoop(int result);
  BOOL ContinueModal() const { return m_bModalRunning; }

  // The message being handled on this thread.
  static const MSG* GetCurrentMessage();

  virtual BOOL PreTranslateMessage(MSG* message);
  // Offers a message to the objects of its window and the window's parents, innermost first.
  static BOOL WalkPreTranslateMessage(MSG* message);
  virtual void DoDataExchange(CDataExchange* exchange);
  // Command routing of the class library's message map: with CN_UPDATE_COMMAND_UI, runs the
  // update handler of the command on `update` and says whether there is one; with CN_COMMAND,
  // says whether the window handles the command. None by default.
  virtual BOOL OnCmdMsg(UINT id, int code, CCmdUI* update);

  // The procedure that routes messages to CWnd objects.
  static LRESULT WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 protected:
  virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  // Calls the handler for the message; false when none handled it.
  virtual BOOL OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Default();
  // A control's own handling of the notification it sent its parent (reflection); true when
  // the control handled it and the parent's handler is not called.
  virtual BOOL OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
  virtual BOOL OnCommand(WPARAM wparam, LPARAM lparam);
  virtual BOOL OnNotify(WPARAM wparam, LPARAM lparam, LRESULT* result);
  virtual void PostNcDestroy() {}

  virtual int OnCreate(CREATESTRUCT* create);
  virtual void OnDestroy();
  virtual void OnPaint();
  virtual BOOL OnEraseBkgnd(HDC dc);
  virtual void OnSize(UINT type, int width, int height);
  virtual void OnTimer(UINT_PTR id);
  virtual void OnClose();
  virtual void OnMouseMove(UINT flags, POINT point);
  virtual void OnLButtonDown(UINT flags, POINT point);
  virtual void OnLButtonUp(UINT flags, POINT point);
  virtual void OnLButtonDblClk(UINT flags, POINT point);
  virtual BOOL OnSetCursor(CWnd* window, UINT hit_test, UINT message);
  virtual void OnActivate(UINT state, CWnd* other, BOOL minimized);
  virtual void OnActivateApp(BOOL active, DWORD thread);
  virtual void OnSetFocus(CWnd* old);
  virtual void OnKillFocus(CWnd* next);
  virtual void OnShowWindow(BOOL show, UINT status);
  virtual void OnKeyDown(UINT key, UINT repeat, UINT flags);

  WNDPROC m_pfnSuper = nullptr;
  BOOL m_bModalRunning = FALSE;
  int m_nModalResult = 0;
};

// Data exchange failures put the focus back on the control they are about.
void AfxPrepareControlForExchange(CDataExchange* exchange, int id);
