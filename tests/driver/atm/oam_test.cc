/*
 * Checks the driver's OAM handling against the simulated far end: the CRC, the classification of
 * cells, the answers to loopback, alarm and activation cells, and the driver's own loopbacks. A
 * typical test has the far end send a cell, calls Deliver to carry it to the driver and the answer
 * back, then compares the cells the far end took in with the flags and counters in the adapter's
 * OamState. Timed behaviour is driven with Advance, which lets the one-second OAM period run.
 * Fetching received cells empties the far end's list, so each check sees only what came since the
 * last fetch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "driver/atm/oam.h"
#include "sim/farend/oam.h"
#include "tests/driver/atm/atm_test.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using sim::farend::OamDirection;
using sim::farend::OamFlow;
using sim::farend::OamTarget;
using sim::farend::ReceivedOamCell;

// The CRC-10 bit by bit over the 374 bits in front of the CRC field.
USHORT BitwiseCrc10(const UCHAR* payload) {
  USHORT crc = 0;
  for (int bit = 0; bit < 374; ++bit) {
    int in = (payload[bit / 8] >> (7 - bit % 8)) & 1;
    int feedback = ((crc >> 9) & 1) ^ in;
    crc = static_cast<USHORT>((crc << 1) & 0x3FF);
    // 0x233 is the CRC-10 polynomial x^10 + x^9 + x^5 + x^4 + x + 1 without its top term, which
    // the 10-bit mask has already dropped.
    if (feedback) crc ^= 0x233;
  }
  return crc;
}

TEST(OamCrc10, AgreesWithTheBitwiseRegister) {
  AtmUniGlobalInitialize();
  std::vector<std::array<UCHAR, 48>> payloads(4);
  payloads[0].fill(0);
  payloads[1].fill(0x6A);
  payloads[1][0] = 0x18;
  for (std::size_t i = 0; i < 48; ++i) payloads[2][i] = static_cast<UCHAR>(i * 29 + 3);
  payloads[3].fill(0xFF);
  for (auto& payload : payloads) {
    // The reserved bits in front of the CRC field are 0 in every cell.
    payload[46] = payload[47] = 0;
    USHORT expected = BitwiseCrc10(payload.data());
    EXPECT_EQ(OamCrc10(payload.data()), expected);
    OamSetCrc10(payload.data());
    // The upper two CRC bits land in the low bits of byte 46, which leaves the six reserved bits
    // 0.
    EXPECT_EQ(payload[46], expected >> 8);
    EXPECT_EQ(payload[47], expected & 0xFF);
    sim::farend::OamPayload copy;
    std::copy(payload.begin(), payload.end(), copy.begin());
    EXPECT_TRUE(sim::farend::OamCrc10IsValid(copy));
  }
}

class OamTest : public AtmLayerTest {
 protected:
  void SetUp() override {
    AtmLayerTest::SetUp();
    // A failure inside Start only leaves Start itself; the wrapper makes it end SetUp as well.
    ASSERT_NO_FATAL_FAILURE(Start());
  }
  OamState& oam() { return adapter()->Oam; }
  // Each group holds one counter per flow kind, and kinds count from 1, so kind 1 is the first
  // slot of its group. A kind of 0 would read the slot in front of the group.
  ULONG Counter(ULONG group, ULONG flow) { return oam().Counters[group + flow - 1]; }
  // The OAM cells the far end received, of one function.
  std::vector<ReceivedOamCell> Received(UCHAR function) {
    std::vector<ReceivedOamCell> all = far_end().TakeReceivedOam(), found;
    std::copy_if(all.begin(), all.end(), std::back_inserter(found),
                 [&](const ReceivedOamCell& cell) { return cell.payload[0] == function; });
    return found;
  }
};

TEST_F(OamTest, ClassificationWithTheFilterModes) {
  // F4 cells are known by VCI 3 or 4, F5 cells by PTI 4 or 5. Filter 1 compares only the VPI for
  // F4 but the whole VC for F5, so 8/3 passes while 8/36 does not. Filter 2 compares the whole VC
  // for both, which shuts out F4 cells when 8/35 is configured.
  struct Case {
    UCHAR filter, vpi, pti;
    ULONG vci;
    ULONG expected;
  } cases[] = {
      {0, 0, 0, 3, kOamF4Segment},   // whatever the configured VC
      {1, 0, 0, 3, kOamNotOam},      // the VPI differs from the configured 8
      {1, 8, 0, 3, kOamF4Segment},
      {1, 8, 0, 4, kOamF4EndToEnd},
      {0, 1, 0, 4, kOamF4EndToEnd},
      {0, 1, 4, 77, kOamF5Segment},
      {0, 1, 5, 77, kOamF5EndToEnd},
      {1, 1, 5, 77, kOamNotOam},
      {1, 8, 5, 35, kOamF5EndToEnd},
      {1, 8, 4, 36, kOamNotOam},
      {2, 8, 4, 35, kOamF5Segment},
      {2, 8, 0, 3, kOamNotOam},      // filter 2 lets only the configured VC through
      {0, 8, 4, 6, kOamNotOam},      // F5 never on a reserved VCI
      {0, 8, 5, 3, kOamF4Segment},   // then the VCI decides
      {0, 8, 0, 35, kOamNotOam},
      {0, 8, 2, 35, kOamNotOam},
  };
  for (const Case& c : cases) {
    g_Driver.OamFilterMode = c.filter;
    AtmUniCellDescription cell{};
    cell.Vpi = c.vpi;
    cell.Vci = c.vci;
    cell.Pti = c.pti;
    EXPECT_EQ(OamClassifyCell(adapter(), &cell), c.expected)
        << "filter " << int(c.filter) << " " << int(c.vpi) << "/" << c.vci << " pti " << int(c.pti);
  }
  // Without a configured VC, filter 1 and 2 filter nothing.
  adapter()->Rfc2364Vpi = 0;
  adapter()->Rfc2364Vci = 0;
  g_Driver.OamFilterMode = 2;
  AtmUniCellDescription cell{};
  cell.Vpi = 3;
  cell.Vci = 4;
  EXPECT_EQ(OamClassifyCell(adapter(), &cell), kOamF4EndToEnd);
}

// Covers the three forms of location ID the driver takes as its own: all zeros, all ones and its
// device address, each on a different flow.
TEST_F(OamTest, LoopbacksAddressedHereAreLoopedBack) {
  struct Case {
    OamFlow flow;
    sim::farend::OamId location;
    ULONG kind;
  } cases[] = {
      {OamFlow::F5EndToEnd, sim::farend::kOamIdAllZeros, kOamF5EndToEnd},
      {OamFlow::F5Segment, sim::farend::kOamIdAllOnes, kOamF5Segment},
      {OamFlow::F4Segment, sim::farend::kOamIdAllOnes, kOamF4Segment},
      {OamFlow::F4EndToEnd, {0x00, 0x30, 0x4F, 0x12, 0x34, 0x56}, kOamF4EndToEnd},  // our own ID
  };
  for (const Case& c : cases) {
    far_end().SendLoopback({kVc, c.flow}, c.location);
    Deliver();
    std::vector<ReceivedOamCell> cells = Received(sim::farend::kOamLoopback);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].flow, c.flow);
    // Byte 1 is 1 in a loopback on its way out, as the user loopback test shows, and 0 in the one
    // sent back. That difference keeps an answer from being looped again.
    EXPECT_EQ(cells[0].payload[1], 0);
    // The 16-byte location ID fills bytes 6 to 21. The driver writes its six address bytes there
    // and zeros the other ten, whatever ID the request carried.
    EXPECT_TRUE(std::equal(kDeviceAddress, kDeviceAddress + 6, cells[0].payload.begin() + 6));
    EXPECT_TRUE(std::all_of(cells[0].payload.begin() + 12, cells[0].payload.begin() + 22, [](UCHAR b) { return b == 0; }));
    EXPECT_EQ(Counter(kOamCounterLoopedBack, c.kind), 1u);
    EXPECT_EQ(Counter(kOamCounterLoopedBackCopy, c.kind), 1u);
  }
  EXPECT_EQ(far_end().oam_counters().loopback_replies, std::size(cases));
  // Another location ID is not ours: no answer.
  far_end().SendLoopback({kVc, OamFlow::F5EndToEnd}, {1, 2, 3});
  Deliver();
  EXPECT_TRUE(Received(sim::farend::kOamLoopback).empty());
  // The silence is the driver's choice by address; the far end saw no cell with a bad CRC during
  // the whole test.
  EXPECT_EQ(far_end().fault_count(sim::farend::Fault::OamCrc), 0u);
}

// Each answer keeps the flow of the cell that caused it: AIS on F5 end to end comes back as RDI
// with PTI 5 on 8/35, and RDI on F4 segment as a continuity check on that same flow.
TEST_F(OamTest, AisIsAnsweredWithRdiAndRdiWithContinuityCheck) {
  far_end().SendAis({kVc, OamFlow::F5EndToEnd});
  Deliver();
  std::vector<ReceivedOamCell> rdi = Received(sim::farend::kOamRdi);
  ASSERT_EQ(rdi.size(), 1u);
  EXPECT_EQ(rdi[0].header.vpi, 8);
  EXPECT_EQ(rdi[0].header.vci, 35);
  EXPECT_EQ(rdi[0].header.pti, 5);
  far_end().SendRdi({kVc, OamFlow::F4Segment});
  Deliver();
  std::vector<ReceivedOamCell> cc = Received(sim::farend::kOamContinuityCheck);
  ASSERT_EQ(cc.size(), 1u);
  EXPECT_EQ(cc[0].flow, OamFlow::F4Segment);
  // Neither is a loopback: nothing counted.
  for (ULONG i = 0; i < kOamCounterCount; ++i) EXPECT_EQ(oam().Counters[i], 0u) << i;
}

TEST_F(OamTest, ActivationStartsContinuityCellsAndDeactivationStopsThem) {
  const OamTarget target{kVc, OamFlow::F5Segment};
  far_end().SendActivation(target, OamDirection::Both);  // message 7
  Deliver();
  std::vector<ReceivedOamCell> confirmed = Received(sim::farend::kOamActivation);
  ASSERT_EQ(confirmed.size(), 1u);
  // The answer keeps the low two bits of the request, which are 3 for both directions: 7 becomes
  // 0x0B here, and 23 becomes 0x1B for the deactivation below.
  EXPECT_EQ(confirmed[0].payload[1], 0x0B);
  EXPECT_EQ(confirmed[0].header.pti, 4);
  EXPECT_EQ(oam().Flags & (kOamFlagSendContinuity | kOamFlagWatchContinuity | kOamFlagTimerArmed),
            kOamFlagSendContinuity | kOamFlagWatchContinuity | kOamFlagTimerArmed);
  // The far end keeps sending continuity cells, so the driver's watch sees no loss.
  far_end().StartContinuityCheck(target);
  Advance(3s);
  std::vector<ReceivedOamCell> cc = Received(sim::farend::kOamContinuityCheck);
  // One cell per one-second period, three in 3 s.
  EXPECT_EQ(cc.size(), 3u);
  for (const ReceivedOamCell& cell : cc) EXPECT_EQ(cell.header, sim::farend::OamHeader(target));
  EXPECT_EQ(oam().Flags & kOamFlagLossOfContinuity, 0u);

  far_end().SendDeactivation(target, OamDirection::Both);  // message 23
  Deliver();
  std::vector<ReceivedOamCell> all = far_end().TakeReceivedOam();
  // Calling back() on an empty list would be undefined, so the test has to stop here. Only the
  // last cell is checked, which lets continuity cells come before the confirmation.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().payload[0], sim::farend::kOamActivation);
  EXPECT_EQ(all.back().payload[1], 0x1B);
  Advance(3s);
  EXPECT_TRUE(Received(sim::farend::kOamContinuityCheck).empty());
  // The timer flag is left out of this mask on purpose of scope: the test claims only that sending
  // and watching have ended.
  EXPECT_EQ(oam().Flags & (kOamFlagSendContinuity | kOamFlagWatchContinuity), 0u);
}

TEST_F(OamTest, FiveMissedPeriodsAreALossOfContinuityUntilACellComes) {
  const OamTarget target{kVc, OamFlow::F5EndToEnd};
  far_end().SendActivation(target, OamDirection::BToA);  // message 6: watch only
  Deliver();
  far_end().TakeReceivedOam();
  // Four periods have passed and four cells were missed, one short of the limit. The half second
  // keeps the check away from the edge of a period; the fifth miss falls in the next second.
  Advance(4s + 500ms);
  EXPECT_EQ(oam().Flags & kOamFlagLossOfContinuity, 0u);
  EXPECT_TRUE(Received(sim::farend::kOamRdi).empty());
  Advance(1s);
  EXPECT_NE(oam().Flags & kOamFlagLossOfContinuity, 0u);
  Advance(2s);
  // One RDI per period from the fifth on, and no continuity cells of our own.
  std::vector<ReceivedOamCell> all = far_end().TakeReceivedOam();
  // Periods 5, 6 and 7 lie within the 7.5 s so far, which gives three RDI cells. Both functions
  // are counted from one fetch, because a second fetch would find the list empty.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto& c) { return c.payload[0] == sim::farend::kOamRdi; }), 3);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto& c) { return c.payload[0] == sim::farend::kOamContinuityCheck; }), 0);
  far_end().StartContinuityCheck(target);
  Deliver();
  // One cell is enough to end the loss, and the miss count starts over from 0, so another loss
  // needs five new misses.
  EXPECT_EQ(oam().Flags & kOamFlagLossOfContinuity, 0u);
  EXPECT_EQ(oam().MissCount, 0);
}

TEST_F(OamTest, UserLoopbacksOfEachKindAreAnsweredAndCounted) {
  struct Case {
    ULONG kind;
    ULONG vci;
    UCHAR pti;
  } cases[] = {{kOamF4Segment, 3, 0}, {kOamF4EndToEnd, 4, 0}, {kOamF5Segment, 35, 4}, {kOamF5EndToEnd, 35, 5}};
  ULONG tag = 1;
  for (const Case& c : cases) {
    ASSERT_EQ(OamSendLoopback(adapter(), c.kind), STATUS_SUCCESS);
    // Only one loopback may be outstanding, so this call has to come before Deliver brings the
    // reply. The refusal neither raises the sent counter nor uses up a tag: the four cases still
    // see tags 1, 2, 3 and 4.
    EXPECT_EQ(OamSendLoopback(adapter(), c.kind), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Counter(kOamCounterSent, c.kind), 1u);
    Deliver();
    EXPECT_EQ(Counter(kOamCounterReplies, c.kind), 1u) << c.kind;
    EXPECT_EQ(oam().LoopbackAge, 0);
    // The reply ends the loopback: the flag says so as well as the age.
    EXPECT_EQ(oam().Flags & kOamFlagLoopbackOutstanding, 0u) << c.kind;
    std::vector<ReceivedOamCell> cells = Received(sim::farend::kOamLoopback);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].header.vpi, 8);
    EXPECT_EQ(cells[0].header.vci, c.vci);
    EXPECT_EQ(cells[0].header.pti, c.pti);
    EXPECT_EQ(cells[0].payload[1], 1);
    EXPECT_EQ(sim::farend::LoopbackTag(cells[0].payload), tag++);
    EXPECT_EQ(sim::farend::LoopbackLocation(cells[0].payload), sim::farend::kOamIdAllOnes);
  }
  EXPECT_EQ(far_end().oam_counters().loopbacks_answered, 4u);
}

// The reply may come up the receive path before the send has returned to the sender; it still
// ends the loopback and is counted.
TEST_F(OamTest, AReplyFasterThanTheSenderIsCounted) {
  // The answer arrives inside OamSendLoopback. The sender must therefore have the loopback marked
  // as outstanding before it hands the cell over, and must not set age or flag again afterwards,
  // or the finished loopback would block the next one.
  SetPhyAnswer(PhyAnswer::CompleteAndAnswer);
  ASSERT_EQ(OamSendLoopback(adapter(), kOamF5EndToEnd), STATUS_SUCCESS);
  EXPECT_EQ(far_end().oam_counters().loopbacks_answered, 1u);
  EXPECT_EQ(Counter(kOamCounterReplies, kOamF5EndToEnd), 1u);
  EXPECT_EQ(Counter(kOamCounterSent, kOamF5EndToEnd), 1u);
  EXPECT_EQ(oam().LoopbackAge, 0);
  EXPECT_EQ(oam().Flags & kOamFlagLoopbackOutstanding, 0u);
  EXPECT_NE(oam().Flags & kOamFlagTimerArmed, 0u);
  // Nothing is left outstanding: the next loopback goes out at once.
  EXPECT_EQ(OamSendLoopback(adapter(), kOamF5EndToEnd), STATUS_SUCCESS);
}

TEST_F(OamTest, AnF5LoopbackToAReservedVciGoesOnVci2) {
  // The far end needs this VC to take the cell. F5 cells are not recognised on VCIs such as 3, so
  // the driver keeps the target's VPI and PTI 5 but replaces the VCI.
  far_end().AddVc({8, 2});
  adapter()->Oam.TargetVpi = 8;
  adapter()->Oam.TargetVci = 3;
  ASSERT_EQ(OamSendLoopback(adapter(), kOamF5EndToEnd), STATUS_SUCCESS);
  std::vector<ReceivedOamCell> cells = Received(sim::farend::kOamLoopback);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].header.vci, 2);
  EXPECT_EQ(cells[0].header.pti, 5);
}

TEST_F(OamTest, ALoopbackAgesOutAfterFourSecondsAndALateReplyIsNotCounted) {
  far_end().SetLoopbackAnswer(sim::farend::LoopbackAnswer::Late, 5s);
  ASSERT_EQ(OamSendLoopback(adapter(), kOamF5EndToEnd), STATUS_SUCCESS);
  // Three periods have passed and the loopback still blocks a new one; the fourth, before 4.5 s,
  // releases it.
  Advance(3s + 500ms);
  EXPECT_NE(oam().LoopbackAge, 0);
  EXPECT_EQ(OamSendLoopback(adapter(), kOamF5EndToEnd), STATUS_UNSUCCESSFUL);
  Advance(1s);
  EXPECT_EQ(oam().LoopbackAge, 0);
  EXPECT_EQ(oam().Flags & kOamFlagLoopbackOutstanding, 0u);
  Advance(1s);  // the reply comes 5 seconds after the loopback
  // The far end did answer, so the reply count of 0 below means that the driver ignored the late
  // reply.
  EXPECT_EQ(far_end().oam_counters().loopbacks_answered, 1u);
  EXPECT_EQ(Counter(kOamCounterReplies, kOamF5EndToEnd), 0u);
  // The next loopback is allowed and counted with the next tag.
  far_end().SetLoopbackAnswer(sim::farend::LoopbackAnswer::Prompt);
  far_end().TakeReceivedOam();
  ASSERT_EQ(OamSendLoopback(adapter(), kOamF5EndToEnd), STATUS_SUCCESS);
  Deliver();
  EXPECT_EQ(Counter(kOamCounterReplies, kOamF5EndToEnd), 1u);
  // Two and not three: the refused call in between was not counted.
  EXPECT_EQ(Counter(kOamCounterSent, kOamF5EndToEnd), 2u);
}

TEST_F(OamTest, WithoutATransmitBufferNothingIsSentNorOutstanding) {
  // The simulated PHY holds on to what it is given, so one small frame per transmit buffer uses up
  // the pool.
  SetPhyAnswer(PhyAnswer::Pending);
  for (USHORT i = 0; i < config_.tx_buffers; ++i) {
    ASSERT_EQ(SendFrame(std::vector<std::uint8_t>(10, 1)), NDIS_STATUS_SUCCESS);
  }
  ASSERT_EQ(FreeTxBuffers(), 0u);
  // The status is success although no cell went out; only the age and the sent counter tell the
  // two cases apart. With the age at 0, the next attempt is not blocked.
  EXPECT_EQ(OamSendLoopback(adapter(), kOamF5EndToEnd), STATUS_SUCCESS);
  EXPECT_EQ(oam().LoopbackAge, 0);
  EXPECT_EQ(Counter(kOamCounterSent, kOamF5EndToEnd), 0u);
  // A loopback addressed here gets no reply and is not counted.
  far_end().SendLoopback({kVc, OamFlow::F5EndToEnd}, sim::farend::kOamIdAllOnes);
  Deliver();
  EXPECT_EQ(Counter(kOamCounterLoopedBack, kOamF5EndToEnd), 0u);
  CompletePending();
  EXPECT_EQ(OamSendLoopback(adapter(), kOamF5EndToEnd), STATUS_SUCCESS);
  // A loopback that really went out starts at age 1, so 0 is free to mean that none is
  // outstanding.
  EXPECT_EQ(oam().LoopbackAge, 1);
  // A refused OAM cell is a send error of the configured VC.
  SetPhyAnswer(PhyAnswer::RefuseUntaken);
  // The AIS makes the driver send an RDI, and that is the cell the PHY refuses.
  far_end().SendAis({kVc, OamFlow::F5EndToEnd});
  Deliver();
  EXPECT_EQ(Stat(kAtmUniSendErrors), 1u);
  EXPECT_EQ(VcStat(kAtmUniSendErrors), 1u);
  CompletePending();
  // The pool is full again only if the refused cell's buffer was released as well as the completed
  // ones.
  EXPECT_EQ(FreeTxBuffers(), config_.tx_buffers);
}

TEST_F(OamTest, WhileStoppedOamCellsTakeTheDataPathAndTheTimerIsQuiet) {
  // The continuity check is activated first so that a period has work to do; otherwise silence
  // while stopped would prove nothing.
  far_end().SendActivation({kVc, OamFlow::F5Segment}, OamDirection::AToB);
  Deliver();
  far_end().TakeReceivedOam();
  g_Driver.Stopped = 1;
  far_end().SendAis({kVc, OamFlow::F5EndToEnd});
  Deliver();
  Advance(2s);
  EXPECT_TRUE(far_end().TakeReceivedOam().empty());
  // The AIS cell went to reassembly on 8/35 as a data cell.
  EXPECT_EQ(Stat(kAtmUniCellsReceived), 1u);
  // g_Driver is global, so the flag is put back before the fixture is taken down.
  g_Driver.Stopped = 0;
}

}  // namespace
}  // namespace velarion::testing
