/*
 * Ties C++ objects to system windows and turns window messages into virtual calls. Attach and
 * Detach keep a map from handle to object; WndProc finds the receiver there, and WindowProc offers
 * the message to OnWndMsg, then, if declined, to the window's earlier procedure through
 * DefWindowProc. The base handlers reach that same procedure through Default, which reads the
 * message from a per-thread stack kept by WndProc. CreateEx attaches the object while the window
 * is being made, and WM_NCDESTROY detaches it. RunModalLoop pumps messages until EndModalLoop
 * stops it.
 */
#include "platform/afx/cwnd.h"

#include <map>
#include <memory>
#include <vector>

#include "platform/afx/module_state.h"
#include "platform/core/lock.h"
#include "platform/user/dialog.h"
#include "platform/user/message_box.h"
#include "platform/user/robot.h"
#include "platform/user/window_system.h"

namespace {

using velarion::core::Lock;
using velarion::core::LockGuard;

// `permanent` points to objects that attached themselves and belong to their owners. `temporary`
// owns the plain wrappers FromHandle makes for windows without such an object. The lock guards
// both.
struct HandleMaps {
  Lock lock;
  std::map<HWND, CWnd*> permanent VEL_GUARDED_BY(lock);
  std::map<HWND, std::unique_ptr<CWnd>> temporary VEL_GUARDED_BY(lock);
};

HandleMaps& Maps() {
  // Created at the first use and not deleted, so window objects destroyed at exit still find the
  // maps.
  static HandleMaps* maps = new HandleMaps;
  return *maps;
}

// The messages being handled on this thread, innermost last.
thread_local std::vector<MSG> t_current;

// Keeps a message on the stack for exactly one WndProc call, also when a handler throws. A message
// sent from inside a handler lands on top, so Default sees the inner one until that returns.
struct CurrentMessage {
  CurrentMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    t_current.push_back(MSG{window, message, wparam, lparam, 0, {}});
  }
  ~CurrentMessage() { t_current.pop_back(); }
};

// The coordinates are taken as signed, so a point left of or above the client area stays negative.
POINT PointOf(LPARAM lparam) { return POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}; }

// The robot settles messages as the class library's loops do: the windows' objects first.
[[maybe_unused]] const bool g_robot_walks_the_objects = [] {
  velarion::ui::robot::SetKeyHandling([](MSG* message) { return CWnd::WalkPreTranslateMessage(message) != FALSE; });
  return true;
}();

}  // namespace

// The derived parts are already gone here, so messages sent by the destruction reach CWnd's own
// handlers and no overrides. A class that relies on its OnDestroy must destroy the window earlier.
CWnd::~CWnd() {
  if (m_hWnd != nullptr) {
    HWND window = m_hWnd;
    // The object goes first; the window may outlive it only without its procedure.
    if (IsWindow(window)) {
      ::DestroyWindow(window);
    }
    // Does nothing if WM_NCDESTROY has already detached the object; it clears the map entry when
    // the window was gone before.
    Detach();
  }
}

// The lock covers the lookup, not the life of the object returned.
CWnd* CWnd::FromHandlePermanent(HWND window) {
  HandleMaps& maps = Maps();
  LockGuard guard(maps.lock);
  auto found = maps.permanent.find(window);
  return found != maps.permanent.end() ? found->second : nullptr;
}

// For a window without its own object the result is a wrapper owned by the map. Callers must
// neither delete nor keep it: it goes when an object attaches to the window, or in a later sweep
// once the window is dead.
CWnd* CWnd::FromHandle(HWND window) {
  if (window == nullptr) return nullptr;
  if (CWnd* permanent = FromHandlePermanent(window)) return permanent;
  HandleMaps& maps = Maps();
  // Declared before the guard and so destroyed after it: the dead wrappers' destructors run with
  // the lock free.
  std::vector<std::unique_ptr<CWnd>> stale;
  LockGuard guard(maps.lock);
  for (auto at = maps.temporary.begin(); at != maps.temporary.end();) {
    if (!IsWindow(at->first)) {
      // With a null handle the wrapper's destructor touches neither a window nor the maps.
      at->second->m_hWnd = nullptr;
      stale.push_back(std::move(at->second));
      at = maps.temporary.erase(at);
    } else {
      ++at;
    }
  }
  if (!IsWindow(window)) return nullptr;
  auto& entry = maps.temporary[window];
  if (!entry) {
    entry = std::make_unique<CWnd>();
    // Set directly and not by Attach, so the wrapper receives no messages; WndProc looks in the
    // permanent map alone.
    entry->m_hWnd = window;
  }
  return entry.get();
}

BOOL CWnd::Attach(HWND window) {
  // An object holds one window at a time; a second Attach fails until Detach.
  if (window == nullptr || m_hWnd != nullptr) return FALSE;
  m_hWnd = window;
  HandleMaps& maps = Maps();
  LockGuard guard(maps.lock);
  maps.permanent[window] = this;
  if (auto temporary = maps.temporary.find(window); temporary != maps.temporary.end()) {
    // Without this the wrapper's destructor would destroy the very window being attached. Pointers
    // FromHandle gave out for this window end here.
    temporary->second->m_hWnd = nullptr;
    maps.temporary.erase(temporary);
  }
  return TRUE;
}

HWND CWnd::Detach() {
  HWND window = m_hWnd;
  if (window == nullptr) return nullptr;
  HandleMaps& maps = Maps();
  LockGuard guard(maps.lock);
  // Another object may have attached to the same window since and taken the entry over; that entry
  // must stay.
  if (auto found = maps.permanent.find(window); found != maps.permanent.end() && found->second == this) {
    maps.permanent.erase(found);
  }
  m_hWnd = nullptr;
  return window;
}

BOOL CWnd::SubclassWindow(HWND window) {
  // The object is in the map before the procedure changes, so the first message to reach WndProc
  // finds it.
  if (!IsWindow(window) || !Attach(window)) return FALSE;
  auto previous = reinterpret_cast<WNDPROC>(SetWindowLongPtr(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::WndProc)));
  // Were WndProc stored as its own predecessor, DefWindowProc would call straight back into it
  // without end.
  if (previous != &CWnd::WndProc) m_pfnSuper = previous;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (parent == nullptr) return FALSE;
  return SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id)));
}

HWND CWnd::UnsubclassWindow() {
  if (m_hWnd == nullptr) return nullptr;
  // The earlier procedure goes back while the object is still attached, so at no point does
  // WndProc run for this window without finding an object. The window itself lives on and its
  // handle is returned.
  if (m_pfnSuper != nullptr) SetWindowLongPtr(m_hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

BOOL CWnd::CreateEx(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, LPVOID parameter) {
  // The object takes the window over before its first message, whatever its class.
  auto previous = std::make_shared<velarion::ui::CreationHook>();
  *previous = velarion::ui::SetCreationHook([this, previous](HWND window) {
    // The hook serves one window: it puts the earlier hook back first, so windows created by this
    // one's handlers are not taken over as well. The shared pointer lets the lambda reach that
    // earlier hook, which is known only after the lambda has been passed in.
    velarion::ui::SetCreationHook(*previous);
    SubclassWindow(window);
  });
  // For a child window the menu argument carries the control id.
  HWND menu_or_id = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id));
  HWND window = CreateWindowEx(ex_style, class_name, window_name, style, rect.left, rect.top, rect.right - rect.left,
                               rect.bottom - rect.top, parent != nullptr ? parent->m_hWnd : nullptr,
                               reinterpret_cast<HMENU>(menu_or_id), nullptr, parameter);
  // A null handle here includes the case that the hook never ran; left in place, it would attach
  // the next window created to this object.
  if (m_hWnd == nullptr) velarion::ui::SetCreationHook(*previous);
  return window != nullptr;
}

BOOL CWnd::Create(LPCSTR class_name, LPCSTR window_name, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, class_name, window_name, style | WS_CHILD, rect, parent, id);
}

BOOL CWnd::DestroyWindow() {
  if (m_hWnd == nullptr) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

LRESULT CWnd::WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  CWnd* object = FromHandlePermanent(window);
  // A window whose object has been detached still gets the system's default handling.
  if (object == nullptr) return ::DefWindowProc(window, message, wparam, lparam);
  CurrentMessage current(window, message, wparam, lparam);
  LRESULT result = object->WindowProc(message, wparam, lparam);
  // This is the last message a window receives. The object lets go of the handle first and
  // PostNcDestroy comes last, because an override may delete the object; nothing may use `object`
  // after it.
  if (message == WM_NCDESTROY) {
    object->m_pfnSuper = nullptr;
    object->Detach();
    object->PostNcDestroy();
  }
  return result;
}

const MSG* CWnd::GetCurrentMessage() { return t_current.empty() ? nullptr : &t_current.back(); }

LRESULT CWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wparam, lparam, &result)) result = DefWindowProc(message, wparam, lparam);
  return result;
}

// m_pfnSuper is null when no other procedure was replaced, and the system's default then takes the
// message.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (m_pfnSuper != nullptr) return CallWindowProc(m_pfnSuper, m_hWnd, message, wparam, lparam);
  return ::DefWindowProc(m_hWnd, message, wparam, lparam);
}

// Sends the message on as it arrived, so changes a handler made to its own parameters do not
// count. Outside any message it gives 0.
LRESULT CWnd::Default() {
  const MSG* message = GetCurrentMessage();
  if (message == nullptr) return 0;
  return DefWindowProc(message->message, message->wParam, message->lParam);
}

// TRUE means the message is settled with *result, FALSE sends it to DefWindowProc. Handlers that
// return nothing leave the result at 0, whatever Default gave them.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  *result = 0;
  switch (message) {
    case WM_COMMAND: {
      // A control's notification is offered to the control first.
      HWND control = reinterpret_cast<HWND>(lparam);
      // Menu items and accelerators come with a null control and go straight to OnCommand.
      if (control != nullptr) {
        if (CWnd* child = FromHandlePermanent(control); child != nullptr && child != this) {
          if (child->OnChildNotify(message, wparam, lparam, result)) return TRUE;
        }
      }
      return OnCommand(wparam, lparam);
    }
    case WM_CTLCOLORSTATIC: {
      // The static decides its own colours first (reflection), as a hyperlink label does.
      if (CWnd* child = FromHandlePermanent(reinterpret_cast<HWND>(lparam)); child != nullptr && child != this) {
        if (child->OnChildNotify(message, wparam, lparam, result)) return TRUE;
      }
      return FALSE;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      if (header != nullptr) {
        // The sender is taken from the header, since wparam holds only its id. It is asked only if
        // it has an object of its own.
        if (CWnd* child = FromHandlePermanent(header->hwndFrom); child != nullptr && child != this) {
          if (child->OnChildNotify(message, wparam, lparam, result)) return TRUE;
        }
      }
      return OnNotify(wparam, lparam, result);
    }
    case WM_CREATE:
      *result = OnCreate(reinterpret_cast<CREATESTRUCT*>(lparam));
      return TRUE;
    case WM_DESTROY:
      OnDestroy();
      return TRUE;
    case WM_PAINT:
      OnPaint();
      return TRUE;
    case WM_ERASEBKGND:
      *result = OnEraseBkgnd(reinterpret_cast<HDC>(wparam));
      return TRUE;
    // The low word is the width and the high word the height: 0x00F00140 means 320 by 240.
    case WM_SIZE:
      OnSize(static_cast<UINT>(wparam), LOWORD(static_cast<std::uintptr_t>(lparam)),
             HIWORD(static_cast<std::uintptr_t>(lparam)));
      return TRUE;
    case WM_TIMER:
      OnTimer(wparam);
      return TRUE;
    case WM_CLOSE:
      OnClose();
      return TRUE;
    case WM_MOUSEMOVE:
      OnMouseMove(static_cast<UINT>(wparam), PointOf(lparam));
      return TRUE;
    case WM_LBUTTONDOWN:
      OnLButtonDown(static_cast<UINT>(wparam), PointOf(lparam));
      return TRUE;
    case WM_LBUTTONUP:
      OnLButtonUp(static_cast<UINT>(wparam), PointOf(lparam));
      return TRUE;
    case WM_LBUTTONDBLCLK:
      OnLButtonDblClk(static_cast<UINT>(wparam), PointOf(lparam));
      return TRUE;
    case WM_SETCURSOR:
      *result = OnSetCursor(FromHandle(reinterpret_cast<HWND>(wparam)), LOWORD(static_cast<std::uintptr_t>(lparam)),
                            HIWORD(static_cast<std::uintptr_t>(lparam)));
      return TRUE;
    case WM_ACTIVATE:
      OnActivate(LOWORD(wparam), FromHandle(reinterpret_cast<HWND>(lparam)), HIWORD(wparam));
      return TRUE;
    case WM_ACTIVATEAPP:
      OnActivateApp(static_cast<BOOL>(wparam), static_cast<DWORD>(lparam));
      return TRUE;
    case WM_SETFOCUS:
      OnSetFocus(FromHandle(reinterpret_cast<HWND>(wparam)));
      return TRUE;
    case WM_KILLFOCUS:
      OnKillFocus(FromHandle(reinterpret_cast<HWND>(wparam)));
      return TRUE;
    case WM_SHOWWINDOW:
      OnShowWindow(static_cast<BOOL>(wparam), static_cast<UINT>(lparam));
      return TRUE;
    case WM_KEYDOWN:
      OnKeyDown(static_cast<UINT>(wparam), LOWORD(static_cast<std::uintptr_t>(lparam)),
                HIWORD(static_cast<std::uintptr_t>(lparam)));
      return TRUE;
    // A message without a case goes to the earlier procedure; a derived class can take it by
    // overriding OnWndMsg.
    default:
      return FALSE;
  }
}

// Declining lets the parent's own handler have the notification.
BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }

// Declining here is what makes CCmdUI::DoUpdate disable an item that no override takes.
BOOL CWnd::OnCmdMsg(UINT, int, CCmdUI*) { return FALSE; }
BOOL CWnd::OnCommand(WPARAM, LPARAM) { return FALSE; }
BOOL CWnd::OnNotify(WPARAM, LPARAM, LRESULT*) { return FALSE; }
// From here to OnKeyDown the base handlers only pass the message on. An override that calls
// neither its base nor Default suppresses the earlier procedure's work, such as a control's own
// painting.
int CWnd::OnCreate(CREATESTRUCT*) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(HDC) { return static_cast<BOOL>(Default()); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnMouseMove(UINT, POINT) { Default(); }
void CWnd::OnLButtonDown(UINT, POINT) { Default(); }
void CWnd::OnLButtonUp(UINT, POINT) { Default(); }
void CWnd::OnLButtonDblClk(UINT, POINT) { Default(); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
void CWnd::OnActivateApp(BOOL, DWORD) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }
void CWnd::DoDataExchange(CDataExchange*) {}

// Runs DoDataExchange in the direction `save` gives. A CUserException stops it at the failing
// step, so later steps do not run and the caller gets FALSE; other exceptions pass through.
BOOL CWnd::UpdateData(BOOL save) {
  CDataExchange exchange(m_hWnd, save);
  try {
    DoDataExchange(&exchange);
  } catch (const CUserException&) {
    // The failed control was named before the check and gets the focus back.
    AfxPrepareControlForExchange(&exchange, exchange.m_idLastControl);
    return FALSE;
  }
  return TRUE;
}

void AfxPrepareControlForExchange(CDataExchange* exchange, int id) {
  HWND control = ::GetDlgItem(exchange->m_hWndDlg, id);
  // The dialog may have no control with that id. One that is found gets the focus and its whole
  // text selected, 0 to -1.
  if (control == nullptr) return;
  ::SetFocus(control);

  ::SendMessage(control, 0x00B1 /* EM_SETSEL */, 0, -1);
}

// Returns what EndModalLoop was given, or -1 when WM_QUIT or a GetMessage error ends the loop.
int CWnd::RunModalLoop() {
  m_bModalRunning = TRUE;
  m_nModalResult = -1;
  MSG message;
  bool idle = true;
  while (m_bModalRunning) {
    // Once per empty spell of the queue, so that the window can bring its controls' states up
    // to date before the next wait.
    if (idle && !::PeekMessage(&message, nullptr, 0, 0, PM_NOREMOVE)) {
      // Makes the next turn wait in GetMessage; otherwise an empty queue would bring one
      // WM_KICKIDLE after another.
      idle = false;
      ::SendMessage(m_hWnd, WM_KICKIDLE, MSGF_DIALOGBOX, 0);
      // Goes back to the loop's condition, since the idle handling may have ended the loop.
      continue;
    }
    idle = true;
    BOOL got = ::GetMessage(&message, nullptr, 0, 0);
    // GetMessage gives 0 for WM_QUIT and a negative value for an error; only the quit is posted
    // again.
    if (got <= 0) {
      // The outer loop must see the quit message too.
      if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
      m_bModalRunning = FALSE;
      return -1;
    }
    // A message taken here is neither translated nor dispatched, so its window never sees it.
    bool handled = WalkPreTranslateMessage(&message);
    if (!handled) {
      TranslateMessage(&message);
      DispatchMessage(&message);
    }
  }
  return m_nModalResult;
}

BOOL CWnd::WalkPreTranslateMessage(MSG* message) {
  // The windows from the message's own up to its top-level window may take it first.
  for (HWND at = message->hwnd; at != nullptr; at = ::GetParent(at)) {
    if (CWnd* object = FromHandlePermanent(at); object != nullptr && object->PreTranslateMessage(message)) return TRUE;
    // Stops at the first window that is no child: GetParent would go on to its owner, which has no
    // claim to this window's messages.
    if ((GetWindowLong(at, GWL_STYLE) & WS_CHILD) == 0) break;
  }
  return FALSE;
}

// The loop tests the flag between messages, so the handler calling this runs to its end first. The
// result is stored even if no loop is running.
void CWnd::EndModalLoop(int result) {
  m_nModalResult = result;
  if (m_bModalRunning) {
    m_bModalRunning = FALSE;
    // Wakes the loop if it waits.
    ::PostMessage(m_hWnd, WM_NULL, 0, 0);
  }
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wparam, LPARAM lparam) const {
  return ::SendMessage(m_hWnd, message, wparam, lparam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wparam, LPARAM lparam) const {
  return ::PostMessage(m_hWnd, message, wparam, lparam);
}
void CWnd::SetWindowText(LPCSTR text) { ::SetWindowText(m_hWnd, text); }
void CWnd::GetWindowText(CString& text) const {
  int length = ::GetWindowTextLength(m_hWnd);
  // GetBuffer adds the byte for the NUL, hence length + 1 below. ReleaseBuffer measures again, so
  // a text shorter than announced comes out right.
  char* buffer = text.GetBuffer(length);
  ::GetWindowText(m_hWnd, buffer, length + 1);
  text.ReleaseBuffer();
}
int CWnd::GetWindowTextLength() const { return ::GetWindowTextLength(m_hWnd); }
// May return one of FromHandle's wrappers, to be used at once and not kept.
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::ClientToScreen(LPPOINT point) const { ::ClientToScreen(m_hWnd, point); }
// A RECT is mapped as its two corner points; the null window stands for the screen.
void CWnd::ClientToScreen(LPRECT rect) const { ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(rect), 2); }
void CWnd::ScreenToClient(LPPOINT point) const { ::ScreenToClient(m_hWnd, point); }
void CWnd::ScreenToClient(LPRECT rect) const { ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(rect), 2); }
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
// Gives the window that had the focus before, or null if there was none.
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}
void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
  ::MoveWindow(m_hWnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}
BOOL CWnd::SetWindowPos(const CWnd* insert_after, int x, int y, int width, int height, UINT flags) {
  // A null insert_after is HWND_TOP, so the window moves to the top of the order unless the flags
  // hold SWP_NOZORDER.
  return ::SetWindowPos(m_hWnd, insert_after != nullptr ? insert_after->m_hWnd : nullptr, x, y, width, height, flags);
}
void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(LPCRECT rect, BOOL erase) { ::InvalidateRect(m_hWnd, rect, erase); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }
// Without a procedure the timer arrives as WM_TIMER, and so in OnTimer.
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  return ::SetTimer(m_hWnd, id, elapse, procedure);
}
BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(GetWindowLong(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const { return static_cast<DWORD>(GetWindowLong(m_hWnd, GWL_EXSTYLE)); }
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
  DWORD style = GetStyle();
  // Bits are removed before others are added, so a bit in both ends up set: 0110 without 0010 and
  // with 1000 gives 1100.
  DWORD changed = (style & ~remove) | add;
  // FALSE means there was nothing to change.
  if (changed == style) return FALSE;
  SetWindowLong(m_hWnd, GWL_STYLE, static_cast<LONG>(changed));
  return TRUE;
}
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT) {
  DWORD style = GetExStyle();
  DWORD changed = (style & ~remove) | add;
  if (changed == style) return FALSE;
  SetWindowLong(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(changed));
  return TRUE;
}
void CWnd::SetDlgItemText(int id, LPCSTR text) { ::SetDlgItemText(m_hWnd, id, text); }
int CWnd::GetDlgItemText(int id, CString& text) const {
  HWND control = ::GetDlgItem(m_hWnd, id);
  // The buffer is sized from the control's present text, so no fixed limit cuts it.
  int length = ::GetWindowTextLength(control);
  char* buffer = text.GetBuffer(length);
  ::GetWindowText(control, buffer, length + 1);
  text.ReleaseBuffer();
  return text.GetLength();
}
void CWnd::SetDlgItemInt(int id, UINT value, BOOL is_signed) { ::SetDlgItemInt(m_hWnd, id, value, is_signed); }
// `translated`, when given, tells a 0 that was read from a text that is no number.
UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL is_signed) const {
  return ::GetDlgItemInt(m_hWnd, id, translated, is_signed);
}
void CWnd::CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
UINT CWnd::IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
// Without a caption the box is captioned with the current module's application name.
int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
  return ::MessageBox(m_hWnd, text, caption != nullptr ? caption : AfxGetAppName(), type);
}
