/*
 * Fills the page once, when its dialog is created, and afterwards answers clicks on the logo.
 * OnInitDialog copies the version texts into the controls, attaches the three link controls and
 * hands the logo bitmap to the picture control, keeping the handle in m_hLogo until OnDestroy
 * frees it. A click reaches OnLogoClicked through OnCommand, which passes other commands on to the
 * base class.
 */
#include "utility/ui/pp_about.h"

#include "platform/resources/bitmap_resource.h"
#include "platform/user/dialog.h"
#include "utility/core/support.h"
#include "utility/core/version_info.h"
#include "utility/ui/resources/utility_resources.h"
#include "utility/ui/the_app.h"
#include "utility/ui/the_sheet.h"

namespace {

constexpr int kLogo = 1038;
constexpr int kProductName = 1001;
constexpr int kProductVersion = 1002;
constexpr int kCompanyName = 1003;
constexpr int kLegalCopyright = 1004;
constexpr int kProducts = 1009;
constexpr int kSupport = 1010;
constexpr int kSite = 1008;

constexpr UINT kProductsUrl = 201;
constexpr UINT kSupportUrl = 202;
constexpr UINT kCannotOpen = 1000;

}  // namespace

CPpAbout::CPpAbout() : CMyPropertyPage(IDD) {}

BOOL CPpAbout::OnInitDialog() {
  TraceInOut trace("CPpAbout::OnInitDialog", 0);
  CMyPropertyPage::OnInitDialog();
  // The program's own file: a missing resource or value shows as an empty text.
  VersionInfo version(nullptr);
  // The array holds bare pointers obtained from version, which stays in scope until the loop has
  // put the texts into the controls.
  const std::pair<int, const char*> texts[] = {{kProductName, version.GetProductName()},
                                               {kProductVersion, version.GetProductVersion()},
                                               {kCompanyName, version.GetCompanyName()},
                                               {kLegalCopyright, version.GetLegalCopyright()}};
  for (const auto& [id, text] : texts) SetDlgItemText(id, text != nullptr ? text : "");
  m_linkProducts.SubclassDlgItem(kProducts, this);
  m_linkSupport.SubclassDlgItem(kSupport, this);
  m_linkSite.SubclassDlgItem(kSite, this);
  for (CStaticHyperlink* link : {&m_linkProducts, &m_linkSupport, &m_linkSite}) link->SetErrorMessageId(kCannotOpen);
  m_linkProducts.SetURL(kProductsUrl);
  m_linkSupport.SetURL(kSupportUrl);
  m_hLogo = LoadBitmap(nullptr, MAKEINTRESOURCE(velarion::utility::kLogoBitmap));
  HGDIOBJ previous = reinterpret_cast<HGDIOBJ>(
      ::SendDlgItemMessage(m_hWnd, kLogo, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(m_hLogo)));
  // STM_SETIMAGE returns the bitmap the control had before. Once replaced it is deleted, unless it
  // is the handle just set: deleting that would take away the picture on show.
  if (previous != nullptr && previous != m_hLogo) DeleteObject(previous);
  UpdateData(FALSE);
  return TRUE;
}

void CPpAbout::OnDestroy() {
  CMyPropertyPage::OnDestroy();
  // The picture control does not own its bitmap.
  if (m_hLogo != nullptr) DeleteObject(m_hLogo);
  m_hLogo = nullptr;
}

void CPpAbout::OnLogoClicked() {
  CMyCommandLineInfo* command_line = CMyCommandLineInfo::Instance();
  if (command_line == nullptr || !command_line->advancedFlag) return;
  // The high bit of GetKeyState means that the key is down; VK_MENU is Alt.
  if ((GetKeyState(VK_MENU) & 0x8000) == 0) return;
  // In a sheet of another type the cast gives null and the click does nothing.
  if (auto* sheet = dynamic_cast<CTheSheet*>(GetSheet())) sheet->ToggleAdvancedPages();
}

BOOL CPpAbout::OnCommand(WPARAM wparam, LPARAM lparam) {
  if (LOWORD(wparam) == kLogo && HIWORD(wparam) == STN_CLICKED) {
    OnLogoClicked();
    return TRUE;
  }
  return CMyPropertyPage::OnCommand(wparam, lparam);
}
