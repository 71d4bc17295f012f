// The provider pages: the provider list with a picture per provider (template 1001), the same
// with a country list and the script's Create, Edit, Remove and Restore buttons (193), and the
// chosen provider's settings (134). The pages choose; the script acts on the end code.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/user/controls.h"
#include "setup/wizard/page_lists.h"
#include "setup/wizard/setupwiz.h"
#include "setup/wizard/wizard_module.h"
#include "setup/wizard/wizard_page.h"

namespace velarion::setupwiz {
namespace {

// Runs three modal provider pages for a calling script and returns the end code, with a chosen
// provider or country written into the caller's own buffers. The two list pages share g_providers:
// the export fills it through LoadProviders, the page fills its list box and paints from it, and a
// guard frees the pictures when the export returns. CCountryISPDlg extends CISPDlg through the
// hooks that OnInitDialog calls in a fixed order. Its button captions come from an earlier
// DrawMFCDialogCountryISPSetup call. The settings page reports by its end code alone.
constexpr int kTitle = 1054;
constexpr int kText = 300;
constexpr int kProviderLabel = 1010;
constexpr int kProviders = 1088;
constexpr int kCountries = 1091;
constexpr int kCountryLabel = 1092;
constexpr int kCreate = 1101;
constexpr int kEdit = 1102;
constexpr int kRemove = 1103;
constexpr int kRestore = 1107;
constexpr int kModifySettings = 1011;
constexpr int kSettingsLabel = 1015;
constexpr int kSettingsText = 1013;
constexpr WORD kProviderFallback = 181;
constexpr int kMostProviders = 100;

// The provider data, library-wide as the pages keep it, rebuilt by each call: the rows, the
// current provider, each row's picture and the one shown.
struct ProviderData {
  std::vector<std::string> rows;
  std::string current;
  std::vector<HBITMAP> pictures;
  // A copy of one of the handles in pictures, or null. It owns nothing, so it is not to be freed
  // separately.
  HBITMAP shown = nullptr;
  // Set by DrawMFCDialogCountryISP alone; LoadProviders leaves it as it is.
  std::vector<CountryRow> countries;

  // shown has to be cleared along with the handles it repeats, or a later paint could use a
  // deleted bitmap.
  void ReleasePictures() {
    CWizardPage::ReleasePictures(pictures);
    shown = nullptr;
  }
};
ProviderData g_providers;

// The rows, the current provider and the pictures (LoadIspBitmaps): the current provider's
// picture shown when it has one, else picture 0. The previous call's pictures go first.
void LoadProviders(LPCSTR list, int count, LPCSTR current, LPCSTR picture_list) {
  // Has to come before pictures.assign below, which overwrites the old handles with null and would
  // leave nothing to free them by.
  g_providers.ReleasePictures();
  g_providers.rows = SplitCommaRows(TextOf(list), count, kMostProviders, kRowRoom);
  // Cut with the same kRowRoom as the rows, since a provider counts as the current one only when
  // both texts are equal.
  g_providers.current = CutTo(TextOf(current), kRowRoom);
  std::vector<std::string> paths = SplitCommaRows(TextOf(picture_list), count, kMostProviders, kPathRoom);
  // One slot for each row, null until a path is loaded, so that a row number taken from the list
  // box fits both vectors.
  g_providers.pictures.assign(g_providers.rows.size(), nullptr);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // An empty path keeps its slot null and is not dropped, so later pictures stay with their
    // rows. With rows A, B, C and paths for B and C only, slot 0 is null and B's picture is still
    // in slot 1.
    if (paths[i].empty()) continue;
    CWizardPage::LoadPicture(g_providers.pictures[i], paths[i]);
    if (g_providers.rows[i] == g_providers.current) g_providers.shown = g_providers.pictures[i];
  }
  // Slot 0 can itself be null, when the first path was empty; OnInitDialog then falls back to the
  // last slot.
  if (g_providers.shown == nullptr && !g_providers.pictures.empty()) g_providers.shown = g_providers.pictures[0];
}

// The country page's captions, as DrawMFCDialogCountryISPSetup stored them.
struct CountryTexts {
  std::string country, label, create, edit, remove, restore;
};

// The exports fill this by position, so reordering the members would swap captions without a
// compile error. Back stands before Next here, while SetButtonTexts takes Next first.
struct ProviderTexts {
  std::string text, back, next, cancel, label;
};

// What the three provider pages set alike: the text, the buttons' captions and a label.
class CProviderPage : public CWizardPage {
 public:
  // side_path stays null for the two list pages: their side frame shows g_providers.shown, and
  // only the settings page brings a side picture of its own.
  CProviderPage(UINT template_id, CWnd* parent, LPCSTR window_title, LPCSTR main_title, ProviderTexts texts,
                LPCSTR banner_path, LPCSTR side_path = nullptr)
      : CWizardPage(template_id, parent, window_title, main_title, banner_path, side_path), texts_(std::move(texts)) {}

 protected:
  void SetProviderTexts(int label_id) {
    SetText(kText, texts_.text);
    SetButtonTexts(texts_.next, texts_.back, texts_.cancel);
    SetText(label_id, texts_.label);
  }
  // The bold main title and the window title.
  void SetTitles() {
    MakeTitleFont({kTitle});
    SetText(kTitle, main_title_);
    SetWindowText(window_title_.c_str());
  }

  ProviderTexts texts_;
};

class CISPDlg : public CProviderPage {
 public:
  // Takes the template number so that CCountryISPDlg can reuse the whole page with 193. The list
  // is copied, because the caller's buffer it comes from is also where WriteProvider puts the
  // answer.
  CISPDlg(UINT template_id, CWnd* parent, LPCSTR window_title, LPCSTR main_title, ProviderTexts texts,
          LPCSTR providers, LPCSTR banner_path)
      : CProviderPage(template_id, parent, window_title, main_title, std::move(texts), banner_path),
        providers_(TextOf(providers)) {}
  CISPDlg(CWnd* parent, LPCSTR window_title, LPCSTR main_title, ProviderTexts texts, LPCSTR providers,
          LPCSTR banner_path)
      : CISPDlg(1001, parent, window_title, main_title, std::move(texts), providers, banner_path) {}

  const std::string& chosen_provider() const { return chosen_provider_; }
  const std::string& providers() const { return providers_; }

 protected:
  // The order matters: SetOwnTexts captions the country page's buttons while all of them still
  // exist, and SetButtons comes last because it may destroy some. What SetButtons returns is not
  // looked at, so the page opens either way.
  BOOL OnInitDialog() override {
    CWizardPage::OnInitDialog();
    SetProviderTexts(kProviderLabel);
    SetOwnTexts();
    SetTitles();
    Centre();
    FillProviders();
    FillCountries();
    if (g_providers.shown == nullptr && !g_providers.pictures.empty()) g_providers.shown = g_providers.pictures.back();
    if (banner_picture_ == nullptr) LoadPicture(banner_picture_, banner_path_);
    SetButtons();
    return TRUE;
  }
  virtual void SetOwnTexts() {}
  virtual void FillCountries() {}
  // The country page's buttons, the last step; false when one is missing (said in a box).
  virtual bool SetButtons() { return true; }

  bool HandlesBack() const override { return true; }
  void OnOK() override {
    // The selection must be read while the list box still exists; after DoModal has returned, the
    // export can only ask the page for the stored text.
    ChooseProvider();
    EndDialog(PageNext);
  }
  bool OnPageCommand(int id, int code) override {
    if (id == kProviders && code == LBN_SELCHANGE) {
      int row = SelectedRow();
      if (row >= 0 && row < static_cast<int>(g_providers.pictures.size())) {
        // Null for a provider without a picture; PictureStep then gets the null handle together
        // with kProviderFallback. The invalidation that follows is what makes PaintPage run again
        // and show the change.
        g_providers.shown = g_providers.pictures[static_cast<std::size_t>(row)];
      }
      ::InvalidateRect(m_hWnd, nullptr, TRUE);
      return true;
    }
    if (id == kProviders && code == LBN_DBLCLK) {
      OnOK();
      return true;
    }
    return false;
  }
  void PaintPage(HDC dc) override {
    if (!PictureStep(dc, kSideFrame, g_providers.shown, kProviderFallback, PicturePlace::kAtFrame, kMissingFrame)) {
      return;
    }
    if (!BannerStep(dc, banner_picture_)) return;
    LineSteps(dc);
  }

  // The selected row's text (empty with none selected).
  void ChooseProvider() {
    int row = SelectedRow();
    chosen_provider_ = row >= 0 && row < static_cast<int>(g_providers.rows.size())
                           ? g_providers.rows[static_cast<std::size_t>(row)]
                           : std::string();
  }

 private:
  // Goes from the selected item to its item data, where FillProviders put the row number. A
  // missing list box and an empty selection both give -1, which the callers' range tests turn
  // away.
  int SelectedRow() const {
    HWND list = ::GetDlgItem(m_hWnd, kProviders);
    if (list == nullptr) return -1;
    LRESULT selected = ::SendMessage(list, LB_GETCURSEL, 0, 0);
    if (selected == LB_ERR) return -1;
    return static_cast<int>(::SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(selected), 0));
  }
  void FillProviders() {
    HWND list = ::GetDlgItem(m_hWnd, kProviders);
    if (list == nullptr) return;
    ::SendMessage(list, LB_RESETCONTENT, 0, 0);
    LRESULT chosen = LB_ERR;
    LRESULT last = LB_ERR;
    for (std::size_t row = 0; row < g_providers.rows.size(); ++row) {
      const std::string& name = g_providers.rows[row];
      // The returned index is where the list box placed the item, which can differ from row if the
      // box sorts, so the row number is attached to the item itself.
      last = ::SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
      ::SendMessage(list, LB_SETITEMDATA, static_cast<WPARAM>(last), static_cast<LPARAM>(row));
      if (name == g_providers.current) chosen = last;
    }
    if (chosen == LB_ERR) chosen = last;
    if (chosen != LB_ERR) ::SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  }

  std::string providers_;
  std::string chosen_provider_;
};

class CCountryISPDlg : public CISPDlg {
 public:
  CCountryISPDlg(CWnd* parent, LPCSTR window_title, LPCSTR main_title, ProviderTexts texts, LPCSTR providers,
                 LPCSTR banner_path, CountryTexts countries)
      : CISPDlg(193, parent, window_title, main_title, std::move(texts), providers, banner_path),
        countries_(std::move(countries)) {}

  // The country chosen by the user (after PageCountryChanged).
  const std::string& chosen_country() const { return chosen_country_; }

 protected:
  void SetOwnTexts() override {
    SetText(kCountryLabel, countries_.label);
    SetText(kCreate, countries_.create);
    SetText(kEdit, countries_.edit);
    SetText(kRemove, countries_.remove);
    SetText(kRestore, countries_.restore);
  }
  void FillCountries() override {
    HWND list = ::GetDlgItem(m_hWnd, kCountries);
    if (list == nullptr) return;
    ::SendMessage(list, CB_RESETCONTENT, 0, 0);
    const auto& rows = g_providers.countries;
    // Holds a row and not an item index, since an insertion into a sorted box can move earlier
    // items. With the rows Spain, France and the country Spain, chosen_row is 0 but Spain ends up
    // as item 1, which the last loop finds by its item data.
    int chosen_row = -1;
    for (std::size_t row = 0; row < rows.size(); ++row) {
      std::string name = rows[row].Name();
      LRESULT at = ::SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
      ::SendMessage(list, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(row));
      if (name == countries_.country) chosen_row = static_cast<int>(row);
    }
    if (rows.empty()) return;
    // The item added last when no name is the country; found by its row, at its sorted place.
    if (chosen_row < 0) chosen_row = static_cast<int>(rows.size()) - 1;
    LRESULT items = ::SendMessage(list, CB_GETCOUNT, 0, 0);
    for (LRESULT item = 0; item < items; ++item) {
      if (::SendMessage(list, CB_GETITEMDATA, static_cast<WPARAM>(item), 0) == chosen_row) {
        ::SendMessage(list, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
        break;
      }
    }
  }
  bool SetButtons() override {
    // With no caption for Create, Edit and Remove all four buttons go, Restore included. Otherwise
    // each is judged alone: with a caption for Create only, Create stays, Edit is greyed, Remove
    // is destroyed and Restore stays, whatever its own caption.
    bool none = countries_.create.empty() && countries_.edit.empty() && countries_.remove.empty();
    struct Button {
      int id;
      const char* missing;
    };
    const Button buttons[] = {
        {kCreate, none ? "Unable to obtain Creat button Handle!" : "Unable to obtain Create button Handle!"},
        {kEdit, "Unable to obtain Modify button Handle!"},
        {kRemove, "Unable to obtain Delete button Handle!"},
        {kRestore, "Unable to obtain Restore button Handle!"},
    };
    for (const Button& button : buttons) {
      HWND control = ::GetDlgItem(m_hWnd, button.id);
      if (control == nullptr) {
        Complain(button.missing);
        return false;
      }
      if (none) {
        ::DestroyWindow(control);
      } else if ((button.id == kCreate && countries_.create.empty()) || (button.id == kEdit && countries_.edit.empty())) {
        ::EnableWindow(control, FALSE);
      } else if (button.id == kRemove && countries_.remove.empty()) {
        ::DestroyWindow(control);
      }
    }
    return true;
  }
  bool OnPageCommand(int id, int code) override {
    // Comes from the user's choice only: CB_SETCURSEL in FillCountries sends no such notification,
    // so filling the box does not end the page.
    if (id == kCountries && code == CBN_SELENDOK) {
      ChooseCountry();
      EndDialog(PageCountryChanged);
      return true;
    }
    if (code == BN_CLICKED) {
      switch (id) {
        case kCreate: EndDialog(PageCreate); return true;
        // Edit and Remove store the selected provider first, because WriteProvider returns it for
        // their codes; for Create and Restore it writes back the list as passed. A new button that
        // acts on a provider needs a change in both places.
        case kEdit: ChooseProvider(); EndDialog(PageEdit); return true;
        case kRemove: ChooseProvider(); EndDialog(PageRemove); return true;
        case kRestore: EndDialog(PageRestore); return true;
        default: break;
      }
    }
    return CISPDlg::OnPageCommand(id, code);
  }

 private:
  void ChooseCountry() {
    HWND list = ::GetDlgItem(m_hWnd, kCountries);
    LRESULT selected = list != nullptr ? ::SendMessage(list, CB_GETCURSEL, 0, 0) : CB_ERR;
    if (selected == CB_ERR) {
      chosen_country_.clear();
      return;
    }
    // Should the box answer CB_ERR (-1), the cast makes it a huge number, and the size test below
    // then yields an empty name.
    auto row = static_cast<std::size_t>(::SendMessage(list, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0));
    chosen_country_ = row < g_providers.countries.size() ? g_providers.countries[row].Name() : std::string();
  }

  CountryTexts countries_;
  std::string chosen_country_;
};

class CISPSettingsDlg : public CProviderPage {
 public:
  CISPSettingsDlg(CWnd* parent, LPCSTR window_title, LPCSTR main_title, ProviderTexts texts, LPCSTR button,
                  LPCSTR settings, int unused, LPCSTR banner_path, LPCSTR side_path)
      : CProviderPage(134, parent, window_title, main_title, std::move(texts), banner_path, side_path),
        button_(TextOf(button)),
        settings_(TextOf(settings)),
        unused_(unused) {}

 protected:
  BOOL OnInitDialog() override {
    CWizardPage::OnInitDialog();
    SetProviderTexts(kSettingsLabel);
    SetText(kSettingsText, settings_);
    SetText(kModifySettings, button_);
    SetTitles();
    CentreAndLoadPictures();
    return TRUE;
  }
  bool HandlesBack() const override { return true; }
  bool OnPageCommand(int id, int code) override {
    if (id != kModifySettings || code != BN_CLICKED) return false;
    EndDialog(PageModifySettings);
    return true;
  }
  void PaintPage(HDC dc) override {
    if (!PictureStep(dc, kSideFrame, side_picture_, kProviderFallback, PicturePlace::kAtFrame, kMissingFrame)) return;
    if (!BannerStep(dc, banner_picture_)) return;
    LineSteps(dc);
  }

 private:
  std::string button_, settings_;
  [[maybe_unused]] int unused_;
};

// Argument 9 after the page: the chosen provider after Next, Edit and Remove, the list as
// passed after the other codes, nothing after Cancel and Back.
void WriteProvider(LPSTR buffer, int result, const CISPDlg& page) {
  if (result == PageCancel || result == PageBack) return;
  // With the list "A,B" and B selected, the buffer holds "B" after Next but "A,B" after Create or
  // a country change. With no row selected, Next writes an empty answer.
  bool chosen = result == PageNext || result == PageEdit || result == PageRemove;
  WriteAnswer(buffer, chosen ? page.chosen_provider().c_str() : page.providers().c_str());
}

// The pictures are the page's only: they go when the export returns, so the drawing objects
// are as the export found them.
struct PicturesReleased {
  ~PicturesReleased() { g_providers.ReleasePictures(); }
};

}  // namespace
}  // namespace velarion::setupwiz

using namespace velarion::setupwiz;

int DrawMFCDialogISP(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR text, LPCSTR back_caption,
                     LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR label, LPSTR providers, int count,
                     LPCSTR current, LPCSTR pictures, LPCSTR banner_bmp) {
  return RunPageExport(
      [&](CWnd* owner) {
        // Stands before LoadProviders and the page: locals are destroyed in reverse order, so the
        // pictures outlive the page that draws them and are released even if something in between
        // throws.
        PicturesReleased released;
        LoadProviders(providers, count, current, pictures);
        CISPDlg page(owner, window_title, main_title,
                     ProviderTexts{TextOf(text), TextOf(back_caption), TextOf(next_caption), TextOf(cancel_caption),
                                   TextOf(label)},
                     providers, banner_bmp);
        int result = static_cast<int>(page.DoModal());
        WriteProvider(providers, result, page);
        return result;
      },
      parent);
}

int DrawMFCDialogCountryISP(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR text, LPCSTR back_caption,
                            LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR label, LPSTR providers, int count,
                            LPCSTR current, LPCSTR pictures, LPCSTR banner_bmp, LPSTR country, LPCSTR countries,
                            LPCSTR country_label) {
  return RunPageExport(
      [&](CWnd* owner) {
        PicturesReleased released;
        LoadProviders(providers, count, current, pictures);
        g_providers.countries = ParseCountryList(TextOf(countries));
        // The script has to call DrawMFCDialogCountryISPSetup first to set the four captions;
        // which of them are empty decides in SetButtons what becomes of the buttons.
        const StoredPageTexts& stored = StoredTexts();
        CCountryISPDlg page(owner, window_title, main_title,
                            ProviderTexts{TextOf(text), TextOf(back_caption), TextOf(next_caption),
                                          TextOf(cancel_caption), TextOf(label)},
                            providers, banner_bmp,
                            CountryTexts{TextOf(country), TextOf(country_label), stored.country_captions[0].c_str(),
                                         stored.country_captions[1].c_str(), stored.country_captions[2].c_str(),
                                         stored.country_captions[3].c_str()});
        int result = static_cast<int>(page.DoModal());
        WriteProvider(providers, result, page);
        // The chosen country after a change; else the buffer keeps the country as passed.
        if (result == PageCountryChanged) WriteAnswer(country, page.chosen_country().c_str());
        return result;
      },
      parent);
}

int DrawMFCDialogCountryISPSetup(HWND, LPCSTR create_caption, LPCSTR edit_caption, LPCSTR remove_caption,
                                 LPCSTR restore_caption) {
  // This export does not go through RunPageExport, so it switches to the library's MFC module
  // state itself until it returns.
  AFX_MANAGE_STATE(WizardModuleState());
  StoredPageTexts& stored = StoredTexts();
  // The indexes are a contract with DrawMFCDialogCountryISP, which reads 0 to 3 as Create, Edit,
  // Remove and Restore.
  stored.country_captions[0].Set(create_caption);
  stored.country_captions[1].Set(edit_caption);
  stored.country_captions[2].Set(remove_caption);
  stored.country_captions[3].Set(restore_caption);
  return 0;
}

// There is no buffer for an answer here: the script learns the outcome from the end code, such as
// PageModifySettings.
int DrawMFCDialogISPSettings(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR text, LPCSTR back_caption,
                             LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR button_caption, LPCSTR label,
                             LPCSTR settings, int unused, LPCSTR banner_bmp, LPCSTR side_bmp) {
  return ShowPage<CISPSettingsDlg>(parent, window_title, main_title,
                                   ProviderTexts{TextOf(text), TextOf(back_caption), TextOf(next_caption),
                                                 TextOf(cancel_caption), TextOf(label)},
                                   button_caption, settings, unused, banner_bmp, side_bmp);
}
