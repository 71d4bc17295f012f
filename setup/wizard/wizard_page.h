#pragma once

// What every page of the wizard shares: a dialog on one of the library's templates with the
// bold title font, the centring, the pictures loaded from the script's .bmp files and painted
// into hidden frames (the library's own bitmaps when a file gives none), the etched lines, and
// the painting's complaints, each in a box captioned with the library's name.

#include <string>
#include <utility>
#include <vector>

#include "platform/afx/cdialog.h"
#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"

namespace velarion::setupwiz {

// The page's end codes (PageResult).
enum PageResult : int {
  PageNo = 0,
  PageNext = 1,
  PageCancel = 2,
  PageBack = 4,
  PageTimeout = 8,
  PageBrowse = 16,
  PageMore = 17,
  PageCountryChanged = 18,
  PageCreate = 20,
  PageEdit = 24,
  PageRemove = 32,
  PageRestore = 33,
  PageModifySettings = 1008,
};

// Controls the common code relies on.
inline constexpr int kBannerFrame = 141;
inline constexpr int kSideFrame = 1200;
inline constexpr int kLineFrame = 1201;
inline constexpr int kLowerLineFrame = 1202;
inline constexpr int kPictureFrame = 1203;
inline constexpr int kSecondPictureFrame = 1072;
inline constexpr int kBoldText = 1108;
inline constexpr int kBackButton = 4;

// A null argument is an empty text.
inline std::string TextOf(LPCSTR text) { return text != nullptr ? text : ""; }

// A text split at its first "[BOLD]": the part before it and the part after it (empty, and
// *marked false, without one). A second marker stays in the bold part as text.
std::pair<std::string, std::string> SplitAtBold(const std::string& text, bool* marked = nullptr);

// Where a picture step draws: at the frame's left edge, at twice it (the side frames of the
// welcome, finish and billboard pages), or into the middle half of the frame's height.
enum class PicturePlace { kAtFrame, kAtTwiceLeft, kMiddleHalf };

class CWizardPage : public CDialog {
 public:
  // The texts every page has: its window title, main title and picture files (a null text is
  // empty; pages without a side picture give none).
  CWizardPage(UINT template_id, CWnd* parent, LPCSTR window_title, LPCSTR main_title, LPCSTR banner_path,
              LPCSTR side_path = nullptr)
      : CDialog(template_id, parent),
        window_title_(TextOf(window_title)),
        main_title_(TextOf(main_title)),
        banner_path_(TextOf(banner_path)),
        side_path_(TextOf(side_path)) {}
  ~CWizardPage() override;

  // The bold title font: height -MulDiv(points, 96, 72), the weight, DEFAULT_CHARSET and the
  // face; a font the object held before is released first.
  static bool MakeFont(HFONT& font, int points, const char* face, int weight, bool italic, bool underline);
  // Gives the control the font (WM_SETFONT) when both exist.
  void SetItemFont(HFONT font, int id, BOOL redraw);
  // An etched frame (mode 0) or line (mode 1) along the rectangle; 0 when a pen cannot be made.
  static BOOL DrawEtchedLine(HDC dc, const RECT& rect, int mode);
  // Loads a picture file (null for an empty path or a file that is no readable .bmp), releasing
  // the one loaded before.
  static void LoadPicture(HBITMAP& picture, const std::string& path);
  // Releases pictures of which one handle may stand in several places, each handle once, and
  // empties the list.
  static void ReleasePictures(std::vector<HBITMAP>& pictures);

 protected:
  BOOL OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
  // Escape and the close box are the page's Cancel command also where its Cancel button is
  // hidden and disabled (the report and restart pages), on which the dialog manager would only
  // beep: those pages still end with 2.
  BOOL PreTranslateMessage(MSG* message) override;

  // The page's own painting, in its steps; each step stops the rest at its first failure.
  virtual void PaintPage(HDC dc) = 0;
  // Back (command 4), on the pages whose message map has it.
  virtual bool HandlesBack() const { return false; }
  // A page's own command; true when handled.
  virtual bool OnPageCommand(int /*id*/, int /*code*/) { return false; }

  // Sets a control's text; a missing control is skipped.
  void SetText(int id, const std::string& text);
  // The captions of Next, Back and Cancel, which every page takes from its caller.
  void SetButtonTexts(const std::string& next, const std::string& back, const std::string& cancel);
  // Creates the bold title font and gives it to the controls.
  void MakeTitleFont(std::initializer_list<int> controls);
  // Moves the page to the middle of the screen, keeping its size.
  void Centre();
  // The last steps of most initialisations: centre, then load the banner and side pictures.
  void CentreAndLoadPictures();

  // The steps of painting; false when the step failed (and said so).
  bool PictureStep(HDC dc, int frame, HBITMAP picture, WORD fallback, PicturePlace place, const char* missing,
                   RECT* drawn = nullptr);
  bool BannerStep(HDC dc, HBITMAP picture, const char* missing = kMissingFrame);
  bool LineSteps(HDC dc);
  bool IconStep(HDC dc, HICON icon);
  // The welcome and finish pages' painting: the side picture at twice its frame's left edge
  // (fallback 1203), the banner, the lines.
  void PaintSideBannerAndLines(HDC dc);
  // A box over the page with the step's text, captioned with the library's name.
  void Complain(const char* text);

  static constexpr const char* kMissingFrame = "Unable to retrive the Image Frame handle!";

  const std::string window_title_, main_title_, banner_path_, side_path_;
  HFONT title_font_ = nullptr;
  // The pictures loaded from the script's files: the banner, the side or first picture, and
  // the second picture of the product-type page. The page releases them when it is destroyed.
  HBITMAP banner_picture_ = nullptr;
  HBITMAP side_picture_ = nullptr;
  HBITMAP second_picture_ = nullptr;

 private:
  void ReleaseFont();
  void SendCancelCommand();
};

}  // namespace velarion::setupwiz
