#include "tests/utility/core/modem_test.h"
#include "utility/core/modem_demo.h"
#include "utility/core/modem_null.h"

namespace velarion::testing {
namespace {

using ModemFactoryTest = ModemTest;

TEST_F(ModemFactoryTest, DemoTypesChooseTheSimulatedModemsAndEndTheScanAtOnce) {
  struct Case {
    const char* type;
    bool demo;
    ModemType expected;
  } cases[] = {
      {"USB", true, ModemTypeUSB}, {"usb", true, ModemTypeUSB},   {"eth", true, ModemTypeEthernet},
      {"EtH", true, ModemTypeEthernet}, {"modem", false, ModemTypeNone},
  };
  for (const Case& c : cases) {
    demo().demoFlag = true;
    demo().demoType = c.type;
    std::shared_ptr<ModemData> modem = ModemData::Instance();
    EXPECT_EQ(modem->type, c.expected) << c.type;
    EXPECT_EQ(dynamic_cast<ModemDataDemo*>(modem.get()) != nullptr, c.demo) << c.type;
    EXPECT_EQ(dynamic_cast<ModemDataNull*>(modem.get()) != nullptr, !c.demo) << c.type;
    EXPECT_EQ(ModemData::Instance(), modem) << "made once";
    if (c.demo) {
      DWORD start = GetTickCount();
      ModemScanStartup();
      while (ModemScanExitCode() == STILL_ACTIVE) Sleep(10);
      EXPECT_EQ(ModemScanExitCode(), 2u) << c.type;
      EXPECT_LE(GetTickCount() - start, 10u) << c.type;
      ModemScanShutdown();
    }
    ModemData::SetInstance(nullptr);
  }
}

}  // namespace
}  // namespace velarion::testing
