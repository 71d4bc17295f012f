// The question pages (templates 148 and 150, which differ in their default button) and the
// message pages (144, and 188 with the wide picture), shown in place of a plain message box.

#include <string>

#include "platform/user/icon_resource.h"
#include "platform/user/window_system.h"
#include "setup/wizard/setupwiz.h"
#include "setup/wizard/wizard_module.h"
#include "setup/wizard/wizard_page.h"

namespace velarion::setupwiz {
namespace {

constexpr int kTitle = 1054;
constexpr int kQuestionText = 1049;
constexpr int kMessageText = 1046;
constexpr int kYes = 1047;
constexpr int kNo = 1048;
class CQuestionDlg : public CWizardPage {
 public:
  CQuestionDlg(UINT template_id, CWnd* parent, LPCSTR window_title, LPCSTR main_title, LPCSTR message, LPCSTR yes,
               LPCSTR no, LPCSTR banner_path, LPCSTR side_path)
      : CWizardPage(template_id, parent, window_title, main_title, banner_path, side_path),
        message_(TextOf(message)),
        yes_(TextOf(yes)),
        no_(TextOf(no)) {}

 protected:
  BOOL OnInitDialog() override {
    CWizardPage::OnInitDialog();
    SetText(kYes, yes_);
    SetText(kNo, no_);
    bool marked = false;
    auto [plain, bold] = SplitAtBold(message_, &marked);
    if (HWND bold_control = ::GetDlgItem(m_hWnd, kBoldText)) ::ShowWindow(bold_control, marked ? SW_SHOW : SW_HIDE);
    SetText(kQuestionText, plain);
    SetWindowText(window_title_.c_str());
    MakeTitleFont({kTitle, kBoldText});
    SetText(kTitle, main_title_);
    SetText(kBoldText, bold);
    CentreAndLoadPictures();
    return TRUE;
  }
  bool OnPageCommand(int id, int code) override {
    if (code != BN_CLICKED || (id != kYes && id != kNo)) return false;
    EndDialog(id == kYes ? PageNext : PageNo);
    return true;
  }
  void PaintPage(HDC dc) override {
    if (!IconStep(dc, LoadIcon(nullptr, IDI_QUESTION))) return;
    if (!BannerStep(dc, banner_picture_)) return;
    if (!PictureStep(dc, kPictureFrame, side_picture_, kPictureFrame, PicturePlace::kAtFrame, kMissingFrame)) return;
    LineSteps(dc);
  }

 private:
  // The question's type (the flags' low four bits) chose the template: 148 with Yes as its
  // default for 1, else 150.
  std::string message_, yes_, no_;
};

// A message type's sound, icon and picture (types above 4 take the wide page).
struct MessageLook {
  bool sound;
  UINT beep;
  LPCSTR icon;  // null: none
};

MessageLook LookOf(int type) {
  switch (type) {
    case 0: return {false, 0, nullptr};
    case 1: return {true, MB_OK, IDI_INFORMATION};
    // Types 2 and 3 keep their tabled pairing: the error sound with the warning icon, the
    // information sound with the error icon.
    case 2: return {true, MB_ICONERROR, IDI_WARNING};
    case 3: return {true, MB_ICONINFORMATION, IDI_ERROR};
    default: return {true, MB_OK, IDI_INFORMATION};
  }
}

class CMessageDlg : public CWizardPage {
 public:
  CMessageDlg(CWnd* parent, LPCSTR window_title, LPCSTR main_title, LPCSTR message, LPCSTR ok, int flags,
              LPCSTR banner_path, LPCSTR side_path)
      : CWizardPage((flags & 0xF) > 4 ? 188 : 144, parent, window_title, main_title, banner_path, side_path),
        message_(TextOf(message)),
        ok_(TextOf(ok)),
        type_(flags & 0xF) {}

 protected:
  BOOL OnInitDialog() override {
    CWizardPage::OnInitDialog();
    SetText(IDOK, ok_);
    SetText(kMessageText, message_);
    MakeTitleFont({kTitle});
    SetText(kTitle, main_title_);
    SetWindowText(window_title_.c_str());
    CentreAndLoadPictures();
    MessageLook look = LookOf(type_);
    if (look.sound) MessageBeep(look.beep);
    icon_ = look.icon != nullptr ? LoadIcon(nullptr, look.icon) : nullptr;
    return TRUE;
  }
  void PaintPage(HDC dc) override {
    // Types 1 to 4 load their icon again at every paint.
    if (type_ >= 1 && type_ <= 4) icon_ = LoadIcon(nullptr, LookOf(type_).icon);
    if (!IconStep(dc, icon_)) return;
    if (!BannerStep(dc, banner_picture_)) return;
    bool wide = type_ > 4;
    if (!PictureStep(dc, kPictureFrame, side_picture_, wide ? 189 : kPictureFrame,
                     type_ == 4 ? PicturePlace::kMiddleHalf : PicturePlace::kAtFrame,
                     "1, Unable to retrive the Image Frame handle!")) {
      return;
    }
    LineSteps(dc);
  }

 private:
  std::string message_, ok_;
  int type_;
  HICON icon_ = nullptr;
};

}  // namespace
}  // namespace velarion::setupwiz

using namespace velarion::setupwiz;

int DrawMFCDialogQuestion(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR message, LPCSTR yes_caption,
                          LPCSTR no_caption, int flags, LPCSTR banner_bmp, LPCSTR side_bmp) {
  return RunPageExport(
      [&](CWnd* owner) {
        MessageBeep(MB_ICONQUESTION);
        CQuestionDlg page((flags & 0xF) == 1 ? 148 : 150, owner, window_title, main_title, message, yes_caption,
                          no_caption, banner_bmp, side_bmp);
        return static_cast<int>(page.DoModal());
      },
      parent);
}

int DrawMFCDialogMessage(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR message, LPCSTR ok_caption,
                         int flags, LPCSTR banner_bmp, LPCSTR side_bmp) {
  return ShowPage<CMessageDlg>(parent, window_title, main_title, message, ok_caption, flags, banner_bmp, side_bmp);
}
