// The dial-up entry made on the WAN driver's own TAPI line: the remote access service of the
// process lists the line as the WAN host's driver reports it in its device caps.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/setup/ras.h"
#include "platform/setup/shell_namespace.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "setup/helpers/tvxinst.h"
#include "tests/support/wan_stack.h"

namespace velarion::testing {
namespace {

class DialUpOnTheWanHostTest : public WanStackTest {
 protected:
  void SetUp() override {
    options_.dial_up_lines = true;
    WanStackTest::SetUp();
    ras::InstallRasModule();
    shell::InstallShell();
  }
  void TearDown() override {
    WanStackTest::TearDown();
    ras::ResetRas();
    win32::ResetModules();
  }
  void WriteIni(const std::string& device) {
    std::string text = "[RASSettingNT]\r\nDevice=" + device +
                       "\r\nDeviceType=ISDN\r\nPhoneNumber=0101\r\nConnectionName=Velarion DSL\r\nShortcutName=Velarion DSL\r\n";
    text += "[RASSetting9X]" + text.substr(text.find("\r\n"));
    std::FILE* file = win32::CrtOpen("C:\\dialup.ini", "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
};

TEST_F(DialUpOnTheWanHostTest, TheEntryIsMadeOnTheDriversOwnTapiLine) {
  EXPECT_TRUE(ras::ListDevices().empty()) << "no adapter, no line";
  Plug();
  auto devices = ras::ListDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].type, "ISDN");
  EXPECT_EQ(devices[0].name, "USBADSL-Line0");

  WriteIni("USBADSL-Line0");
  ASSERT_EQ(CreateDUNConnection("C:\\dialup.ini", nullptr), TRUE);
  auto book = ras::ReadPhoneBook();
  ASSERT_TRUE(book);
  ASSERT_EQ(book->size(), 1u);
  EXPECT_EQ((*book)[0].name, "Velarion DSL");
  EXPECT_EQ((*book)[0].device_type, "ISDN");
  EXPECT_EQ((*book)[0].device_name, "USBADSL-Line0");

  WriteIni("USBADSL-Line1");
  EXPECT_EQ(CreateDUNConnection("C:\\dialup.ini", nullptr), FALSE) << "the driver has one line";
  Unplug();
  EXPECT_TRUE(ras::ListDevices().empty()) << "the line goes with the adapter";
}

}  // namespace
}  // namespace velarion::testing
