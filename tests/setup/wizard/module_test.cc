// The deliverable setupwiz: a shared library that a script's caller loads, whose exports are
// found under their plain C names. The test program exports the platform the module calls into,
// as the program that loads it does.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace velarion::testing {
namespace {

TEST(SetupwizModuleTest, TheSharedLibraryExportsEveryFunctionUnderItsCName) {
  void* module = dlopen(VELARION_SETUPWIZ, RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  for (const char* name : {"DrawMFCDialogWelcome", "DrawMFCDialogLicense", "DrawMFCDialogReport",
                           "DrawMFCDialogQuestion", "DrawMFCDialogMessage", "DrawMFCDialogOptions2",
                           "DrawMFCDialogOptions3", "DrawMFCDialogOptions3_1", "DrawMFCDialogOptions3_2",
                           "DrawMFCDialogFinish", "DrawMFCDialogFinishBoot", "GetOS", "UpdateReportFile", "CloseApp",
                           "TvxAskOptChkBox", "DrawMFCDialogSYSCheck",
                           "DrawMFCDialogISP", "DrawMFCDialogCountryISP", "DrawMFCDialogCountryISPSetup",
                           "DrawMFCDialogISPSettings", "DrawMFCDialogSetup", "DrawMFCDialog", "DrawMFCDialogDestPath",
                           "DrawMFCDialogShowMsg", "DrawMFCDialogUSB", "DrawMFCDialogPlugUSB"}) {
    void* entry = dlsym(module, name);
    ASSERT_NE(entry, nullptr) << name;
    // The module's own entry, not the test program's copy of the page code.
    Dl_info where{};
    ASSERT_NE(dladdr(entry, &where), 0) << name;
    EXPECT_TRUE(std::filesystem::equivalent(where.dli_fname, VELARION_SETUPWIZ)) << name << " in " << where.dli_fname;
  }
  dlclose(module);
}

}  // namespace
}  // namespace velarion::testing
