#include "platform/user/menu_window.h"

#include <algorithm>
#include <cctype>

#include "platform/user/window.h"
#include "platform/user/window_system.h"

namespace velarion::ui {
namespace {

// The system's class name for pop-up menus; a live screen grabs the pointer and the keys for
// a shown window of this class, as the user's next click or key belongs to the menu.
constexpr char kMenuClass[] = "#32768";

// The menu being tracked on this thread (a thread tracks one menu at a time).
struct Tracking {
  const std::vector<ShownMenuItem>* items = nullptr;
  MenuLayout layout;
  int highlighted = -1;
};
thread_local Tracking* t_tracking = nullptr;

LRESULT MenuProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  if (message != WM_PAINT) return DefWindowProc(window, message, wparam, lparam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (dc != nullptr && t_tracking != nullptr) DrawMenu(dc, *t_tracking->items, t_tracking->layout, t_tracking->highlighted);
  EndPaint(window, &paint);
  return 0;
}

bool Choosable(const ShownMenuItem& item) { return (item.state & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) == 0; }

int ItemAt(const Tracking& tracking, POINT client) {
  for (std::size_t i = 0; i < tracking.layout.items.size(); ++i) {
    const RECT& band = tracking.layout.items[i];
    if (client.x >= band.left && client.x < band.right && client.y >= band.top && client.y < band.bottom) {
      return ((*tracking.items)[i].state & MF_SEPARATOR) ? -1 : static_cast<int>(i);
    }
  }
  return -1;
}

// The next item that is not a separator, going round; -1 when there is none.
int Step(const Tracking& tracking, int from, int direction) {
  int count = static_cast<int>(tracking.items->size());
  int at = from;
  for (int tried = 0; tried < count; ++tried) {
    at = at < 0 ? (direction > 0 ? 0 : count - 1) : (at + direction + count) % count;
    if (((*tracking.items)[static_cast<std::size_t>(at)].state & MF_SEPARATOR) == 0) return at;
  }
  return -1;
}

// The items whose underlined letter is the key's.
std::vector<int> WithMnemonic(const Tracking& tracking, int key) {
  std::vector<int> found;
  for (std::size_t i = 0; i < tracking.items->size(); ++i) {
    const ShownMenuItem& item = (*tracking.items)[i];
    if (item.state & MF_SEPARATOR) continue;
    MnemonicText text = SplitMnemonic(item.text);
    if (text.marked == std::string::npos) continue;
    if (std::toupper(static_cast<unsigned char>(text.shown[text.marked])) == key) found.push_back(static_cast<int>(i));
  }
  return found;
}

// Where the menu goes: its corner at the point, turned to the other side of the point where
// it would leave the screen, and never beyond the screen's top or left edge.
POINT Place(POINT at, const MenuLayout& layout) {
  int screen_width = GetSystemMetrics(SM_CXSCREEN);
  int screen_height = GetSystemMetrics(SM_CYSCREEN);
  POINT corner = at;
  if (corner.x + layout.width > screen_width) corner.x = at.x - layout.width;
  if (corner.y + layout.height > screen_height) corner.y = at.y - layout.height;
  corner.x = std::max<LONG>(0, corner.x);
  corner.y = std::max<LONG>(0, corner.y);
  return corner;
}

}  // namespace

UINT TrackMenuWindow(HWND owner, const std::vector<ShownMenuItem>& items, POINT at, UINT flags) {
  if (items.empty() || t_tracking != nullptr) return 0;
  WNDCLASS known{};
  if (!GetClassInfo(nullptr, kMenuClass, &known)) {
    WNDCLASS menu_class{};
    menu_class.lpfnWndProc = &MenuProc;
    menu_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
    menu_class.lpszClassName = kMenuClass;
    RegisterClass(&menu_class);
  }
  Tracking tracking;
  tracking.items = &items;
  tracking.layout = LayOutMenu(items);
  POINT corner = Place(at, tracking.layout);
  t_tracking = &tracking;
  HWND menu = CreateWindowEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kMenuClass, "", WS_POPUP, corner.x, corner.y,
                             tracking.layout.width, tracking.layout.height, owner, nullptr, nullptr, nullptr);
  if (menu == nullptr) {
    t_tracking = nullptr;
    return 0;
  }
  SetWindowPos(menu, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  SetCapture(menu);
  auto highlight = [&](int index) {
    if (index == tracking.highlighted) return;
    tracking.highlighted = index;
    InvalidateRect(menu, nullptr, FALSE);
  };
  bool right_button = (flags & TPM_RIGHTBUTTON) != 0;
  UINT choice = 0;
  bool done = false;
  while (!done) {
    MSG message;
    if (!GetMessage(&message, nullptr, 0, 0)) {
      // The program is ending: the menu goes, and the loop outside sees the quit too.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    switch (message.message) {
      case WM_MOUSEMOVE:
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
      case WM_LBUTTONDBLCLK:
      case WM_RBUTTONDBLCLK: {
        POINT client = message.pt;
        ScreenToClient(menu, &client);
        bool inside = client.x >= 0 && client.y >= 0 && client.x < tracking.layout.width &&
                      client.y < tracking.layout.height;
        int item = inside ? ItemAt(tracking, client) : -1;
        if (message.message == WM_MOUSEMOVE) {
          if (inside) highlight(item);
        } else if (!inside) {
          // A press anywhere else closes the menu and does nothing more.
          if (message.message != WM_LBUTTONUP && message.message != WM_RBUTTONUP) done = true;
        } else if (message.message == WM_LBUTTONUP || (right_button && message.message == WM_RBUTTONUP)) {
          highlight(item);
          if (item >= 0 && Choosable(items[static_cast<std::size_t>(item)])) {
            choice = items[static_cast<std::size_t>(item)].id;
            done = true;
          }
        }
        break;
      }
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN: {
        int key = static_cast<int>(message.wParam);
        if (key == VK_ESCAPE || key == VK_MENU) {
          done = true;
        } else if (key == VK_UP || key == VK_DOWN) {
          highlight(Step(tracking, tracking.highlighted, key == VK_DOWN ? 1 : -1));
        } else if (key == VK_RETURN) {
          if (tracking.highlighted >= 0 && Choosable(items[static_cast<std::size_t>(tracking.highlighted)])) {
            choice = items[static_cast<std::size_t>(tracking.highlighted)].id;
            done = true;
          }
        } else if (std::vector<int> marked = WithMnemonic(tracking, key); marked.size() == 1) {
          highlight(marked[0]);
          if (Choosable(items[static_cast<std::size_t>(marked[0])])) {
            choice = items[static_cast<std::size_t>(marked[0])].id;
            done = true;
          }
        } else if (!marked.empty()) {
          // The letter is several items': it moves to the next of them.
          auto next = std::upper_bound(marked.begin(), marked.end(), tracking.highlighted);
          highlight(next != marked.end() ? *next : marked.front());
        } else if (key != VK_SHIFT && key != VK_CONTROL) {
          MessageBeep(0);
        }
        break;
      }
      case WM_KEYUP:
      case WM_SYSKEYUP:
      case WM_CHAR:
        break;  // the menu has the keyboard while it is open
      default:
        TranslateMessage(&message);
        DispatchMessage(&message);
        break;
    }
    // Someone else took the mouse, or the owner went: the menu closes.
    if (GetCapture() != menu || !IsWindow(owner)) done = true;
  }
  if (GetCapture() == menu) ReleaseCapture();
  DestroyWindow(menu);
  t_tracking = nullptr;
  return choice;
}

}  // namespace velarion::ui
