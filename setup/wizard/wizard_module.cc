/*
 * Keeps the one library object behind the wizard's exports and the frame that page calls run in.
 * Library builds that object on first use from the export table, the resources and a maker for the
 * application object. RunPageExport switches to its module state, runs the body and turns a class
 * library exception into an end code. The stored texts are a single shared set, so what one export
 * stores stays for later pages until the application object is made anew.
 */
#include "setup/wizard/wizard_module.h"

#include <cstring>
#include <memory>

#include "platform/afx/cwnd.h"
#include "platform/win32/data_exchange.h"
#include "setup/wizard/resources/wizard_resources.h"
#include "setup/wizard/setupwiz.h"

namespace velarion::setupwiz {
namespace {

StoredPageTexts g_stored;

// FARPROC drops the signature, so whoever calls through an entry has to cast it back to the
// function's exact type; the compiler cannot check that.
std::map<std::string, FARPROC> Exports() {
  return {
      {"DrawMFCDialogWelcome", reinterpret_cast<FARPROC>(&DrawMFCDialogWelcome)},
      {"DrawMFCDialogLicense", reinterpret_cast<FARPROC>(&DrawMFCDialogLicense)},
      {"DrawMFCDialogReport", reinterpret_cast<FARPROC>(&DrawMFCDialogReport)},
      {"DrawMFCDialogQuestion", reinterpret_cast<FARPROC>(&DrawMFCDialogQuestion)},
      {"DrawMFCDialogMessage", reinterpret_cast<FARPROC>(&DrawMFCDialogMessage)},
      {"DrawMFCDialogOptions2", reinterpret_cast<FARPROC>(&DrawMFCDialogOptions2)},
      {"DrawMFCDialogOptions3", reinterpret_cast<FARPROC>(&DrawMFCDialogOptions3)},
      {"DrawMFCDialogOptions3_1", reinterpret_cast<FARPROC>(&DrawMFCDialogOptions3_1)},
      {"DrawMFCDialogOptions3_2", reinterpret_cast<FARPROC>(&DrawMFCDialogOptions3_2)},
      {"DrawMFCDialogFinish", reinterpret_cast<FARPROC>(&DrawMFCDialogFinish)},
      {"DrawMFCDialogFinishBoot", reinterpret_cast<FARPROC>(&DrawMFCDialogFinishBoot)},
      {"GetOS", reinterpret_cast<FARPROC>(&GetOS)},
      {"UpdateReportFile", reinterpret_cast<FARPROC>(&UpdateReportFile)},
      {"CloseApp", reinterpret_cast<FARPROC>(&CloseApp)},
      {"TvxAskOptChkBox", reinterpret_cast<FARPROC>(&TvxAskOptChkBox)},
      {"DrawMFCDialogSYSCheck", reinterpret_cast<FARPROC>(&DrawMFCDialogSYSCheck)},
      {"DrawMFCDialogISP", reinterpret_cast<FARPROC>(&DrawMFCDialogISP)},
      {"DrawMFCDialogCountryISP", reinterpret_cast<FARPROC>(&DrawMFCDialogCountryISP)},
      {"DrawMFCDialogCountryISPSetup", reinterpret_cast<FARPROC>(&DrawMFCDialogCountryISPSetup)},
      {"DrawMFCDialogISPSettings", reinterpret_cast<FARPROC>(&DrawMFCDialogISPSettings)},
      {"DrawMFCDialogSetup", reinterpret_cast<FARPROC>(&DrawMFCDialogSetup)},
      {"DrawMFCDialog", reinterpret_cast<FARPROC>(&DrawMFCDialog)},
      {"DrawMFCDialogDestPath", reinterpret_cast<FARPROC>(&DrawMFCDialogDestPath)},
      {"DrawMFCDialogShowMsg", reinterpret_cast<FARPROC>(&DrawMFCDialogShowMsg)},
      {"DrawMFCDialogUSB", reinterpret_cast<FARPROC>(&DrawMFCDialogUSB)},
      {"DrawMFCDialogPlugUSB", reinterpret_cast<FARPROC>(&DrawMFCDialogPlugUSB)},
  };
}

// The object comes from new and is never deleted, so its destructor does not run at program exit,
// when other statics may already be gone. UnloadWizardModule unloads it but keeps the object
// itself.
afx::LibraryModule& Library() {
  static afx::LibraryModule& library = *new afx::LibraryModule(
      {"setupwiz.dll", Exports(), &AddWizardResources, [] { return std::make_unique<CSetupwizApp>(); }});
  return library;
}

}  // namespace

CSetupwizApp::CSetupwizApp() { g_stored = StoredPageTexts{}; }

AFX_MODULE_STATE* WizardModuleState() { return Library().State(); }
void UnloadWizardModule() { Library().Unload(); }

StoredPageTexts& StoredTexts() { return g_stored; }

int RunPageExport(const std::function<int(CWnd* parent)>& body, HWND parent) {
  // The switch lasts until this function returns and has to come before the body, because the
  // pages load their fallback pictures through AfxGetResourceHandle.
  AFX_MANAGE_STATE(WizardModuleState());
  try {
    return body(parent != nullptr ? CWnd::FromHandle(parent) : nullptr);
  } catch (const CException&) {
    // The caller cannot tell this from a page that itself ended with PageNo. Exceptions of other
    // types are not caught here.
    return PageNo;
  }
}

void WriteAnswer(LPSTR buffer, const char* answer) {
  // The + 1 copies the NUL as well, so a three-letter answer needs four bytes. With a null buffer
  // the answer is dropped; the answer itself must not be null.
  if (buffer != nullptr) std::memcpy(buffer, answer, std::strlen(answer) + 1);
}

}  // namespace velarion::setupwiz
