// The Ethernet adapter's answers that follow the line: hardware status by the line state's code
// and link speed by the downstream rate, on the bare 802.3 miniport over the test PHY, where the
// test sets the line's state and rate itself.

#include <gtest/gtest.h>

#include <memory>

#include "driver/lan/rfc1483.h"
#include "tests/platform/kernel/kernel_test.h"
#include "tests/support/lan_adapter.h"
#include "tests/support/test_phy.h"

namespace velarion::testing {
namespace {

class LanRequestsTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    g_Driver = DriverGlobals{};
    far_end_ = std::make_unique<sim::farend::FarEnd>();
    far_end_->AddVc({lan_adapter::kVpi, lan_adapter::kVci});
    phy_ = std::make_unique<TestPhy>(*far_end_);
    lan_adapter::Options options;
    options.bind = TestPhy::Bind;
    host_ = lan_adapter::Start("lan_requests", options);
    ASSERT_NE(host_, nullptr) << "the adapter did not start";
  }
  void TearDown() override {
    host_.reset();
    phy_.reset();
    far_end_.reset();
    g_Driver = DriverGlobals{};
    KernelTest::TearDown();
  }
  ULONG Query(NDIS_OID oid) {
    std::byte buffer[4] = {};
    ULONG written = 0, needed = 0;
    EXPECT_EQ(host_->Query(oid, buffer, &written, &needed), NDIS_STATUS_SUCCESS) << std::hex << oid;
    EXPECT_EQ(written, 4u);
    return static_cast<ULONG>(buffer[0]) | static_cast<ULONG>(buffer[1]) << 8 | static_cast<ULONG>(buffer[2]) << 16 |
           static_cast<ULONG>(buffer[3]) << 24;
  }

  std::unique_ptr<sim::farend::FarEnd> far_end_;
  std::unique_ptr<TestPhy> phy_;
  std::unique_ptr<kernel::NdisHost> host_;
};

TEST_F(LanRequestsTest, HardwareStatusFollowsTheLineStatesCode) {
  // NdisHardwareStatusReady 0, Initializing 1, Reset 2, NotReady 4; the state code's bit 0x40
  // comes before 0x20, and that before 0x1000.
  const struct {
    USHORT state;
    ULONG status;
  } cases[] = {{0x41, 0}, {0x22, 1}, {0x1002, 2}, {0x100, 4}, {0x1060, 0}, {0x1020, 1}, {0, 4}};
  for (const auto& c : cases) {
    lan_adapter::Adapter()->Line.State = c.state;
    EXPECT_EQ(Query(OID_GEN_HARDWARE_STATUS), c.status) << std::hex << c.state;
  }
}

TEST_F(LanRequestsTest, LinkSpeedIsTheDownstreamRateIn100BitUnitsAndOnlyAnswersBelow1000BecomeTheDefault) {
  const struct {
    ULONG rate;  // bit/s
    ULONG speed;
  } cases[] = {
      {250u * 32768, 81920},  // the rate word's high half 250, in units of 32768 bit/s
      {4u * 32768, 1310},     // rate word 0x00040020
      {0, 100000},            // before the first RATE reply
      {99999, 100000},
      {100000, 1000},         // no floor above the default's threshold
  };
  for (const auto& c : cases) {
    lan_adapter::Adapter()->DownstreamRate = c.rate;
    EXPECT_EQ(Query(OID_GEN_LINK_SPEED), c.speed) << c.rate;
  }
}

}  // namespace
}  // namespace velarion::testing
