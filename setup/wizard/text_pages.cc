/*
 * Runs the pages that show longer text: one with a body text and a side picture, and two that load
 * a file into an edit box. An export hands its arguments to ShowPage, which builds the page on the
 * stack and runs it modally; the end code is the export's answer. OnInitDialog fills the controls,
 * reads the file where there is one and loads the pictures that PaintPage draws later. The opener
 * is one setting shared by both file pages and is consulted during initialisation, so it has to be
 * set before the page is shown.
 */
#include "setup/wizard/text_pages.h"

#include <memory>
#include <string>

#include "platform/win32/files.h"
#include "platform/win32/synch.h"
#include "setup/wizard/setupwiz.h"
#include "setup/wizard/wizard_module.h"
#include "setup/wizard/wizard_page.h"

namespace velarion::setupwiz {
namespace {

TextFileOpener g_opener = nullptr;

HANDLE OpenTextFile(LPCSTR path) {
  if (g_opener != nullptr) return g_opener(path);
  // Sharing for reading alone lets others read the file meanwhile, but the open fails while
  // another process holds the file open for writing.
  return CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

constexpr int kWelcomeTitle = 1017;
constexpr int kWelcomeBody = 1018;
constexpr int kTextTitle = 1022;
constexpr int kTextSubtitle = 1023;
constexpr int kTextEdit = 1024;
constexpr int kUpperNote = 1025;
constexpr int kLowerNote = 1026;

class CWelcomeDlg : public CWizardPage {
 public:
  // The captions arrive as back, next, cancel, while SetButtonTexts wants next first. All are of
  // one type, so the compiler would not notice a swap.
  CWelcomeDlg(CWnd* parent, LPCSTR window_title, LPCSTR main_title, LPCSTR back, LPCSTR next, LPCSTR cancel,
              LPCSTR body, LPCSTR banner_path, LPCSTR side_path)
      : CWizardPage(136, parent, window_title, main_title, banner_path, side_path),
        back_(TextOf(back)),
        next_(TextOf(next)),
        cancel_(TextOf(cancel)),
        body_(TextOf(body)) {}

 protected:
  BOOL OnInitDialog() override {
    CWizardPage::OnInitDialog();
    SetButtonTexts(next_, back_, cancel_);
    SetText(kWelcomeBody, body_);
    MakeTitleFont({kWelcomeTitle});
    SetText(kWelcomeTitle, main_title_);
    SetWindowText(window_title_.c_str());
    CentreAndLoadPictures();
    return TRUE;
  }
  void PaintPage(HDC dc) override { PaintSideBannerAndLines(dc); }

 private:
  std::string back_, next_, cancel_, body_;
};

// The licence and report pages: the same steps on their own templates; the licence page also
// answers Back.
class CTextFileDlg : public CWizardPage {
 public:
  // The flag decides only whether a click on Back ends the page: CWizardPage::OnCommand asks
  // HandlesBack and otherwise passes the click on to CDialog. The Back caption is set either way.
  CTextFileDlg(UINT template_id, bool back, CWnd* parent, LPCSTR window_title, LPCSTR main_title, LPCSTR subtitle,
               LPCSTR back_caption, LPCSTR next, LPCSTR cancel, LPCSTR upper_note, LPCSTR lower_note,
               LPCSTR text_file, LPCSTR banner_path)
      : CWizardPage(template_id, parent, window_title, main_title, banner_path),
        back_(back),
        subtitle_(TextOf(subtitle)),
        back_caption_(TextOf(back_caption)),
        next_(TextOf(next)),
        cancel_(TextOf(cancel)),
        upper_note_(TextOf(upper_note)),
        lower_note_(TextOf(lower_note)),
        text_file_(TextOf(text_file)),
        // A page thread's stack could not hold the buffer; it comes from the heap.
        text_(std::make_unique<char[]>(kTextBufferSize)) {}

 protected:
  bool HandlesBack() const override { return back_; }
  BOOL OnInitDialog() override {
    CWizardPage::OnInitDialog();
    // Clearing the whole buffer puts a NUL after whatever ReadTextFile reads, and an
    // initialisation run again keeps no tail of a longer earlier text.
    std::fill_n(text_.get(), kTextBufferSize, '\0');
    SetText(kTextTitle, main_title_);
    SetText(kTextSubtitle, subtitle_);
    SetButtonTexts(next_, back_caption_, cancel_);
    SetText(kUpperNote, upper_note_);
    SetText(kLowerNote, lower_note_);
    MakeTitleFont({kTextTitle});
    // Returning here does not close the page. It stays up with the texts set so far, but the
    // window title, the centring and the loading of the banner file are skipped.
    if (!ReadTextFile()) return TRUE;
    SetWindowText(window_title_.c_str());
    CentreAndLoadPictures();
    return TRUE;
  }
  void PaintPage(HDC dc) override {
    if (!BannerStep(dc, banner_picture_)) return;
    LineSteps(dc);
  }

 private:
  // The file into the edit box; false (after saying why) ends the initialisation early.
  bool ReadTextFile() {
    HANDLE file = OpenTextFile(text_file_.c_str());
    if (file == INVALID_HANDLE_VALUE) {
      Complain("Source File not found");
      return false;
    }
    // INVALID_HANDLE_VALUE is not null, so the two failures need separate tests; neither leaves a
    // handle to close.
    if (file == nullptr) {
      MessageBox("Source File can not be openned", "Error", MB_OK);
      return false;
    }
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    // The high half must be zero too: a file of 4 GiB and 10 bytes has a low half of 10 and would
    // otherwise pass. A size of 999,999 passes and leaves the last byte as the NUL; 1,000,000 does
    // not. A failing GetFileSize returns 0xFFFFFFFF, which is refused here as well.
    if (high != 0 || size >= kTextBufferSize) {
      Complain("The source file is a too big file!");
      CloseHandle(file);
      return false;
    }
    DWORD read = 0;
    ReadFile(file, text_.get(), size, &read, nullptr);
    CloseHandle(file);
    // The buffer is taken as a C string, so a NUL byte inside the file ends the shown text there.
    SetText(kTextEdit, text_.get());
    return true;
  }

  bool back_;
  std::string subtitle_, back_caption_, next_, cancel_, upper_note_, lower_note_, text_file_;
  std::unique_ptr<char[]> text_;
};

class CLicenseDlg : public CTextFileDlg {
 public:
  // The pack carries ten strings, from the window title to the banner path, in the order
  // CTextFileDlg takes them. A swapped pair would still compile and land in the wrong control.
  template <typename... Texts>
  explicit CLicenseDlg(CWnd* parent, Texts... texts) : CTextFileDlg(137, true, parent, texts...) {}
};

class CReportDlg : public CTextFileDlg {
 public:
  template <typename... Texts>
  explicit CReportDlg(CWnd* parent, Texts... texts) : CTextFileDlg(166, false, parent, texts...) {}
};

}  // namespace

// The pointer stays in force for later pages until the next call replaces it.
void SetTextFileOpener(TextFileOpener opener) { g_opener = opener; }

}  // namespace velarion::setupwiz

using namespace velarion::setupwiz;

int DrawMFCDialogWelcome(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR back_caption,
                         LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR body, LPCSTR banner_bmp, LPCSTR side_bmp) {
  return ShowPage<CWelcomeDlg>(parent, window_title, main_title, back_caption, next_caption, cancel_caption, body,
                               banner_bmp, side_bmp);
}

int DrawMFCDialogLicense(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR subtitle, LPCSTR back_caption,
                         LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR upper_note, LPCSTR lower_note,
                         LPCSTR text_file, LPCSTR banner_bmp) {
  // The file is opened only when the dialog initialises, so a missing one shows as a message on
  // the page and has no return value of its own.
  return ShowPage<CLicenseDlg>(parent, window_title, main_title, subtitle, back_caption, next_caption, cancel_caption,
                               upper_note, lower_note, text_file, banner_bmp);
}

int DrawMFCDialogReport(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR subtitle, LPCSTR back_caption,
                        LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR upper_note, LPCSTR lower_note,
                        LPCSTR text_file, LPCSTR banner_bmp) {
  return ShowPage<CReportDlg>(parent, window_title, main_title, subtitle, back_caption, next_caption, cancel_caption,
                              upper_note, lower_note, text_file, banner_bmp);
}
