// The requests that read the ATM layer and send OAM loopbacks, through the device entry, on an
// adapter whose ATM layer talks to the far end.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "driver/atm/oam.h"
#include "records/control_records.h"
#include "tests/driver/atm/atm_test.h"
#include "tests/driver/ioctl/control_device_test.h"

namespace velarion::testing {
namespace {

using namespace control_records;

// A VC key holds the VPI in the upper 16 bits and the VCI in the lower 16, so 8/35 is 0x80023.
constexpr ULONG kKey = 8u << 16 | 35;

// Puts a control device, a path to it and a utility client on top of the adapter from
// AtmLayerTest. Requests go in through the client, and their effects are checked in the reply, in
// the adapter's record and at the far end.
class AtmRequestTest : public AtmLayerTest {
 protected:
  void StartDevice() {
    // A fatal failure inside Start only leaves Start, so it is passed on here before anything is
    // built on an adapter that isn't there.
    ASSERT_NO_FATAL_FAILURE(Start());
    device_ = std::make_unique<ControlDeviceDriver>(kernel());
    path_ = std::make_unique<LocalPath>(kernel());
    client_ = std::make_unique<UtilityClient>(*path_);
  }
  // The adapter goes first, as Halt comes before the driver's unload.
  void TearDown() override {
    // Null when the start failed or StartDevice never ran.
    if (adapter() != nullptr) {
      EXPECT_EQ(host().RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
    }
    // The reverse of the order of creation: the client refers to the path, so it must go first.
    client_.reset();
    path_.reset();
    device_.reset();
    AtmLayerTest::TearDown();
  }
  ControlReply VcStatistics(ULONG key) {
    std::vector<std::uint8_t> record = UtilityClient::Record(kVcStatisticsSubfunction);
    // The key goes at byte 8 of the request, the same place where the reply carries it.
    velarion::core::StoreLe32(record.data() + 8, key);
    return client_->Function(IOCTL_USBADSL_GET_VC_INFO, record);
  }
  // Leaving both numbers at 0 addresses the configured VC. Only the loopback commands in these
  // tests pass their own.
  ControlReply User(std::uint32_t command, std::uint32_t vpi = 0, std::uint32_t vci = 0) {
    std::vector<std::uint8_t> form = UtilityClient::Form(command);
    velarion::core::StoreLe32(form.data() + 83, vpi);
    velarion::core::StoreLe32(form.data() + 87, vci);
    return client_->User(form);
  }
  std::vector<sim::farend::ReceivedOamCell> Loopbacks() {
    std::vector<sim::farend::ReceivedOamCell> cells = far_end().TakeReceivedOam();
    // The first payload byte tells the OAM cell type, so other OAM cells don't disturb the counts
    // in the tests.
    std::erase_if(cells, [](const auto& cell) { return cell.payload[0] != sim::farend::kOamLoopback; });
    return cells;
  }
  // Covers `from` up to but not including `to`. The buffer must hold at least `to` bytes.
  static bool Zero(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + from, bytes.begin() + to, [](std::uint8_t b) { return b == 0; });
  }

  std::unique_ptr<ControlDeviceDriver> device_;
  std::unique_ptr<LocalPath> path_;
  std::unique_ptr<UtilityClient> client_;
};

TEST_F(AtmRequestTest, VcListStatisticsAndTheirClearing) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  adapter()->Rfc2364Mode = 3;
  // Each counter gets its own value, so a reply word shows which counters went into it: 217 can be
  // traced to 109 + 108.
  for (ULONG i = 0; i < kAtmUniCounterCount; ++i) vc()->Counter[i] = 100 + i;

  ControlReply list = client_->Function(IOCTL_USBADSL_GET_VC_INFO, UtilityClient::Record(kVcListSubfunction));
  EXPECT_EQ(list.Result(), 0u);
  EXPECT_EQ(list.U32(8), kKey);
  EXPECT_EQ(list.U16(48), 1u);
  // One VC is open, so the space between its key and the count at byte 48 stays zero.
  EXPECT_TRUE(Zero(list.output, 12, 48));

  // key; 9 + 8; 7; 6; 0; 2; 5 + 4 + 3; 5; 3; the encapsulation mode; 9; 10.
  const std::uint32_t expected[12] = {kKey, 109 + 108, 107, 106, 100, 102, 105 + 104 + 103, 105, 103, 3, 109, 110};
  ControlReply stats = VcStatistics(kKey);
  EXPECT_EQ(stats.Result(), 0u);
  // Twelve words from byte 8 end at byte 56, where the zero check below takes over.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(stats.U32(8 + 4 * i), expected[i]) << "word " << i;
  EXPECT_TRUE(Zero(stats.output, 56, 132));

  // Differs from the open VC only in the VCI. The refused request doesn't echo the key either, so
  // the zeros begin at byte 8.
  ControlReply unknown = VcStatistics(8u << 16 | 36);
  EXPECT_EQ(unknown.Result(), kResultFailure);
  EXPECT_TRUE(Zero(unknown.output, 8, 132));

  LINE_STATISTICS& line = adapter()->Line.Statistics;
  // Ten numbers followed by four flags. In the reply they come after the twelve VC words: 15 + 48
  // = 63 for the numbers, 63 + 40 = 103 for the flags, one byte each.
  line = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 0, 1, 0};
  ControlReply all = User(kUserReadStatistics);
  EXPECT_EQ(all.UserStatus(), 0u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(all.U32(15 + 4 * i), expected[i]) << "word " << i;
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(all.U32(63 + 4 * i), i + 1) << "statistic " << i;
  EXPECT_EQ(std::vector<std::uint8_t>(all.output.begin() + 103, all.output.begin() + 107),
            (std::vector<std::uint8_t>{1, 0, 1, 0}));
  EXPECT_TRUE(Zero(all.output, 107, 248));

  EXPECT_EQ(User(kUserClearVcCounters).UserStatus(), 0u);
  ControlReply cleared = VcStatistics(kKey);
  EXPECT_EQ(cleared.U32(8), kKey);
  // Word 9 is the encapsulation mode, a setting and not a counter, so it keeps its 3 while the
  // counters go to zero.
  for (int i = 1; i < 12; ++i) EXPECT_EQ(cleared.U32(8 + 4 * i), i == 9 ? 3u : 0u) << "word " << i;

  // Without an open VC there is nothing to report or clear.
  AtmUniDeactivateVc(vc());
  ControlReply none = User(kUserReadStatistics);
  EXPECT_EQ(none.UserStatus(), kUserStatusRefused);
  EXPECT_TRUE(Zero(none.output, 15, 107));
  EXPECT_EQ(User(kUserClearVcCounters).UserStatus(), kUserStatusRefused);
  EXPECT_EQ(client_->Function(IOCTL_USBADSL_GET_VC_INFO, UtilityClient::Record(kVcListSubfunction)).U16(48), 0u);
}

TEST_F(AtmRequestTest, OamLoopbacksReachTheFarEndAndAreCounted) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  // F5 cells travel on the VC itself and are told apart by the PTI, 5 for end-to-end and 4 for
  // segment. F4 cells belong to the whole VP and use its reserved VCIs, 4 for end-to-end and 3 for
  // segment.
  struct Case {
    std::uint32_t command;
    ULONG kind;
    std::uint16_t vci;
    std::uint8_t pti;
  } cases[] = {
      {kUserF5EndToEndLoopback, kOamF5EndToEnd, 35, 5},
      {kUserF5SegmentLoopback, kOamF5Segment, 35, 4},
      {kUserF4EndToEndLoopback, kOamF4EndToEnd, 4, 0},
      {kUserF4SegmentLoopback, kOamF4Segment, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(User(c.command).UserStatus(), 0u) << "0/0 is the configured VC";
    // Sent before Deliver, so the first loopback is still waiting for its reply.
    EXPECT_EQ(User(c.command).UserStatus(), kUserStatusRefused) << "one loopback at a time";
    Deliver();
    std::vector<sim::farend::ReceivedOamCell> cells = Loopbacks();
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].header.vpi, 8);
    EXPECT_EQ(cells[0].header.vci, c.vci);
    EXPECT_EQ(cells[0].header.pti, c.pti);
    ControlReply counters = User(kUserReadOamCounters);
    EXPECT_EQ(counters.UserStatus(), 0u);
    // Kinds count from 1, so kind - 1 is the place within each group of counters. A value of 1
    // also shows that the refused second request wasn't counted.
    EXPECT_EQ(counters.U32(15 + 4 * (kOamCounterSent + c.kind - 1)), 1u);
    EXPECT_EQ(counters.U32(15 + 4 * (kOamCounterReplies + c.kind - 1)), 1u);
  }
  // One for each case. The refused requests never reached the far end.
  EXPECT_EQ(far_end().oam_counters().loopbacks_answered, 4u);
  ControlReply counters = User(kUserReadOamCounters);
  for (ULONG i = 0; i < kOamCounterCount; ++i) EXPECT_EQ(counters.U32(15 + 4 * i), adapter()->Oam.Counters[i]) << i;
  // The counters fill bytes 15 to 83, which is 17 words.
  EXPECT_TRUE(Zero(counters.output, 83, 248));

  // A target of its own.
  far_end().AddVc({1, 40});
  EXPECT_EQ(User(kUserF5EndToEndLoopback, 1, 40).UserStatus(), 0u);
  std::vector<sim::farend::ReceivedOamCell> cells = Loopbacks();
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].header.vpi, 1);
  EXPECT_EQ(cells[0].header.vci, 40);
  // Completes the loopback on 1/40. Without it the next request would be refused because one is
  // outstanding, and the VPI check would go untested.
  Deliver();
  // The VPI field of a UNI cell header has 8 bits, so 255 is the largest value it can hold.
  EXPECT_EQ(User(kUserF5EndToEndLoopback, 256, 40).UserStatus(), kUserStatusRefused) << "no header carries VPI 256";
  EXPECT_TRUE(Loopbacks().empty());

  EXPECT_EQ(User(kUserClearOamCounters).UserStatus(), 0u);
  ControlReply zeroed = User(kUserReadOamCounters);
  EXPECT_TRUE(Zero(zeroed.output, 15, 83));
  // Clearing resets the last loopback tag along with the counters.
  EXPECT_EQ(adapter()->Oam.LastTag, 0u);
}

}  // namespace
}  // namespace velarion::testing
