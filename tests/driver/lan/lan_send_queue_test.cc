// The Ethernet adapter's send queue on the bare 802.3 miniport over the test PHY, whose
// transmit buffers come back only when the test says: the order in which waiting packets
// leave, and that each is completed exactly once (the NDIS host's verifier fails a second).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/lan/rfc1483.h"
#include "tests/platform/kernel/kernel_test.h"
#include "tests/support/lan_adapter.h"
#include "tests/support/test_phy.h"

namespace velarion::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr sim::farend::VcAddress kVc{lan_adapter::kVpi, lan_adapter::kVci};

class LanSendQueueTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    g_Driver = DriverGlobals{};
    far_end_ = std::make_unique<sim::farend::FarEnd>();
    far_end_->AddVc(kVc);
    phy_ = std::make_unique<TestPhy>(*far_end_);
  }
  void TearDown() override {
    host_.reset();
    phy_.reset();
    far_end_.reset();
    g_Driver = DriverGlobals{};
    KernelTest::TearDown();
  }
  // The adapter in bridged VC-mux mode with `tx_buffers` transmit buffers, each held by the
  // PHY until CompletePending.
  void Start(USHORT tx_buffers) {
    lan_adapter::Options options;
    options.mode = 1;
    options.tx_buffers = tx_buffers;
    options.bind = TestPhy::Bind;
    host_ = lan_adapter::Start("lan_queue", options);
    ASSERT_NE(host_, nullptr) << "the adapter did not start";
    phy_->SetAnswer(PhyAnswer::Pending);
  }
  // A 214-byte frame told apart by its first payload byte.
  static Bytes Frame(std::uint8_t mark) {
    Bytes frame = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    frame.insert(frame.end(), lan_adapter::kAddress, lan_adapter::kAddress + 6);
    frame.insert(frame.end(), {0x08, 0x00});
    frame.resize(214, mark);
    return frame;
  }
  NDIS_STATUS Send(std::uint8_t mark) {
    Bytes frame = Frame(mark);
    return host_->Send(std::as_bytes(std::span(frame)));
  }
  ULONG Queued() {
    Rfc1483SendQueue& queue = lan_adapter::Adapter()->SendQueue1483;
    NdisAcquireSpinLock(&queue.Lock);
    ULONG count = queue.Count;
    NdisReleaseSpinLock(&queue.Lock);
    return count;
  }
  // The marks of the frames that reached the far end since the last call, in their order.
  std::vector<std::uint8_t> Wire() {
    std::vector<std::uint8_t> marks;
    for (const auto& frame : far_end_->TakeReceivedFrames(kVc)) {
      EXPECT_EQ(frame.data.size(), 2u + 214u);
      marks.push_back(frame.data.size() > 16 ? frame.data[16] : 0);
    }
    return marks;
  }
  ULONG Query(NDIS_OID oid) {
    std::byte buffer[4] = {};
    ULONG written = 0, needed = 0;
    EXPECT_EQ(host_->Query(oid, buffer, &written, &needed), NDIS_STATUS_SUCCESS) << std::hex << oid;
    return static_cast<ULONG>(buffer[0]) | static_cast<ULONG>(buffer[1]) << 8 | static_cast<ULONG>(buffer[2]) << 16 |
           static_cast<ULONG>(buffer[3]) << 24;
  }
  // Each pended send completed once, with `status`.
  void ExpectPendedCompleted(std::size_t first, NDIS_STATUS status) {
    const auto sends = host_->sends();
    for (std::size_t i = first; i < sends.size(); ++i) {
      if (sends[i].returned != NDIS_STATUS_PENDING) continue;
      EXPECT_TRUE(sends[i].completed) << i;
      EXPECT_EQ(sends[i].completion, status) << i;
    }
  }

  std::unique_ptr<sim::farend::FarEnd> far_end_;
  std::unique_ptr<TestPhy> phy_;
  std::unique_ptr<kernel::NdisHost> host_;
};

TEST_F(LanSendQueueTest, WaitingPacketsLeaveFromTheHeadAndOneFindingNoBufferGoesToTheEnd) {
  ASSERT_NO_FATAL_FAILURE(Start(1));
  const std::size_t first = host_->sends().size();
  EXPECT_EQ(Send(1), NDIS_STATUS_SUCCESS);  // takes the one buffer, which the PHY holds
  for (std::uint8_t mark : {2, 3, 4}) EXPECT_EQ(Send(mark), NDIS_STATUS_PENDING) << +mark;
  EXPECT_EQ(Queued(), 3u);
  EXPECT_EQ(Wire(), (std::vector<std::uint8_t>{1}));
  // The PHY gives back every buffer it holds, each new one too: each takes the head, and the
  // packet behind it, finding none, goes to the end.
  phy_->CompletePending(false);
  EXPECT_EQ(Wire(), (std::vector<std::uint8_t>{2, 4, 3}));
  EXPECT_EQ(Queued(), 0u);
  ExpectPendedCompleted(first, NDIS_STATUS_SUCCESS);
}

TEST_F(LanSendQueueTest, ManyWaitingPacketsLeaveInOrderWhenTheCompletionsComeInline) {
  ASSERT_NO_FATAL_FAILURE(Start(1));
  const std::size_t first = host_->sends().size();
  EXPECT_EQ(Send(0), NDIS_STATUS_SUCCESS);
  for (std::uint8_t mark = 1; mark <= 100; ++mark) ASSERT_EQ(Send(mark), NDIS_STATUS_PENDING) << +mark;
  // From now on the buffer comes back inside each send: the one drainer sends them all, each
  // completion asking it to go round again instead of recursing.
  phy_->SetAnswer(PhyAnswer::CompleteAtOnce);
  phy_->CompletePending(false);
  std::vector<std::uint8_t> expected;
  for (std::uint8_t mark = 0; mark <= 100; ++mark) expected.push_back(mark);
  EXPECT_EQ(Wire(), expected);
  EXPECT_EQ(Queued(), 0u);
  ExpectPendedCompleted(first, NDIS_STATUS_SUCCESS);
}

// A frame whose bulk-out transfer fails after the PHY took it was reported sent and did not go:
// it counts as a send error, once, whether the failure comes later or inside the send call; a
// transfer that went counts nothing.
TEST_F(LanSendQueueTest, AFailedTransferCountsAsATransmitErrorOnce) {
  ASSERT_NO_FATAL_FAILURE(Start(4));
  ASSERT_EQ(Send(1), NDIS_STATUS_SUCCESS);
  phy_->CompletePending(false);
  EXPECT_EQ(Query(OID_GEN_XMIT_ERROR), 0u);
  ASSERT_EQ(Send(2), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(Send(3), NDIS_STATUS_SUCCESS);
  phy_->CompletePending(true);  // the pipe aborted with both transfers still out
  EXPECT_EQ(Query(OID_GEN_XMIT_ERROR), 2u);
  phy_->SetAnswer(PhyAnswer::FailWhilePending);
  ASSERT_EQ(Send(4), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Query(OID_GEN_XMIT_ERROR), 3u);
  EXPECT_EQ(Query(OID_GEN_XMIT_OK), 4u);
  // With the PPPoE-only statistics an IPv4 frame is left out of the counters, its failure too.
  g_Driver.PppoeOnlyStatistics = TRUE;
  ASSERT_EQ(Send(5), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Query(OID_GEN_XMIT_ERROR), 3u);
}

TEST_F(LanSendQueueTest, UnbindingFailsTheWaitingPacketsOnce) {
  ASSERT_NO_FATAL_FAILURE(Start(1));
  const std::size_t first = host_->sends().size();
  EXPECT_EQ(Send(1), NDIS_STATUS_SUCCESS);
  for (std::uint8_t mark : {2, 3, 4}) EXPECT_EQ(Send(mark), NDIS_STATUS_PENDING);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
  EXPECT_FALSE(phy_->bound());
  EXPECT_EQ(Wire(), (std::vector<std::uint8_t>{1}));
  ExpectPendedCompleted(first, NDIS_STATUS_FAILURE);
}

}  // namespace
}  // namespace velarion::testing
