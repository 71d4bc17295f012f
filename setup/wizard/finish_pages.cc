// The last pages: the finish page (template 155, one button) and the finish page with the
// restart choice (157), whose answer the script acts on.

#include <cstring>
#include <string>

#include "setup/wizard/setupwiz.h"
#include "setup/wizard/wizard_module.h"
#include "setup/wizard/wizard_page.h"

namespace velarion::setupwiz {
namespace {

constexpr int kTitle = 1030;
constexpr int kBody = 1031;
constexpr int kNote = 1032;
constexpr int kRestart = 1068;
constexpr int kNoRestart = 1069;

// The one-button finish page, also the base of the restart page. It keeps its own copies of the
// button and body texts, because the controls they go into do not exist until OnInitDialog.
class CFinishDlg : public CWizardPage {
 public:
  CFinishDlg(UINT template_id, CWnd* parent, LPCSTR window_title, LPCSTR main_title, LPCSTR button, LPCSTR body,
             LPCSTR banner_path, LPCSTR side_path)
      : CWizardPage(template_id, parent, window_title, main_title, banner_path, side_path),
        button_(TextOf(button)),
        body_(TextOf(body)) {}

 protected:
  // The base class goes first. The two hooks let a derived page add its controls without repeating
  // the sequence: InitialiseChoice runs before the title is set and ShowChoice after it.
  BOOL OnInitDialog() override {
    CWizardPage::OnInitDialog();
    SetText(IDOK, button_);
    SetText(kBody, body_);
    InitialiseChoice();
    MakeTitleFont({kTitle});
    SetText(kTitle, main_title_);
    ShowChoice();
    SetWindowText(window_title_.c_str());
    CentreAndLoadPictures();
    return TRUE;
  }
  // The restart page's own steps within the initialisation.
  virtual void InitialiseChoice() {}
  // Both hooks do nothing here, so template 155 needs no choice controls.
  virtual void ShowChoice() {}

  void PaintPage(HDC dc) override { PaintSideBannerAndLines(dc); }

 private:
  std::string button_, body_;
};

// Adds the note and the two choice buttons of template 157. restart_ and no_restart_ are always
// opposites: wherever one is set, the other is made 1 minus it.
class CFinishBootDlg : public CFinishDlg {
 public:
  CFinishBootDlg(CWnd* parent, LPCSTR window_title, LPCSTR main_title, LPCSTR button, LPCSTR body, LPCSTR note,
                 LPCSTR restart_caption, LPCSTR no_restart_caption, LPCSTR choice, LPCSTR banner_path,
                 LPCSTR side_path)
      : CFinishDlg(157, parent, window_title, main_title, button, body, banner_path, side_path),
        note_(TextOf(note)),
        restart_caption_(TextOf(restart_caption)),
        no_restart_caption_(TextOf(no_restart_caption)),
        choice_(TextOf(choice)) {}

  // "0" for the restart, "1" otherwise.
  const char* Answer() const { return restart_ == 1 ? "0" : "1"; }

 protected:
  void InitialiseChoice() override {
    SetText(kRestart, restart_caption_);
    SetText(kNoRestart, no_restart_caption_);
    SetText(kNote, note_);
  }
  void ShowChoice() override {
    // Only the exact text "0" preselects the restart. Anything else, an empty text included,
    // preselects no restart.
    restart_ = choice_ == "0" ? 1 : 0;
    no_restart_ = 1 - restart_;
    if (::GetDlgItem(m_hWnd, kRestart) != nullptr && ::GetDlgItem(m_hWnd, kNoRestart) != nullptr) {
      CheckDlgButton(kRestart, restart_ != 0 ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(kNoRestart, no_restart_ != 0 ? BST_CHECKED : BST_UNCHECKED);
    }
  }
  void OnOK() override {
    // The buttons are read here, before EndDialog, while their windows still exist. Without a
    // restart button the choice made in ShowChoice stands.
    if (::GetDlgItem(m_hWnd, kRestart) != nullptr) {
      restart_ = ::IsDlgButtonChecked(m_hWnd, kRestart) == BST_CHECKED ? 1 : 0;
      no_restart_ = 1 - restart_;
    }
    EndDialog(PageNext);
  }

 private:
  std::string note_, restart_caption_, no_restart_caption_, choice_;
  // Until ShowChoice runs the answer is "1", so a page that never gets that far does not ask for a
  // restart.
  int restart_ = 0;
  int no_restart_ = 1;
};

}  // namespace
}  // namespace velarion::setupwiz

using namespace velarion::setupwiz;

int DrawMFCDialogFinish(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR button_caption, LPCSTR body,
                        LPCSTR banner_bmp, LPCSTR side_bmp) {
  return RunPageExport(
      [&](CWnd* owner) {
        CFinishDlg page(155, owner, window_title, main_title, button_caption, body, banner_bmp, side_bmp);
        return static_cast<int>(page.DoModal());
      },
      parent);
}

// The choice argument goes both ways: its text picks the button checked at first, and the answer
// then replaces it. Given "1", a user who picks the restart and presses the button leaves "0"
// there.
int DrawMFCDialogFinishBoot(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR button_caption, LPCSTR body,
                            LPCSTR note, LPCSTR restart_caption, LPCSTR no_restart_caption, LPSTR choice,
                            LPCSTR banner_bmp, LPCSTR side_bmp) {
  return RunPageExport(
      [&](CWnd* owner) {
        CFinishBootDlg page(owner, window_title, main_title, button_caption, body, note, restart_caption,
                            no_restart_caption, choice, banner_bmp, side_bmp);
        // Kept in a variable so that the answer can be written before returning. Answer reads
        // members of the page object, which outlives its window. If the page ends without OnOK,
        // they still hold the preselected choice, so "0" passed in comes back as "0".
        int result = static_cast<int>(page.DoModal());
        // The answer is written whatever ended the page.
        WriteAnswer(choice, page.Answer());
        return result;
      },
      parent);
}
