// The far end as the modem sees it: upstream bytes in, downstream transfers out.
#include "sim/farend/far_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/farend/crc.h"
#include "tests/sim/farend/line_helpers.h"
#include "tests/support/machine_test.h"

namespace velarion::sim::farend {
namespace {

using namespace std::chrono_literals;
using namespace test;

// A PDU changed after it was built, with its CRC made right again, so that only the change
// itself is wrong.
Bytes DriverPdu(std::vector<std::uint8_t> pdu, const std::function<void(Bytes&)>& change) {
  // The PDU was passed by value, so the caller's copy stays as it was and can serve other cases.
  // The change must leave at least the four CRC bytes in place, because the lengths below subtract
  // 4 from the size.
  change(pdu);
  // The CRC covers everything except its own last four bytes, so it has to be worked out after the
  // change.
  const std::uint32_t crc = ComputeAal5Crc32(std::span(pdu).first(pdu.size() - 4));
  // The high byte goes first: i = 0 shifts by 24 and i = 3 by 0.
  for (int i = 0; i < 4; ++i) pdu[pdu.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return AsDriverSends(SegmentCpcsPdu(pdu, {.vpi = 8, .vci = 35}));
}

Cell OamCell(const OamTarget& target, const OamPayload& payload) {
  return MakeCell(OamHeader(target), payload);
}

class FarEndTest : public testing::MachineTest {
 protected:
  // The base set-up has to come first, since the random stream is forked from the machine it
  // prepares.
  void SetUp() override {
    MachineTest::SetUp();
    random_ = machine().random().Fork("test");
    Make({});
  }

  // Replaces the whole far end, so counters, queued transfers, handlers and any further VCs are
  // gone afterwards and only kVc is open. Tests that want other options or a clean count call it
  // again.
  void Make(FarEndOptions options) {
    far_end_ = std::make_unique<FarEnd>(options);
    far_end_->AddVc(kVc);
  }

  // Every transfer due now, each split into its cells.
  std::vector<Cell> DrainCells() {
    std::vector<Cell> cells;
    // An empty transfer means nothing more is due, which ends the loop; afterwards the downstream
    // queue is empty.
    for (Bytes transfer = far_end_->TakeDownstream(kBulkInTransfer); !transfer.empty();
         transfer = far_end_->TakeDownstream(kBulkInTransfer)) {
      // Transfers with a partial cell fail here, so the test of ragged and raw transfers calls
      // TakeDownstream itself.
      EXPECT_EQ(transfer.size() % kCellSize, 0u);
      for (std::size_t offset = 0; offset + kCellSize <= transfer.size(); offset += kCellSize) {
        Cell cell;
        std::copy_n(transfer.begin() + static_cast<std::ptrdiff_t>(offset), kCellSize, cell.begin());
        cells.push_back(cell);
      }
    }
    return cells;
  }

  Bytes RandomBytes(std::size_t length) {
    Bytes bytes(length);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random_.Next());
    return bytes;
  }

  std::unique_ptr<FarEnd> far_end_;
  core::Random random_{0};  // the machine's, from SetUp
};

TEST_F(FarEndTest, FramesRoundTripThroughSegmentationAndReassembly) {
  // Cells that come back off the line carry their HEC.
  Make({.upstream_hec = UpstreamHec::Present});
  // A frame fills whole cells of 48 payload bytes, 8 of them taken by the trailer, so n cells hold
  // up to 48n - 8 bytes. 40 bytes just fit one cell and 41 need two; 1500 + 8 = 1508 bytes need 32
  // cells, which hold 1536.
  struct Case {
    std::size_t length;
    std::size_t cells;
  };
  for (Case size : {Case{0, 1}, {1, 1}, {40, 1}, {41, 2}, {48, 2}, {1500, 32},
                    {kAal5MaxLength, 1366}}) {
    SCOPED_TRACE(size.length);
    const Aal5Frame frame{.data = RandomBytes(size.length), .uu = 0x5A};
    // The UU byte is set so that the final comparison shows it survives the trip along with the
    // data.
    far_end_->QueueFrame(kVc, frame);
    const std::vector<Cell> cells = DrainCells();
    ASSERT_EQ(cells.size(), size.cells);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const CellHeader header = ReadCellHeader(HeaderOf(cells[i]));
      EXPECT_TRUE(HecIsValid(HeaderOf(cells[i])));
      EXPECT_EQ(header.vc(), kVc);
      // PTI 1 marks the last cell of a frame; the receiving side relies on it to know where the
      // frame ends.
      EXPECT_EQ(header.pti, i + 1 == cells.size() ? 1 : 0);
    }
    // The same far end takes back what it sent, so its sent and received counters both reach 7,
    // one for each case.
    far_end_->ReceiveUpstream(Join(cells));
    const std::vector<Aal5Frame> received = far_end_->TakeReceivedFrames(kVc);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], frame);
  }
  EXPECT_EQ(far_end_->faults(), FaultCounts{});
  EXPECT_EQ(far_end_->vc_counters(kVc).frames_received, 7u);
  EXPECT_EQ(far_end_->vc_counters(kVc).frames_sent, 7u);
}

// The upstream listener hears of each transfer once it has been taken, with the far end's lock
// free (it reads the counters), and no more once detached.
TEST_F(FarEndTest, TheUpstreamListenerHearsOfEachTransferAfterItsFramesCount) {
  Make({.upstream_hec = UpstreamHec::Present});
  std::vector<std::uint64_t> heard;
  // Reading the counter inside the callback is the point: a listener called before the frame was
  // counted would record 0 and 1 instead of 1 and 2.
  far_end_->SetUpstreamListener([&] { heard.push_back(far_end_->vc_counters(kVc).frames_received); });
  for (std::size_t length : {40u, 1500u}) {
    far_end_->QueueFrame(kVc, Aal5Frame{.data = RandomBytes(length)});
    // All cells of a frame go up in one call, so the 1500-byte frame of 32 cells is heard of once.
    far_end_->ReceiveUpstream(Join(DrainCells()));
  }
  EXPECT_EQ(heard, (std::vector<std::uint64_t>{1, 2}));
  // An empty function detaches the listener; the next frame must leave the list at two entries.
  far_end_->SetUpstreamListener({});
  far_end_->QueueFrame(kVc, Aal5Frame{.data = RandomBytes(10)});
  far_end_->ReceiveUpstream(Join(DrainCells()));
  EXPECT_EQ(heard.size(), 2u);
}

TEST_F(FarEndTest, ReassemblyLimitAdmitsExactlyItsLength) {
  Make({.max_frame_cells = 34});
  // 34 × 48 - 8 = 1624 bytes. One byte more makes 1633 with the trailer, which needs a 35th cell.
  const std::size_t largest = 34 * kCellPayloadSize - kAal5TrailerSize;
  far_end_->ReceiveUpstream(DriverFrame({.data = RandomBytes(largest)}));
  EXPECT_EQ(far_end_->TakeReceivedFrames(kVc).size(), 1u);
  far_end_->ReceiveUpstream(DriverFrame({.data = RandomBytes(largest + 1)}));
  EXPECT_EQ(far_end_->fault_count(Fault::Oversize), 1u);
  EXPECT_TRUE(far_end_->TakeReceivedFrames(kVc).empty());
  // The oversized frame was dropped up to its last cell: the next one is whole again.
  far_end_->ReceiveUpstream(DriverFrame({.data = RandomBytes(10)}));
  EXPECT_EQ(far_end_->TakeReceivedFrames(kVc).size(), 1u);
}

TEST_F(FarEndTest, EveryUpstreamFaultIsCountedOnItsOwn) {
  // Three cells; faults of cells count once per cell.
  const Aal5Frame good{.data = Bytes(100, 0x33)};
  // 100 data bytes, 36 of padding and the 8-byte trailer make 144 bytes. Index 120, changed in the
  // padding case, therefore lies in the padding (100 to 135).
  const Bytes good_pdu = BuildCpcsPdu(good);
  // This VC is added as inactive in the loop below, so its cells count as InactiveVc, while the VC
  // 9/99, which is not added at all, counts as UnknownVc.
  const VcAddress inactive{1, 40};
  // The bytes come from a function, so each case builds its input only when its turn comes. Faults
  // not listed for a case are expected to stay at 0.
  struct Case {
    std::string name;
    std::function<Bytes()> bytes;
    std::vector<std::pair<Fault, std::uint64_t>> faults;
    std::size_t frames;  // good frames still taken
  };
  // A fault does not always cost the frame. Spare bytes, a GFC, bad padding or a CPI are counted
  // and the frame is still taken; a refused cell, a wrong CRC or a wrong length loses it. One
  // refused cell gives two faults, its own and the CRC of the frame it is missing from.
  const std::vector<Case> cases = {
      {"fragment", [&] { Bytes b = DriverFrame(good); b.resize(b.size() + 10, 0); return b; },
       {{Fault::TransferFragment, 1}}, 1},
      {"header byte 4 not left 0", [&] { Bytes b = DriverFrame(good); b[4] = 0x52; return b; },
       // The refused cell is missing from its frame.
       {{Fault::HeaderError, 1}, {Fault::Crc, 1}}, 0},
      {"GFC", [&] { Bytes b = DriverFrame(good); for (std::size_t i = 0; i < b.size(); i += 53) b[i] |= 0x10; return b; },
       {{Fault::Gfc, 3}}, 1},
      {"unknown VC", [&] { return DriverFrame(good, {.vpi = 9, .vci = 99}); }, {{Fault::UnknownVc, 3}}, 0},
      {"inactive VC", [&] { return DriverFrame(good, {.vpi = 1, .vci = 40}); }, {{Fault::InactiveVc, 3}}, 0},
      {"reserved PTI", [&] { return AsDriverSends({MakeCell({.vpi = 8, .vci = 35, .pti = 6}, CellPayload{})}); },
       {{Fault::ReservedPti, 1}}, 0},
      {"CRC", [&] { Bytes b = DriverFrame(good); b[20] ^= 0x01; return b; }, {{Fault::Crc, 1}}, 0},
      {"length", [&] { return AsDriverSends(SegmentCpcsPdu(BuildCpcsPdu(good, 200), {.vpi = 8, .vci = 35})); },
       {{Fault::Length, 1}}, 0},
      {"padding", [&] { return DriverPdu(good_pdu, [](Bytes& pdu) { pdu[120] = 1; }); }, {{Fault::Padding, 1}}, 1},
      {"CPI", [&] { return DriverFrame({.data = good.data, .cpi = 1}); }, {{Fault::Cpi, 1}}, 1},
      {"lost end of frame",
       [&] { std::vector<Cell> first = FrameCells(good); first.pop_back();
             // The first frame's two remaining cells run on into the three of the second, and the
             // five are checked as one frame at the second's last cell. So there is one CRC fault
             // and both frames are lost.
             Bytes b = AsDriverSends(first); Bytes second = DriverFrame(good);
             b.insert(b.end(), second.begin(), second.end()); return b; },
       {{Fault::Crc, 1}}, 0},
      {"OAM CRC",
       [&] { Cell cell = OamCell({kVc, OamFlow::F5EndToEnd}, MakeOamPayload(kOamAis)); cell[30] ^= 0x80;
             return AsDriverSends({cell}); },
       {{Fault::OamCrc, 1}}, 0},
      {"F5 OAM on an unknown VC",
       [&] { return AsDriverSends({OamCell({{9, 99}, OamFlow::F5Segment}, MakeOamPayload(kOamAis))}); },
       {{Fault::UnknownVc, 1}}, 0},
      {"F5 OAM on an inactive VC",
       [&] { return AsDriverSends({OamCell({inactive, OamFlow::F5EndToEnd}, MakeOamPayload(kOamAis))}); },
       {{Fault::InactiveVc, 1}}, 0},
      {"F4 OAM on a path without an active VC",
       [&] { return AsDriverSends({OamCell({inactive, OamFlow::F4EndToEnd}, MakeOamPayload(kOamAis))}); },
       {{Fault::UnknownVc, 1}}, 0},
      {"OAM function", [&] { return AsDriverSends({OamCell({kVc, OamFlow::F4Segment}, MakeOamPayload(0x2F))}); },
       {{Fault::OamFunction, 1}}, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new far end for each case keeps the faults of one from adding to the next.
    Make({});
    far_end_->AddVc(inactive, false);
    far_end_->ReceiveUpstream(test.bytes());
    FaultCounts expected{};
    for (auto [fault, count] : test.faults) expected[static_cast<std::size_t>(fault)] = count;
    // The whole set of counters is compared, so a case also fails when its input raises a fault it
    // does not list.
    EXPECT_EQ(far_end_->faults(), expected);
    EXPECT_EQ(far_end_->TakeReceivedFrames(kVc).size(), test.frames);
  }
}

TEST_F(FarEndTest, RecordsKeepTheNewestUpToTheirLimit) {
  // The limit holds for frames and OAM cells separately: of three each, two each are kept.
  Make({.record_limit = 2});
  for (std::uint8_t i = 0; i < 3; ++i) {
    far_end_->ReceiveUpstream(DriverFrame({.data = Bytes{i}}));
    Cell cell = MakeCell(OamHeader({kVc, OamFlow::F5EndToEnd}), MakeLoopbackPayload(false, i, {}, {}));
    far_end_->ReceiveUpstream(AsDriverSends({cell}));
  }
  const std::vector<Aal5Frame> frames = far_end_->TakeReceivedFrames(kVc);
  ASSERT_EQ(frames.size(), 2u);
  // Frame 0 made way for frame 2, so the oldest one left is 1; the tag of the first OAM cell below
  // shows the same.
  EXPECT_EQ(frames[0].data, Bytes{1});
  const std::vector<ReceivedOamCell> cells = far_end_->TakeReceivedOam();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(LoopbackTag(cells[0].payload), 1u);
  // The counter goes on past the limit, since it counts arrivals and not the records kept.
  EXPECT_EQ(far_end_->vc_counters(kVc).frames_received, 3u);
}

TEST_F(FarEndTest, HeaderErrorsAreCheckedOnCellsFromTheLine) {
  Make({.upstream_hec = UpstreamHec::Present});
  std::vector<Cell> cells = FrameCells({.data = Bytes(10, 1)});
  far_end_->ReceiveUpstream(Join(cells));
  // Ten bytes and the trailer fit one cell, so one flipped bit in its last header byte, the HEC,
  // is enough to lose the frame. The first, unchanged copy is the one frame taken.
  cells[0][kCellHeaderSize - 1] ^= 0x01;
  far_end_->ReceiveUpstream(Join(cells));
  EXPECT_EQ(far_end_->TakeReceivedFrames(kVc).size(), 1u);
  EXPECT_EQ(far_end_->fault_count(Fault::HeaderError), 1u);
}

// A cell with a default header belongs to no VC; it has a counter of its own instead of counting
// as UnknownVc.
TEST_F(FarEndTest, UnassignedCellsAreDroppedWithoutAFault) {
  far_end_->ReceiveUpstream(AsDriverSends({MakeCell({}, CellPayload{})}));
  EXPECT_EQ(far_end_->unassigned_cells(), 1u);
  EXPECT_EQ(far_end_->faults(), FaultCounts{});
}

// Downstream faults, read back by a second far end that checks cells from the line.
TEST_F(FarEndTest, DownstreamFaultsReachTheReceiverAsThatFault) {
  struct Case {
    std::string name;
    FrameFault fault;
    Fault seen;
  };
  for (const Case& test : {Case{"bad CRC", FrameFault::BadCrc, Fault::Crc},
                           Case{"wrong length", FrameFault::WrongLength, Fault::Length},
                           Case{"lost end of frame", FrameFault::LoseEndOfFrame, Fault::Crc}}) {
    SCOPED_TRACE(test.name);
    Make({});
    // The receiver has to expect a HEC, because downstream cells carry one, unlike those the
    // driver sends.
    FarEnd receiver(clock(), random_.Fork("receiver"), {.upstream_hec = UpstreamHec::Present});
    receiver.AddVc(kVc);
    far_end_->QueueRandomFrame(kVc, 100, test.fault);
    // A sound frame follows the damaged one to show how far the damage reaches.
    far_end_->QueueRandomFrame(kVc, 60);
    receiver.ReceiveUpstream(Join(DrainCells()));
    FaultCounts expected{};
    // Exactly one fault is expected: with the end of frame lost, both frames are checked as one
    // and fail the CRC once.
    expected[static_cast<std::size_t>(test.seen)] = 1;
    EXPECT_EQ(receiver.faults(), expected);
    // Only the lost end of frame takes the next frame down with it.
    EXPECT_EQ(receiver.TakeReceivedFrames(kVc).size(),
              test.fault == FrameFault::LoseEndOfFrame ? 0u : 1u);
  }
}

TEST_F(FarEndTest, RaggedAndRawTransfersComeAlone) {
  // Whole frames stand before and after the two odd transfers, to show that neither shares a
  // transfer with its neighbours although there is room for more.
  far_end_->QueueFrame(kVc, {.data = Bytes(10, 1)});
  far_end_->QueueFrame(kVc, {.data = Bytes(100, 2)}, FrameFault::RaggedTransfer);
  far_end_->QueueRawTransfer(Bytes(7, 0xEE));
  far_end_->QueueFrame(kVc, {.data = Bytes(10, 3)});

  EXPECT_EQ(far_end_->TakeDownstream(kBulkInTransfer).size(), kCellSize);
  const Bytes ragged = far_end_->TakeDownstream(kBulkInTransfer);
  // 100 bytes make three cells, 159 bytes; a size between 159 and 212 means that part of a further
  // cell hangs on the end.
  EXPECT_GT(ragged.size(), 3 * kCellSize);
  EXPECT_LT(ragged.size(), 4 * kCellSize);
  EXPECT_EQ(far_end_->TakeDownstream(kBulkInTransfer), Bytes(7, 0xEE));
  EXPECT_EQ(far_end_->TakeDownstream(kBulkInTransfer).size(), kCellSize);
  EXPECT_TRUE(far_end_->TakeDownstream(kBulkInTransfer).empty());
}

TEST_F(FarEndTest, TransfersHoldWholeCellsUpToTheirSize) {
  far_end_->QueueRandomFrame(kVc, 1633);  // 35 cells, more than a receive buffer of 34
  // 159 bytes are exactly three cells. The frame is spread over several transfers, and what is
  // left stays queued for the next call.
  EXPECT_EQ(far_end_->TakeDownstream(159).size(), 3 * kCellSize);  // an isochronous packet
  // Less than one cell of 53 bytes fits, so nothing is given out and nothing is lost: the next
  // call still finds the other 32 of the 35 cells.
  EXPECT_EQ(far_end_->TakeDownstream(52).size(), 0u);
  EXPECT_EQ(far_end_->TakeDownstream(kBulkInTransfer).size(), 32 * kCellSize);
  EXPECT_EQ(far_end_->downstream_counters().cells, 35u);
}

TEST_F(FarEndTest, FramesToVcsTheFarEndLacksAreCountedAsStray) {
  // Stray covers both a VC that is known but inactive and one that was not added.
  far_end_->AddVc({0, 33}, false);
  far_end_->QueueFrame({0, 33}, {.data = Bytes(5, 1)});
  far_end_->QueueFrame({7, 77}, {.data = Bytes(5, 1)});
  far_end_->QueueFrame(kVc, {.data = Bytes(5, 1)});
  EXPECT_EQ(far_end_->downstream_counters().stray_frames, 2u);
  // Stray frames are counted but still sent. Each 5-byte frame is one cell and they leave in the
  // order queued, so the second cell belongs to 7/77.
  const std::vector<Cell> cells = DrainCells();
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(ReadCellHeader(HeaderOf(cells[1])).vc(), (VcAddress{7, 77}));
}

class EchoHandler final : public FrameHandler {
 public:
  // The frame is const, so the reply is a copy and keeps its UU. The added 0xEE tells the reply
  // from the frame that caused it, and makes it one byte longer.
  void OnFrame(VcLink& link, const Aal5Frame& frame) override {
    Aal5Frame reply = frame;
    reply.data.push_back(0xEE);
    link.Send(reply);
  }
};

TEST_F(FarEndTest, FrameHandlerAnswersOnItsVc) {
  far_end_->SetFrameHandler(kVc, std::make_shared<EchoHandler>());
  far_end_->ReceiveUpstream(DriverFrame({.data = Bytes{1, 2, 3}, .uu = 4}));
  // The reply is read by a second far end without a handler; sent back to the first, it would be
  // echoed once more.
  FarEnd receiver(clock(), random_.Fork("receiver"), {.upstream_hec = UpstreamHec::Present});
  receiver.AddVc(kVc);
  receiver.ReceiveUpstream(Join(DrainCells()));
  EXPECT_EQ(receiver.TakeReceivedFrames(kVc),
            (std::vector<Aal5Frame>{{.data = Bytes{1, 2, 3, 0xEE}, .uu = 4}}));
}

// The modem's bulk-out completions and its bulk-in side run on different threads.
TEST_F(FarEndTest, UpstreamAndDownstreamFromTwoThreads) {
  far_end_->SetFrameHandler(kVc, std::make_shared<EchoHandler>());
  constexpr int kFrames = 200;
  // The sender's frames are echoed during ReceiveUpstream, so replies are queued on this thread
  // while the test's thread takes them.
  std::thread sender([&] {
    for (int i = 0; i < kFrames; ++i) {
      far_end_->ReceiveUpstream(DriverFrame({.data = Bytes(static_cast<std::size_t>(i), 7)}));
    }
  });
  std::size_t cells = 0;
  std::size_t expected = 0;
  // The frames hold 0 to 199 bytes and their echoes 1 to 200, hence the + 1. That gives 40 echoes
  // of one cell, 48 each of two, three and four, and 16 of five: 552 cells.
  for (int i = 0; i < kFrames; ++i) expected += Aal5CellCount(static_cast<std::size_t>(i) + 1);
  while (cells < expected) cells += far_end_->TakeDownstream(kBulkInTransfer).size() / kCellSize;
  // The sender is joined before the counters are read, so that its last call has returned; a
  // std::thread destroyed while still joinable would also end the program.
  sender.join();
  EXPECT_EQ(cells, expected);
  EXPECT_EQ(far_end_->vc_counters(kVc).frames_received, static_cast<std::uint64_t>(kFrames));
}

}  // namespace
}  // namespace velarion::sim::farend
