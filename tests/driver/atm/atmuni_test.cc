#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <span>
#include <set>
#include <utility>
#include <vector>

#include "driver/atm/aal5.h"
#include "sim/farend/aal5.h"
#include "sim/farend/crc.h"
#include "tests/driver/atm/atm_test.h"

namespace velarion::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::farend::Aal5Frame;
using sim::farend::Fault;
using sim::farend::FrameFault;

Bytes Pattern(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
  return bytes;
}

Bytes WithLlc(const Bytes& data) {
  Bytes frame(4 + data.size());
  const std::uint8_t llc[4] = {0xFE, 0xFE, 0x03, 0xCF};
  std::copy(llc, llc + 4, frame.begin());
  std::copy(data.begin(), data.end(), frame.begin() + 4);
  return frame;
}

class VcTableTest : public AtmLayerTest {
 protected:
  void SetUp() override {
    AtmLayerTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(Start());
  }
  AtmUniVc* NewVc() { return AtmUniCreateVc(adapter(), atm(), nullptr, nullptr); }
};

TEST_F(VcTableTest, KeysShareTheirBucketAndAreFoundByKey) {
  // 0/32 and 8/35 both fall into bucket 32 of 101.
  ASSERT_EQ(AtmUniBucket(AtmUniKey(0, 32)), 32u);
  ASSERT_EQ(AtmUniBucket(AtmUniKey(8, 35)), 32u);
  AtmUniVc* other = NewVc();
  ASSERT_EQ(AtmUniActivateVc(other, 0, 32, ATM_UNI_AAL_TYPE_5, 1526, nullptr, 0), ATM_UNI_SUCCESS);
  EXPECT_EQ(AtmUniFindVc(atm(), AtmUniKey(8, 35)), vc());
  EXPECT_EQ(AtmUniFindVc(atm(), AtmUniKey(0, 32)), other);
  EXPECT_EQ(AtmUniFindVc(atm(), AtmUniKey(0, 35)), nullptr);
  ULONG keys[10];
  USHORT count = 0;
  ASSERT_EQ(AtmUniEnumerateVcs(atm(), keys, &count), ATM_UNI_SUCCESS);
  ASSERT_EQ(count, 2);
  // Activation puts a VC at the head of its bucket.
  EXPECT_EQ(keys[0], AtmUniKey(0, 32));
  EXPECT_EQ(keys[1], AtmUniKey(8, 35));
  AtmUniDeactivateVc(other);
  EXPECT_EQ(AtmUniFindVc(atm(), AtmUniKey(0, 32)), nullptr);
  EXPECT_EQ(AtmUniFindVc(atm(), AtmUniKey(8, 35)), vc());
}

TEST_F(VcTableTest, ActivationResults) {
  AtmUniVc* other = NewVc();
  const UCHAR header[2] = {0, 0};
  EXPECT_EQ(AtmUniActivateVc(other, 8, 35, ATM_UNI_AAL_TYPE_5, 1526, nullptr, 0), ATM_UNI_DUPLICATE_VC);
  EXPECT_EQ(AtmUniActivateVc(other, 1, 32, ATM_UNI_AAL_TYPE_5, 1527, nullptr, 0), ATM_UNI_NOT_ALLOWED);
  EXPECT_EQ(AtmUniActivateVc(other, 1, 32, 1, 1526, nullptr, 0), ATM_UNI_NOT_ALLOWED);
  EXPECT_EQ(other->State, ATM_UNI_VC_STATE_INACTIVE);
  // The active VC takes a new header and stays active; a larger MaxSdu is still refused.
  EXPECT_EQ(AtmUniActivateVc(vc(), 8, 35, ATM_UNI_AAL_TYPE_5, 1526, header, 2), ATM_UNI_SUCCESS);
  EXPECT_EQ(HeaderLength(), 2);
  EXPECT_EQ(AtmUniActivateVc(vc(), 8, 35, ATM_UNI_AAL_TYPE_5, 1527, nullptr, 0), ATM_UNI_NOT_ALLOWED);
  EXPECT_EQ(vc()->State, ATM_UNI_VC_STATE_ACTIVE);
  // A new key moves the VC: the old key is free for another.
  EXPECT_EQ(AtmUniActivateVc(vc(), 8, 36, ATM_UNI_AAL_TYPE_5, 1526, nullptr, 0), ATM_UNI_SUCCESS);
  EXPECT_EQ(AtmUniActivateVc(other, 8, 35, ATM_UNI_AAL_TYPE_5, 1526, nullptr, 0), ATM_UNI_SUCCESS);
}

TEST_F(VcTableTest, EnumerationStopsAtTenKeys) {
  for (USHORT vci = 100; vci < 111; ++vci) {
    ASSERT_EQ(AtmUniActivateVc(NewVc(), 1, vci, ATM_UNI_AAL_TYPE_5, 1526, nullptr, 0), ATM_UNI_SUCCESS);
  }
  ULONG keys[16] = {};
  USHORT count = 0;
  ASSERT_EQ(AtmUniEnumerateVcs(atm(), keys, &count), ATM_UNI_SUCCESS);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(keys[10], 0u);
  std::set<ULONG> distinct(keys, keys + 10);
  EXPECT_EQ(distinct.size(), 10u);
  EXPECT_EQ(AtmUniEnumerateVcs(nullptr, keys, &count), ATM_UNI_FAILURE);
}

TEST_F(VcTableTest, HeaderTemplateAndBufferSizes) {
  NdisAcquireSpinLock(&vc()->Lock);
  std::array<UCHAR, 5> header;
  std::copy(std::begin(vc()->HeaderTemplate), std::end(vc()->HeaderTemplate), header.begin());
  NdisReleaseSpinLock(&vc()->Lock);
  EXPECT_EQ(header, (std::array<UCHAR, 5>{0x00, 0x80, 0x02, 0x30, 0x00}));
  EXPECT_EQ(atm()->RxPool.BufferSize, 1632u);
  EXPECT_EQ(atm()->TxPool.BufferSize, 1749u);
  EXPECT_EQ(FreeTxBuffers(), config_.tx_buffers);
  EXPECT_EQ(FreeRxBuffers(), config_.rx_buffers);
  EXPECT_TRUE(std::equal(kDeviceAddress, kDeviceAddress + 7, adapter()->PermanentAddress));
}

TEST_F(VcTableTest, VcCountersAreQueriedAndResetByKey) {
  Receive(Bytes(53, 0));  // a cell on 0/0: no VC
  ULONG counters[11];
  ASSERT_EQ(SendFrame(Pattern(10, 1)), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(AtmUniQueryVcStats(atm(), AtmUniKey(8, 35), counters), ATM_UNI_SUCCESS);
  EXPECT_EQ(counters[kAtmUniFramesSent], 1u);
  EXPECT_EQ(counters[kAtmUniUnknownVcCells], 0u);
  EXPECT_EQ(Stat(kAtmUniUnknownVcCells), 1u);
  EXPECT_EQ(AtmUniResetVcStats(atm(), AtmUniKey(8, 35)), ATM_UNI_SUCCESS);
  ASSERT_EQ(AtmUniQueryVcStats(atm(), AtmUniKey(8, 35), counters), ATM_UNI_SUCCESS);
  EXPECT_EQ(counters[kAtmUniFramesSent], 0u);
  EXPECT_EQ(Stat(kAtmUniFramesSent), 1u);
  EXPECT_EQ(AtmUniQueryVcStats(atm(), AtmUniKey(8, 36), counters), ATM_UNI_FAILURE);
}

// ---- Sending ----

class SendTest : public VcTableTest {};

TEST_F(SendTest, FramesReachTheFarEndWithTheHeaderInFront) {
  const std::size_t lengths[] = {1, 40, 41, 500, 1522};
  ULONG cells = 0;
  for (std::size_t length : lengths) {
    ASSERT_EQ(SendFrame(Pattern(length, static_cast<std::uint8_t>(length))), NDIS_STATUS_SUCCESS);
    cells += static_cast<ULONG>(sim::farend::Aal5CellCount(length + 4));
  }
  std::vector<Aal5Frame> frames = far_end().TakeReceivedFrames(kVc);
  ASSERT_EQ(frames.size(), std::size(lengths));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].data, WithLlc(Pattern(lengths[i], static_cast<std::uint8_t>(lengths[i]))));
  }
  EXPECT_EQ(far_end().faults(), sim::farend::FaultCounts{});
  EXPECT_EQ(Stat(kAtmUniFramesSent), 5u);
  EXPECT_EQ(VcStat(kAtmUniFramesSent), 5u);
  EXPECT_EQ(Stat(kAtmUniCellsSent), cells);
  EXPECT_EQ(far_end().vc_counters(kVc).cells_received, cells);
  EXPECT_EQ(FreeTxBuffers(), config_.tx_buffers);
}

TEST_F(SendTest, SizeAndStateChecks) {
  // 1523 + 4 header bytes exceed the MaxSdu of 1526; 1522 + 4 do not.
  EXPECT_EQ(SendFrame(Pattern(1523, 0)), NDIS_STATUS_FAILURE);
  EXPECT_EQ(SendFrame(Pattern(1522, 0)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Stat(kAtmUniSendErrors), 1u);
  EXPECT_EQ(VcStat(kAtmUniSendErrors), 1u);
  NDIS_WAN_PACKET empty{};
  empty.MacReserved4 = adapter();
  EXPECT_EQ(AtmUniSendPacket(vc(), &empty, FALSE, 0, 0, 0), ATM_UNI_FAILURE);
  AtmUniDeactivateVc(vc());
  Bytes data = Pattern(10, 0);
  NDIS_WAN_PACKET packet{};
  packet.CurrentBuffer = data.data();
  packet.CurrentLength = 10;
  packet.MacReserved4 = adapter();
  EXPECT_EQ(AtmUniSendPacket(vc(), &packet, FALSE, 0, 0, 0), ATM_UNI_FAILURE);
  EXPECT_EQ(VcStat(kAtmUniSendErrors), 3u);
  EXPECT_EQ(far_end().TakeReceivedFrames(kVc).size(), 1u);
}

TEST_F(SendTest, AddressAndControlBytesByTxff03) {
  struct Case {
    USHORT mode;
    Bytes data;
    Bytes sent;
  } cases[] = {
      {0, {0xFF, 0x03, 0xC0, 0x21}, {0xFF, 0x03, 0xC0, 0x21}},
      {1, {0xFF, 0x03, 0xC0, 0x21}, {0xC0, 0x21}},
      {1, {0xC0, 0x21}, {0xC0, 0x21}},
      {2, {0xC0, 0x21}, {0xFF, 0x03, 0xC0, 0x21}},
      {2, {0xFF, 0x21}, {0xFF, 0x21}},
      {2, {0xC0, 0x03}, {0xC0, 0x03}},
  };
  for (const Case& c : cases) {
    adapter()->TXFF03 = c.mode;
    ASSERT_EQ(SendFrame(c.data), NDIS_STATUS_SUCCESS);
    std::vector<Aal5Frame> frames = far_end().TakeReceivedFrames(kVc);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, WithLlc(c.sent)) << "mode " << c.mode;
  }
}

// Each buffer goes back to the free list exactly once, whichever way the PHY refuses it.
TEST_F(SendTest, RefusedBuffersComeBackOnce) {
  for (PhyAnswer answer : {PhyAnswer::RefuseUntaken, PhyAnswer::NoResource, PhyAnswer::RefuseAfterTaking}) {
    SetPhyAnswer(answer);
    EXPECT_EQ(SendFrame(Pattern(100, 0)), NDIS_STATUS_FAILURE);
    EXPECT_EQ(FreeTxBuffers(), config_.tx_buffers) << static_cast<int>(answer);
  }
  EXPECT_EQ(Stat(kAtmUniSendErrors), 3u);
  EXPECT_EQ(Stat(kAtmUniFramesSent), 0u);
  // A second completion of the same buffer changes nothing.
  SetPhyAnswer(PhyAnswer::Pending);
  EXPECT_EQ(SendFrame(Pattern(100, 0)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(FreeTxBuffers(), config_.tx_buffers - 1u);
  TxBuffer* held = nullptr;
  CompletePending();
  EXPECT_EQ(FreeTxBuffers(), config_.tx_buffers);
  NdisAcquireSpinLock(&atm()->TxPool.Lock);
  held = atm()->TxPool.FreeList;
  NdisReleaseSpinLock(&atm()->TxPool.Lock);
  AtmUniPhySendComplete(atm(), held, nullptr, FALSE);
  EXPECT_EQ(FreeTxBuffers(), config_.tx_buffers);
}

// A frame whose transfer fails after the PHY took it was reported sent and did not go: it counts
// as not sent, once, whether the failure comes later or inside the PHY's send call.
TEST_F(SendTest, AFrameWhoseTransferFailsAfterThePhyTookItCountsAsNotSent) {
  SetPhyAnswer(PhyAnswer::Pending);
  ASSERT_EQ(SendFrame(Pattern(100, 0)), NDIS_STATUS_SUCCESS);
  CompletePending();  // a transfer that went: nothing more
  EXPECT_EQ(Stat(kAtmUniSendErrors), 0u);
  ASSERT_EQ(SendFrame(Pattern(100, 1)), NDIS_STATUS_SUCCESS);
  phy().CompletePending(true);  // the pipe aborted with the transfer still out
  TxBuffer* failed = nullptr;  // back at the head of the free list
  NdisAcquireSpinLock(&atm()->TxPool.Lock);
  failed = atm()->TxPool.FreeList;
  NdisReleaseSpinLock(&atm()->TxPool.Lock);
  EXPECT_EQ(Stat(kAtmUniSendErrors), 1u);
  EXPECT_EQ(VcStat(kAtmUniSendErrors), 1u);
  SetPhyAnswer(PhyAnswer::FailWhilePending);
  EXPECT_EQ(SendFrame(Pattern(100, 2)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Stat(kAtmUniSendErrors), 2u);
  EXPECT_EQ(VcStat(kAtmUniSendErrors), 2u);
  // A refusal after the completion ran is counted by the send alone, and a second report of a
  // buffer already back counts nothing.
  SetPhyAnswer(PhyAnswer::RefuseAfterTaking);
  EXPECT_EQ(SendFrame(Pattern(100, 3)), NDIS_STATUS_FAILURE);
  EXPECT_EQ(Stat(kAtmUniSendErrors), 3u);
  AtmUniPhySendComplete(atm(), failed, vc(), TRUE);
  EXPECT_EQ(Stat(kAtmUniSendErrors), 3u);
  EXPECT_EQ(Stat(kAtmUniFramesSent), 3u);
  EXPECT_EQ(FreeTxBuffers(), config_.tx_buffers);
}

class SendQueueTest : public AtmLayerTest {
 protected:
  void SetUp() override {
    AtmLayerTest::SetUp();
    config_.tx_buffers = 1;
    ASSERT_NO_FATAL_FAILURE(Start());
  }
};

TEST_F(SendQueueTest, PacketWaitsForABufferAndCompletesWhenSent) {
  SetPhyAnswer(PhyAnswer::Pending);
  std::size_t first = 0, second = 0;
  EXPECT_EQ(SendFrame(Pattern(60, 1), &first), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(SendFrame(Pattern(61, 2), &second), NDIS_STATUS_PENDING);
  EXPECT_EQ(QueuedPackets(), 1);
  EXPECT_EQ(PhySends(), 1u);
  // The completion frees the buffer, and the queued packet goes out in it.
  CompletePending();
  EXPECT_EQ(PhySends(), 2u);
  EXPECT_EQ(QueuedPackets(), 0);
  std::vector<kernel::NdisHost::SendRecord> sends = host().sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_FALSE(sends[first].completed);
  EXPECT_TRUE(sends[second].completed);
  EXPECT_EQ(sends[second].completion, NDIS_STATUS_SUCCESS);
  CompletePending();
  std::vector<Aal5Frame> frames = far_end().TakeReceivedFrames(kVc);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].data, WithLlc(Pattern(61, 2)));
  EXPECT_EQ(Stat(kAtmUniFramesSent), 2u);
}

TEST_F(SendQueueTest, PacketStaysQueuedWhileTheRetryFindsNoBuffer) {
  SetPhyAnswer(PhyAnswer::Pending);
  ASSERT_EQ(SendFrame(Pattern(60, 1)), NDIS_STATUS_SUCCESS);
  std::size_t queued = 0;
  ASSERT_EQ(SendFrame(Pattern(61, 2), &queued), NDIS_STATUS_PENDING);
  // The queued packet's retry is refused by the PHY: it goes back to the queue's head.
  SetPhyAnswer(PhyAnswer::RefuseUntaken);
  CompletePending();
  EXPECT_EQ(QueuedPackets(), 1);
  EXPECT_FALSE(host().sends()[queued].completed);
  EXPECT_EQ(FreeTxBuffers(), 1u);
  // The next completion (here of an OAM cell) sends it.
  SetPhyAnswer(PhyAnswer::CompleteAtOnce);
  AtmUniCellDescription cell{};
  cell.Vpi = 8;
  cell.Vci = 4;
  BOOLEAN sent = FALSE;
  EXPECT_EQ(AtmUniSendOamCell(adapter(), &cell, &sent), ATM_UNI_SUCCESS);
  EXPECT_TRUE(sent);
  EXPECT_TRUE(host().sends()[queued].completed);
  EXPECT_EQ(QueuedPackets(), 0);
}

// ---- Receiving ----

class ReceiveTest : public VcTableTest {};

TEST_F(ReceiveTest, FramesComeUpWhole) {
  const std::size_t lengths[] = {0, 1, 40, 41, 88, 89, 1526, 1632 - 8};
  for (std::size_t length : lengths) {
    Aal5Frame frame{Pattern(length, 3), 0x11, 0x00};
    far_end().QueueFrame(kVc, frame);
  }
  Deliver();
  std::vector<ReceivedFrame> frames = TakeFrames();
  ASSERT_EQ(frames.size(), std::size(lengths));
  ULONG cells = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].data, Pattern(lengths[i], 3)) << lengths[i];
    EXPECT_EQ(frames[i].uu, 0x11);
    cells += static_cast<ULONG>(sim::farend::Aal5CellCount(lengths[i]));
  }
  EXPECT_EQ(Stat(kAtmUniFramesReceived), std::size(lengths));
  EXPECT_EQ(VcStat(kAtmUniFramesReceived), std::size(lengths));
  EXPECT_EQ(Stat(kAtmUniCellsReceived), cells);
  EXPECT_EQ(FreeRxBuffers(), config_.rx_buffers);
}

TEST_F(ReceiveTest, BadFramesAreCountedAndTheNextFrameGetsThrough) {
  struct Case {
    FrameFault fault;
    std::size_t length;
    AtmUniCounter counter;
  } cases[] = {
      {FrameFault::BadCrc, 100, kAtmUniCrcErrors},
      {FrameFault::BadCrc, 30, kAtmUniCrcErrors},
      {FrameFault::WrongLength, 100, kAtmUniLengthErrors},
      {FrameFault::WrongLength, 20, kAtmUniLengthErrors},
      // The frame that lost its last cell joins the next, which then fails its check.
      {FrameFault::LoseEndOfFrame, 100, kAtmUniCrcErrors},
  };
  for (const Case& c : cases) {
    AtmUniStats before = atm()->Stats;
    far_end().QueueFrame(kVc, Aal5Frame{Pattern(c.length, 1)}, c.fault);
    if (c.fault == FrameFault::LoseEndOfFrame) far_end().QueueFrame(kVc, Aal5Frame{Pattern(10, 2)});
    far_end().QueueFrame(kVc, Aal5Frame{Pattern(50, 4)});
    Deliver();
    std::vector<ReceivedFrame> frames = TakeFrames();
    ASSERT_EQ(frames.size(), 1u) << static_cast<int>(c.fault);
    EXPECT_EQ(frames[0].data, Pattern(50, 4));
    for (ULONG counter : {kAtmUniCrcErrors, kAtmUniLengthErrors}) {
      EXPECT_EQ(Stat(static_cast<AtmUniCounter>(counter)) - before.Counter[counter], counter == c.counter ? 1u : 0u)
          << "fault " << static_cast<int>(c.fault) << " counter " << counter;
    }
    EXPECT_EQ(FreeRxBuffers(), config_.rx_buffers);
  }
}

// A one-cell frame whose trailer claims 47 bytes, with a good CRC over it: its last bytes would
// have ended in a previous cell that does not exist. Counted as a length error, nothing wraps.
TEST_F(ReceiveTest, OneCellFrameWithALongRemainderIsALengthError) {
  Bytes cell = {0x00, 0x80, 0x02, 0x32, 0x00};
  Bytes payload(40, 0x77);
  payload.insert(payload.end(), {0x00, 0x00, 0x00, 47});
  std::uint32_t crc = sim::farend::ComputeAal5Crc32(payload);
  payload.insert(payload.end(), {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)});
  cell.insert(cell.end(), payload.begin(), payload.end());
  Receive(cell);
  EXPECT_EQ(Stat(kAtmUniLengthErrors), 1u);
  EXPECT_EQ(Stat(kAtmUniCrcErrors), 0u);
  EXPECT_TRUE(TakeFrames().empty());
  EXPECT_EQ(FreeRxBuffers(), config_.rx_buffers);
}

TEST_F(ReceiveTest, FrameLongerThanTheBufferIsDropped) {
  far_end().QueueRandomFrame(kVc, 1700);  // 36 cells; the buffer holds 34
  far_end().QueueFrame(kVc, Aal5Frame{Pattern(50, 4)});
  Deliver();
  EXPECT_GE(Stat(kAtmUniNoBufferCells), 1u);
  EXPECT_EQ(Stat(kAtmUniNoBufferCells), Stat(kAtmUniCellsDropped));
  EXPECT_EQ(VcStat(kAtmUniNoBufferCells), Stat(kAtmUniNoBufferCells));
  std::vector<ReceivedFrame> frames = TakeFrames();
  // What follows the full buffer belongs to the broken frame until its end; the next frame
  // still comes up.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, Pattern(50, 4));
  EXPECT_EQ(FreeRxBuffers(), config_.rx_buffers);
}

TEST_F(ReceiveTest, NoFreeBufferDropsTheCell) {
  std::vector<RxBuffer*> taken;
  while (RxBuffer* buffer = AtmUniTakeRxBuffer(atm())) taken.push_back(buffer);
  far_end().QueueFrame(kVc, Aal5Frame{Pattern(100, 1)});
  Deliver();
  EXPECT_EQ(Stat(kAtmUniNoBufferCells), 3u);
  EXPECT_EQ(VcStat(kAtmUniCellsDropped), 3u);
  for (RxBuffer* buffer : taken) AtmUniReturnRxBuffer(vc(), buffer);
  far_end().QueueFrame(kVc, Aal5Frame{Pattern(100, 1)});
  Deliver();
  EXPECT_EQ(TakeFrames().size(), 1u);
}

TEST_F(ReceiveTest, CellsForNoVcOrAnInactiveVcAndRaggedTransfers) {
  far_end().QueueFrame({8, 99}, Aal5Frame{Pattern(10, 1)});
  Deliver();
  AtmUniStats stats = atm()->Stats;
  EXPECT_EQ(stats.Counter[kAtmUniUnknownVcCells], 1u);
  stats.Counter[kAtmUniUnknownVcCells] = 0;
  EXPECT_EQ(stats.Counter[kAtmUniCellsDropped], 0u);

  // 106 bytes are two cells; 100 bytes are ignored whole.
  Bytes two = {0x00, 0x80, 0x06, 0x30, 0x00};  // 8/96
  two.resize(53);
  two.insert(two.end(), two.begin(), two.end());
  Receive(two);
  EXPECT_EQ(Stat(kAtmUniUnknownVcCells), 3u);
  Receive(Bytes(two.begin(), two.begin() + 100));
  EXPECT_EQ(Stat(kAtmUniUnknownVcCells), 3u);
  far_end().QueueFrame(kVc, Aal5Frame{Pattern(10, 1)}, FrameFault::RaggedTransfer);
  Deliver();
  EXPECT_TRUE(TakeFrames().empty());
  EXPECT_EQ(Stat(kAtmUniCellsReceived), 0u);

  AtmUniDeactivateVc(vc());
  far_end().QueueFrame(kVc, Aal5Frame{Pattern(10, 1)});
  Deliver();
  EXPECT_EQ(Stat(kAtmUniCellsDropped), 1u);
  EXPECT_EQ(VcStat(kAtmUniCellsDropped), 1u);
  EXPECT_EQ(Stat(kAtmUniUnknownVcCells), 3u);
}

// ---- Cells of several VCs taking turns ----

// VCs of their own beside the fixture's, each recording the frames it is handed with its own
// key, and the transfers built from their cells in a given order.
class InterleavedReceiveTest : public VcTableTest {
 protected:
  struct Up {
    ULONG key;
    Bytes data;
  };

  void SetUp() override {
    VcTableTest::SetUp();
    current_ = this;
  }
  void TearDown() override {
    current_ = nullptr;
    VcTableTest::TearDown();
  }

  AtmUniVc* RecordingVc(USHORT vci) {
    AtmUniVc* made = AtmUniCreateVc(adapter(), atm(), Record, nullptr);
    made->UserContext = made;
    EXPECT_EQ(AtmUniActivateVc(made, 8, vci, ATM_UNI_AAL_TYPE_5, 1526, nullptr, 0), ATM_UNI_SUCCESS);
    return made;
  }

  // The cells of one frame on 8/vci, made by the far end's own code.
  static std::vector<sim::farend::Cell> CellsOf(USHORT vci, const Bytes& data, bool bad_crc = false) {
    Bytes pdu = sim::farend::BuildCpcsPdu(Aal5Frame{data});
    if (bad_crc) pdu.back() ^= 0x01;
    sim::farend::CellHeader header;
    header.vpi = 8;
    header.vci = vci;
    return sim::farend::SegmentCpcsPdu(pdu, header);
  }

  // One transfer: at each step the next cell of the queue named by `order` (an index into
  // `queues`).
  static Bytes Transfer(std::vector<std::vector<sim::farend::Cell>>& queues, const std::vector<int>& order) {
    std::vector<std::size_t> next(queues.size(), 0);
    Bytes bytes;
    for (int queue : order) {
      const sim::farend::Cell& cell = queues.at(queue).at(next[queue]++);
      bytes.insert(bytes.end(), cell.begin(), cell.end());
    }
    return bytes;
  }

  static void Record(PVOID, PVOID vc_context, RxBuffer* buffer, UCHAR, UCHAR) {
    auto* vc = static_cast<AtmUniVc*>(vc_context);
    current_->up_.push_back({vc->Key, Bytes(buffer->Data, buffer->Data + buffer->Length)});
    AtmUniReturnRxBuffer(vc, buffer);
    // Taken out first, so that it runs once and may itself set the next one.
    if (std::function<void()> step = std::exchange(current_->on_frame_, nullptr)) step();
  }

  static inline InterleavedReceiveTest* current_ = nullptr;
  std::vector<Up> up_;
  std::function<void()> on_frame_;
};

// Five VCs, one more than the loop keeps at once, with an unknown VC and an inactive one among
// them, and a frame with a bad CRC: every frame comes up whole on its own VC, in the order of
// its last cell, with each VC's counters as for cells one VC at a time; a frame left open at
// the end of a transfer goes on in the next.
TEST_F(InterleavedReceiveTest, CellsOfSeveralVcsTakingTurnsGoToTheirOwnFrames) {
  AtmUniVc* vcs[5] = {RecordingVc(36), RecordingVc(37), RecordingVc(38), RecordingVc(39), RecordingVc(40)};
  AtmUniVc* inactive = RecordingVc(41);
  AtmUniDeactivateVc(inactive);
  const Bytes data[5] = {Pattern(300, 1), Pattern(100, 2), Pattern(40, 3), Pattern(1400, 4), Pattern(200, 5)};
  std::vector<std::vector<sim::farend::Cell>> queues;
  for (int n = 0; n < 5; ++n) queues.push_back(CellsOf(static_cast<USHORT>(36 + n), data[n], n == 4));
  queues.push_back(CellsOf(99, Pattern(100, 6)));  // 5: no such VC
  queues.push_back(CellsOf(41, Pattern(100, 7)));  // 6: the inactive VC
  // Cells: 7, 3, 1, 30, 5, then 3 and 3 of the others.
  std::vector<int> first = {0, 1, 2, 3, 4, 0, 1, 5, 3, 0, 3, 3, 4, 6, 0, 1, 3, 4, 0, 4, 5, 6, 3, 3, 0, 4};
  std::vector<int> rest;
  for (int n = 0; n < 23; ++n) rest.push_back(3);
  rest.insert(rest.end(), {5, 6, 0});
  Bytes one = Transfer(queues, first);
  // The second transfer goes on where the first stopped.
  std::vector<std::vector<sim::farend::Cell>> remaining = queues;
  std::vector<std::size_t> used(queues.size(), 0);
  for (int queue : first) ++used[queue];
  for (std::size_t q = 0; q < queues.size(); ++q) remaining[q].erase(remaining[q].begin(), remaining[q].begin() + used[q]);
  Bytes two = Transfer(remaining, rest);
  Receive(one);
  Receive(two);

  // VC 38's one cell ends its frame first, then 37's third, 36's seventh (in the second
  // transfer, after 39's thirtieth); 40's frame fails its CRC.
  ASSERT_EQ(up_.size(), 4u);
  EXPECT_EQ(up_[0].key, AtmUniKey(8, 38));
  EXPECT_EQ(up_[0].data, data[2]);
  EXPECT_EQ(up_[1].key, AtmUniKey(8, 37));
  EXPECT_EQ(up_[1].data, data[1]);
  EXPECT_EQ(up_[2].key, AtmUniKey(8, 39));
  EXPECT_EQ(up_[2].data, data[3]);
  EXPECT_EQ(up_[3].key, AtmUniKey(8, 36));
  EXPECT_EQ(up_[3].data, data[0]);
  const ULONG cells[5] = {7, 3, 1, 30, 5};
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(vcs[n]->Counter[kAtmUniCellsReceived], cells[n]) << n;
    EXPECT_EQ(vcs[n]->Counter[kAtmUniFramesReceived], n == 4 ? 0u : 1u) << n;
    EXPECT_EQ(vcs[n]->Counter[kAtmUniCrcErrors], n == 4 ? 1u : 0u) << n;
    EXPECT_EQ(vcs[n]->Counter[kAtmUniCellsDropped], 0u) << n;
  }
  EXPECT_EQ(inactive->Counter[kAtmUniCellsDropped], 3u);
  EXPECT_EQ(Stat(kAtmUniUnknownVcCells), 3u);
  EXPECT_EQ(Stat(kAtmUniCellsReceived), 46u);
  EXPECT_EQ(Stat(kAtmUniCellsDropped), 3u);
  EXPECT_EQ(Stat(kAtmUniFramesReceived), 4u);
  EXPECT_EQ(FreeRxBuffers(), config_.rx_buffers);
}

// A frame's receive handler deactivates one VC and closes another while their frames are half
// in: their cells before that point count as received (also those that were waiting to be
// copied), those after it as cells for an inactive VC and for no VC, and no buffer is lost.
TEST_F(InterleavedReceiveTest, AVcTornDownByTheLayerAboveMidTransfer) {
  AtmUniVc* first = RecordingVc(36);
  AtmUniVc* deactivated = RecordingVc(37);
  AtmUniVc* closed = RecordingVc(38);
  std::vector<std::vector<sim::farend::Cell>> queues = {CellsOf(36, Pattern(60, 1)), CellsOf(37, Pattern(200, 2)),
                                                        CellsOf(38, Pattern(200, 3))};
  on_frame_ = [&] {
    AtmUniDeactivateVc(deactivated);
    AtmUniCloseVc(closed);
  };
  // 36 ends its frame at its second cell, after two cells of each other VC.
  Receive(Transfer(queues, {0, 1, 2, 1, 2, 0, 1, 2, 1, 2, 1, 2}));
  ASSERT_EQ(up_.size(), 1u);
  EXPECT_EQ(up_[0].key, AtmUniKey(8, 36));
  EXPECT_EQ(up_[0].data, Pattern(60, 1));
  EXPECT_EQ(first->Counter[kAtmUniCellsReceived], 2u);
  EXPECT_EQ(deactivated->Counter[kAtmUniCellsReceived], 2u);
  EXPECT_EQ(deactivated->Counter[kAtmUniCellsDropped], 3u);
  EXPECT_EQ(Stat(kAtmUniUnknownVcCells), 3u);
  EXPECT_EQ(Stat(kAtmUniCellsReceived), 6u);
  EXPECT_EQ(FreeRxBuffers(), config_.rx_buffers);
}

// The same bytes whatever the order of the cells around a VC's frame: each order of two frames'
// cells, one VC's frame split over many transfers, gives the frame and counts as in one piece.
TEST_F(InterleavedReceiveTest, EveryOrderOfTwoFramesCellsGivesTheSameFrames) {
  RecordingVc(36);
  const Bytes a = Pattern(150, 1), b = Pattern(100, 2);  // 4 and 3 cells
  // Every way to place 4 cells of A among 7.
  for (int mask = 0; mask < 128; ++mask) {
    if (__builtin_popcount(mask) != 4) continue;
    std::vector<std::vector<sim::farend::Cell>> queues = {CellsOf(36, a), CellsOf(35, WithLlc(b))};
    std::vector<int> order;
    for (int bit = 0; bit < 7; ++bit) order.push_back((mask >> bit) & 1 ? 0 : 1);
    up_.clear();
    TakeFrames();
    Receive(Transfer(queues, order));
    ASSERT_EQ(up_.size(), 1u) << mask;
    EXPECT_EQ(up_[0].data, a) << mask;
    std::vector<ReceivedFrame> fixture = TakeFrames();
    ASSERT_EQ(fixture.size(), 1u) << mask;
    EXPECT_EQ(fixture[0].data, WithLlc(b)) << mask;
  }
  EXPECT_EQ(Stat(kAtmUniCellsReceived), 35u * 7);
  EXPECT_EQ(Stat(kAtmUniFramesReceived), 35u * 2);
  EXPECT_EQ(FreeRxBuffers(), config_.rx_buffers);
}

// Cells of several VCs in many orders (strict turns, bursts, picks at random), some frames too
// long for their buffer or with a bad CRC, the bytes cut into transfers at random cells: every
// frame and every counter is what the same cells give one transfer a cell.
TEST_F(InterleavedReceiveTest, AnyMixOfVcsAndTransfersGivesWhatCellsOneByOneGive) {
  constexpr int kVcs = 6;  // more than the loop keeps at once
  AtmUniVc* vcs[kVcs];
  for (int n = 0; n < kVcs; ++n) vcs[n] = RecordingVc(static_cast<USHORT>(36 + n));
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    auto below = [&](std::size_t limit) { return std::uniform_int_distribution<std::size_t>(0, limit - 1)(random); };
    const std::size_t count = 1 + below(kVcs);
    std::vector<std::vector<sim::farend::Cell>> queues(count);
    for (std::size_t q = 0; q < count; ++q) {
      for (std::size_t frames = 1 + below(3); frames > 0; --frames) {
        // Up to 1 700 bytes: past the 34 cells of a buffer now and then.
        const std::size_t length = below(4) == 0 ? below(1701) : below(400);
        std::vector<sim::farend::Cell> cells =
            CellsOf(static_cast<USHORT>(36 + q), Pattern(length, static_cast<std::uint8_t>(seed + q)), below(8) == 0);
        queues[q].insert(queues[q].end(), cells.begin(), cells.end());
      }
    }
    std::vector<int> order;
    std::vector<std::size_t> left(count);
    std::size_t total = 0;
    for (std::size_t q = 0; q < count; ++q) total += left[q] = queues[q].size();
    const int style = static_cast<int>(seed % 3);
    for (std::size_t q = 0; order.size() < total;) {
      // 0: each VC in turn; 1: bursts of one VC; 2: any VC at each cell.
      std::size_t run = style == 1 ? 1 + below(6) : 1;
      if (style == 2) q = below(count);
      for (; run > 0 && left[q] > 0; --run, --left[q]) order.push_back(static_cast<int>(q));
      q = (q + 1) % count;
    }
    const Bytes bytes = Transfer(queues, order);

    auto run = [&](bool one_by_one) {
      up_.clear();
      std::array<std::array<ULONG, kAtmUniCounterCount>, kVcs + 1> before{};
      for (int n = 0; n < kVcs; ++n) std::copy_n(vcs[n]->Counter, kAtmUniCounterCount, before[n].begin());
      std::copy_n(atm()->Stats.Counter, kAtmUniCounterCount, before[kVcs].begin());
      std::size_t at = 0;
      const std::size_t cells = bytes.size() / 53;
      while (at < cells) {
        const std::size_t take = one_by_one ? 1 : 1 + below(cells - at);
        Receive(std::span<const std::uint8_t>(bytes).subspan(at * 53, take * 53));
        at += take;
      }
      std::array<std::array<ULONG, kAtmUniCounterCount>, kVcs + 1> counted{};
      for (int n = 0; n <= kVcs; ++n) {
        const ULONG* now = n < kVcs ? vcs[n]->Counter : atm()->Stats.Counter;
        for (ULONG c = 0; c < kAtmUniCounterCount; ++c) counted[n][c] = now[c] - before[n][c];
      }
      return std::make_pair(std::move(up_), counted);
    };
    auto [expected_frames, expected_counts] = run(true);
    auto [frames, counts] = run(false);
    ASSERT_EQ(frames.size(), expected_frames.size()) << "seed " << seed;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].key, expected_frames[i].key) << "seed " << seed << " frame " << i;
      EXPECT_EQ(frames[i].data, expected_frames[i].data) << "seed " << seed << " frame " << i;
    }
    EXPECT_EQ(counts, expected_counts) << "seed " << seed;
    ASSERT_EQ(FreeRxBuffers(), config_.rx_buffers) << "seed " << seed;
  }
}

}  // namespace
}  // namespace velarion::testing
