/*
 * Runs a test WAN miniport under the emulated NDIS host and checks what the NDISWAN side records.
 * A test dials a call to get a link, then uses the link's context to send frames, which come back
 * as received ones, or to make link requests. Others feed status indications straight into NDIS,
 * or take the adapter through stop, restart, power changes and removal. The test and the miniport
 * share state_, which holds the miniport's handles, counters and switches.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/kernel/ndis/ndis_wan.h"
#include "platform/kernel/usb/usb_bus.h"
#include "platform/kernel/usb/usb_pdo.h"
#include "sim/usbmodem/usb_modem.h"
#include "tests/platform/kernel/test_wan_miniport.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
namespace violation = kernel::violation;

class NdisWanTest : public WanHostTest {
 protected:
  // A connected call's link.
  kernel::WanWrapper::Link Connect() {
    // The fatal ASSERT macros need a function that returns void, hence EXPECT: after a failure the
    // caller gets an empty Link and runs on. The 150 ms let the dialled call connect, as there is
    // no link before that.
    EXPECT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_EQ(tapi_->OpenLineAndCall("1"), NDIS_STATUS_SUCCESS);
    RunFor(150ms);
    std::optional<kernel::WanWrapper::Link> link = tapi_->CallLink();
    EXPECT_TRUE(link.has_value());
    return link.value_or(kernel::WanWrapper::Link{});
  }
  // The record is copied, so a link context written back during the indication lands in the buffer
  // and the caller's record can be used again unchanged. A smaller size shortens only the
  // announced length; the buffer still holds the whole record.
  template <typename Record>
  void Indicate(NDIS_STATUS status, const Record& record, std::size_t size = sizeof(Record)) {
    std::vector<std::byte> buffer(sizeof(Record));
    std::memcpy(buffer.data(), &record, sizeof record);
    NdisMIndicateStatus(state_.adapter_handle, status, buffer.data(), static_cast<UINT>(size));
  }
};

TEST_F(NdisWanTest, AConnectedLinkCarriesPppFramesBothWaysInPaddedPackets) {
  kernel::WanWrapper::Link link = Connect();
  // LCP Configure-Request with its address and control bytes.
  std::vector<std::byte> frame = Bytes({0xFF, 0x03, 0xC0, 0x21, 0x01, 0x01, 0x00, 0x04});
  std::size_t id = 99;
  EXPECT_EQ(wan_->Send(link.context, frame, &id), NDIS_STATUS_PENDING);
  // Pending means the packet completes later, so time must run before its completion and the
  // returned frame can be checked.
  RunFor(5ms);
  std::vector<TestWanMiniport::Sent> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The miniport uses 4 of the 22 bytes in front, so the 8-byte frame makes 12 bytes on the wire.
  EXPECT_EQ(sent[0].header_room, 22u);
  EXPECT_EQ(sent[0].tail_room, 4u);
  // The miniport's header went into the padding in front of the frame.
  EXPECT_EQ(sent[0].wire, Bytes({0xFE, 0xFE, 0x03, 0xCF, 0xFF, 0x03, 0xC0, 0x21, 0x01, 0x01, 0x00, 0x04}));
  kernel::NdisHost::SendRecord record = host_->sends().at(id);
  EXPECT_TRUE(record.completed);
  EXPECT_EQ(record.completion, NDIS_STATUS_SUCCESS);
  std::optional<kernel::WanWrapper::Link> now = wan_->FindLink(link.context);
  ASSERT_TRUE(now.has_value());
  EXPECT_THAT(now->received, ElementsAre(frame));
  EXPECT_EQ(now->receive_completes, 1u);
  // Taken once, the frames are no longer kept.
  EXPECT_THAT(wan_->TakeReceived(link.context), ElementsAre(frame));
  // The link is looked up again because now is a copy made before the take.
  EXPECT_TRUE(wan_->FindLink(link.context)->received.empty());

  // Once the call is dropped the link takes nothing more.
  ASSERT_EQ(tapi_->Drop(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(wan_->Send(link.context, frame), NDIS_STATUS_FAILURE);
  EXPECT_EQ(Sent().size(), 1u);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

TEST_F(NdisWanTest, FramesTakenIntoTheCallersRoomReplaceWhatItHeld) {
  kernel::WanWrapper::Link link = Connect();
  std::vector<std::byte> frame = Bytes({0xFF, 0x03, 0xC0, 0x21, 0x01, 0x01, 0x00, 0x04});
  // The two stale entries show that a take with nothing received still empties the vector.
  std::vector<std::vector<std::byte>> into = {Bytes({0x01}), Bytes({0x02})};
  wan_->TakeReceived(link.context, into);
  EXPECT_TRUE(into.empty());
  // The room goes back and forth between the caller and the link; each take holds just the
  // frames since the last one.
  for (int round = 0; round < 3; ++round) {
    // From the second round on, into still holds the previous frame, so a take that appended would
    // give two entries.
    EXPECT_EQ(wan_->Send(link.context, frame), NDIS_STATUS_PENDING);
    RunFor(5ms);
    wan_->TakeReceived(link.context, into);
    EXPECT_THAT(into, ElementsAre(frame)) << "round " << round;
    EXPECT_TRUE(wan_->FindLink(link.context)->received.empty());
  }
  // A handle that names no link gives nothing.
  wan_->TakeReceived(link.context + 0x1000, into);
  EXPECT_TRUE(into.empty());
  ASSERT_EQ(tapi_->Drop(), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

TEST_F(NdisWanTest, LinkRequestsNameTheLinkByTheMiniportsHandle) {
  kernel::WanWrapper::Link link = Connect();
  // NdisLinkHandle stays zero here, since the caller names the link by its context. The handle
  // read back below is the miniport's own.
  NDIS_WAN_SET_LINK_INFO info{};
  info.MaxSendFrameSize = 1500;
  info.MaxRecvFrameSize = 1500;
  info.SendFramingBits = 0x80000700;
  info.RecvACCM = 0xFFFFFFFF;
  ASSERT_EQ(wan_->SetLinkInfo(link.context, info), NDIS_STATUS_SUCCESS);
  NDIS_WAN_GET_LINK_INFO got{};
  ASSERT_EQ(wan_->GetLinkInfo(link.context, &got), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(got.NdisLinkHandle, state_.link_handle);
  EXPECT_EQ(got.MaxSendFrameSize, 1500u);
  EXPECT_EQ(got.SendFramingBits, 0x80000700u);
  EXPECT_EQ(got.RecvACCM, 0xFFFFFFFFu);
  ASSERT_EQ(wan_->Send(link.context, Bytes({0xC0, 0x21, 0x09})), NDIS_STATUS_PENDING);
  RunFor(5ms);
  NDIS_WAN_GET_STATS_INFO stats{};
  ASSERT_EQ(wan_->GetStatsInfo(link.context, &stats), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(stats.NdisLinkHandle, state_.link_handle);
  EXPECT_EQ(stats.FramesSent, 1u);
  EXPECT_EQ(stats.FramesRcvd, 1u);
  // A context NDISWAN never gave out reaches no miniport.
  EXPECT_EQ(wan_->GetStatsInfo(link.context + 4, &stats), NDIS_STATUS_FAILURE);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

TEST_F(NdisWanTest, MalformedWanIndicationsAreCaughtAndChangeNoLink) {
  kernel::WanWrapper::Link link = Connect();
  // The last field is the link context, zero in up. In forged it is 4 above the live context and
  // names no link; in update it is the live one, with a new speed.
  NDIS_WAN_LINE_UP up{kTestLinkSpeed, NdisWanReliable, 0, 0, state_.ht_call, state_.link_handle, 0};
  NDIS_WAN_LINE_UP forged = up;
  forged.NdisLinkContext = link.context + 4;
  NDIS_WAN_LINE_UP update = up;
  update.NdisLinkContext = link.context;
  update.LinkSpeed = 10240;
  NDIS_TAPI_EVENT event{state_.ht_line, 0, LINE_LINEDEVSTATE, LINEDEVSTATE_OTHER, 0, 0};
  struct Case {
    const char* name;
    std::function<void()> indicate;
    bool faulty;
  };
  const Case cases[] = {
      {"a short line-up", [&] { Indicate(NDIS_STATUS_WAN_LINE_UP, up, 20); }, true},
      {"a line-up with a forged context", [&] { Indicate(NDIS_STATUS_WAN_LINE_UP, forged); }, true},
      {"a line-up that updates the link", [&] { Indicate(NDIS_STATUS_WAN_LINE_UP, update); }, false},
      {"a line-down for no link", [&] { Indicate(NDIS_STATUS_WAN_LINE_DOWN, NDIS_WAN_LINE_DOWN{link.context + 4}); },
       true},
      {"a fragment for no link",
       [&] { Indicate(NDIS_STATUS_WAN_FRAGMENT, NDIS_WAN_FRAGMENT{link.context + 4, WAN_ERROR_TIMEOUT}); }, true},
      {"a short TAPI indication", [&] { Indicate(NDIS_STATUS_TAPI_INDICATION, event, 20); }, true},
  };
  // Taking the violations also clears them, so each count belongs to one indication: the accepted
  // update expects 0 right after the forged line-up left 1.
  for (const Case& c : cases) {
    c.indicate();
    EXPECT_EQ(TakeViolations(violation::kWanIndication).size(), c.faulty ? 1u : 0u) << c.name;
  }
  // Still one link, and still up: the forged line-up added none, and the line-down for another
  // context did not touch this one. Only the update shows, in the speed of 10240.
  ASSERT_EQ(wan_->links().size(), 1u);
  EXPECT_TRUE(wan_->links()[0].up);
  EXPECT_EQ(wan_->links()[0].link_speed, 10240u);

  // A receive on a link that went down is refused.
  ASSERT_EQ(tapi_->Drop(), NDIS_STATUS_SUCCESS);
  UCHAR frame[] = {0xC0, 0x21};
  // Starts as success, so the failure checked below must have been written by the call.
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  NdisMWanIndicateReceive(&status, state_.adapter_handle, NdisWanHandleToNdisHandle(link.context), frame, 2);
  EXPECT_EQ(status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(TakeViolations(violation::kWanIndication).size(), 1u);
  EXPECT_TRUE(wan_->FindLink(link.context)->received.empty());
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

TEST_F(NdisWanTest, WanHandlesNameOnlyTheDriversOwnLiveObjects) {
  kernel::WanWrapper::Link link = Connect();
  EXPECT_NE(NdisMLookupWanHandle(state_.link_handle), nullptr);
  // NDISWAN's link context and TAPI's line are values of the same table, but not the driver's.
  EXPECT_EQ(NdisMLookupWanHandle(link.context), nullptr);
  EXPECT_EQ(NdisMLookupWanHandle(tapi_->ht_line()), nullptr);
  EXPECT_EQ(NdisMLookupWanHandle(0), nullptr);
  NDIS_WAN_HANDLE extra = NdisMCreateWanHandle(state_.adapter_handle, &state_);
  EXPECT_NE(extra, 0u);
  NdisMCloseWanHandle(extra);
  EXPECT_EQ(NdisMLookupWanHandle(extra), nullptr);
  // This second close is the one fault. The count of exactly 1 also shows that the lookups of
  // foreign, zero and closed handles above only return null and report nothing.
  NdisMCloseWanHandle(extra);
  EXPECT_EQ(TakeViolations(violation::kNdisHandle).size(), 1u);
  // A handle still open when the driver unloads is reported.
  state_.leak_handle_at_halt = true;
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
  EXPECT_EQ(TakeViolations(violation::kNdisLeft).size(), 1u);
  EXPECT_EQ(NdisMLookupWanHandle(state_.link_handle), nullptr);
}

// ---- Plug and Play through the host ----

TEST_F(NdisWanTest, StopStartReplugAndPowerReachTheMiniport) {
  // Each pass expects the same halts and initializes: start gives 1 initialize, stop 1 halt,
  // restart a 2nd initialize, replug a 2nd halt and 3rd initialize, surprise removal a 3rd halt.
  // Only the entries and unloads depend on the setting, and the counters are reset so that both
  // passes count from zero.
  for (bool unload : {true, false}) {
    SCOPED_TRACE(unload ? "unloaded after its last device" : "kept loaded");
    state_.entries = state_.initializes = state_.halts = 0;
    state_.power.clear();
    host_->SetUnloadWhenUnused(unload);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ASSERT_EQ(host_->StopDevice(), STATUS_SUCCESS);
    EXPECT_EQ(state_.halts, 1);
    ASSERT_EQ(host_->RestartDevice(), STATUS_SUCCESS);
    EXPECT_EQ(state_.initializes, 2);
    EXPECT_EQ(state_.entries, 1);  // a stop never unloads
    ASSERT_EQ(host_->SetPower(PowerDeviceD3), STATUS_SUCCESS);
    ASSERT_EQ(host_->SetPower(PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_THAT(state_.power, ElementsAre(NdisDeviceStateD3, NdisDeviceStateD0));
    // The host's unload count is not reset between passes, so the replug is measured against its
    // value here.
    int unloads = host_->unloads();
    // Unplugged and plugged in again: a fresh DriverEntry only when the removal unloaded it.
    ASSERT_EQ(host_->Replug(), STATUS_SUCCESS);
    EXPECT_EQ(state_.halts, 2);
    EXPECT_EQ(state_.initializes, 3);
    EXPECT_EQ(state_.entries, unload ? 2 : 1);
    EXPECT_EQ(host_->unloads(), unloads + (unload ? 1 : 0));
    // Surprise removal halts the running adapter.
    ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Surprise), STATUS_SUCCESS);
    EXPECT_EQ(state_.halts, 3);
    EXPECT_EQ(host_->driver_loaded(), !unload);
    // The driver is still loaded with no device left. Once the setting is back on, it takes
    // another device's removal to unload it, so one is added and removed.
    if (!unload) {
      host_->SetUnloadWhenUnused(true);
      ASSERT_EQ(host_->AddDevice(), STATUS_SUCCESS);
      ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
      EXPECT_FALSE(host_->driver_loaded());
    }
  }
  EXPECT_EQ(kernel().pool().outstanding(), 0u);
}

TEST_F(NdisWanTest, AUsbModemUnpluggedAndPluggedInAgainGetsAFreshDriver) {
  // Each of these objects is built on the one before it, so they must be declared in this order
  // and are destroyed in reverse.
  kernel::ExecutorUsbScheduler scheduler(kernel().executor(), clock());
  kernel::UsbBus bus(scheduler);
  kernel::UsbPdoBus pdos(bus);
  pdos.ServeArrivals(
      [this](PDEVICE_OBJECT pdo) { return host_->PresentDevice(pdo); },
      [this](PDEVICE_OBJECT pdo) { host_->ForgetDevice(pdo); });
  ASSERT_EQ(host_->LoadDriver("testwan", TestWanDriverEntry), STATUS_SUCCESS);
  // The driver is loaded first, so the arriving device finds it. The arrival is handled as time
  // runs, which is why the counters are read only after RunFor.
  ASSERT_NE(bus.Attach(std::make_shared<sim::usbmodem::UsbModem>()), 0u);
  RunFor(100ms);
  EXPECT_EQ(state_.initializes, 1);
  EXPECT_TRUE(host_->adapter_running());
  // The adapter's Plug and Play reaches the USB device's stack.
  ASSERT_EQ(host_->StopDevice(), STATUS_SUCCESS);
  ASSERT_EQ(host_->RestartDevice(), STATUS_SUCCESS);
  EXPECT_EQ(state_.initializes, 2);

  bus.Detach(bus.Devices().at(0));
  RunFor(100ms);
  // One halt came from StopDevice and the second from the unplug, which also unloads the driver.
  EXPECT_EQ(state_.halts, 2);
  EXPECT_FALSE(host_->driver_loaded());
  ASSERT_NE(bus.Attach(std::make_shared<sim::usbmodem::UsbModem>()), 0u);
  RunFor(100ms);
  // The test does not call LoadDriver again: the new arrival alone brings the second DriverEntry
  // and the third initialize.
  EXPECT_EQ(state_.entries, 2);
  EXPECT_EQ(state_.initializes, 3);
  bus.Detach(bus.Devices().at(0));
  RunFor(100ms);
  EXPECT_FALSE(host_->driver_loaded());
}

}  // namespace
}  // namespace velarion::testing
