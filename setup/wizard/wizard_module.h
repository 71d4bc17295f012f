#pragma once

// The wizard library as a module: its own module state (instance "setupwiz.dll", its
// resources, its application object CSetupwizApp), the library-wide stored texts that three
// exports fill for later pages, and the frame every page export runs in.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/afx/app.h"
#include "platform/afx/module_state.h"
#include "platform/user/user_types.h"
#include "setup/wizard/wizard_page.h"

namespace velarion::setupwiz {

// The library's one application object; it adds nothing of its own. Making it (the library's
// load) empties the stored texts.
class CSetupwizApp : public CWinApp {
 public:
  CSetupwizApp();
};

// The library's module state, loading the library on its first use.
AFX_MODULE_STATE* WizardModuleState();
// Unloads it (the application is destroyed); the next call loads it again. For tests.
void UnloadWizardModule();

// A fixed-size text slot: a NUL-terminated ANSI string whose capacity includes the NUL.
template <std::size_t N>
struct TextSlot {
  char text[N] = {};
  // Copies a text in, cut to the slot less its NUL; a null text empties it.
  void Set(const char* from) {
    std::string_view source = from != nullptr ? std::string_view(from) : std::string_view();
    std::size_t length = source.size() < N - 1 ? source.size() : N - 1;
    source.copy(text, length);
    text[length] = '\0';
  }
  const char* c_str() const { return text; }
};

// The library-wide texts written by DrawMFCDialogOptions3_1, DrawMFCDialogSetup and
// DrawMFCDialogCountryISPSetup and read by the pages after them. The main title, subtitle,
// button captions and banner are one set shared by the maintenance and settings pages.
struct StoredPageTexts {
  TextSlot<100> maintenance_window_title;
  TextSlot<300> settings_window_title;
  TextSlot<200> main_title;
  TextSlot<300> subtitle;
  TextSlot<20> back_caption;
  TextSlot<20> next_caption;
  TextSlot<20> cancel_caption;
  TextSlot<700> maintenance_text;
  TextSlot<300> banner_path;
  std::int32_t vci_minimum = 0;
  std::int32_t vci_maximum = 0;
  TextSlot<300> isp_label;
  TextSlot<3000> encapsulation_pictures;
  TextSlot<20> country_captions[4];

  // The slots the maintenance and settings pages share, as either storing export writes them.
  void SetShared(LPCSTR main, LPCSTR sub, LPCSTR back, LPCSTR next, LPCSTR cancel, LPCSTR banner) {
    main_title.Set(main);
    subtitle.Set(sub);
    back_caption.Set(back);
    next_caption.Set(next);
    cancel_caption.Set(cancel);
    banner_path.Set(banner);
  }
};
// Not locked: the storing exports and the pages reading them run on the script's one thread.
StoredPageTexts& StoredTexts();

// The frame of a page export: the library's module state for the call; the page made, run
// and its outputs written by `body`, which returns the end code; an exception of the class
// library anywhere in it gives 0, with what was not yet written left unwritten.
int RunPageExport(const std::function<int(CWnd* parent)>& body, HWND parent);

// The export of a page that answers with its end code alone: the page made on the export's
// stack from the owner and the arguments, and run modally, in RunPageExport's frame.
template <typename Page, typename... Arguments>
int ShowPage(HWND parent, Arguments... arguments) {
  return RunPageExport(
      [&](CWnd* owner) {
        Page page(owner, arguments...);
        return static_cast<int>(page.DoModal());
      },
      parent);
}

// Copies an answer into a caller's buffer, which carries no length: the header states each
// export's longest answer.
void WriteAnswer(LPSTR buffer, const char* answer);

}  // namespace velarion::setupwiz
