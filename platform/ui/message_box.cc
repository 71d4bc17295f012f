#include "platform/ui/message_box.h"

#include <deque>
#include <functional>

#include "platform/core/lock.h"
#include "platform/ui/app.h"
#include "platform/ui/window.h"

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

// A box is modal over its owner's top-level window: that window is disabled while the box is
// open (its messages still arrive), and the test's step for this box runs meanwhile.
int Open(HWND owner, UINT type);

int Answer(UINT type) {
  Boxes& boxes = TheBoxes();
  core::LockGuard guard(boxes.lock);
  if (boxes.answers.empty()) return DefaultButton(type);
  int answer = boxes.answers.front();
  boxes.answers.pop_front();
  return answer;
}

int Open(HWND owner, UINT type) {
  HWND root = owner != nullptr ? GetAncestor(owner, GA_ROOT) : nullptr;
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
  return Answer(type);
}

// The class library's message boxes are answered from the same script.
int AnswerLibraryBox(const win32::MessageBoxRecord& box) {
  // The library's boxes belong to the active window, else to the main window.
  HWND owner = GetActiveWindow();
  if (owner == nullptr && AfxGetMainWnd() != nullptr) owner = AfxGetMainWnd()->m_hWnd;
  {
    Boxes& boxes = TheBoxes();
    core::LockGuard guard(boxes.lock);
    // The class library captions its boxes with the application's title.
    CWinApp* app = AfxGetApp();
    std::string caption = app != nullptr && app->m_pszAppName != nullptr ? app->m_pszAppName : "";
    boxes.shown.push_back({owner, box.text, caption, box.type, box.help_id});
  }
  return Open(owner, box.type);
}

// The library's boxes are recorded and answered here from the start.
[[maybe_unused]] const bool g_installed = [] {
  win32::SetMessageBoxAnswer(&AnswerLibraryBox);
  return true;
}();

}  // namespace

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

void ResetMessageBoxes() {
  win32::SetMessageBoxAnswer(&AnswerLibraryBox);
  Boxes& boxes = TheBoxes();
  core::LockGuard guard(boxes.lock);
  boxes.while_open = nullptr;
  boxes.answers.clear();
  boxes.shown.clear();
}

}  // namespace velarion::ui

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  using namespace velarion;
  {
    ui::Boxes& boxes = ui::TheBoxes();
    core::LockGuard guard(boxes.lock);
    boxes.shown.push_back({owner, text != nullptr ? text : "", caption != nullptr ? caption : "Error", type});
  }
  return ui::Open(owner, type);
}
