// The system check page (template 159): the script's result lines, each marked with a pass or
// a fail icon on the row where the line stands, a note, and More for the details.

#include <string>
#include <vector>

#include "platform/afx/module_state.h"
#include "platform/user/icon_resource.h"
#include "setup/wizard/page_lists.h"
#include "setup/wizard/setupwiz.h"
#include "setup/wizard/wizard_module.h"
#include "setup/wizard/wizard_page.h"

namespace velarion::setupwiz {
namespace {

constexpr int kTitle = 1054;
constexpr int kLabel = 1070;
constexpr int kLines = 1071;
constexpr int kFirstIconRow = 1073;
constexpr int kNote = 1055;
constexpr int kNoteWithoutText = 1090;
constexpr int kText = 1032;
constexpr int kMore = 1085;
constexpr WORD kPassedIcon = 177;
constexpr WORD kFailedIcon = 178;
// Cancel's place, which the other buttons move into when it is hidden.
constexpr int kCancelShift = 82;

// The icon rows, library-wide as the page keeps them: each row's control and whether its line
// failed. Every initialisation fills them again.
struct IconRow {
  int control;
  bool failed;
};
IconRow g_icon_rows[kSystemCheckRows];

struct SystemCheckTexts {
  std::string label, back, next, cancel, more, lines, note, text, unused;
};

class CSYSCheckDlg : public CWizardPage {
 public:
  CSYSCheckDlg(CWnd* parent, LPCSTR window_title, LPCSTR main_title, SystemCheckTexts texts, int mask, int count,
               LPCSTR banner_path, LPCSTR side_path)
      : CWizardPage(159, parent, window_title, main_title, banner_path, side_path),
        texts_(std::move(texts)),
        mask_(mask),
        count_(count) {}

 protected:
  BOOL OnInitDialog() override {
    CWizardPage::OnInitDialog();
    if (texts_.cancel.empty()) {
      if (HWND cancel = ::GetDlgItem(m_hWnd, IDCANCEL)) ::ShowWindow(cancel, SW_HIDE);
      for (int id : {IDOK, kBackButton, kMore}) MoveRight(id, kCancelShift);
    }
    SetText(kLabel, texts_.label);
    SetButtonTexts(texts_.next, texts_.back, texts_.cancel);
    SetText(kMore, texts_.more);
    SetText(kLines, texts_.lines);
    SetText(kText, texts_.text);
    // Without a text the note takes its place.
    SetText(texts_.text.empty() ? kNoteWithoutText : kNote, texts_.note);
    SetText(texts_.text.empty() ? kNote : kNoteWithoutText, "");
    MakeTitleFont({kTitle});
    SetText(kTitle, main_title_);
    SetWindowText(window_title_.c_str());
    CentreAndLoadPictures();
    if (count_ > kSystemCheckRows) count_ = kSystemCheckRows;
    for (int row = 0; row < kSystemCheckRows; ++row) {
      g_icon_rows[row] = IconRow{kFirstIconRow + row, ((mask_ >> row) & 1) != 0};
    }
    // Bit 7 also stands for a failure of its own, on a row after the lines.
    if ((mask_ & 0x80) != 0 && count_ < kSystemCheckRows) {
      if (count_ >= 0) g_icon_rows[count_].failed = true;
      ++count_;
    }
    return TRUE;
  }
  bool HandlesBack() const override { return true; }
  bool OnPageCommand(int id, int code) override {
    if (id != kMore || code != BN_CLICKED) return false;
    EndDialog(PageMore);
    return true;
  }
  void PaintPage(HDC dc) override {
    if (!PaintIcons(dc)) return;
    if (!PictureStep(dc, kSideFrame, side_picture_, kPictureFrame, PicturePlace::kAtFrame, kMissingFrame)) return;
    if (!BannerStep(dc, banner_picture_)) return;
    LineSteps(dc);
  }

 private:
  void MoveRight(int id, int pixels) {
    HWND control = ::GetDlgItem(m_hWnd, id);
    if (control == nullptr) return;
    RECT rect;
    ::GetWindowRect(control, &rect);
    POINT corner{rect.left, rect.top};
    ::ScreenToClient(m_hWnd, &corner);
    ::MoveWindow(control, corner.x + pixels, corner.y, rect.right - rect.left, rect.bottom - rect.top, TRUE);
  }
  // Each line's icon at the row where the line stands; the flag is the line's own.
  bool PaintIcons(HDC dc) {
    std::vector<int> positions = IconRowPositions(texts_.lines, count_);
    for (std::size_t line = 0; line < positions.size(); ++line) {
      HWND control = ::GetDlgItem(m_hWnd, kFirstIconRow + positions[line]);
      if (control == nullptr) {
        Complain("* Unable to retrive the Image Frame handle!");
        return false;
      }
      RECT place;
      ::GetWindowRect(control, &place);
      POINT corner{place.left, place.top};
      ::ScreenToClient(m_hWnd, &corner);
      HICON icon = LoadIcon(AfxGetResourceHandle(),
                            MAKEINTRESOURCE(g_icon_rows[line].failed ? kFailedIcon : kPassedIcon));
      // The icon fills its row's frame, so wrapped rows of the text stay one icon apart.
      DrawIconEx(dc, corner.x, corner.y, icon, place.right - place.left, place.bottom - place.top, 0, nullptr,
                 DI_NORMAL);
    }
    return true;
  }

  SystemCheckTexts texts_;
  int mask_;
  int count_;
};

}  // namespace
}  // namespace velarion::setupwiz

using namespace velarion::setupwiz;

int DrawMFCDialogSYSCheck(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR label, LPCSTR back_caption,
                          LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR more_caption, LPCSTR lines, LPCSTR note,
                          LPCSTR text, int failure_mask, int line_count, LPCSTR unused, LPCSTR banner_bmp,
                          LPCSTR side_bmp) {
  return ShowPage<CSYSCheckDlg>(
      parent, window_title, main_title,
      SystemCheckTexts{TextOf(label), TextOf(back_caption), TextOf(next_caption), TextOf(cancel_caption),
                       TextOf(more_caption), TextOf(lines), TextOf(note), TextOf(text), TextOf(unused)},
      failure_mask, line_count, banner_bmp, side_bmp);
}
