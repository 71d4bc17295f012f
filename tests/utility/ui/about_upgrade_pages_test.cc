// The Upgrade and About pages in the class library's property sheet over the scripted modem.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/drop_files.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/shell_execute.h"
#include "platform/user/message_box.h"
#include "platform/user/robot.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "tests/utility/ui/page_test.h"
#include "utility/ui/pp_about.h"
#include "utility/ui/pp_flash.h"
#include "utility/ui/resources/utility_resources.h"

namespace velarion::testing {
namespace {

constexpr const char* kFailedText =
    "Velarion  was unable to update the firmware of your modem. Please confirm the connection to the modem has not "
    "been disrupted and try again.\n\nIf Velarion is still unable to update the firmware, refer the the User Guide by "
    "either clicking the Help button located on the Upgrade page or going to the Installation CD-ROM that came with "
    "your modem.";

// The Ethernet modem whose upgrade ends as the test says; it notes what the page showed while
// it ran.
class FlashingModem : public ScriptedModem {
 public:
  FlashingModem() : ScriptedModem(ModemTypeEthernet) {}
  // Reads the status label from inside the call, because the page replaces the text with the
  // outcome once Flash has returned. Without a page the zeroed buffer leaves the noted status
  // empty.
  bool Flash(const std::string& path) override {
    paths.push_back(path);
    char status[100] = {};
    if (page != nullptr) GetDlgItemText(page->m_hWnd, 1005, status, sizeof status);
    statusWhileFlashing = status;
    return flashResult;
  }
  std::atomic<bool> flashResult{true};
  std::vector<std::string> paths;
  std::string statusWhileFlashing;
  // Borrowed, and null until ShowPage sets it; the modem never deletes the page.
  CWnd* page = nullptr;
};

// Leaves an empty file, emptying one that already exists. A failed assertion ends only this
// function, not the test that called it.
void MakeFile(const std::string& path) {
  HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

class UpgradePageTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    ui::ResetFileDialogs();
    ui::ResetMessageBoxes();
    modem_ = std::make_shared<FlashingModem>();
    ModemData::SetInstance(modem_);
  }
  void TearDown() override {
    modem_.reset();
    PageTest::TearDown();
  }
  // Tests that press Start must open the page through here, or the modem has no page whose status
  // it can note.
  CPpFlash& ShowPage() {
    CPpFlash& page = Add<CPpFlash>();
    Show(page);
    modem_->page = &page;
    return page;
  }
  // Drops the files on the middle of the warning text, as the user would.
  static void Drop(CWnd& page, std::vector<std::string> paths) {
    // The drop is only queued by this call; the page handles it while the messages are pumped, so
    // checks on the page belong after Drop returns.
    ASSERT_TRUE(ui::DropFiles(ui::robot::CentreOf(Item(page, 1081)), std::move(paths)));
    ui::PumpMessages();
  }
  std::shared_ptr<FlashingModem> modem_;
};

TEST_F(UpgradePageTest, OpensWithStartDisabledTheWarningAndNoStatus) {
  CPpFlash& page = ShowPage();
  EXPECT_FALSE(Enabled(page, 1004));
  EXPECT_EQ(Text(page, 1005), "");
  EXPECT_EQ(Text(page, 1000), "");
  EXPECT_EQ(Text(page, 1081), utility::LoadedText(1117) + utility::LoadedText(1118) + utility::LoadedText(1119));
  // A search from position 0 backwards can match only at the very start, so this tests the
  // beginning of the text.
  EXPECT_EQ(Text(page, 1081).rfind("Firmware is the set", 0), 0u);
  EXPECT_NE(Text(page, 1081).find("properly. Disrupting"), std::string::npos) << "joined as they stand";
}

TEST_F(UpgradePageTest, BrowseAsksForAnImageAndAChoiceEnablesStart) {
  CPpFlash& page = ShowPage();
  MakeFile("C:\\velarion-113.img");
  // The answers are used in order: nullopt cancels the first dialog and the path answers the
  // second. Both dialogs are recorded, which is why two are expected below.
  ui::ScriptFileDialogAnswers({std::nullopt, std::string("C:\\velarion-113.img")});
  ASSERT_TRUE(ui::robot::Click(sheet_->m_hWnd, 1002));
  ui::PumpMessages();
  EXPECT_FALSE(Enabled(page, 1004)) << "a cancel changes nothing";
  EXPECT_EQ(page.ImagePath(), "");
  ASSERT_TRUE(ui::robot::Click(sheet_->m_hWnd, 1002));
  ui::PumpMessages();
  EXPECT_TRUE(Enabled(page, 1004));
  EXPECT_EQ(page.ImagePath(), "C:\\velarion-113.img");
  EXPECT_EQ(Text(page, 1000), "C:\\velarion-113.img");

  auto dialogs = ui::ShownFileDialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_TRUE(dialogs[0].open);
  EXPECT_EQ(dialogs[0].filter, "ROM Image Files|*.img|All Files|*.*||");
  EXPECT_EQ(dialogs[0].default_extension, ".rom");
  EXPECT_EQ(dialogs[0].title, "Select ROM Image File");
  EXPECT_EQ(dialogs[0].flags, OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST);
  EXPECT_EQ(dialogs[0].owner, page.m_hWnd);
}

TEST_F(UpgradePageTest, OneDroppedFileBecomesTheImageAndOthersOnlyBeep) {
  CPpFlash& page = ShowPage();
  const std::string deep = "C:\\Program Files\\Tarvex\\Velarion\\firmware\\images\\2002\\velarion-113.img";
  const std::string longest = "C:\\" + std::string(252, 'a') + ".img";  // 259 characters
  ASSERT_EQ(longest.size(), 259u);
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool taken;
  };
  // The order matters, because the image carries over from case to case. The first two refusals
  // leave it empty and Start disabled, while the last must keep the 259-character path taken just
  // before. With its terminator that path fills 260 characters, so one more letter is too long.
  // None of the files is created here: a drop is judged by the number and length of its paths.
  const Case cases[] = {
      {"two files", {"C:\\a.img", "C:\\b.img"}, false},
      {"a path of 260", {longest + "x"}, false},
      {"one file", {deep}, true},
      {"a path of 259", {longest}, true},
      {"two files after one", {"C:\\a.img", "C:\\b.img"}, false},
  };
  std::string image;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record of beeps grows through the whole test, so each case compares with the count
    // before its own drop.
    std::size_t beeps = ui::Beeps().size();
    Drop(page, c.paths);
    EXPECT_EQ(ui::Beeps().size(), beeps + (c.taken ? 0 : 1));
    if (c.taken) image = c.paths[0];
    EXPECT_EQ(page.ImagePath(), image);
    EXPECT_EQ(Enabled(page, 1004), !image.empty());
    EXPECT_EQ(ui::UnfinishedDrops(), 0u) << "the drop is released";
    if (c.paths[0] == deep) {
      // Shortened with an ellipsis to the width of the path's box.
      std::string shown = Text(page, 1000);
      EXPECT_NE(shown, deep);
      EXPECT_NE(shown.find("..."), std::string::npos) << shown;
      EXPECT_NE(shown.find("velarion-113.img"), std::string::npos) << shown;
      HDC dc = GetDC(Item(page, 1000));
      // A new device context starts with another font, and the measured width would then not be
      // that of the text in the box. The client area begins at 0, so its right edge is the width
      // allowed.
      SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      SIZE extent{};
      GetTextExtentPoint32(dc, shown.c_str(), static_cast<int>(shown.size()), &extent);
      ReleaseDC(Item(page, 1000), dc);
      RECT box{};
      GetClientRect(Item(page, 1000), &box);
      EXPECT_LE(extent.cx, box.right);
    }
  }
}

// Runs Start twice on one page, first with success and then with failure. The image survives both,
// so the second click needs no new drop and the modem sees the same path twice.
TEST_F(UpgradePageTest, StartReportsTheOutcomeAndStaysEnabled) {
  CPpFlash& page = ShowPage();
  Drop(page, {"C:\\velarion-113.img"});
  Click(page, 1004);
  EXPECT_EQ(modem_->statusWhileFlashing, "Upgrading...");
  EXPECT_EQ(Text(page, 1005), "Upgrade succeeded.");
  EXPECT_TRUE(ui::ShownMessageBoxes().empty());
  EXPECT_TRUE(Enabled(page, 1004));

  modem_->flashResult = false;
  std::string status_under_box;
  // Must be set before the click, since the box holds up the page until it is closed. Reading the
  // label meanwhile shows that the failure is written before the box opens, not after it closes.
  ui::WhileNextMessageBoxOpen([&] { status_under_box = Text(page, 1005); });
  Click(page, 1004);
  EXPECT_EQ(status_under_box, "Upgrade failed.");
  auto boxes = ui::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kFailedText);
  EXPECT_EQ(boxes[0].help_id, 1116u);
  // The low four bits of the type hold the choice of buttons; masking them leaves icon and other
  // flags out of the check.
  EXPECT_EQ(boxes[0].type & 0x0F, static_cast<UINT>(MB_OK));
  EXPECT_EQ(Text(page, 1005), "Upgrade failed.");
  EXPECT_TRUE(Enabled(page, 1004));
  EXPECT_EQ(modem_->paths, (std::vector<std::string>{"C:\\velarion-113.img", "C:\\velarion-113.img"}));
}

class AboutPageTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    ui::ResetMessageBoxes();
    Install(ModemTypeUSB);
  }
  void TearDown() override {
    win32::StopShellRecording();
    PageTest::TearDown();
  }
};

TEST_F(AboutPageTest, ShowsTheProgramsVersionResourceOrNothing) {
  // The pass with the resource runs first, and its last line removes the program module again, so
  // the second pass finds no version and must show four empty texts. Each pass closes the sheet
  // and makes a new page, so nothing shown earlier can remain.
  for (bool attached : {true, false}) {
    SCOPED_TRACE(attached ? "with the resource" : "without");
    if (attached) utility::AttachUtilityVersion(kProgram);
    CPpAbout& page = Add<CPpAbout>();
    Show(page);
    EXPECT_EQ(Text(page, 1001), attached ? "Tarvex Velarion ADSL Modem" : "");
    EXPECT_EQ(Text(page, 1002), attached ? "1.13" : "");
    EXPECT_EQ(Text(page, 1003), attached ? "Tarvex Corporation" : "");
    EXPECT_EQ(Text(page, 1004), attached ? "Copyright (C) Tarvex Corporation. All rights reserved." : "");
    CloseSheet();
    win32::SetProgramModule(kProgram, std::nullopt);
  }
}

TEST_F(AboutPageTest, LinksOpenTheirAddressesWithTheHandAndReportAFailure) {
  CPpAbout& page = Add<CPpAbout>();
  Show(page);
  EXPECT_EQ(page.ProductsLink().GetURL(), "https://www.tarvex.example/products");
  EXPECT_EQ(page.SupportLink().GetURL(), "https://www.tarvex.example/support");
  // This link has no address set, yet a click on it must still open a target, the one in the last
  // case below.
  EXPECT_EQ(page.SiteLink().GetURL(), "");
  struct Case {
    int id;
    const char* target;
  };
  const Case cases[] = {{1009, "https://www.tarvex.example/products"},
                        {1010, "https://www.tarvex.example/support"},
                        {1008, "www.tarvex.example"}};
  // ShellExecute reports success with a value above 32, so 42 stands for an opened address and 2
  // for a failure, which must bring up one message box for each link.
  for (int result : {42, 2}) {
    win32::StartShellRecording(result);
    ui::ResetMessageBoxes();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.target);
      POINT centre = ui::robot::CentreOf(Item(page, c.id));
      // The pointer moves and the messages are pumped before the click, so the hand cursor is
      // shown to come from hovering alone.
      ui::MoveMouse(centre);
      ui::PumpMessages();
      EXPECT_EQ(ui::CurrentCursorId(), IDC_HAND_ID);
      ui::Click(centre);
      ui::PumpMessages();
      // Has to hold before back() is called, which needs at least one recorded call.
      ASSERT_FALSE(win32::RecordedShellCalls().empty());
      EXPECT_EQ(win32::RecordedShellCalls().back().file, c.target);
    }
    auto boxes = ui::ShownMessageBoxes();
    if (result == 42) {
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    // The boxes come in the order of the clicks, so box i belongs to case i; the count must be
    // right before they are indexed.
    ASSERT_EQ(boxes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(boxes[i].text, "Unable to open the Web site " + std::string(cases[i].target) +
                                   ". If you have an Internet connection, you may be able to open the Web site by "
                                   "typing its address into your browser manually.");
    }
  }
}

}  // namespace
}  // namespace velarion::testing
