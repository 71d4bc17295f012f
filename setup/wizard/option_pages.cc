// The choice pages: the product type (template 138: the USB or the Ethernet modem, the USB
// choice forbidden by "NOUSB") and the maintenance page (140: Modify, Re-Install or
// Un-Install), shown in one call or in two with the texts stored between them.

#include <cstring>
#include <string>

#include "platform/afx/ddx.h"
#include "setup/wizard/setupwiz.h"
#include "setup/wizard/wizard_module.h"
#include "setup/wizard/wizard_page.h"

namespace velarion::setupwiz {
namespace {

// Shows two pages of radio buttons and turns the checked one into a short text in the caller's
// buffer, beside the end code it returns. CChoicePage holds what both pages share; COptions2Dlg
// leads to "1" or "2", COptions3Dlg to "Modify", "Repair" or "Remove". A page starts from the
// caller's flags and reads the buttons back in OnOK, after which the answer is written unless the
// page ended with Cancel or Back. The maintenance page can also take two calls:
// DrawMFCDialogOptions3_1 stores the texts, then DrawMFCDialogOptions3_2 shows the page.
constexpr int kTitle = 1030;
constexpr int kSubtitle = 1031;
constexpr int kText = 1032;
constexpr int kUsb = 1033;
constexpr int kEthernet = 1034;
constexpr int kModify = 1040;
constexpr int kReinstall = 1041;
constexpr int kUninstall = 1042;
constexpr int kModifyDescription = 1036;
constexpr int kReinstallDescription = 1038;
constexpr int kUninstallDescription = 1039;

// The captions and titles both choice pages set from their members.
struct PageTexts {
  std::string window_title, main_title, subtitle, back, next, cancel;
};

// PageTexts is filled by position, so this order has to follow its members; all six are strings,
// and a swap would still compile. Back comes before Next here, but SetButtonTexts takes Next
// first.
PageTexts TextsOf(LPCSTR window_title, LPCSTR main_title, LPCSTR subtitle, LPCSTR back, LPCSTR next, LPCSTR cancel) {
  return {TextOf(window_title), TextOf(main_title), TextOf(subtitle), TextOf(back), TextOf(next), TextOf(cancel)};
}

class CChoicePage : public CWizardPage {
 public:
  // The base class is built before texts_, so both titles are read while texts still holds them;
  // the move that empties it comes afterwards.
  CChoicePage(UINT template_id, CWnd* parent, PageTexts texts, LPCSTR banner_path)
      : CWizardPage(template_id, parent, texts.window_title.c_str(), texts.main_title.c_str(), banner_path),
        texts_(std::move(texts)) {}

 protected:
  void SetCommonTexts() {
    SetText(kTitle, main_title_);
    SetText(kSubtitle, texts_.subtitle);
    SetButtonTexts(texts_.next, texts_.back, texts_.cancel);
  }
  bool Exists(int id) const { return ::GetDlgItem(m_hWnd, id) != nullptr; }
  bool Checked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }

  PageTexts texts_;
};

class COptions2Dlg : public CChoicePage {
 public:
  COptions2Dlg(CWnd* parent, PageTexts texts, LPCSTR question, LPCSTR usb_caption, int usb_flag,
               LPCSTR ethernet_caption, int unused, bool usb_disabled, LPCSTR usb_path, LPCSTR ethernet_path,
               LPCSTR banner_path)
      : CChoicePage(138, parent, std::move(texts), banner_path),
        question_(TextOf(question)),
        usb_caption_(TextOf(usb_caption)),
        ethernet_caption_(TextOf(ethernet_caption)),
        usb_flag_(usb_flag),
        unused_(unused),
        usb_disabled_(usb_disabled),
        usb_path_(TextOf(usb_path)),
        ethernet_path_(TextOf(ethernet_path)) {}

  int usb_flag() const { return usb_flag_; }

 protected:
  // The Ethernet button is exchanged with unused_, which plays no part in the answer. OnInitDialog
  // sets both buttons from usb_flag_ instead.
  void DoDataExchange(CDataExchange* exchange) override {
    DDX_Check(exchange, kUsb, usb_flag_);
    DDX_Check(exchange, kEthernet, unused_);
  }
  BOOL OnInitDialog() override {
    CChoicePage::OnInitDialog();
    SetCommonTexts();
    SetText(kText, question_);
    SetText(kUsb, usb_caption_);
    SetText(kEthernet, ethernet_caption_);
    MakeTitleFont({kTitle});
    if (Exists(kUsb) && Exists(kEthernet)) {
      // Any flag but 0 checks USB and 0 checks Ethernet, so exactly one of the two is set,
      // whatever state they had before.
      CheckDlgButton(kUsb, usb_flag_ != 0 ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(kEthernet, usb_flag_ == 0 ? BST_CHECKED : BST_UNCHECKED);
      // The USB picture goes into the side slot and the Ethernet picture into the second, matching
      // the two frames PaintPage draws. Both need the two buttons to exist; the banner below is
      // loaded in any case.
      LoadPicture(side_picture_, usb_path_);
      LoadPicture(second_picture_, ethernet_path_);
    }
    SetWindowText(window_title_.c_str());
    // The choice stays checked though it can no longer be changed.
    if (usb_disabled_) ::EnableWindow(::GetDlgItem(m_hWnd, kUsb), FALSE);
    Centre();
    LoadPicture(banner_picture_, banner_path_);
    return TRUE;
  }
  void OnOK() override {
    // Narrows the flag to 1 or 0, which the export's test for 1 relies on: a caller's 5 checks USB
    // at first and becomes 1 here. Without the USB button the caller's value stays.
    if (Exists(kUsb)) usb_flag_ = Checked(kUsb) ? 1 : 0;
    EndDialog(PageNext);
  }
  bool HandlesBack() const override { return true; }
  bool OnPageCommand(int id, int code) override {
    // The first click of a double click has checked the radio button already.
    if (code != BN_DOUBLECLICKED || (id != kUsb && id != kEthernet)) return false;
    OnOK();
    return true;
  }
  void PaintPage(HDC dc) override {
    // The first step to return false ends the painting, so a failure at the USB picture also
    // leaves out the Ethernet picture, the banner and the lines.
    if (!PictureStep(dc, kPictureFrame, side_picture_, 182, PicturePlace::kAtFrame, kMissingFrame)) return;
    if (!PictureStep(dc, kSecondPictureFrame, second_picture_, 184, PicturePlace::kAtFrame, kMissingFrame)) return;
    if (!BannerStep(dc, banner_picture_)) return;
    LineSteps(dc);
  }

 private:
  std::string question_, usb_caption_, ethernet_caption_;
  int usb_flag_;
  int unused_;
  bool usb_disabled_;
  std::string usb_path_, ethernet_path_;
};

struct Choice {
  std::string caption;
  int state;
  std::string description;
};

class COptions3Dlg : public CChoicePage {
 public:
  COptions3Dlg(CWnd* parent, PageTexts texts, LPCSTR text, Choice modify, Choice reinstall, Choice uninstall,
               LPCSTR banner_path)
      : CChoicePage(140, parent, std::move(texts), banner_path),
        text_(TextOf(text)),
        modify_(std::move(modify)),
        reinstall_(std::move(reinstall)),
        uninstall_(std::move(uninstall)) {}

  // "Modify", "Repair" or "Remove", as the flags say.
  const char* Answer() const { return modify_.state == 1 ? "Modify" : reinstall_.state == 1 ? "Repair" : "Remove"; }

 protected:
  void DoDataExchange(CDataExchange* exchange) override {
    DDX_Check(exchange, kModify, modify_.state);
    DDX_Check(exchange, kReinstall, reinstall_.state);
    DDX_Check(exchange, kUninstall, uninstall_.state);
  }
  BOOL OnInitDialog() override {
    CChoicePage::OnInitDialog();
    SetCommonTexts();
    auto [plain, bold] = SplitAtBold(text_);
    SetText(kText, plain);
    // Without a marker the bold control is emptied, not hidden.
    SetText(kBoldText, bold);
    SetText(kModify, modify_.caption);
    SetText(kReinstall, reinstall_.caption);
    SetText(kUninstall, uninstall_.caption);
    SetText(kModifyDescription, modify_.description);
    SetText(kReinstallDescription, reinstall_.description);
    SetText(kUninstallDescription, uninstall_.description);
    MakeTitleFont({kTitle, kBoldText});
    if (Exists(kModify) && Exists(kReinstall) && Exists(kUninstall)) {
      CheckDlgButton(kModify, static_cast<UINT>(modify_.state));
      CheckDlgButton(kReinstall, static_cast<UINT>(reinstall_.state));
      CheckDlgButton(kUninstall, static_cast<UINT>(uninstall_.state));
    }
    SetWindowText(window_title_.c_str());
    CentreAndLoadPictures();
    return TRUE;
  }
  void OnOK() override {
    // Without the Modify button the radio buttons are not read: the flags stay as they are, and
    // Answer goes by them.
    if (!Exists(kModify)) {
      EndDialog(PageNext);
      return;
    }
    bool modify = Checked(kModify);
    // Modify is looked at first, and Un-Install follows when neither of the others is checked, so
    // exactly one of the three flags ends up as 1. With only Re-Install checked they become 0, 1,
    // 0 and the answer is "Repair".
    bool reinstall = !modify && Checked(kReinstall);
    modify_.state = modify ? 1 : 0;
    reinstall_.state = reinstall ? 1 : 0;
    uninstall_.state = !modify && !reinstall ? 1 : 0;
    EndDialog(PageNext);
  }
  bool OnPageCommand(int id, int code) override {
    if (code != BN_DOUBLECLICKED || (id != kModify && id != kReinstall && id != kUninstall)) return false;
    // OnOK sets these flags again from the buttons when the Modify button exists, and the first
    // click has already checked the right one. The values given here last only when that button is
    // absent.
    modify_.state = id == kModify ? 1 : 0;
    reinstall_.state = id == kReinstall ? 1 : 0;
    uninstall_.state = id == kUninstall ? 1 : 0;
    OnOK();
    return true;
  }
  void PaintPage(HDC dc) override {
    if (!BannerStep(dc, banner_picture_)) return;
    LineSteps(dc);
  }

 private:
  std::string text_;
  Choice modify_, reinstall_, uninstall_;
};

// Shows the maintenance page and writes its answer unless it ended with Cancel or Back.
int RunMaintenancePage(CWnd* owner, PageTexts texts, LPCSTR text, Choice modify, Choice reinstall, Choice uninstall,
                       LPCSTR banner, LPSTR answer) {
  COptions3Dlg page(owner, std::move(texts), text, std::move(modify), std::move(reinstall), std::move(uninstall),
                    banner);
  int result = static_cast<int>(page.DoModal());
  // Answer has to wait for DoModal, since the flags are the caller's until OnOK runs. It takes the
  // first flag equal to 1, Modify before Re-Install, and otherwise says "Remove" without reading
  // uninstall_.state.
  if (result != PageCancel && result != PageBack) WriteAnswer(answer, page.Answer());
  return result;
}

}  // namespace
}  // namespace velarion::setupwiz

using namespace velarion::setupwiz;

int DrawMFCDialogOptions2(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR subtitle, LPCSTR back_caption,
                          LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR question, LPCSTR usb_caption,
                          int initial_choice, LPCSTR ethernet_caption, int unused, LPSTR usb_answer, LPCSTR usb_bmp,
                          LPCSTR ethernet_bmp, LPCSTR banner_bmp) {
  return RunPageExport(
      [&](CWnd* owner) {
        // usb_answer works both ways: it may come in holding "NOUSB", compared exactly and with
        // case, and it carries the answer out, so it has to be tested before WriteAnswer
        // overwrites it. A null pointer leaves the USB choice enabled.
        bool usb_disabled = usb_answer != nullptr && std::strcmp(usb_answer, "NOUSB") == 0;
        COptions2Dlg page(owner, TextsOf(window_title, main_title, subtitle, back_caption, next_caption, cancel_caption),
                          question, usb_caption, initial_choice, ethernet_caption, unused, usb_disabled, usb_bmp,
                          ethernet_bmp, banner_bmp);
        int result = static_cast<int>(page.DoModal());
        // USB checked gives flag 1 and the answer "1"; Ethernet gives 0 and "2". After Cancel or
        // Back nothing is written, so a "NOUSB" passed in is still there.
        if (result != PageCancel && result != PageBack) WriteAnswer(usb_answer, page.usb_flag() == 1 ? "1" : "2");
        return result;
      },
      parent);
}

int DrawMFCDialogOptions3(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR subtitle, LPCSTR back_caption,
                          LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR text, LPCSTR modify_caption,
                          int modify_state, LPCSTR modify_description, LPCSTR reinstall_caption, int reinstall_state,
                          LPCSTR reinstall_description, LPCSTR uninstall_caption, int uninstall_state,
                          LPCSTR uninstall_description, LPSTR answer, LPCSTR banner_bmp) {
  return RunPageExport(
      [&](CWnd* owner) {
        // The three choices must be passed as Modify, Re-Install, Un-Install: they share the type
        // Choice, so a swap would compile and give the wrong answer.
        return RunMaintenancePage(
            owner, TextsOf(window_title, main_title, subtitle, back_caption, next_caption, cancel_caption), text,
            {TextOf(modify_caption), modify_state, TextOf(modify_description)},
            {TextOf(reinstall_caption), reinstall_state, TextOf(reinstall_description)},
            {TextOf(uninstall_caption), uninstall_state, TextOf(uninstall_description)}, banner_bmp, answer);
      },
      parent);
}

// Opens no window and ignores the parent: it only fills StoredTexts and returns PageNext, the same
// code a page gives after Next.
int DrawMFCDialogOptions3_1(HWND, LPCSTR window_title, LPCSTR main_title, LPCSTR subtitle, LPCSTR back_caption,
                            LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR text, LPCSTR banner_bmp) {
  AFX_MANAGE_STATE(WizardModuleState());
  StoredPageTexts& stored = StoredTexts();
  stored.maintenance_window_title.Set(window_title);
  stored.SetShared(main_title, subtitle, back_caption, next_caption, cancel_caption, banner_bmp);
  stored.maintenance_text.Set(text);
  return PageNext;
}

// Only the choices, their flags and the answer buffer come with this call. Titles, button
// captions, main text and banner are whatever StoredTexts holds at that moment, so
// DrawMFCDialogOptions3_1 has to be called first.
int DrawMFCDialogOptions3_2(HWND parent, LPCSTR modify_caption, int modify_state, LPCSTR modify_description,
                            LPCSTR reinstall_caption, int reinstall_state, LPCSTR reinstall_description,
                            LPCSTR uninstall_caption, int uninstall_state, LPCSTR uninstall_description,
                            LPSTR answer) {
  return RunPageExport(
      [&](CWnd* owner) {
        const StoredPageTexts& stored = StoredTexts();
        return RunMaintenancePage(
            owner,
            TextsOf(stored.maintenance_window_title.c_str(), stored.main_title.c_str(), stored.subtitle.c_str(),
                    stored.back_caption.c_str(), stored.next_caption.c_str(), stored.cancel_caption.c_str()),
            stored.maintenance_text.c_str(), {TextOf(modify_caption), modify_state, TextOf(modify_description)},
            {TextOf(reinstall_caption), reinstall_state, TextOf(reinstall_description)},
            {TextOf(uninstall_caption), uninstall_state, TextOf(uninstall_description)}, stored.banner_path.c_str(),
            answer);
      },
      parent);
}
