#include "driver/line/state_machine.h"

#include <gtest/gtest.h>

#include "tests/driver/line/line_harness.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using sim::usbmodem::LineDsp;

TEST_F(LineTest, BringUpReachesShowtimeWithOneConnectIndication) {
  Start();
  ASSERT_TRUE(RunUntilState(STATE_OPERATIONAL_TX, 60s));
  EXPECT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 1; }, 10s));
  RunFor(30s);
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_CONNECT), 1u);
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_DISCONNECT), 0u);
  Halt();
}

}  // namespace
}  // namespace velarion::testing
