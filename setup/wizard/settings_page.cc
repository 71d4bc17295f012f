// The communication settings page (template 1000): VPI, VCI, encapsulation, modulation and
// the provider's name, with the picture of the chosen encapsulation. DrawMFCDialogSetup stores
// its texts, bounds and pictures; DrawMFCDialog shows it.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/afx/cstring.h"
#include "platform/afx/ddx.h"
#include "platform/user/controls.h"
#include "setup/wizard/page_lists.h"
#include "setup/wizard/setupwiz.h"
#include "setup/wizard/wizard_module.h"
#include "setup/wizard/wizard_page.h"

namespace velarion::setupwiz {
namespace {

constexpr int kTitle = 1054;
constexpr int kDescription = 300;
constexpr int kVpiLabel = 1000;
constexpr int kVpi = 301;
constexpr int kVciLabel = 1001;
constexpr int kVci = 302;
constexpr int kEncapsulationLabel = 1002;
constexpr int kEncapsulations = 1003;
constexpr int kModulations = 1006;
constexpr int kAutoModulation = 1007;
constexpr int kProviderLabel = 1104;
constexpr int kProviderName = 1106;
constexpr WORD kPictureFallback = 181;
constexpr int kMostRows = 10;
// The fields as the page reads them.
constexpr int kFieldLimit = kSettingsFieldSize - 1;
constexpr int kProviderNameLimit = kProviderNameSize - 1;

// The settings the page shows, library-wide as the page keeps them: the rows of both lists,
// their current values, the caller's auto-modulation flag and the encapsulations' pictures.
struct SettingsData {
  std::vector<std::string> encapsulations, modulations;
  std::string current_encapsulation, current_modulation;
  bool auto_modulation = false;
  std::vector<HBITMAP> pictures;
  HBITMAP shown = nullptr;

  void ReleasePictures() {
    CWizardPage::ReleasePictures(pictures);
    shown = nullptr;
  }
};
SettingsData g_settings;

// The pictures (LoadEncapsulationBitmaps): the current encapsulation's shown; a picture that
// could not be loaded replaced by picture 0, which is then the one shown. The previous call's
// go first.
void LoadEncapsulationPictures(int count) {
  g_settings.ReleasePictures();
  std::vector<std::string> paths =
      SplitCommaRows(StoredTexts().encapsulation_pictures.c_str(), count, kMostRows, kRowRoom);
  g_settings.pictures.assign(paths.size(), nullptr);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    CWizardPage::LoadPicture(g_settings.pictures[i], paths[i]);
    if (i < g_settings.encapsulations.size() && g_settings.encapsulations[i] == g_settings.current_encapsulation) {
      g_settings.shown = g_settings.pictures[i];
    }
  }
  bool replaced = false;
  for (std::size_t i = 1; i < g_settings.pictures.size(); ++i) {
    if (g_settings.pictures[i] == nullptr) {
      g_settings.pictures[i] = g_settings.pictures[0];
      replaced = true;
    }
  }
  if ((replaced || g_settings.shown == nullptr) && !g_settings.pictures.empty()) {
    g_settings.shown = g_settings.pictures[0];
  }
}

struct SettingsTexts {
  std::string vpi_label, vci_label, encapsulation_label, check_caption;
};

struct SettingsValues {
  CString vpi, vci, encapsulation, modulation, provider_name;
  int auto_modulation = 0;
};

class CSetupDlg : public CWizardPage {
 public:
  CSetupDlg(CWnd* parent, SettingsTexts texts, SettingsValues values, LPCSTR kept)
      : CWizardPage(1000, parent, StoredTexts().settings_window_title.c_str(), StoredTexts().main_title.c_str(),
                    StoredTexts().banner_path.c_str()),
        texts_(std::move(texts)),
        values_(std::move(values)),
        description_(StoredTexts().subtitle.c_str()),
        back_(StoredTexts().back_caption.c_str()),
        next_(StoredTexts().next_caption.c_str()),
        cancel_(StoredTexts().cancel_caption.c_str()),
        provider_label_(StoredTexts().isp_label.c_str()),
        vci_minimum_(StoredTexts().vci_minimum),
        vci_maximum_(StoredTexts().vci_maximum),
        kept_(TextOf(kept)) {}

  const SettingsValues& values() const { return values_; }

 protected:
  void DoDataExchange(CDataExchange* exchange) override {
    DDX_Text(exchange, kVpi, values_.vpi);
    DDV_MaxChars(exchange, values_.vpi, kFieldLimit);
    DDX_Text(exchange, kVci, values_.vci);
    DDV_MaxChars(exchange, values_.vci, kFieldLimit);
    DDX_Text(exchange, kDescription, description_);
    DDV_MaxChars(exchange, description_, kFieldLimit);
    DDX_CBString(exchange, kEncapsulations, values_.encapsulation);
    DDV_MaxChars(exchange, values_.encapsulation, kFieldLimit);
    DDX_CBString(exchange, kModulations, values_.modulation);
    DDV_MaxChars(exchange, values_.modulation, kFieldLimit);
    DDX_Text(exchange, kProviderName, values_.provider_name);
    DDV_MaxChars(exchange, values_.provider_name, kProviderNameLimit);
    DDX_Check(exchange, kAutoModulation, values_.auto_modulation);
  }
  BOOL OnInitDialog() override {
    // The fields' own changes while the page fills them are no user's: the Next rule waits.
    initialising_ = true;
    CWizardPage::OnInitDialog();
    SetText(kDescription, description_.str());
    SetText(kVpiLabel, texts_.vpi_label);
    SetText(kVciLabel, texts_.vci_label);
    SetText(kEncapsulationLabel, texts_.encapsulation_label);
    SetText(kAutoModulation, texts_.check_caption);
    SetButtonTexts(next_, back_, cancel_);
    SetText(kProviderLabel, provider_label_);
    SetText(kProviderName, values_.provider_name.str());
    MakeTitleFont({kTitle});
    SetText(kTitle, main_title_);
    SetWindowText(window_title_.c_str());
    Centre();
    FillList(kEncapsulations, g_settings.encapsulations, g_settings.current_encapsulation);
    FillList(kModulations, g_settings.modulations, g_settings.current_modulation);
    CheckDlgButton(kAutoModulation, g_settings.auto_modulation ? BST_CHECKED : BST_UNCHECKED);
    LoadPicture(banner_picture_, banner_path_);
    initialising_ = false;
    return TRUE;
  }
  bool HandlesBack() const override { return false; }
  bool OnPageCommand(int id, int code) override {
    if (id == kBackButton && code == BN_CLICKED) {
      UpdateNextButton();
      EndDialog(PageBack);
      return true;
    }
    if (id == kVci && code == EN_CHANGE) {
      if (!initialising_) UpdateNextButton();
      return true;
    }
    if (id == kVci && code == EN_KILLFOCUS) {
      OnKillFocusVci();
      return true;
    }
    if (id == kEncapsulations && code == CBN_SELENDOK) {
      HWND list = ::GetDlgItem(m_hWnd, kEncapsulations);
      LRESULT selected = ::SendMessage(list, CB_GETCURSEL, 0, 0);
      if (selected != CB_ERR) {
        auto row = static_cast<std::size_t>(::SendMessage(list, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0));
        if (row < g_settings.pictures.size()) g_settings.shown = g_settings.pictures[row];
      }
      ::InvalidateRect(m_hWnd, nullptr, TRUE);
      return true;
    }
    return false;
  }
  void PaintPage(HDC dc) override {
    if (!PictureStep(dc, kSideFrame, g_settings.shown, kPictureFallback, PicturePlace::kAtFrame, kMissingFrame)) return;
    if (!BannerStep(dc, banner_picture_)) return;
    LineSteps(dc);
  }

 private:
  // Rows in order with their index as item data; the last row equal to the current value
  // selected, else the last row.
  void FillList(int id, const std::vector<std::string>& rows, const std::string& current) {
    HWND list = ::GetDlgItem(m_hWnd, id);
    if (list == nullptr) return;
    ::SendMessage(list, CB_RESETCONTENT, 0, 0);
    LRESULT chosen = CB_ERR;
    LRESULT last = CB_ERR;
    for (std::size_t row = 0; row < rows.size(); ++row) {
      last = ::SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rows[row].c_str()));
      ::SendMessage(list, CB_SETITEMDATA, static_cast<WPARAM>(last), static_cast<LPARAM>(row));
      if (rows[row] == current) chosen = last;
    }
    if (chosen == CB_ERR) chosen = last;
    if (chosen != CB_ERR) ::SendMessage(list, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  }
  // Reads every field (each checked against its limit), then enables Next only for a VPI that
  // is neither empty nor blanks alone.
  void UpdateNextButton() {
    UpdateData(TRUE);
    HWND next = ::GetDlgItem(m_hWnd, IDOK);
    if (next == nullptr) {
      Complain("Unable to obtain Push button Handle!");
      return;
    }
    std::string vpi = values_.vpi.str();
    ::EnableWindow(next, vpi.find_first_not_of(' ') != std::string::npos ? TRUE : FALSE);
  }
  // The VCI brought within its bounds, each correction said in a box; the page is then filled
  // again, its lists back at the caller's values.
  void OnKillFocusVci() {
    char text[kSettingsFieldSize] = {};
    ::GetDlgItemText(m_hWnd, kVci, text, sizeof text);
    std::int32_t value = LeadingValue(text);
    if (value < vci_minimum_) {
      Correct(vci_minimum_, "The value of VCI should be bigger than %d.");
      value = vci_minimum_;
    }
    if (value > vci_maximum_) Correct(vci_maximum_, "The value of VCI should be less than %d.");
  }
  void Correct(std::int32_t bound, const char* format) {
    // The record holds the corrected text too, so filling the page again shows it even when
    // a field before the VCI failed its reading.
    values_.vci = std::to_string(bound);
    ::SetDlgItemText(m_hWnd, kVci, std::to_string(bound).c_str());
    char message[96];
    std::snprintf(message, sizeof message, format, static_cast<int>(bound));
    MessageBox(message, nullptr, MB_OK);
    OnInitDialog();
  }

  SettingsTexts texts_;
  SettingsValues values_;
  CString description_;
  std::string back_, next_, cancel_, provider_label_;
  std::int32_t vci_minimum_, vci_maximum_;
  [[maybe_unused]] std::string kept_;
  bool initialising_ = false;
};

// An answer cut to its buffer's size as the header states it.
void WriteCut(LPSTR buffer, const CString& text, int size) {
  WriteAnswer(buffer, CutTo(text.str(), static_cast<std::size_t>(size - 1)).c_str());
}

struct PicturesReleased {
  ~PicturesReleased() { g_settings.ReleasePictures(); }
};

}  // namespace
}  // namespace velarion::setupwiz

using namespace velarion::setupwiz;

int DrawMFCDialogSetup(HWND, LPCSTR window_title, LPCSTR main_title, LPCSTR description, LPCSTR back_caption,
                       LPCSTR next_caption, LPCSTR cancel_caption, int vci_minimum, int vci_maximum,
                       LPCSTR provider_label, LPCSTR banner_bmp, LPCSTR encapsulation_pictures) {
  AFX_MANAGE_STATE(WizardModuleState());
  StoredPageTexts& stored = StoredTexts();
  stored.settings_window_title.Set(window_title);
  stored.SetShared(main_title, description, back_caption, next_caption, cancel_caption, banner_bmp);
  stored.vci_minimum = vci_minimum;
  stored.vci_maximum = vci_maximum;
  stored.isp_label.Set(provider_label);
  stored.encapsulation_pictures.Set(encapsulation_pictures);
  return 0;
}

int DrawMFCDialog(HWND parent, LPCSTR vpi_label, LPSTR vpi, LPCSTR vci_label, LPSTR vci, LPCSTR encapsulation_label,
                  LPSTR encapsulations, int encapsulation_count, LPCSTR current_encapsulation, LPCSTR kept,
                  LPSTR modulations, int modulation_count, LPCSTR current_modulation, LPCSTR check_caption,
                  LPSTR auto_modulation, LPSTR provider_name) {
  return RunPageExport(
      [&](CWnd* owner) {
        PicturesReleased released;
        g_settings.auto_modulation = auto_modulation != nullptr && std::strcmp(auto_modulation, "Enabled") == 0;
        g_settings.current_encapsulation = CutTo(TextOf(current_encapsulation), kRowRoom);
        g_settings.current_modulation = CutTo(TextOf(current_modulation), kRowRoom);
        g_settings.encapsulations = SplitCommaRows(TextOf(encapsulations), encapsulation_count, kMostRows, kRowRoom);
        g_settings.modulations = SplitCommaRows(TextOf(modulations), modulation_count, kMostRows, kRowRoom);
        LoadEncapsulationPictures(encapsulation_count);
        SettingsValues values{TextOf(vpi).c_str(),         TextOf(vci).c_str(),           TextOf(encapsulations).c_str(),
                              TextOf(modulations).c_str(), TextOf(provider_name).c_str(), g_settings.auto_modulation};
        CSetupDlg page(owner, SettingsTexts{TextOf(vpi_label), TextOf(vci_label), TextOf(encapsulation_label),
                                            TextOf(check_caption)},
                       std::move(values), kept);
        int result = static_cast<int>(page.DoModal());
        // Next and Back write the page's values; a page that was never shown has read none.
        if (result == PageNext || result == PageBack) {
          const SettingsValues& out = page.values();
          WriteCut(vpi, out.vpi, kSettingsFieldSize);
          WriteCut(vci, out.vci, kSettingsFieldSize);
          WriteCut(encapsulations, out.encapsulation, kSettingsListAnswerSize);
          WriteCut(modulations, out.modulation, kSettingsListAnswerSize);
          WriteAnswer(auto_modulation, out.auto_modulation == BST_CHECKED ? "Enabled" : "Disabled");
          WriteCut(provider_name, out.provider_name, kProviderNameSize);
        }
        return result;
      },
      parent);
}
