#include "platform/user/message_box.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>

#include "platform/core/lock.h"
#include "platform/gdi/gdi.h"
#include "platform/resources/dialog_template.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/icon_resource.h"
#include "platform/user/window.h"
#include "platform/user/window_system.h"

namespace velarion::ui {
namespace {

struct Boxes {
  core::Lock lock;
  std::deque<int> answers VEL_GUARDED_BY(lock);
  std::vector<ShownMessageBox> shown VEL_GUARDED_BY(lock);
  std::function<void()> while_open VEL_GUARDED_BY(lock);
};

Boxes& TheBoxes() {
  static Boxes* boxes = new Boxes;
  return *boxes;
}

// The module the class library's boxes speak for: its name and where its main window is found.
struct Module {
  core::Lock lock;
  ModuleNameSource name VEL_GUARDED_BY(lock) = nullptr;
  MainWindowSource main_window VEL_GUARDED_BY(lock) = nullptr;
};

Module& TheModule() {
  static Module* module = new Module;
  return *module;
}

HWND ModuleMainWindow() {
  MainWindowSource source;
  {
    Module& module = TheModule();
    core::LockGuard guard(module.lock);
    source = module.main_window;
  }
  return source != nullptr ? source() : nullptr;
}

int DefaultButton(UINT type) {
  bool second = (type & MB_DEFBUTTON2) != 0;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return second ? IDCANCEL : IDOK;
    case MB_ABORTRETRYIGNORE:
      return second ? IDRETRY : IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO:
      return second ? IDNO : IDYES;
    case MB_RETRYCANCEL:
      return second ? IDCANCEL : IDRETRY;
    default:
      return IDOK;
  }
}

// ---- Boxes as windows ----

std::atomic<bool> g_as_windows{false};

// The icon's static, as the system's boxes number it, and its size in dialog units: the large
// icon's 32 pixels, rounded up.
constexpr int kIconControl = 20;
constexpr int kIconWidth = (32 * 4 + kDialogBaseUnitX - 1) / kDialogBaseUnitX;
constexpr int kIconHeight = (32 * 8 + kDialogBaseUnitY - 1) / kDialogBaseUnitY;
constexpr UINT kIconMask = 0xF0;

struct BoxButton {
  int id;
  const char* text;
};

std::vector<BoxButton> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE:
      return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL:
      return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO:
      return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL:
      return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default:
      return {{IDOK, "OK"}};
  }
}

// The system's icon a box's type asks for (MB_ICONHAND, MB_ICONQUESTION, MB_ICONEXCLAMATION,
// MB_ICONASTERISK); null for none.
HICON IconOf(UINT type) {
  switch (type & kIconMask) {
    case MB_ICONHAND:
      return LoadIcon(nullptr, IDI_HAND);
    case MB_ICONQUESTION:
      return LoadIcon(nullptr, IDI_QUESTION);
    case MB_ICONEXCLAMATION:
      return LoadIcon(nullptr, IDI_EXCLAMATION);
    case MB_ICONASTERISK:
      return LoadIcon(nullptr, IDI_ASTERISK);
    default:
      return nullptr;
  }
}

// The init parameter is the box's icon, which its icon static shows.
INT_PTR BoxProcedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    if (lparam != 0) SendDlgItemMessage(dialog, kIconControl, STM_SETICON, static_cast<WPARAM>(lparam), 0);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  int id = LOWORD(wparam);
  if (GetDlgItem(dialog, id) != nullptr) {
    EndDialog(dialog, id);
  } else if (id == IDCANCEL && GetDlgItem(dialog, IDOK) != nullptr && GetDlgItem(dialog, IDYES) == nullptr) {
    // Escape answers a box of OK alone with OK, as the system's does; a box of Yes and No
    // without Cancel keeps waiting for one of them.
    EndDialog(dialog, IDOK);
  }
  return TRUE;
}

// The system's boxes break their lines at a carriage return as at a line feed.
std::string BoxText(const std::string& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      shown += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      shown += '\n';
    }
  }
  return shown;
}

// The box as a dialog over its owner: the icon its type asks for at the top left, the text
// beside it within about sixty characters a line, wrapped at words as its static draws it, the
// buttons centred below them, the default one marked.
int ShowAsWindow(HWND owner, const std::string& raw_text, const std::string& caption, UINT type) {
  constexpr int kMargin = 10;
  constexpr int kButtonWidth = 50;
  constexpr int kButtonHeight = 14;
  constexpr int kGap = 6;
  constexpr int kCharacterWidth = 4;  // dialog units
  constexpr int kLineHeight = 8;
  constexpr int kMostCharacters = 60;
  const std::string text = BoxText(raw_text);
  std::size_t longest = 0;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    longest = std::max(longest, (end == std::string::npos ? text.size() : end) - start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  int columns = static_cast<int>(std::clamp<std::size_t>(longest, 1, kMostCharacters));
  int text_width = columns * kCharacterWidth + kCharacterWidth;
  // As many lines as the static will break the text into at its width, so nothing is cut off.
  HDC measure = CreateCompatibleDC(nullptr);
  SelectObject(measure, GetStockObject(DEFAULT_GUI_FONT));
  int lines = static_cast<int>(WrappedLines(measure, text, DialogUnitsToPixelsX(text_width)).size());
  DeleteDC(measure);
  std::vector<BoxButton> buttons = ButtonsOf(type);
  int row = static_cast<int>(buttons.size()) * (kButtonWidth + kGap) - kGap;
  HICON icon = IconOf(type);
  // The large icon (32 pixels) in dialog units, rounded up.
  const int icon_width = icon != nullptr ? kIconWidth : 0;
  const int icon_height = icon != nullptr ? kIconHeight : 0;
  const int text_left = kMargin + (icon != nullptr ? icon_width + kMargin : 0);
  const int text_height = lines * kLineHeight;
  const int content = std::max(text_height, icon_height);
  DialogTemplate box;
  box.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  box.caption = caption;
  box.cx = static_cast<short>(std::max(text_left + text_width + kMargin, row + 2 * kMargin));
  box.cy = static_cast<short>(kMargin + content + kMargin + kButtonHeight + kMargin);
  if (icon != nullptr) {
    box.items.push_back(DialogItemTemplate{"STATIC", "", 0, kIconControl, WS_VISIBLE | SS_ICON, 0, kMargin, kMargin,
                                           static_cast<short>(icon_width), static_cast<short>(icon_height)});
  }
  // A box shows its text as it is: an "&" is no mnemonic there. Beside the icon, a shorter text
  // stands at its middle.
  box.items.push_back(DialogItemTemplate{"STATIC", text, 0, 0xFFFF, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0,
                                         static_cast<short>(text_left),
                                         static_cast<short>(kMargin + (content - text_height) / 2),
                                         static_cast<short>(text_width), static_cast<short>(text_height)});
  int default_index = (type & MB_DEFBUTTON2) != 0 && buttons.size() > 1 ? 1 : 0;
  int x = (box.cx - row) / 2;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    DWORD style = WS_VISIBLE | WS_TABSTOP |
                  (static_cast<int>(i) == default_index ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    box.items.push_back(DialogItemTemplate{"BUTTON", buttons[i].text, 0, static_cast<WORD>(buttons[i].id), style, 0,
                                           static_cast<short>(x), static_cast<short>(box.cy - kMargin - kButtonHeight),
                                           kButtonWidth, kButtonHeight});
    x += kButtonWidth + kGap;
  }
  HWND root = owner != nullptr ? GetAncestor(owner, GA_ROOT) : nullptr;
  INT_PTR answer = DialogBoxIndirectParam(nullptr, &box, root, &BoxProcedure, reinterpret_cast<LPARAM>(icon));
  return answer > 0 ? static_cast<int>(answer) : DefaultButton(type);
}

// A box is modal over its owner's top-level window: that window is disabled while the box is
// open (its messages still arrive), and the test's step for this box runs meanwhile. On a live
// screen it is a window the user answers.
int Open(HWND owner, const std::string& text, const std::string& caption, UINT type);

int Answer(UINT type) {
  Boxes& boxes = TheBoxes();
  core::LockGuard guard(boxes.lock);
  if (boxes.answers.empty()) return DefaultButton(type);
  int answer = boxes.answers.front();
  boxes.answers.pop_front();
  return answer;
}

// How many boxes of this thread are taking the focus: a box that a kill-focus handler raises
// while an outer box takes the focus does not take it again, so such a handler cannot raise
// boxes without end.
thread_local int t_taking_focus = 0;

int Open(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  if (g_as_windows.load()) return ShowAsWindow(owner, text, caption, type);
  HWND root = owner != nullptr ? GetAncestor(owner, GA_ROOT) : nullptr;
  // As the box window would, the box takes the focus while it is open and gives it back to the
  // control that had it when it closes; the control hears both (a kill-focus handler that
  // raised the box runs again).
  HWND had_focus = GetFocus();
  if (had_focus != nullptr && t_taking_focus == 0) {
    ++t_taking_focus;
    SetFocus(nullptr);
    --t_taking_focus;
  } else {
    had_focus = nullptr;
  }
  bool disable = root != nullptr && IsWindowEnabled(root);
  if (disable) EnableWindow(root, FALSE);
  std::function<void()> step;
  {
    Boxes& boxes = TheBoxes();
    core::LockGuard guard(boxes.lock);
    step = std::move(boxes.while_open);
    boxes.while_open = nullptr;
  }
  if (step) step();
  if (disable && IsWindow(root)) EnableWindow(root, TRUE);
  if (had_focus != nullptr && IsWindow(had_focus) && GetFocus() == nullptr) SetFocus(had_focus);
  return Answer(type);
}

// The class library's message boxes are answered from the same script.
int AnswerLibraryBox(const win32::MessageBoxRecord& box) {
  // The library's boxes belong to the active window, else to the main window.
  HWND owner = GetActiveWindow();
  if (owner == nullptr) owner = ModuleMainWindow();
  // The class library captions its boxes with the module's name.
  std::string caption = ModuleName();
  {
    Boxes& boxes = TheBoxes();
    core::LockGuard guard(boxes.lock);
    boxes.shown.push_back({owner, box.text, caption, box.type, box.help_id});
  }
  return Open(owner, box.text, caption, box.type);
}

// The library's boxes are recorded and answered here from the start.
[[maybe_unused]] const bool g_installed = [] {
  win32::SetMessageBoxAnswer(&AnswerLibraryBox);
  return true;
}();

}  // namespace

void SetModuleNameSource(ModuleNameSource source) {
  Module& module = TheModule();
  core::LockGuard guard(module.lock);
  module.name = source;
}

std::string ModuleName() {
  ModuleNameSource source;
  {
    Module& module = TheModule();
    core::LockGuard guard(module.lock);
    source = module.name;
  }
  return source != nullptr ? source() : std::string();
}

void SetMainWindowSource(MainWindowSource source) {
  Module& module = TheModule();
  core::LockGuard guard(module.lock);
  module.main_window = source;
}

void ScriptMessageBoxAnswers(std::vector<int> answers) {
  Boxes& boxes = TheBoxes();
  core::LockGuard guard(boxes.lock);
  boxes.answers.assign(answers.begin(), answers.end());
}

std::vector<ShownMessageBox> ShownMessageBoxes() {
  Boxes& boxes = TheBoxes();
  core::LockGuard guard(boxes.lock);
  return boxes.shown;
}

void WhileNextMessageBoxOpen(std::function<void()> step) {
  Boxes& boxes = TheBoxes();
  core::LockGuard guard(boxes.lock);
  boxes.while_open = std::move(step);
}

void ShowMessageBoxesAsWindows(bool shown) { g_as_windows.store(shown); }

void ResetMessageBoxes() {
  win32::SetMessageBoxAnswer(&AnswerLibraryBox);
  g_as_windows.store(false);
  Boxes& boxes = TheBoxes();
  core::LockGuard guard(boxes.lock);
  boxes.while_open = nullptr;
  boxes.answers.clear();
  boxes.shown.clear();
}

}  // namespace velarion::ui

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  using namespace velarion;
  std::string shown_text = text != nullptr ? text : "";
  std::string shown_caption = caption != nullptr ? caption : "Error";
  {
    ui::Boxes& boxes = ui::TheBoxes();
    core::LockGuard guard(boxes.lock);
    boxes.shown.push_back({owner, shown_text, shown_caption, type});
  }
  return ui::Open(owner, shown_text, shown_caption, type);
}
