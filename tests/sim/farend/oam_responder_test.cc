// The far end's OAM side: loopbacks answered (or not), and the cells it sends on request.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sim/farend/crc.h"
#include "sim/farend/far_end.h"
#include "tests/sim/farend/line_helpers.h"
#include "tests/support/machine_test.h"

namespace velarion::sim::farend {
namespace {

using namespace std::chrono_literals;

using test::kVc;
// The initialiser leaves the unlisted bytes zero, index 15 among them, so setting that one byte to
// 0x99 gives an ID that differs from this one in a single place.
constexpr OamId kFarEndId = {0x46, 0x45, 0x00, 0x01};  // FarEndOptions' default
constexpr OamFlow kFlows[] = {OamFlow::F4Segment, OamFlow::F4EndToEnd, OamFlow::F5Segment,
                              OamFlow::F5EndToEnd};

// A cell taken off the line, with its header already decoded so that a test can compare it
// directly with OamHeader(target).
struct Sent {
  CellHeader header;
  OamPayload payload;
};

// Each test speaks for the driver: FromDriver() pushes one OAM cell up, and Downstream() drains
// what the far end has due by now. Time matters only through clock(), so a test of delayed or
// repeated cells sleeps and then drains again. The counters run for the whole test, so later
// expectations include the cells of earlier steps.
class OamResponderTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    far_end_ = std::make_unique<FarEnd>();
    far_end_->AddVc(kVc);
  }

  // An OAM cell as the driver sends it: byte 4 left 0.
  void FromDriver(const OamTarget& target, const OamPayload& payload) {
    Cell cell = MakeCell(OamHeader(target), payload);
    cell[kCellHeaderSize - 1] = 0;
    far_end_->ReceiveUpstream(cell);
  }

  // Asking for one cell's worth of bytes at a time keeps each transfer equal to one cell, and the
  // empty transfer ends the loop. Cells due later stay with the far end, which is how the tests
  // tell "not yet" from "never".
  std::vector<Sent> Downstream() {
    std::vector<Sent> sent;
    for (std::vector<std::uint8_t> bytes = far_end_->TakeDownstream(kCellSize); !bytes.empty();
         bytes = far_end_->TakeDownstream(kCellSize)) {
      Cell cell;
      EXPECT_EQ(bytes.size(), kCellSize);
      std::copy_n(bytes.begin(), kCellSize, cell.begin());
      // Cells going down must carry a valid HEC, unlike those FromDriver() sends up with byte 4
      // zero.
      EXPECT_TRUE(HecIsValid(HeaderOf(cell)));
      Sent one{ReadCellHeader(HeaderOf(cell)), {}};
      std::copy(PayloadOf(cell).begin(), PayloadOf(cell).end(), one.payload.begin());
      // Every OAM cell ends in a good CRC-10: the whole payload divides by the generator.
      EXPECT_EQ(ComputeCrc10(one.payload, 384), 0u);
      sent.push_back(one);
    }
    return sent;
  }

  std::unique_ptr<FarEnd> far_end_;
};

// Four location IDs on four flows make 16 requests: 12 are answered, and the 4 for another ID are
// only counted.
TEST_F(OamResponderTest, LoopbacksAddressedHereAreEchoedOnTheirFlow) {
  OamId someone_else = kFarEndId;
  someone_else[15] = 0x99;
  struct Case {
    std::string name;
    OamId location;
    bool answered;
  };
  const Case cases[] = {{"all ones", kOamIdAllOnes, true},
                        {"all zeros", kOamIdAllZeros, true},
                        {"this end's ID", kFarEndId, true},
                        {"another ID", someone_else, false}};
  OamId source{};
  // A fill unlike any location ID used here shows which field the answer rewrites: the location
  // becomes the far end's own ID, while the source comes back untouched.
  source.fill(0x5C);
  std::uint64_t answered = 0;
  for (const Case& test : cases) {
    for (OamFlow flow : kFlows) {
      SCOPED_TRACE(test.name + " flow " + std::to_string(static_cast<int>(flow)));
      const OamTarget target{kVc, flow};
      FromDriver(target, MakeLoopbackPayload(true, 0xCAFE0001, test.location, source));
      const std::vector<Sent> sent = Downstream();
      if (!test.answered) {
        EXPECT_TRUE(sent.empty());
        continue;
      }
      ++answered;
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].header, OamHeader(target));
      EXPECT_EQ(sent[0].payload[0], kOamLoopback);
      // The request went up with 1 in this byte; the answer clears it, which marks the cell as a
      // reply and keeps it from being looped again.
      EXPECT_EQ(sent[0].payload[1], 0) << "looped back";
      EXPECT_EQ(LoopbackTag(sent[0].payload), 0xCAFE0001u);
      EXPECT_EQ(LoopbackLocation(sent[0].payload), kFarEndId);
      EXPECT_EQ(sent[0].payload[kLoopbackSourceOffset], 0x5C) << "source ID kept";
    }
  }
  const OamCounters counters = far_end_->oam_counters();
  EXPECT_EQ(counters.loopbacks_answered, answered);
  EXPECT_EQ(counters.loopbacks_not_addressed, 4u);
  EXPECT_EQ(far_end_->faults(), FaultCounts{});
}

TEST_F(OamResponderTest, LoopbacksAnsweredLateOrNever) {
  const OamTarget target{kVc, OamFlow::F5EndToEnd};
  const OamPayload loopback = MakeLoopbackPayload(true, 7, kOamIdAllOnes, kOamIdAllOnes);

  far_end_->SetLoopbackAnswer(LoopbackAnswer::Late, 6s);
  // Read before the cell is sent, because the due time is compared exactly with this instant plus
  // 6 s.
  const core::Instant asked = clock().Now();
  FromDriver(target, loopback);
  EXPECT_TRUE(Downstream().empty());
  EXPECT_EQ(far_end_->NextDownstreamTime(), asked + 6s);
  // One millisecond short of the delay nothing may come; the next sleep reaches 6000 ms and
  // releases the answer.
  clock().Sleep(5999ms);
  EXPECT_TRUE(Downstream().empty());
  clock().Sleep(1ms);
  ASSERT_EQ(Downstream().size(), 1u);

  far_end_->SetLoopbackAnswer(LoopbackAnswer::Never);
  FromDriver(target, loopback);
  // Ten times the earlier delay, so an answer that was merely late would show up here.
  clock().Sleep(60s);
  EXPECT_TRUE(Downstream().empty());
  EXPECT_EQ(far_end_->NextDownstreamTime(), core::kNever);
  EXPECT_EQ(far_end_->oam_counters().loopbacks_withheld, 1u);
  EXPECT_EQ(far_end_->oam_counters().loopbacks_answered, 1u);

  // Lost ones: exactly as many as asked go unanswered, then the far end answers again, here
  // at once; an addressed-elsewhere loopback does not use one up.
  far_end_->SetLoopbackAnswer(LoopbackAnswer::Prompt);
  // The mode has to be back at Prompt first: under Never the last two answers would be missing as
  // well.
  far_end_->LoseLoopbacks(2);
  OamId someone_else = kFarEndId;
  someone_else[15] = 0x99;
  FromDriver(target, MakeLoopbackPayload(true, 8, someone_else, kOamIdAllOnes));
  std::vector<std::size_t> answers;
  for (std::uint32_t tag = 9; tag < 13; ++tag) {
    FromDriver(target, MakeLoopbackPayload(true, tag, kOamIdAllOnes, kOamIdAllOnes));
    answers.push_back(Downstream().size());
  }
  // Tags 9 and 10 use up the two losses, and 11 and 12 are answered. The totals include the
  // earlier steps: withheld 1 + 2 = 3, answered 1 + 2 = 3.
  EXPECT_EQ(answers, (std::vector<std::size_t>{0, 0, 1, 1}));
  EXPECT_EQ(far_end_->oam_counters().loopbacks_withheld, 3u);
  EXPECT_EQ(far_end_->oam_counters().loopbacks_answered, 3u);
}

TEST_F(OamResponderTest, OwnLoopbackRepliesAreMatchedByTag) {
  const OamTarget target{kVc, OamFlow::F4EndToEnd};
  const std::uint32_t tag = far_end_->SendLoopback(target, kOamIdAllOnes);
  std::vector<Sent> sent = Downstream();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header, (CellHeader{.vpi = 8, .vci = 4}));
  EXPECT_EQ(sent[0].payload[1], 1);
  EXPECT_EQ(LoopbackTag(sent[0].payload), tag);
  EXPECT_EQ(LoopbackLocation(sent[0].payload), kOamIdAllOnes);

  // The driver loops it back; the same reply a second time no longer matches.
  OamPayload reply = sent[0].payload;
  reply[1] = 0;
  // Byte 1 is covered by the CRC-10, so changing it calls for a new checksum before the cell goes
  // back up.
  SetOamCrc10(reply);
  FromDriver(target, reply);
  // The first reply retires the tag, so this one counts as unmatched; both are still recorded
  // among the received cells.
  FromDriver(target, reply);
  EXPECT_EQ(far_end_->oam_counters().loopback_replies, 1u);
  EXPECT_EQ(far_end_->oam_counters().loopback_replies_unmatched, 1u);
  EXPECT_TRUE(Downstream().empty()) << "a looped-back cell is not looped again";
  EXPECT_EQ(far_end_->TakeReceivedOam().size(), 2u);
}

TEST_F(OamResponderTest, FaultAndActivationCellsAreWellFormed) {
  for (OamFlow flow : kFlows) {
    SCOPED_TRACE(static_cast<int>(flow));
    const OamTarget target{kVc, flow};
    far_end_->SendAis(target);
    far_end_->SendRdi(target);
    far_end_->SendActivation(target, OamDirection::Both);
    far_end_->SendDeactivation(target, OamDirection::AToB);
    const std::vector<Sent> sent = Downstream();
    ASSERT_EQ(sent.size(), 4u);
    for (const Sent& cell : sent) EXPECT_EQ(cell.header, OamHeader(target));
    EXPECT_EQ(sent[0].payload[0], 0x10);
    EXPECT_EQ(sent[1].payload[0], 0x11);
    EXPECT_EQ(sent[2].payload[0], 0x81);
    // The upper six bits hold the message and the lower two the direction: 1 * 4 + 3 = 7 here, and
    // 5 * 4 + 1 = 21 for the deactivation below.
    EXPECT_EQ(sent[2].payload[1], 7);
    EXPECT_EQ(sent[3].payload[0], 0x81);
    EXPECT_EQ(sent[3].payload[1], 21);
    // Byte 45 is the last one before the two bytes that end in the CRC-10, so the filler must
    // reach this far.
    EXPECT_EQ(sent[0].payload[45], kOamUnused);
  }
  // F4 on VCI 3 and 4 of the path; F5 on the circuit with PTI 4 and 5.
  EXPECT_EQ(OamHeader({kVc, OamFlow::F4Segment}), (CellHeader{.vpi = 8, .vci = 3}));
  EXPECT_EQ(OamHeader({kVc, OamFlow::F5Segment}), (CellHeader{.vpi = 8, .vci = 35, .pti = 4}));
  EXPECT_EQ(OamHeader({kVc, OamFlow::F5EndToEnd}), (CellHeader{.vpi = 8, .vci = 35, .pti = 5}));
}

TEST_F(OamResponderTest, ContinuityCheckCellsEverySecondUntilStopped) {
  const OamTarget target{kVc, OamFlow::F5Segment};
  far_end_->StartContinuityCheck(target);
  std::vector<Sent> sent = Downstream();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header, OamHeader(target));
  EXPECT_EQ(sent[0].payload[0], kOamContinuityCheck);
  EXPECT_EQ(far_end_->NextDownstreamTime(), clock().Now() + 1s);

  clock().Sleep(3s);
  // Cells that fell due at 1, 2 and 3 s all come out, although nobody asked for them in between.
  EXPECT_EQ(Downstream().size(), 3u);
  clock().Sleep(500ms);
  EXPECT_TRUE(Downstream().empty());
  clock().Sleep(700ms);
  // At 4.2 s the cell due at 4 s has not been collected yet. Stopping cancels only later cells, so
  // that one still comes down.
  far_end_->StopContinuityCheck(target);
  EXPECT_EQ(Downstream().size(), 1u) << "the cell due before the stop";
  clock().Sleep(10s);
  EXPECT_TRUE(Downstream().empty());
  EXPECT_EQ(far_end_->NextDownstreamTime(), core::kNever);
}

TEST_F(OamResponderTest, CellsFromTheDriverAreRecordedWithTheirFlow) {
  FromDriver({kVc, OamFlow::F5EndToEnd}, MakeOamPayload(kOamRdi));
  FromDriver({kVc, OamFlow::F4Segment}, MakeActivationPayload(kOamActivationConfirmed,
                                                              OamDirection::Both, 1));
  const std::vector<ReceivedOamCell> seen = far_end_->TakeReceivedOam();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].flow, OamFlow::F5EndToEnd);
  EXPECT_EQ(seen[0].payload[0], kOamRdi);
  EXPECT_EQ(seen[1].flow, OamFlow::F4Segment);
  // The same packing as in the cells sent down: message 2 and direction 3 give 2 * 4 + 3 = 0x0B.
  EXPECT_EQ(seen[1].payload[1], 0x0B);
  EXPECT_TRUE(Downstream().empty());
  EXPECT_EQ(far_end_->faults(), FaultCounts{});
}

}  // namespace
}  // namespace velarion::sim::farend
