// The destination page (template 153), shown modally with Browse for the script's own folder
// choice, and its busy copy (167, every button disabled) that stays up in a page thread while
// the script copies files.

#include <array>
#include <memory>
#include <string>

#include "setup/wizard/page_thread.h"
#include "setup/wizard/setupwiz.h"
#include "setup/wizard/wizard_module.h"
#include "setup/wizard/wizard_page.h"

namespace velarion::setupwiz {
namespace {

constexpr int kTitle = 1054;
constexpr int kText = 1031;
constexpr int kSecondText = 1032;
constexpr int kThirdText = 1055;
constexpr int kGroup = 1056;
constexpr int kPath = 1057;
constexpr int kBrowse = 1059;

// The texts of the page, copied from the export's arguments (a null one is empty).
struct DestPathTexts {
  std::string window_title, main_title, text, back, next, cancel, browse, second_text, third_text, group, path,
      banner;
};

class CDestPathDlg : public CWizardPage {
 public:
  CDestPathDlg(UINT template_id, CWnd* parent, const DestPathTexts& texts)
      : CWizardPage(template_id, parent, texts.window_title.c_str(), texts.main_title.c_str(), texts.banner.c_str()),
        texts_(texts) {}

 protected:
  BOOL OnInitDialog() override {
    CWizardPage::OnInitDialog();
    SetButtonTexts(texts_.next, texts_.back, texts_.cancel);
    SetText(kBrowse, texts_.browse);
    SetText(kText, texts_.text);
    SetText(kSecondText, texts_.second_text);
    SetText(kThirdText, texts_.third_text);
    SetText(kGroup, texts_.group);
    SetText(kPath, texts_.path);
    MakeTitleFont({kTitle});
    SetText(kTitle, main_title_);
    SetWindowText(window_title_.c_str());
    CentreAndLoadPictures();
    return TRUE;
  }
  bool HandlesBack() const override { return true; }
  bool OnPageCommand(int id, int code) override {
    if (id != kBrowse || code != BN_CLICKED) return false;
    EndDialog(PageBrowse);
    return true;
  }
  void PaintPage(HDC dc) override {
    if (BannerStep(dc, banner_picture_)) LineSteps(dc);
  }

 private:
  const DestPathTexts texts_;
};

// The copy shown while the script works: its buttons are disabled and the keys that would end
// a dialog (Enter, Escape, the close box) do nothing, since only the script takes it down.
class CDestPathBusyDlg : public CDestPathDlg {
 public:
  explicit CDestPathBusyDlg(const DestPathTexts& texts) : CDestPathDlg(167, nullptr, texts) {}

 protected:
  void OnOK() override {}
  void OnCancel() override {}
  bool HandlesBack() const override { return false; }
  bool OnPageCommand(int id, int /*code*/) override { return id == kBrowse; }
};

class CDestPathThread : public CPageThread {
 public:
  // The page is made without a parent, so the thread keeps only the texts (copies: the
  // caller's strings need not outlive the call).
  explicit CDestPathThread(DestPathTexts texts) : texts_(std::move(texts)) {}

 protected:
  std::unique_ptr<CWizardPage> MakePage() override { return std::make_unique<CDestPathBusyDlg>(texts_); }
  UINT PageTemplate() const override { return 167; }

 private:
  const DestPathTexts texts_;
};

// The folder path as the library keeps it: at most 259 characters.
TextSlot<260> g_folder_path;
std::unique_ptr<CPageThread> g_busy_page;

}  // namespace

}  // namespace velarion::setupwiz

using namespace velarion::setupwiz;

int DrawMFCDialogDestPath(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR text, LPCSTR back_caption,
                          LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR browse_caption, LPCSTR second_text,
                          LPCSTR third_text, LPCSTR group_caption, LPCSTR folder_path, LPCSTR /*unused*/,
                          LPCSTR banner_bmp, int mode) {
  return RunPageExport(
      [&](CWnd* owner) {
        if (mode == 2) {
          ClosePageThread(g_busy_page);
          return static_cast<int>(PageNext);
        }
        if (mode != 0 && mode != 1) return static_cast<int>(PageNo);
        // The path is read, cut to the library's buffer, and never written back.
        g_folder_path.Set(folder_path);
        DestPathTexts texts{TextOf(window_title), TextOf(main_title),   TextOf(text),
                            TextOf(back_caption), TextOf(next_caption), TextOf(cancel_caption),
                            TextOf(browse_caption), TextOf(second_text), TextOf(third_text),
                            TextOf(group_caption), g_folder_path.c_str(), TextOf(banner_bmp)};
        if (mode == 0) {
          CDestPathDlg page(153, owner, texts);
          return static_cast<int>(page.DoModal());
        }
        bool shown = ShowInPageThread(g_busy_page, std::make_unique<CDestPathThread>(std::move(texts)));
        return shown ? static_cast<int>(PageNext) : -1;
      },
      parent);
}
