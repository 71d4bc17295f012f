/*
 * Makes the far end, then the PHY that refers to it, then the host, and takes them down in
 * reverse, so that the Halt still finds a live PHY to unbind.
 */
#include "tests/support/phy_miniport_test.h"

namespace velarion::testing {

void PhyMiniportTest::SetUp() {
  KernelTest::SetUp();
  g_Driver = DriverGlobals{};
  far_end_ = std::make_unique<sim::farend::FarEnd>();
  far_end_->AddVc(kVc);
  phy_ = std::make_unique<TestPhy>(*far_end_);
  host_ = std::make_unique<kernel::NdisHost>(kernel());
}

void PhyMiniportTest::StopHost() {
  if (host_ == nullptr) return;
  host_.reset();
  EXPECT_FALSE(phy_->bound()) << "the PHY was not unbound";
}

void PhyMiniportTest::TearDown() {
  StopHost();
  phy_.reset();
  far_end_.reset();
  g_Driver = DriverGlobals{};
  KernelTest::TearDown();
}

}  // namespace velarion::testing
