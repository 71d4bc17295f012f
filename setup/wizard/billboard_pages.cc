// The billboards: a page that stays up in a page thread while the script copies files, with
// an animation (an .avi file) or a progress bar that fills in a given number of seconds
// (template 156), or with the animation alone (174). The user cannot close them; the script
// takes them down.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/afx/ccontrols.h"
#include "setup/wizard/page_thread.h"
#include "setup/wizard/setupwiz.h"
#include "setup/wizard/wizard_module.h"
#include "setup/wizard/wizard_page.h"

namespace velarion::setupwiz {
namespace {

constexpr int kTitle = 1030;
constexpr int kBody = 1031;
constexpr int kAnimation = 1086;
constexpr int kProgress = 1089;
constexpr UINT_PTR kProgressTimer = 1;
constexpr const char* kProgressBar = "PROGRESSBAR";

// The progress duration in seconds: set by each show with "PROGRESSBAR", lowered by one when
// the progress starts. The one billboard that reads it is up only while no other show runs.
std::int32_t g_progress_duration = 30;

struct BillboardTexts {
  std::string window_title, main_title, body, banner, side;
};

class CCopyWaitDlg : public CWizardPage {
 public:
  explicit CCopyWaitDlg(const BillboardTexts& texts, UINT template_id = 174)
      : CWizardPage(template_id, nullptr, texts.window_title.c_str(), texts.main_title.c_str(), texts.banner.c_str(),
                    texts.side.c_str()),
        body_(texts.body) {}

 protected:
  BOOL OnInitDialog() override {
    CWizardPage::OnInitDialog();
    SetText(kBody, body_);
    MakeTitleFont({kTitle});
    SetText(kTitle, main_title_);
    SetWindowText(window_title_.c_str());
    Centre();
    if (HWND progress = ::GetDlgItem(m_hWnd, kProgress)) ::ShowWindow(progress, SW_HIDE);
    LoadPicture(banner_picture_, banner_path_);
    LoadPicture(side_picture_, side_path_);
    return TRUE;
  }
  // Only the script ends a billboard: Enter and Escape do nothing.
  void OnOK() override {}
  void OnCancel() override {}
  void PaintPage(HDC dc) override { PaintSideBannerAndLines(dc); }

 private:
  const std::string body_;
};

class CShowMsgDlg : public CCopyWaitDlg {
 public:
  explicit CShowMsgDlg(const BillboardTexts& texts) : CCopyWaitDlg(texts, 156) {}

  void StartProgress() {
    if (HWND progress = ::GetDlgItem(m_hWnd, kProgress)) ::ShowWindow(progress, SW_SHOWNORMAL);
    ticks_ = 0;
    --g_progress_duration;
    ::SendDlgItemMessage(m_hWnd, kProgress, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    ::SendDlgItemMessage(m_hWnd, kProgress, PBM_SETPOS, 0, 0);
    timer_ = SetTimer(kProgressTimer, 1000);
  }

 protected:
  void OnTimer(UINT_PTR id) override {
    if (id != kProgressTimer) return CCopyWaitDlg::OnTimer(id);
    ++ticks_;
    // The bar is full after N - 1 seconds; a duration that leaves no second to divide by
    // fills it at once.
    std::uint32_t position = 100;
    if (g_progress_duration >= 1) position = ticks_ * 100u / static_cast<std::uint32_t>(g_progress_duration);
    ::SendDlgItemMessage(m_hWnd, kProgress, PBM_SETPOS, position, 0);
    if (position >= 100) KillTimer(timer_);
  }

 private:
  std::uint32_t ticks_ = 0;
  UINT_PTR timer_ = 0;
};

class CShowMsgThread : public CPageThread {
 public:
  // The thread keeps copies of every text: the animation argument is read again as the thread
  // ends, long after the show call returned.
  CShowMsgThread(BillboardTexts texts, std::string animation, std::int32_t kind)
      : texts_(std::move(texts)), animation_(std::move(animation)), kind_(kind) {}

 protected:
  std::unique_ptr<CWizardPage> MakePage() override {
    if (kind_ == 0) return std::make_unique<CShowMsgDlg>(texts_);
    return std::make_unique<CCopyWaitDlg>(texts_);
  }
  UINT PageTemplate() const override { return kind_ == 0 ? 156 : 174; }
  void OnPageShown(CWizardPage& page) override {
    if (PlaysClip()) {
      CAnimateCtrl animation;
      animation.Attach(::GetDlgItem(page.m_hWnd, kAnimation));
      if (animation.Open(animation_.c_str())) animation.Play(0, 0xFFFF, static_cast<UINT>(-1));
      animation.Detach();
    } else if (animation_ == kProgressBar && kind_ == 0) {
      static_cast<CShowMsgDlg&>(page).StartProgress();
    }
  }
  void OnPageEnding(CWizardPage& page) override {
    if (!PlaysClip()) return;
    CAnimateCtrl animation;
    animation.Attach(::GetDlgItem(page.m_hWnd, kAnimation));
    animation.Stop();
    animation.Close();
    animation.Detach();
  }

 private:
  bool PlaysClip() const { return !animation_.empty() && animation_ != kProgressBar; }

  const BillboardTexts texts_;
  const std::string animation_;
  const std::int32_t kind_;
};

std::unique_ptr<CPageThread> g_billboard;

}  // namespace
}  // namespace velarion::setupwiz

using namespace velarion::setupwiz;

int DrawMFCDialogShowMsg(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR body, LPCSTR banner_bmp,
                         LPCSTR side_bmp, LPCSTR animation, int kind, int show) {
  return RunPageExport(
      [&](CWnd*) {
        // A billboard still up goes first, also before a second show: its thread reads the
        // duration that this show sets.
        ClosePageThread(g_billboard);
        if (show != 1) return static_cast<int>(PageNext);
        std::string clip = TextOf(animation);
        std::int32_t page_kind = kind;
        if (clip == kProgressBar) {
          if (kind > 1) {
            g_progress_duration = kind;
            page_kind = 0;
          } else {
            g_progress_duration = 30;
          }
        }
        BillboardTexts texts{TextOf(window_title), TextOf(main_title), TextOf(body), TextOf(banner_bmp),
                             TextOf(side_bmp)};
        // A billboard that cannot be shown leaves no thread; the call still answers 1.
        ShowInPageThread(g_billboard, std::make_unique<CShowMsgThread>(std::move(texts), std::move(clip), page_kind));
        return static_cast<int>(PageNext);
      },
      parent);
}
