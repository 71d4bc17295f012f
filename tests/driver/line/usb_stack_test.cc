// The line state machine on the real USB layer: devspec's vendor requests and the interrupt
// pipe of the USB layer, bound to the simulated modem behind a PDO of the simulated bus.

#include <gtest/gtest.h>

#include "driver/usb/dsp_boot.h"
#include "driver/line/line_poll.h"
#include "driver/line/state_machine.h"
#include "driver/usb/usbphy.h"
#include "platform/kernel/io/pnp.h"
#include "platform/kernel/usb/usb_pdo.h"
#include "tests/driver/line/line_harness.h"
#include "tests/driver/line/usb_stack_transport.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using sim::usbmodem::LineDsp;

class LineOnUsbStack : public LineTest {
 protected:
  std::unique_ptr<LineTransport> MakeTransport() override {
    g_Driver = {};
    return std::make_unique<UsbStackTransport>(kernel(), clock(), modem_);
  }
};

TEST_F(LineOnUsbStack, BringUpReachesShowtimeWithOneConnectIndication) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 1; }, 60s));
  auto seen = modem_->seen();
  ASSERT_GE(seen.commands.size(), 7u);
  EXPECT_EQ(std::vector<std::uint16_t>(seen.commands.begin(), seen.commands.begin() + 7),
            (std::vector<std::uint16_t>{5, 3, 3, 5, 7, 8, 4}));
  ASSERT_TRUE(RunUntilState(STATE_OPERATIONAL, 20s));
  EXPECT_EQ(adapter()->Line.Results.Word[19], 0x00200008u);
  RunFor(20s);
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_CONNECT), 1u);
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_DISCONNECT), 0u);
  EXPECT_EQ((adapter()->Line.LastFailedStatus >> 16) & 0xFF, 1u);
  Halt();
}

TEST_F(LineOnUsbStack, MissingReplyResetsTheLineWithCodeFour) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 1; }, 60s));
  dsp_->InjectFault(LineDsp::Fault::kNoReply, 1);
  ASSERT_TRUE(RunUntil([&] { return (adapter()->Line.LastFailedStatus & 0xF) == kFailureNoReply; }, 10s));
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 2; }, 60s));
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_DISCONNECT), 1u);
  Halt();
}

// The DSP's messages come only on the interrupt pipe. When the transfers the pipe keeps out
// are lost below the driver and never complete, the DSP goes silent: a reply time-out or a
// boot-wait time-out resets the line, and the hard reset has to give the pipe fresh transfers,
// or no boot message ever arrives and the line stays down for good.
constexpr kernel::UsbFault kBothTransfersAndTheNextLost{kernel::UsbFault::Kind::NeverComplete, USBD_STATUS_SUCCESS, 0, 3};

TEST_F(LineOnUsbStack, InterruptTransfersLostInShowtimeAreReplacedAtTheHardReset) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 1; }, 60s));
  ASSERT_TRUE(modem_->InjectFault(sim::usbmodem::kInterruptEndpoint, kBothTransfersAndTheNextLost));
  ASSERT_TRUE(RunUntil([&] { return (adapter()->Line.LastFailedStatus & 0xF) == kFailureNoReply; }, 10s));
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 2; }, 60s))
      << "line state 0x" << std::hex << State();
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_DISCONNECT), 1u);
  // One hard reset after the first was enough: the boot message came on the new transfers.
  EXPECT_EQ((adapter()->Line.LastFailedStatus >> 16) & 0xFF, 2u);
  Halt();
}

TEST_F(LineOnUsbStack, InterruptTransfersLostBeforeTheBootMessageAreReplacedAfterTheBootWait) {
  // The two transfers of the pipe's start pass; the two that the first hard reset sends down
  // in their place are lost, so the boot message has nothing to come on.
  ASSERT_TRUE(modem_->InjectFault(sim::usbmodem::kInterruptEndpoint,
                                  {kernel::UsbFault::Kind::NeverComplete, USBD_STATUS_SUCCESS, 2, 2}));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 1; }, 60s))
      << "line state 0x" << std::hex << State();
  // The first boot wait ran out; the reset after it brought the line up.
  EXPECT_EQ((adapter()->Line.LastFailedStatus >> 16) & 0xFF, 2u);
  EXPECT_EQ(adapter()->Line.LastFailedStatus & 0xF, 0u);
  Halt();
}

}  // namespace
}  // namespace velarion::testing
