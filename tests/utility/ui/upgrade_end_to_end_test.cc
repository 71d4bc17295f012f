// The Upgrade page over the Ethernet modem's own model object and the simulated modem on a
// scripted network, in virtual time: image files on the machine's drive are dropped on the
// page and written with Start.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/afx/property_sheet.h"
#include "platform/resources/resources.h"
#include "platform/shell/drop_files.h"
#include "platform/user/message_box.h"
#include "platform/user/robot.h"
#include "platform/user/window_system.h"
#include "platform/win32/files.h"
#include "tests/utility/core/brg_fixture.h"
#include "tests/utility/core/brg_image_text.h"
#include "tests/utility/core/scripted_modem.h"
#include "utility/core/modem_data_eth.h"
#include "utility/ui/pp_flash.h"
#include "utility/ui/resources/utility_resources.h"

namespace velarion::testing {
namespace {

class UpgradeEndToEndTest : public BrgTest {
 protected:
  void SetUp() override {
    BrgTest::SetUp();
    net::InterfaceRecord record;
    record.index = 2;
    record.type = 6;
    record.description = "adapter 2";
    record.physical_address.assign(kHostMac, kHostMac + 6);
    network().AddInterface(record);
    network().AddAddress({kPcAddress, 0xFFFFFF00, 2});
    resources::ResetResources();
    utility::AddUtilityResources(resources::ModuleResources(nullptr));
    ui::ResetMessageBoxes();
    objects_ = std::make_unique<ModemModelObjects>();
    eth_ = std::make_shared<ModemDataEth>();
    ModemData::SetInstance(eth_);
    ASSERT_TRUE(eth_->GetDataModem());
    sheet_ = std::make_unique<CPropertySheet>("Tarvex Velarion ADSL Utility");
    sheet_->AddPage(&page_);
    ASSERT_TRUE(sheet_->Create());
    ASSERT_TRUE(sheet_->SetActivePage(&page_));
  }
  void TearDown() override {
    if (sheet_ && sheet_->m_hWnd != nullptr) sheet_->DestroyWindow();
    sheet_.reset();
    eth_.reset();
    objects_.reset();
    win32::JoinThreads();
    ui::ResetWindowSystem();
    resources::ResetResources();
    BrgTest::TearDown();
  }
  static void Write(const char* path, const std::vector<std::uint8_t>& bytes) {
    HANDLE file = CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }
  // Drops the image on the page and presses Start: the status it ended with.
  std::string Upgrade(const char* path) {
    ui::ResetMessageBoxes();
    EXPECT_TRUE(ui::DropFiles(ui::robot::CentreOf(::GetDlgItem(page_.m_hWnd, 1081)), {path}));
    ui::PumpMessages();
    ::SendMessage(::GetDlgItem(page_.m_hWnd, 1004), BM_CLICK, 0, 0);
    char status[100] = {};
    GetDlgItemText(page_.m_hWnd, 1005, status, sizeof status);
    return status;
  }
  std::vector<UINT> Messages() {
    std::vector<UINT> ids;
    for (const auto& box : ui::ShownMessageBoxes()) ids.push_back(box.help_id);
    return ids;
  }

  CPpFlash page_;
  std::unique_ptr<CPropertySheet> sheet_;
  std::unique_ptr<ModemModelObjects> objects_;
  std::shared_ptr<ModemDataEth> eth_;
};

TEST_F(UpgradeEndToEndTest, AGoodImageIsTakenAndAFaultyOneOrARefusedStepFails) {
  Write("C:\\good.img", WithHeader(ImageBlock(1024)));
  Write("C:\\bad-crc.img", WithHeader(ImageBlock(1024), "02", false));
  Write("C:\\plain.img", Bytes(ImageBlock(1024)));

  EXPECT_EQ(Upgrade("C:\\good.img"), "Upgrade succeeded.");
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(modem_->FlashComplete());
  std::size_t packets = modem_->FlashPackets().size();
  EXPECT_GT(packets, 0u);
  clock().Sleep(std::chrono::seconds(10));  // the upgrade's restart

  // A wrong header checksum is refused before anything is sent.
  EXPECT_EQ(Upgrade("C:\\bad-crc.img"), "Upgrade failed.");
  EXPECT_EQ(Messages(), std::vector<UINT>{1116});
  EXPECT_EQ(modem_->FlashPackets().size(), packets);
  EXPECT_TRUE(modem_->FlashComplete()) << "the modem keeps the image it has";

  // The modem refuses the closing step: the upgrade is not complete and the page says so.
  modem_->Refuse(242, 1);
  EXPECT_EQ(Upgrade("C:\\plain.img"), "Upgrade failed.");
  EXPECT_EQ(Messages(), std::vector<UINT>{1116});
  EXPECT_GT(modem_->FlashPackets().size(), packets);
  EXPECT_FALSE(modem_->FlashComplete());
  EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(page_.m_hWnd, 1004)));
}

}  // namespace
}  // namespace velarion::testing
