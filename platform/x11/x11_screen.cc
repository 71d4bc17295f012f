#include "platform/x11/x11_screen.h"

#include <cairo.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/log.h"
#include "platform/gdi/gdi.h"
#include "platform/user/classic_colours.h"
#include "platform/user/icon_resource.h"
#include "platform/user/tray.h"
#include "platform/user/window.h"
#include "platform/user/window_system.h"
#include "platform/win32/synch.h"

namespace velarion::ui::x11 {
namespace {

constexpr std::string_view kComponent = "x11";
// The stand-in for the notification area: an icon with a margin, in the screen's corner.
constexpr int kTraySide = 24;
constexpr int kTrayIcon = 16;
constexpr int kTrayMargin = 8;
// The tray icon's tip: its text's distance from its frame, and its gap above the pointer.
constexpr int kTipPadX = 3;
constexpr int kTipPadY = 1;
constexpr int kTipAbove = 4;
// The system-tray protocol's dock request and XEMBED's "mapped" flag.
constexpr std::uint32_t kSystemTrayRequestDock = 0;
constexpr std::uint32_t kXembedMapped = 1;

// A top-level window as the display shows it.
struct Shown {
  xcb_window_t x = XCB_NONE;
  DWORD thread = 0;
  RECT area{};     // the part shown, in screen coordinates
  POINT offset{};  // that part's corner in the window's own pixels
  std::string title;
  bool mapped = false;
  bool menu = false;  // a pop-up menu, which has the pointer and the keys while it shows
  // The display holds these pixels (area-sized rows); empty when it must be sent everything.
  std::vector<std::uint32_t> pushed;
};

// The tray icon's window on the display.
struct TrayWindow {
  xcb_window_t x = XCB_NONE;
  HWND window = nullptr;
  UINT id = 0;
  DWORD thread = 0;
  HICON icon = nullptr;
  std::string tip;
  bool docked = false;
  bool dirty = true;
  // The last left press, for the double-click rule (server time in milliseconds).
  xcb_timestamp_t last_press = 0;
  POINT last_at{};
  bool pressed_once = false;
  // The pointer over the icon, as the tray shows its tip then: where it came in, and whether
  // the icon's thread has yet to show or hide the tip for it.
  bool hover = false;
  POINT hover_at{};
  bool tip_pending = false;
  bool tip_exposed = false;  // the server lost the shown tip's pixels
  xcb_window_t tip_x = XCB_NONE;
  std::string tip_shown;  // the text the tip window shows; empty while it is hidden
};

void SetText(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& text) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 8, static_cast<std::uint32_t>(text.size()),
                      text.data());
}

int KeyFor(xcb_keysym_t symbol) {
  if (symbol >= 'a' && symbol <= 'z') return static_cast<int>(symbol - 'a' + 'A');
  if ((symbol >= 'A' && symbol <= 'Z') || (symbol >= '0' && symbol <= '9')) return static_cast<int>(symbol);
  if (symbol >= 0xffbe && symbol <= 0xffc9) return VK_F4 - 3 + static_cast<int>(symbol - 0xffbe);  // F1..F12
  switch (symbol) {
    case ' ': return VK_SPACE;
    case 0xff08: return VK_BACK;
    case 0xff09: return VK_TAB;
    case 0xfe20: return VK_TAB;  // ISO_Left_Tab, Shift+Tab on some layouts
    case 0xff0d: return VK_RETURN;
    case 0xff8d: return VK_RETURN;  // keypad Enter
    case 0xff1b: return VK_ESCAPE;
    case 0xff50: return 0x24;  // Home
    case 0xff51: return VK_LEFT;
    case 0xff52: return VK_LEFT + 1;
    case 0xff53: return VK_LEFT + 2;
    case 0xff54: return VK_LEFT + 3;
    case 0xff55: return 0x21;  // Prior
    case 0xff56: return 0x22;  // Next
    case 0xff57: return 0x23;  // End
    case 0xffff: return 0x2E;  // Delete
    case 0xffe1:
    case 0xffe2: return VK_SHIFT;
    case 0xffe3:
    case 0xffe4: return VK_CONTROL;
    case 0xffe9:
    case 0xffea:
    case 0xffe7:
    case 0xffe8: return VK_MENU;
    default: return 0;
  }
}

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
  std::free(reply);
  return atom;
}

// The window a property names (a 32-bit WINDOW), or none.
xcb_window_t WindowIn(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  auto* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
  xcb_window_t named = XCB_NONE;
  if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) == 4) {
    std::memcpy(&named, xcb_get_property_value(reply), 4);
  }
  std::free(reply);
  return named;
}

// EWMH: a window manager names a window of its own on the root, which names itself again; a
// name left behind by a manager that ended points at a window gone or one that does not.
bool WindowManagerRuns(xcb_connection_t* c, xcb_window_t root, xcb_atom_t check) {
  xcb_window_t named = WindowIn(c, root, check);
  return named != XCB_NONE && WindowIn(c, named, check) == named;
}

}  // namespace

struct X11Screen::Impl {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  int screen_number = 0;
  std::string name;
  xcb_gcontext_t gc = 0;
  xcb_window_t control = XCB_NONE;  // never shown; the reader's stop message goes to it
  struct {
    xcb_atom_t protocols, delete_window, motif_hints, net_wm_name, utf8, tray_selection, tray_opcode, xembed_info,
        stop, window_type, window_type_dialog, wm_state, state_skip_taskbar, supporting_wm_check;
  } atoms{};
  // Whether a window manager ran when the program connected: it frames the captioned windows,
  // which then show only their client area; without one each shows whole, with the caption and
  // frame the window system draws, so that a box does not merge into what lies under it.
  bool window_manager = false;
  xcb_keycode_t min_keycode = 0;
  std::vector<xcb_keysym_t> keysyms;  // the unshifted symbol of each keycode from min_keycode
  std::uint32_t max_request_bytes = 0;

  std::thread reader;
  std::atomic<bool> stopping{false};
  std::atomic<bool> lost{false};
  std::atomic<bool> lost_told{false};
  std::function<void()> on_lost;

  // What the display shows, read by the reader thread to route input.
  std::mutex lock;
  std::map<HWND, Shown> shown;
  TrayWindow tray;
  std::shared_ptr<gdi::Surface> tip_pixels;  // what the tray icon's tip shows
  bool said_stand_in = false;
  HWND focused = nullptr;
  xcb_window_t grabbing = XCB_NONE;  // the menu that holds the pointer and the keys

  // A click handed to the window system is read and handled by its window's thread before the
  // next key goes in: a key goes to the focus of the moment it is handed over, and the keys a
  // person types after a click belong to what the click focused.
  std::mutex input_lock;
  std::condition_variable input_read;
  DWORD click_thread = 0;  // the thread with a click not yet handled, or 0

  ~Impl() {
    if (c != nullptr) xcb_disconnect(c);
  }

  // ---- the idle thread's side ----

  void Configure(const Shown& s, HWND window, DWORD style) {
    bool captioned = (style & WS_CAPTION) == WS_CAPTION;
    std::uint32_t values[] = {static_cast<std::uint32_t>(s.area.left), static_cast<std::uint32_t>(s.area.top),
                              static_cast<std::uint32_t>(s.area.right - s.area.left),
                              static_cast<std::uint32_t>(s.area.bottom - s.area.top)};
    xcb_configure_window(c, s.x,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    if (!captioned) return;
    // WM_NORMAL_HINTS: the window system's position and a fixed size, so that a window manager
    // neither moves nor resizes what the window system laid out.
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 2 | 16 | 32;  // USPosition, USSize, PMinSize, PMaxSize
    hints[1] = values[0];
    hints[2] = values[1];
    hints[3] = values[2];
    hints[4] = values[3];
    hints[5] = hints[7] = values[2];
    hints[6] = hints[8] = values[3];
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, s.x, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    (void)window;
  }

  xcb_window_t Create(const RECT& area, bool override_redirect, std::uint32_t events) {
    xcb_window_t window = xcb_generate_id(c);
    std::uint32_t values[] = {override_redirect ? 1u : 0u, events};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(area.left),
                      static_cast<std::int16_t>(area.top), static_cast<std::uint16_t>(area.right - area.left),
                      static_cast<std::uint16_t>(area.bottom - area.top), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    SetText(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string("velarion\0Velarion\0", 18));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atoms.protocols, XCB_ATOM_ATOM, 32, 1, &atoms.delete_window);
    return window;
  }

  // A shown menu takes the pointer and the keys, as a menu does: a click anywhere else on the
  // screen reaches it (so it closes) and its keys come to it whichever window has the focus.
  void Grab(xcb_window_t window) {
    constexpr std::uint16_t kPointer =
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
    auto* pointer = xcb_grab_pointer_reply(
        c,
        xcb_grab_pointer(c, 1, window, kPointer, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                         XCB_CURRENT_TIME),
        nullptr);
    auto* keys = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 1, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    bool taken = pointer != nullptr && pointer->status == XCB_GRAB_STATUS_SUCCESS && keys != nullptr &&
                 keys->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(pointer);
    std::free(keys);
    // Another program holding a grab leaves the menu to the clicks on our own windows.
    if (!taken) core::Log(core::LogLevel::Debug, kComponent, "the display refused the menu its grab");
    grabbing = window;
  }
  void Ungrab(xcb_window_t window) {
    if (grabbing != window || window == XCB_NONE) return;
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    grabbing = XCB_NONE;
  }

  void Title(xcb_window_t window, const std::string& title) {
    SetText(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
    SetText(c, window, atoms.net_wm_name, atoms.utf8, title);
  }

  void Undecorated(xcb_window_t window) {
    std::uint32_t motif[5] = {2, 0, 0, 0, 0};  // flags: decorations given; decorations: none
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atoms.motif_hints, atoms.motif_hints, 32, 5, motif);
  }

  // Sends the rows of the area that differ from what the display holds, in requests the
  // server takes.
  void Push(Shown& s, const gdi::Surface& pixels) {
    int width = s.area.right - s.area.left;
    int height = s.area.bottom - s.area.top;
    if (width <= 0 || height <= 0) return;
    cairo_surface_t* surface = pixels.cairo();
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
      int from_y = y + s.offset.y;
      if (from_y < 0 || from_y >= pixels.height()) continue;
      for (int x = 0; x < width; ++x) {
        int from_x = x + s.offset.x;
        if (from_x < 0 || from_x >= pixels.width()) continue;
        std::uint32_t pixel;
        std::memcpy(&pixel, data + static_cast<std::ptrdiff_t>(from_y) * stride + from_x * 4, 4);
        rows[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
            pixel & 0xFFFFFF;
      }
    }
    int first = 0;
    int last = height - 1;
    if (s.pushed.size() == rows.size()) {
      auto row_same = [&](int y) {
        std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        return std::equal(rows.begin() + static_cast<std::ptrdiff_t>(at),
                          rows.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(width)),
                          s.pushed.begin() + static_cast<std::ptrdiff_t>(at));
      };
      while (first <= last && row_same(first)) ++first;
      while (last >= first && row_same(last)) --last;
    }
    std::uint32_t row_bytes = static_cast<std::uint32_t>(width) * 4;
    int band = static_cast<int>(std::max<std::uint32_t>(1, (max_request_bytes - 24) / row_bytes));
    for (int y = first; y <= last; y += band) {
      int count = std::min(band, last - y + 1);
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s.x, gc, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(count), 0, static_cast<std::int16_t>(y), 0, 24,
                    row_bytes * static_cast<std::uint32_t>(count),
                    reinterpret_cast<const std::uint8_t*>(rows.data() + static_cast<std::size_t>(y) *
                                                                            static_cast<std::size_t>(width)));
    }
    s.pushed = std::move(rows);
  }

  void Sync(HWND window, DWORD thread) {
    bool visible = IsWindowVisible(window) != FALSE;
    std::shared_ptr<gdi::Surface> pixels;
    if (visible) pixels = RenderWindow(window);
    DWORD style = static_cast<DWORD>(GetWindowLong(window, GWL_STYLE));
    RECT frame{};
    GetWindowRect(window, &frame);
    RECT area = frame;
    if ((style & WS_CAPTION) == WS_CAPTION && window_manager) {
      RECT client{};
      GetClientRect(window, &client);
      POINT corner{0, 0};
      ClientToScreen(window, &corner);
      area = RECT{corner.x, corner.y, corner.x + client.right, corner.y + client.bottom};
    }
    std::string title(static_cast<std::size_t>(GetWindowTextLength(window)) + 1, '\0');
    title.resize(static_cast<std::size_t>(GetWindowText(window, title.data(), static_cast<int>(title.size()))));
    HWND owner = GetWindow(window, GW_OWNER);
    if (owner != nullptr) owner = GetAncestor(owner, GA_ROOT);

    std::lock_guard guard(lock);
    auto found = shown.find(window);
    if (!visible || !pixels || area.right <= area.left || area.bottom <= area.top) {
      if (found != shown.end() && found->second.mapped) {
        Ungrab(found->second.x);
        xcb_unmap_window(c, found->second.x);
        found->second.mapped = false;
        found->second.pushed.clear();
        if (focused == window) focused = nullptr;
      }
      return;
    }
    if (found == shown.end()) {
      Shown s;
      s.thread = thread;
      s.area = area;
      char kind[16] = {};
      GetClassName(window, kind, sizeof kind);
      s.menu = std::strcmp(kind, "#32768") == 0;
      bool popup = (style & WS_CAPTION) != WS_CAPTION;
      s.x = Create(area, popup,
                   XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                       XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE);
      if (auto by_owner = shown.find(owner); owner != nullptr && by_owner != shown.end()) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, s.x, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                            &by_owner->second.x);
      }
      // A captioned window with an owner is a dialog or a message box: a window manager keeps it
      // over its owner, gives it a dialog's frame and no entry of its own in the task bar (the
      // fixed size of the normal hints leaves it nothing to maximize). Set before the first map,
      // where a window manager reads them.
      if (!popup && owner != nullptr) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, s.x, atoms.window_type, XCB_ATOM_ATOM, 32, 1,
                            &atoms.window_type_dialog);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, s.x, atoms.wm_state, XCB_ATOM_ATOM, 32, 1,
                            &atoms.state_skip_taskbar);
      }
      s.title = title;
      Title(s.x, title);
      Configure(s, window, style);
      found = shown.emplace(window, std::move(s)).first;
    }
    Shown& s = found->second;
    s.offset = POINT{area.left - frame.left, area.top - frame.top};
    if (!EqualRect(&s.area, &area)) {
      s.area = area;
      s.pushed.clear();
      Configure(s, window, style);
    }
    if (s.title != title) {
      s.title = title;
      Title(s.x, title);
    }
    if (!s.mapped) {
      xcb_map_window(c, s.x);
      s.mapped = true;
      s.pushed.clear();
      if (s.menu) Grab(s.x);
    }
    Push(s, *pixels);
  }

  // Windows of this thread that are gone leave the display.
  void Forget(DWORD thread) {
    std::lock_guard guard(lock);
    for (auto it = shown.begin(); it != shown.end();) {
      if (it->second.thread == thread && !IsWindow(it->first)) {
        Ungrab(it->second.x);
        xcb_destroy_window(c, it->second.x);
        if (focused == it->first) focused = nullptr;
        it = shown.erase(it);
      } else {
        ++it;
      }
    }
  }

  xcb_window_t SystemTray() {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms.tray_selection), nullptr);
    xcb_window_t owner = reply != nullptr ? reply->owner : XCB_NONE;
    std::free(reply);
    return owner;
  }

  void SyncTray(DWORD thread) {
    std::vector<TrayIcon> icons = TrayIcons();
    const TrayIcon* mine = nullptr;
    for (const TrayIcon& icon : icons) {
      if (GetWindowThreadProcessId(icon.window, nullptr) == thread) {
        mine = &icon;
        break;
      }
    }
    std::lock_guard guard(lock);
    if (mine == nullptr) {
      if (tray.x != XCB_NONE && tray.thread == thread) {
        if (tray.tip_x != XCB_NONE) xcb_destroy_window(c, tray.tip_x);
        xcb_destroy_window(c, tray.x);
        tray = TrayWindow{};
      }
      return;
    }
    if (tray.x != XCB_NONE && tray.thread != thread) return;  // another thread's icon is shown
    if (tray.x == XCB_NONE) {
      xcb_window_t system_tray = SystemTray();
      RECT area{screen->width_in_pixels - kTraySide - kTrayMargin, screen->height_in_pixels - kTraySide - kTrayMargin,
                screen->width_in_pixels - kTrayMargin, screen->height_in_pixels - kTrayMargin};
      tray.x = Create(area, false,
                      XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                          XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW);
      tray.thread = thread;
      if (system_tray != XCB_NONE) {
        // The tray maps the icon's window itself once it has embedded it.
        std::uint32_t info[2] = {0, kXembedMapped};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, tray.x, atoms.xembed_info, atoms.xembed_info, 32, 2, info);
        xcb_client_message_event_t dock{};
        dock.response_type = XCB_CLIENT_MESSAGE;
        dock.format = 32;
        dock.window = system_tray;
        dock.type = atoms.tray_opcode;
        dock.data.data32[0] = XCB_CURRENT_TIME;
        dock.data.data32[1] = kSystemTrayRequestDock;
        dock.data.data32[2] = tray.x;
        xcb_send_event(c, 0, system_tray, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&dock));
        tray.docked = true;
      } else {
        Undecorated(tray.x);
        xcb_map_window(c, tray.x);
        if (!said_stand_in) {
          said_stand_in = true;
          core::Log(core::LogLevel::Warning, kComponent,
                    "the display has no system tray: a small window in the screen's corner stands in for the "
                    "notification area");
        }
      }
    }
    tray.window = mine->window;
    tray.id = mine->id;
    if (tray.tip != mine->tip) {
      tray.tip = mine->tip;
      Title(tray.x, tray.tip);
      // A tip showing follows the icon's new text.
      tray.tip_pending = tray.tip_pending || tray.hover;
    }
    if (tray.icon != mine->icon) {
      tray.icon = mine->icon;
      tray.dirty = true;
    }
    if (!tray.dirty) return;
    tray.dirty = false;
    auto pixels = gdi::Surface::Create(kTraySide, kTraySide);
    if (!pixels) return;
    RECT whole{0, 0, kTraySide, kTraySide};
    HDC dc = gdi::CreateSurfaceDC(pixels, whole);
    HBRUSH face = CreateSolidBrush(Face());
    FillRect(dc, &whole, face);
    DeleteObject(face);
    int at = (kTraySide - kTrayIcon) / 2;
    if (tray.icon != nullptr) DrawIconEx(dc, at, at, tray.icon, kTrayIcon, kTrayIcon, 0, nullptr, DI_NORMAL);
    DeleteDC(dc);
    Shown s;
    s.x = tray.x;
    s.area = whole;
    Push(s, *pixels);
  }

  // The icon's tip while the pointer rests on it, as the system's tray shows it: the text in
  // the tip colours and a frame, just above the pointer and within the screen; gone when the
  // pointer leaves or a button is pressed. Its window's name is its text.
  void SyncTip(DWORD thread) {
    std::lock_guard guard(lock);
    if (tray.thread != thread || tray.x == XCB_NONE) return;
    if (tray.tip_exposed) {
      tray.tip_exposed = false;
      PushTip();
    }
    if (!tray.tip_pending) return;
    tray.tip_pending = false;
    std::string wanted = tray.hover ? tray.tip : std::string();
    if (wanted == tray.tip_shown) return;
    if (wanted.empty()) {
      if (tray.tip_x != XCB_NONE) xcb_unmap_window(c, tray.tip_x);
      tray.tip_shown.clear();
      return;
    }
    auto measure = gdi::Surface::Create(1, 1);
    if (!measure) return;
    RECT one{0, 0, 1, 1};
    HDC probe = gdi::CreateSurfaceDC(measure, one);
    SelectObject(probe, GetStockObject(DEFAULT_GUI_FONT));
    SIZE size{};
    GetTextExtentPoint32(probe, wanted.c_str(), static_cast<int>(wanted.size()), &size);
    DeleteDC(probe);
    const int width = size.cx + 2 * kTipPadX + 2;
    const int height = size.cy + 2 * kTipPadY + 2;
    int x = std::clamp(static_cast<int>(tray.hover_at.x) - width / 2, 0,
                       std::max(0, static_cast<int>(screen->width_in_pixels) - width));
    int y = static_cast<int>(tray.hover_at.y) - height - kTipAbove;
    if (y < 0) y = static_cast<int>(tray.hover_at.y) + kTipAbove + 16;
    RECT area{x, y, x + width, y + height};
    if (tray.tip_x == XCB_NONE) {
      tray.tip_x = Create(area, true, XCB_EVENT_MASK_EXPOSURE);
    } else {
      std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
      xcb_configure_window(c, tray.tip_x,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                               XCB_CONFIG_WINDOW_HEIGHT,
                           values);
    }
    Title(tray.tip_x, wanted);
    std::uint32_t on_top = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, tray.tip_x, XCB_CONFIG_WINDOW_STACK_MODE, &on_top);
    xcb_map_window(c, tray.tip_x);
    auto pixels = gdi::Surface::Create(width, height);
    if (!pixels) return;
    RECT whole{0, 0, width, height};
    HDC dc = gdi::CreateSurfaceDC(pixels, whole);
    // A frame of the text's colour round the tip's face.
    HBRUSH edge = CreateSolidBrush(GetSysColor(COLOR_INFOTEXT));
    FillRect(dc, &whole, edge);
    DeleteObject(edge);
    RECT face{1, 1, width - 1, height - 1};
    HBRUSH back = CreateSolidBrush(GetSysColor(COLOR_INFOBK));
    FillRect(dc, &face, back);
    DeleteObject(back);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    TextOut(dc, 1 + kTipPadX, 1 + kTipPadY, wanted.c_str(), static_cast<int>(wanted.size()));
    DeleteDC(dc);
    tray.tip_shown = wanted;
    tip_pixels = pixels;
    PushTip();
  }
  // The tip's pixels again (after its first map, or when the server lost them).
  void PushTip() {
    if (tray.tip_x == XCB_NONE || tray.tip_shown.empty() || !tip_pixels) return;
    Shown s;
    s.x = tray.tip_x;
    s.area = RECT{0, 0, tip_pixels->width(), tip_pixels->height()};
    Push(s, *tip_pixels);
  }

  void Focus(DWORD thread) {
    HWND foreground = GetForegroundWindow();
    if (foreground == nullptr || GetWindowThreadProcessId(foreground, nullptr) != thread) return;
    std::lock_guard guard(lock);
    auto found = shown.find(foreground);
    if (found == shown.end() || !found->second.mapped || focused == foreground) return;
    // The keys follow the window system's activation, not the window manager's idea of it.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, found->second.x, XCB_CURRENT_TIME);
    focused = foreground;
  }

  // ---- the reader thread's side ----

  bool Route(xcb_window_t x, HWND* window, POINT* corner) {
    std::lock_guard guard(lock);
    for (const auto& [handle, s] : shown) {
      if (s.x == x) {
        *window = handle;
        *corner = POINT{s.area.left, s.area.top};
        return true;
      }
    }
    return false;
  }

  void TrayButton(const xcb_button_press_event_t& event, bool press) {
    HWND window;
    UINT id;
    UINT message = 0;
    {
      std::lock_guard guard(lock);
      if (tray.x != event.event || tray.window == nullptr) return;
      window = tray.window;
      id = tray.id;
      // A click takes the tip away, as on the system's tray; it comes back when the pointer
      // comes onto the icon again.
      if (press && tray.hover) {
        tray.hover = false;
        tray.tip_pending = true;
      }
      // The icon's menu opens where the pointer is (GetCursorPos), as over the system's tray.
      SetCursorPos(event.root_x, event.root_y);
      if (event.detail == 1 && press) {
        // The window system's own double-click rule, on the server's times.
        POINT at{event.root_x, event.root_y};
        bool near = std::abs(at.x - tray.last_at.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                    std::abs(at.y - tray.last_at.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
        bool in_time = event.time - tray.last_press <= GetDoubleClickTime();
        if (tray.pressed_once && near && in_time) {
          message = WM_LBUTTONDBLCLK;
          tray.pressed_once = false;
        } else {
          message = WM_LBUTTONDOWN;
          tray.pressed_once = true;
          tray.last_press = event.time;
          tray.last_at = at;
        }
      } else if (event.detail == 1) {
        message = WM_LBUTTONUP;
      } else if (event.detail == 3) {
        message = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      }
    }
    if (message != 0) ClickTrayIcon(window, id, message);
  }

  void Expose(const xcb_expose_event_t& event) {
    HWND window = nullptr;
    HWND tray_window = nullptr;
    POINT offset{};
    {
      std::lock_guard guard(lock);
      if (event.window == tray.tip_x && tray.tip_x != XCB_NONE) {
        tray.tip_exposed = true;
        tray_window = tray.window;
      }
      if (event.window == tray.x) {
        tray.dirty = true;
        tray_window = tray.window;
      }
      for (auto& [handle, s] : shown) {
        if (s.x == event.window) {
          window = handle;
          offset = s.offset;
          s.pushed.clear();
        }
      }
    }
    // The damaged part is painted again; painting wakes the window's thread, which pushes.
    if (window != nullptr) {
      POINT client{0, 0};
      ClientToScreen(window, &client);
      RECT frame{};
      GetWindowRect(window, &frame);
      int dx = offset.x - (client.x - frame.left);
      int dy = offset.y - (client.y - frame.top);
      RECT damaged{event.x + dx, event.y + dy, event.x + dx + event.width, event.y + dy + event.height};
      RECT client_area{};
      GetClientRect(window, &client_area);
      RECT inside{};
      if (IntersectRect(&inside, &damaged, &client_area)) {
        InvalidateRect(window, &damaged, FALSE);
      } else {
        // Only the caption or frame that the window draws itself: no paint, but the thread must
        // still wake to send its pixels again.
        PostMessage(window, WM_NULL, 0, 0);
      }
    }
    if (tray_window != nullptr) PostMessage(tray_window, WM_NULL, 0, 0);
  }

  // The pointer came onto the tray icon or left it: its thread shows or hides the tip.
  void TrayHover(const xcb_enter_notify_event_t& event, bool inside) {
    HWND window;
    {
      std::lock_guard guard(lock);
      if (tray.x == XCB_NONE || event.event != tray.x || tray.window == nullptr) return;
      // A grab's own crossing (a menu taking the pointer) also leaves the icon.
      if (tray.hover == inside) return;
      tray.hover = inside;
      tray.hover_at = POINT{event.root_x, event.root_y};
      tray.tip_pending = true;
      window = tray.window;
    }
    PostMessage(window, WM_NULL, 0, 0);
  }

  void Pointer(std::uint8_t kind, const xcb_generic_event_t* generic) {
    // Press, release and motion share their layout up to the positions.
    const auto* event = reinterpret_cast<const xcb_button_press_event_t*>(generic);
    if (kind != XCB_MOTION_NOTIFY) {
      bool tray_event;
      {
        std::lock_guard guard(lock);
        tray_event = event->event == tray.x && tray.x != XCB_NONE;
      }
      if (tray_event) {
        TrayButton(*event, kind == XCB_BUTTON_PRESS);
        return;
      }
    }
    HWND window;
    POINT corner;
    if (!Route(event->event, &window, &corner)) return;
    POINT at{corner.x + event->event_x, corner.y + event->event_y};
    POINT cursor{};
    GetCursorPos(&cursor);
    if (kind == XCB_MOTION_NOTIFY || cursor.x != at.x || cursor.y != at.y) MoveMouse(at);
    if (kind == XCB_MOTION_NOTIFY) return;
    MouseButton button;
    if (event->detail == 1) {
      button = MouseButton::Left;
    } else if (event->detail == 3) {
      button = MouseButton::Right;
    } else {
      return;  // the wheel and the middle button mean nothing to these windows
    }
    // Marked and queued at once, so that no idle of the thread between the two takes the
    // click for handled.
    std::lock_guard guard(input_lock);
    click_thread = GetWindowThreadProcessId(window, nullptr);
    if (kind == XCB_BUTTON_PRESS) {
      PressMouse(button);
    } else {
      ReleaseMouse(button);
    }
  }

  void Key(const xcb_key_press_event_t& event, bool press) {
    std::size_t index = static_cast<std::size_t>(event.detail - min_keycode);
    if (event.detail < min_keycode || index >= keysyms.size()) return;
    int key = KeyFor(keysyms[index]);
    if (key == 0) return;
    {
      // Bounded, so that a thread that is busy for long does not hold the keys back for good.
      std::unique_lock guard(input_lock);
      input_read.wait_for(guard, std::chrono::seconds(5), [this] { return click_thread == 0 || stopping.load(); });
      click_thread = 0;
    }
    if (press) {
      KeyDown(key);
    } else {
      KeyUp(key);
    }
  }

  void ClientMessage(const xcb_client_message_event_t& event) {
    if (event.type != atoms.protocols || event.data.data32[0] != atoms.delete_window) return;
    HWND window = nullptr;
    POINT corner;
    if (Route(event.window, &window, &corner)) PostMessage(window, WM_CLOSE, 0, 0);
  }

  // Wakes a window's thread so that it notices the loss at its next idle.
  void WakeAnyWindow() {
    std::vector<HWND> windows;
    {
      std::lock_guard guard(lock);
      for (const auto& entry : shown) windows.push_back(entry.first);
      if (tray.window != nullptr) windows.push_back(tray.window);
    }
    for (HWND window : windows) PostMessage(window, WM_NULL, 0, 0);
  }

  void Read() {
    for (;;) {
      xcb_generic_event_t* event = xcb_wait_for_event(c);
      if (event == nullptr) {
        if (!stopping.load()) {
          core::Log(core::LogLevel::Warning, kComponent, "the connection to the display " + name + " was lost");
          lost.store(true);
          WakeAnyWindow();
        }
        return;
      }
      std::uint8_t kind = event->response_type & 0x7F;
      bool stop = false;
      switch (kind) {
        case 0:
          if (core::LogEnabled(core::LogLevel::Debug)) {
            const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
            core::Log(core::LogLevel::Debug, kComponent,
                      "the display refused a request: error " + std::to_string(error->error_code) + ", request " +
                          std::to_string(error->major_code));
          }
          // A request of ours failed (a focus given to a window a manager has not mapped yet):
          // nothing the user sees depends on it.
          break;
        case XCB_EXPOSE:
          Expose(*reinterpret_cast<const xcb_expose_event_t*>(event));
          break;
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY:
          Pointer(kind, event);
          break;
        case XCB_ENTER_NOTIFY:
        case XCB_LEAVE_NOTIFY:
          TrayHover(*reinterpret_cast<const xcb_enter_notify_event_t*>(event), kind == XCB_ENTER_NOTIFY);
          break;
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
          Key(*reinterpret_cast<const xcb_key_press_event_t*>(event), kind == XCB_KEY_PRESS);
          break;
        case XCB_CLIENT_MESSAGE: {
          const auto& message = *reinterpret_cast<const xcb_client_message_event_t*>(event);
          stop = message.window == control && message.type == atoms.stop;
          if (!stop) ClientMessage(message);
          break;
        }
        default:
          break;
      }
      std::free(event);
      if (stop) return;
    }
  }
};

std::unique_ptr<X11Screen> X11Screen::Connect(const std::string& display, std::string* problem) {
  const char* named = display.empty() ? std::getenv("DISPLAY") : display.c_str();
  if (named == nullptr || *named == '\0') {
    *problem = "no display: DISPLAY is not set";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->name = named;
  impl->c = xcb_connect(named, &impl->screen_number);
  if (xcb_connection_has_error(impl->c)) {
    *problem = "cannot open the display " + impl->name + " (the connection was refused)";
    return nullptr;
  }
  const xcb_setup_t* setup = xcb_get_setup(impl->c);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < impl->screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    *problem = "the display " + impl->name + " has no such screen";
    return nullptr;
  }
  impl->screen = screens.data;
  // The window system's pixels are 32-bit words 0x00RRGGBB; the display must take them as they are.
  bool pixels_fit = impl->screen->root_depth == 24 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  bool words = false;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0; xcb_format_next(&formats)) {
    if (formats.data->depth == 24 && formats.data->bits_per_pixel == 32) words = true;
  }
  bool masks = false;
  for (auto depths = xcb_screen_allowed_depths_iterator(impl->screen); depths.rem > 0; xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
      const xcb_visualtype_t& v = *visuals.data;
      if (v.visual_id == impl->screen->root_visual) {
        masks = v._class == XCB_VISUAL_CLASS_TRUE_COLOR && v.red_mask == 0xFF0000 && v.green_mask == 0xFF00 &&
                v.blue_mask == 0xFF;
      }
    }
  }
  if (!pixels_fit || !words || !masks) {
    *problem = "the display " + impl->name + " is not a 24-bit true-colour screen";
    return nullptr;
  }
  xcb_connection_t* c = impl->c;
  impl->atoms = {Intern(c, "WM_PROTOCOLS"),
                 Intern(c, "WM_DELETE_WINDOW"),
                 Intern(c, "_MOTIF_WM_HINTS"),
                 Intern(c, "_NET_WM_NAME"),
                 Intern(c, "UTF8_STRING"),
                 Intern(c, ("_NET_SYSTEM_TRAY_S" + std::to_string(impl->screen_number)).c_str()),
                 Intern(c, "_NET_SYSTEM_TRAY_OPCODE"),
                 Intern(c, "_XEMBED_INFO"),
                 Intern(c, "_VELARION_STOP"),
                 Intern(c, "_NET_WM_WINDOW_TYPE"),
                 Intern(c, "_NET_WM_WINDOW_TYPE_DIALOG"),
                 Intern(c, "_NET_WM_STATE"),
                 Intern(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                 Intern(c, "_NET_SUPPORTING_WM_CHECK")};
  impl->window_manager = WindowManagerRuns(c, impl->screen->root, impl->atoms.supporting_wm_check);
  if (!impl->window_manager) {
    core::Log(core::LogLevel::Info, kComponent,
              "no window manager runs on " + impl->name + ": the windows draw their own caption and frame");
  }
  impl->min_keycode = setup->min_keycode;
  int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
  if (mapping != nullptr) {
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    int per = mapping->keysyms_per_keycode;
    int length = xcb_get_keyboard_mapping_keysyms_length(mapping);
    for (int i = 0; i < count && i * per < length && per > 0; ++i) impl->keysyms.push_back(symbols[i * per]);
    std::free(mapping);
  }
  impl->max_request_bytes = xcb_get_maximum_request_length(c) * 4;
  impl->gc = xcb_generate_id(c);
  xcb_create_gc(c, impl->gc, impl->screen->root, 0, nullptr);
  impl->control = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, impl->control, impl->screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_flush(c);
  if (xcb_connection_has_error(c)) {
    *problem = "the display " + impl->name + " closed the connection";
    return nullptr;
  }
  return std::unique_ptr<X11Screen>(new X11Screen(std::move(impl)));
}

X11Screen::X11Screen(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Screen::~X11Screen() {
  SetScreenBackEnd(nullptr);
  if (impl_->reader.joinable()) {
    impl_->stopping.store(true);
    xcb_client_message_event_t stop{};
    stop.response_type = XCB_CLIENT_MESSAGE;
    stop.format = 32;
    stop.window = impl_->control;
    stop.type = impl_->atoms.stop;
    xcb_send_event(impl_->c, 0, impl_->control, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&stop));
    xcb_flush(impl_->c);
    impl_->reader.join();
  }
}

void X11Screen::Start(std::function<void()> lost) {
  impl_->on_lost = std::move(lost);
  SetScreenSize(impl_->screen->width_in_pixels, impl_->screen->height_in_pixels);
  impl_->reader = std::thread([impl = impl_.get()] { impl->Read(); });
  SetScreenBackEnd(this);
}

bool X11Screen::lost() const { return impl_->lost.load(); }

std::string X11Screen::name() const { return impl_->name; }

void X11Screen::Idle() {
  Impl& impl = *impl_;
  DWORD thread = GetCurrentThreadId();
  {
    std::lock_guard guard(impl.input_lock);
    if (impl.click_thread == thread && !InputWaiting()) {
      impl.click_thread = 0;
      impl.input_read.notify_all();
    }
  }
  if (impl.lost.load()) {
    // Told on a thread that showed windows, which is the one that can end the program's loop.
    bool showed;
    {
      std::lock_guard guard(impl.lock);
      showed = impl.tray.thread == thread;
      for (const auto& entry : impl.shown) showed = showed || entry.second.thread == thread;
    }
    if (showed && !impl.lost_told.exchange(true) && impl.on_lost) impl.on_lost();
    return;
  }
  // The tray tip follows the pointer, which is no activity of the thread's windows.
  impl.SyncTip(thread);
  // What this thread last showed; a thread that did nothing since has nothing new to show.
  thread_local std::uint64_t seen = ~std::uint64_t{0};
  std::uint64_t activity = WindowActivity();
  if (activity == seen) return;
  seen = activity;
  QuietActivity quiet;
  std::vector<HWND> windows;
  for (HWND window = GetTopWindow(nullptr); window != nullptr; window = GetWindow(window, GW_HWNDNEXT)) {
    if (GetWindowThreadProcessId(window, nullptr) == thread) windows.push_back(window);
  }
  // The bottom of the z-order first, so that what is on top is mapped last.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) impl.Sync(*it, thread);
  impl.Forget(thread);
  impl.SyncTray(thread);
  impl.SyncTip(thread);
  impl.Focus(thread);
  xcb_flush(impl.c);
}

void X11Screen::PaintedAtOnce(HWND window) {
  Impl& impl = *impl_;
  if (impl.lost.load()) return;
  DWORD thread = GetCurrentThreadId();
  HWND root = GetAncestor(window, GA_ROOT);
  if (root == nullptr || GetWindowThreadProcessId(root, nullptr) != thread) return;
  {
    // A window not on the display yet is the idle step's to show, with its z-order and focus.
    std::lock_guard guard(impl.lock);
    auto found = impl.shown.find(root);
    if (found == impl.shown.end() || !found->second.mapped) return;
  }
  QuietActivity quiet;
  impl.Sync(root, thread);
  xcb_flush(impl.c);
}

}  // namespace velarion::ui::x11
