#pragma once

// The surroundings of a test WAN miniport whose adapter runs the ATM layer on the test PHY: the
// NDIS host, the far end with the VC and the PHY between them. The miniport's own fixture
// loads it and binds the PHY through TestPhy::Bind. Header-only, for the test targets that
// already build KernelTest.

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
  void SetUp() override {
    KernelTest::SetUp();
    g_Driver = DriverGlobals{};
    far_end_ = std::make_unique<sim::farend::FarEnd>();
    far_end_->AddVc(kVc);
    phy_ = std::make_unique<TestPhy>(*far_end_);
    host_ = std::make_unique<kernel::NdisHost>(kernel());
  }

  // Lets the host go, which halts the adapter; its Halt must have unbound the PHY. A fixture
  // that checks what the Halt left calls it first.
  void StopHost() {
    if (host_ == nullptr) return;
    host_.reset();
    EXPECT_FALSE(phy_->bound()) << "the PHY was not unbound";
  }

  void TearDown() override {
    StopHost();
    phy_.reset();
    far_end_.reset();
    g_Driver = DriverGlobals{};
    KernelTest::TearDown();
  }

  sim::farend::FarEnd& far_end() { return *far_end_; }
  kernel::NdisHost& host() { return *host_; }
  TestPhy& phy() { return *phy_; }

 private:
  std::unique_ptr<sim::farend::FarEnd> far_end_;
  std::unique_ptr<TestPhy> phy_;
  std::unique_ptr<kernel::NdisHost> host_;
};

}  // namespace velarion::testing
