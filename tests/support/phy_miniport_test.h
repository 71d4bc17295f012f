#pragma once

// The surroundings of a test WAN miniport whose adapter runs the ATM layer on the test PHY: the
// NDIS host, the far end with the VC and the PHY between them. The miniport's own fixture
// loads it and binds the PHY through TestPhy::Bind. Library velarion_phy_miniport_test.

#include <gtest/gtest.h>

#include <memory>

#include "driver/adapter/adapter.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "sim/farend/far_end.h"
#include "tests/platform/kernel/kernel_test.h"
#include "tests/support/test_phy.h"

namespace velarion::testing {

class PhyMiniportTest : public KernelTest {
 public:
  static constexpr sim::farend::VcAddress kVc{8, 35};

 protected:
  void SetUp() override;

  // Lets the host go, which halts the adapter; its Halt must have unbound the PHY. A fixture
  // that checks what the Halt left calls it first.
  void StopHost();

  void TearDown() override;

  sim::farend::FarEnd& far_end() { return *far_end_; }
  kernel::NdisHost& host() { return *host_; }
  TestPhy& phy() { return *phy_; }

 private:
  std::unique_ptr<sim::farend::FarEnd> far_end_;
  std::unique_ptr<TestPhy> phy_;
  std::unique_ptr<kernel::NdisHost> host_;
};

}  // namespace velarion::testing
