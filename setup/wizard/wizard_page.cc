/*
 * Gives the wizard's pages their shared behaviour: texts and title font, pictures, painting in
 * steps, and one way to cancel. A page's OnInitDialog calls the helpers that fill controls and
 * load pictures; WM_PAINT later reaches the page's PaintPage, which strings the steps together. A
 * step that fails shows its message and returns false, so that the page can stop painting there.
 * The page owns its title font and pictures and deletes them in the destructor. Close and Escape
 * become the Cancel button's command and so take the same path through OnCommand as a click.
 */
#include "setup/wizard/wizard_page.h"

#include <cstring>
#include <set>

#include "platform/afx/module_state.h"
#include "platform/resources/bitmap_resource.h"
#include "platform/user/icon_resource.h"
#include "platform/user/window.h"
#include "platform/user/window_system.h"
#include "platform/win32/system.h"

namespace velarion::setupwiz {

CWizardPage::~CWizardPage() {
  ReleaseFont();
  for (HBITMAP* picture : {&banner_picture_, &side_picture_, &second_picture_}) {
    if (*picture != nullptr) DeleteObject(*picture);
    *picture = nullptr;
  }
}

void CWizardPage::ReleaseFont() {
  if (title_font_ != nullptr) DeleteObject(title_font_);
  title_font_ = nullptr;
}

bool CWizardPage::MakeFont(HFONT& font, int points, const char* face, int weight, bool italic, bool underline) {
  LOGFONT description{};
  // A negative height asks for the character height without the internal leading. Points are
  // converted at a fixed 96 dots per inch: 9 points give -12.
  description.lfHeight = -MulDiv(points, 96, 72);
  description.lfWeight = weight;
  description.lfItalic = italic ? 1 : 0;
  description.lfUnderline = underline ? 1 : 0;
  description.lfCharSet = DEFAULT_CHARSET;
  // At most LF_FACESIZE - 1 characters are copied, and the zeroed description supplies the NUL
  // after them.
  std::strncpy(description.lfFaceName, face, LF_FACESIZE - 1);
  // An initialisation run a second time makes the font again; the first is released, not lost.
  if (font != nullptr) DeleteObject(font);
  font = CreateFontIndirect(&description);
  return font != nullptr;
}

// WM_SETFONT only lends the font to the control. Whoever made it must keep it while the control
// uses it and delete it afterwards.
void CWizardPage::SetItemFont(HFONT font, int id, BOOL redraw) {
  HWND control = ::GetDlgItem(m_hWnd, id);
  if (font != nullptr && control != nullptr) ::SendMessage(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw);
}

void CWizardPage::MakeTitleFont(std::initializer_list<int> controls) {
  MakeFont(title_font_, 9, "MS Sans Serif", 800, false, false);
  for (int id : controls) SetItemFont(title_font_, id, FALSE);
}

void CWizardPage::SetText(int id, const std::string& text) {
  // Templates differ in their controls, so a text for an id that this one lacks is skipped without
  // a message.
  if (::GetDlgItem(m_hWnd, id) != nullptr) ::SetDlgItemText(m_hWnd, id, text.c_str());
}

void CWizardPage::SetButtonTexts(const std::string& next, const std::string& back, const std::string& cancel) {
  SetText(IDOK, next);
  SetText(kBackButton, back);
  SetText(IDCANCEL, cancel);
}

// Cuts at the first marker and drops it: "Read[BOLD]this" gives "Read" and "this", and any later
// marker stays in the second part. The flag tells "Read" from "Read[BOLD]", which both give an
// empty second part.
std::pair<std::string, std::string> SplitAtBold(const std::string& text, bool* marked) {
  static constexpr std::string_view kMarker = "[BOLD]";
  std::size_t at = text.find(kMarker);
  if (marked != nullptr) *marked = at != std::string::npos;
  if (at == std::string::npos) return {text, ""};
  return {text.substr(0, at), text.substr(at + kMarker.size())};
}

void CWizardPage::CentreAndLoadPictures() {
  Centre();
  LoadPicture(banner_picture_, banner_path_);
  LoadPicture(side_picture_, side_path_);
}

// Centres on the primary screen, not on the owner: a window 600 wide on a screen 1024 wide gets
// its left edge at 212.
void CWizardPage::Centre() {
  RECT window;
  ::GetWindowRect(m_hWnd, &window);
  int width = window.right - window.left;
  int height = window.bottom - window.top;
  ::MoveWindow(m_hWnd, (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width,
               height, TRUE);
}

void CWizardPage::LoadPicture(HBITMAP& picture, const std::string& path) {
  if (picture != nullptr) DeleteObject(picture);
  // The zero sizes keep the file's own dimensions. An empty path and a failed load both leave
  // null, which makes PictureStep fall back to the library's picture.
  picture = path.empty() ? nullptr
                         : static_cast<HBITMAP>(LoadImage(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
}

void CWizardPage::ReleasePictures(std::vector<HBITMAP>& pictures) {
  std::set<HBITMAP> released;
  for (HBITMAP picture : pictures) {
    // The list may hold one handle several times. The insert succeeds only for the first, so each
    // bitmap is deleted once.
    if (picture != nullptr && released.insert(picture).second) DeleteObject(picture);
  }
  pictures.clear();
}

// Mode 0 frames the rectangle, dark on the left and top and light on the bottom and right. Any
// other mode draws a horizontal groove at the top edge, dark with a light line one pixel below,
// and ignores the rectangle's height.
BOOL CWizardPage::DrawEtchedLine(HDC dc, const RECT& rect, int mode) {
  HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  if (shadow == nullptr) return FALSE;
  HGDIOBJ previous = SelectObject(dc, shadow);
  if (mode == 0) {
    MoveToEx(dc, rect.left, rect.bottom, nullptr);
    LineTo(dc, rect.left, rect.top);
    LineTo(dc, rect.right, rect.top);
  } else {
    MoveToEx(dc, rect.left, rect.top, nullptr);
    LineTo(dc, rect.right, rect.top);
  }
  // On a white face the light edge would vanish; it is drawn in the shadow's colour there.
  COLORREF light = GetSysColor(COLOR_BTNFACE) == RGB(255, 255, 255) ? GetSysColor(COLOR_BTNSHADOW) : RGB(255, 255, 255);
  HPEN highlight = CreatePen(PS_SOLID, 1, light);
  if (highlight == nullptr) {
    // A pen must not be deleted while the DC still holds it, so the earlier pen goes back first.
    // The dark lines are already drawn by now and stay.
    SelectObject(dc, previous);
    DeleteObject(shadow);
    return FALSE;
  }
  SelectObject(dc, highlight);
  if (mode == 0) {
    MoveToEx(dc, rect.left + 1, rect.bottom, nullptr);
    LineTo(dc, rect.right - 1, rect.bottom);
    // LineTo leaves out its end point, so the top right corner keeps the shadow's colour.
    LineTo(dc, rect.right - 1, rect.top);
  } else {
    MoveToEx(dc, rect.left, rect.top + 1, nullptr);
    LineTo(dc, rect.right, rect.top + 1);
  }
  // This is the pen the DC had on entry; putting it back frees both pens for deletion.
  SelectObject(dc, previous);
  DeleteObject(shadow);
  DeleteObject(highlight);
  return TRUE;
}

void CWizardPage::Complain(const char* text) { MessageBox(text, nullptr, MB_OK); }

namespace {

// A control's window rectangle with its corner in the page's client coordinates.
RECT ClientRectOf(HWND page, HWND control) {
  RECT window;
  ::GetWindowRect(control, &window);
  POINT corner{window.left, window.top};
  ::ScreenToClient(page, &corner);
  // Only the corner is converted; the size comes from the screen rectangle. With the client area
  // starting at (300, 200), a control from (310, 220) to (410, 260) gives (10, 20) to (110, 60).
  return RECT{corner.x, corner.y, corner.x + (window.right - window.left), corner.y + (window.bottom - window.top)};
}

}  // namespace

// Fails only when the frame control is missing. If neither the file's picture nor the fallback can
// be had, nothing is drawn and the paint goes on.
bool CWizardPage::PictureStep(HDC dc, int frame, HBITMAP picture, WORD fallback, PicturePlace place,
                              const char* missing, RECT* drawn) {
  HWND control = ::GetDlgItem(m_hWnd, frame);
  if (control == nullptr) {
    Complain(missing);
    return false;
  }
  RECT target = ClientRectOf(m_hWnd, control);
  // The caller gets the frame itself, before any shift or halving below, and not the area the
  // picture covers.
  if (drawn != nullptr) *drawn = target;
  int width = target.right - target.left;
  int height = target.bottom - target.top;
  int x = place == PicturePlace::kAtTwiceLeft ? 2 * target.left : target.left;
  int y = target.top;
  if (place == PicturePlace::kMiddleHalf) {
    // A height of 103 gives a quarter of 25: the picture starts 25 pixels down and is 53 high, so
    // the odd pixels stay in the middle.
    int quarter = height / 4;
    y += quarter;
    height -= 2 * quarter;
  }
  HDC memory = CreateCompatibleDC(dc);
  // The library's own picture stands in for a file that gave none; it lives for this paint.
  HBITMAP own = picture == nullptr ? LoadBitmap(AfxGetResourceHandle(), MAKEINTRESOURCE(fallback)) : nullptr;
  HBITMAP shown = picture != nullptr ? picture : own;
  if (shown != nullptr) {
    HGDIOBJ previous = SelectObject(memory, shown);
    // A picture smaller than the frame leaves the rest of it as it was.
    auto surface = gdi::SurfaceOfBitmap(shown);
    int copy_width = surface ? std::min(width, surface->width()) : width;
    int copy_height = surface ? std::min(height, surface->height()) : height;
    BitBlt(dc, x, y, copy_width, copy_height, memory, 0, 0, SRCCOPY);
    // The bitmap has to leave the memory DC before it can be deleted below or selected again at
    // the next paint.
    SelectObject(memory, previous);
  }
  DeleteDC(memory);
  if (own != nullptr) DeleteObject(own);
  return true;
}

bool CWizardPage::BannerStep(HDC dc, HBITMAP picture, const char* missing) {
  RECT banner;
  // The same number serves as the frame's control id and as the fallback bitmap's resource id, so
  // the two must stay equal. The rectangle that comes back is where the etched frame goes.
  if (!PictureStep(dc, kBannerFrame, picture, kBannerFrame, PicturePlace::kAtFrame, missing, &banner)) return false;
  if (!DrawEtchedLine(dc, banner, 0)) {
    Complain("Unable to Draw CutIn Line!");
    return false;
  }
  return true;
}

bool CWizardPage::LineSteps(HDC dc) {
  for (int id : {kLineFrame, kLowerLineFrame}) {
    HWND control = ::GetDlgItem(m_hWnd, id);
    if (control == nullptr) {
      Complain("Unable to retrive the CUTIN2 line handle!");
      return false;
    }
    // Only the top edge of each line control counts here, since mode 1 draws just two rows.
    if (!DrawEtchedLine(dc, ClientRectOf(m_hWnd, control), 1)) {
      Complain("Unable to Draw CutIn2 Line!");
      return false;
    }
  }
  return true;
}

void CWizardPage::PaintSideBannerAndLines(HDC dc) {
  // The leading digits in these messages tell which step missed its frame, as the rest of the
  // wording is the same.
  if (!PictureStep(dc, kSideFrame, side_picture_, kPictureFrame, PicturePlace::kAtTwiceLeft,
                   "1,Unable to retrive the Image Frame handle!")) {
    return;
  }
  if (!BannerStep(dc, banner_picture_, "3,Unable to retrive the Image Frame handle!")) return;
  LineSteps(dc);
}

bool CWizardPage::IconStep(HDC dc, HICON icon) {
  HWND control = ::GetDlgItem(m_hWnd, kSideFrame);
  if (control == nullptr) {
    Complain(kMissingFrame);
    return false;
  }
  RECT place = ClientRectOf(m_hWnd, control);
  // A null icon just leaves the place empty; only a missing frame counts as a failure.
  if (icon != nullptr) DrawIcon(dc, place.left, place.top, icon);
  return true;
}

BOOL CWizardPage::OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    // BeginPaint marks the area as painted; without it Windows would keep sending WM_PAINT.
    // EndPaint has to follow even when no DC came back.
    HDC dc = ::BeginPaint(m_hWnd, &paint);
    if (dc != nullptr) PaintPage(dc);
    ::EndPaint(m_hWnd, &paint);
    *result = 0;
    return TRUE;
  }
  if (message == WM_CLOSE) {
    SendCancelCommand();
    *result = 0;
    return TRUE;
  }
  return CDialog::OnWndMsg(message, wparam, lparam, result);
}

BOOL CWizardPage::PreTranslateMessage(MSG* message) {
  // Escape usually goes to the control with the focus, so messages for child windows are checked
  // too. Returning TRUE consumes the key, so it is not dispatched as well.
  if (m_hWnd != nullptr && message->message == WM_KEYDOWN && message->wParam == VK_ESCAPE &&
      (message->hwnd == m_hWnd || ::IsChild(m_hWnd, message->hwnd))) {
    SendCancelCommand();
    return TRUE;
  }
  return CDialog::PreTranslateMessage(message);
}

// Sends what a click on Cancel would send, so it also works while the button is hidden. The call
// returns only after the command was handled, by which time the dialog may have been ended.
void CWizardPage::SendCancelCommand() {
  ::SendMessage(m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                reinterpret_cast<LPARAM>(::GetDlgItem(m_hWnd, IDCANCEL)));
}

BOOL CWizardPage::OnCommand(WPARAM wparam, LPARAM lparam) {
  int id = LOWORD(wparam);
  int code = HIWORD(wparam);
  // The page is asked first and can claim any command, even Back. What neither it nor the Back
  // test takes goes to CDialog, which handles the standard OK and Cancel.
  if (OnPageCommand(id, code)) return TRUE;
  if (id == kBackButton && code == BN_CLICKED && HandlesBack()) {
    EndDialog(PageBack);
    return TRUE;
  }
  return CDialog::OnCommand(wparam, lparam);
}

}  // namespace velarion::setupwiz
