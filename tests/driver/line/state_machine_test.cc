/*
 * Scenario tests that drive the line state machine in virtual time against a simulated DSP, from
 * boot and configuration through training and the operational cycle to resets and user CMVs. They
 * shape the DSP's phases, variables or faults, advance the clock until a condition holds, and
 * compare what the modem saw with the adapter record, the NDIS indications and the packed failure
 * record. Since time is virtual, tick counts and time-outs can be checked within narrow bounds.
 */
#include "driver/line/state_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/files/dsp_image_state.h"
#include "driver/line/cmv_mailbox.h"
#include "tests/driver/line/direct_wire.h"
#include "tests/support/user_cmv.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using sim::usbmodem::CmvWords;
using sim::usbmodem::LineDsp;

// A group name travels as two words with two ASCII letters each, the first letter in the high
// byte: "STAT" is 0x5354, 0x4154. Words 0 to 2 are not compared. The group must have at least four
// characters.
bool IsRead(const CmvWords& m, const char* group, std::uint16_t address) {
  return m[3] == (group[0] << 8 | group[1]) && m[4] == (group[2] << 8 | group[3]) && m[5] == address;
}

class LineScenario : public DirectLineTest {
 protected:
  // Counts over the modem's whole record, which also holds earlier posts, so a test that wants a
  // span takes the count before and subtracts it.
  std::size_t Posts(const char* group, std::uint16_t address) {
    auto cmvs = modem_->seen().cmvs;
    return static_cast<std::size_t>(std::count_if(cmvs.begin(), cmvs.end(), [&](const CmvWords& m) { return IsRead(m, group, address); }));
  }
  std::size_t AllPosts() { return modem_->seen().cmvs.size(); }
  // LastFailedStatus packs the failure code in bits 0-3, the showtime count in bits 8-15 and the
  // reset count in bits 16-23. For example, 0x00020104 reads as code 4, one showtime and two
  // resets.
  ULONG FailureCode() { return adapter()->Line.LastFailedStatus & 0xF; }
  ULONG ResetCount() { return (adapter()->Line.LastFailedStatus >> 16) & 0xFF; }
  ULONG ShowtimeCount() { return (adapter()->Line.LastFailedStatus >> 8) & 0xFF; }
  // Up and through its first operational cycle.
  void StartInShowtime(std::function<void(ATMUSB_INSTANCE*)> configure = {}) {
    // A fatal assertion returns from the function it stands in and no further, so the helper
    // checks Start here and tests wrap the helper in the same macro.
    ASSERT_NO_FATAL_FAILURE(Start(std::move(configure)));
    ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 1; }, 60s));
    ASSERT_TRUE(RunUntilState(STATE_OPERATIONAL, 20s));
  }
  // Posts of DIAG 2 from now until the failure code becomes `code`; 0 when it never does.
  std::size_t Diag2ReadsUntilCode(ULONG code, core::Duration limit = 60s) {
    // The read whose reply brings the code is part of the result, so a code given at the very next
    // DIAG 2 returns 1, which keeps 0 free for the time-out.
    std::size_t before = Posts("DIAG", 2);
    if (!RunUntil([&] { return FailureCode() == code; }, limit)) return 0;
    return Posts("DIAG", 2) - before;
  }
};

TEST_F(LineScenario, BringUpHoldsTheResetBootsConfiguresAndConnectsOnce) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 1; }, 60s));
  auto seen = modem_->seen();
  // SmHardReset's command 5, command 3 before the hard-reset event and again before the first
  // tick, the held reset (5, 7), its release (8) and the DSP start (4).
  ASSERT_GE(seen.commands.size(), 7u);
  EXPECT_EQ(std::vector<std::uint16_t>(seen.commands.begin(), seen.commands.begin() + 7),
            (std::vector<std::uint16_t>{5, 3, 3, 5, 7, 8, 4}));
  // The seven configuration messages go first, in order, then the STAT polls.
  ASSERT_GE(seen.cmvs.size(), 8u);
  // The expected words come from the adapter's own Config table, so this checks order and
  // unaltered transport, not the configuration values themselves.
  for (ULONG i = 0; i < adapter()->Line.ConfigCount; ++i) {
    CmvWords expected;
    for (ULONG w = 0; w < 8; ++w) expected[w] = CmvWord(adapter()->Line.Config[i], w);
    EXPECT_EQ(seen.cmvs[i], expected) << i;
  }
  EXPECT_TRUE(IsRead(seen.cmvs[7], "STAT", 0));
  EXPECT_EQ(ResetCount(), 1u);
  EXPECT_EQ(ShowtimeCount(), 1u);
  EXPECT_EQ(adapter()->Line.Statistics.ShowtimeCount, 1u);
  EXPECT_EQ(FailureCode(), 0u);
  // The rate was set once for this showtime: (0x20 units of 32 kbit/s) x 32000 / 1000.
  EXPECT_EQ(wire_->seen().iso_rates, (std::vector<ULONG>{0x20 * 32}));
  // Thirty more seconds of operational polling must add no second connect and no disconnect.
  RunFor(30s);
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_CONNECT), 1u);
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_DISCONNECT), 0u);
  EXPECT_EQ(adapter()->LinkUp, 1u);
  Halt();
}

// The defaults make DMTTime and Retrain both 100, which would hide a mix-up of the two, so Retrain
// is moved to 250 here.
TEST_F(LineScenario, PollPeriodIsDmtTimeWhileDownAndRetrainWhileUp) {
  dsp_->SetPhases({{LineDsp::kInitializing, 20}, {LineDsp::kShowtime, 0}});
  ASSERT_NO_FATAL_FAILURE(Start([](ATMUSB_INSTANCE* adapter) { adapter->Retrain = 250; }));
  ASSERT_TRUE(RunUntil([&] { return Posts("STAT", 0) >= 2; }, 30s));
  // One CMV per two ticks: 100 ms ticks give a STAT poll every 200 ms.
  std::size_t before = AllPosts();
  RunFor(2s);
  // 2000 ms at one post per 200 ms is 10 posts; the tolerance of 1 covers where the window starts
  // within a poll.
  EXPECT_NEAR(static_cast<double>(AllPosts() - before), 10, 1);
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 1; }, 30s));
  before = AllPosts();
  RunFor(10s);
  // 17 operational CMVs take 35 ticks (the cycle's own tick in OPERATIONAL posts nothing):
  // 40 ticks of 250 ms.
  EXPECT_NEAR(static_cast<double>(AllPosts() - before), 40.0 * 17 / 35, 1.5);
  // A new period takes effect from the next poll; 0 is refused.
  EXPECT_FALSE(SmSetPollPeriod(adapter(), 0));
  EXPECT_TRUE(SmSetPollPeriod(adapter(), 50));
  // Lets a tick already scheduled with the old 250 ms period run out before counting starts. At 50
  // ms, the 10 s after it hold 200 ticks, or about 97 posts.
  RunFor(1s);
  before = AllPosts();
  RunFor(10s);
  EXPECT_NEAR(static_cast<double>(AllPosts() - before), 200.0 * 17 / 35, 1.5);
  Halt();
}

TEST_F(LineScenario, MissingReplyResetsFiftyOneTicksAfterThePostWithCodeFour) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  dsp_->InjectFault(LineDsp::Fault::kNoReply, 0);
  std::size_t before = AllPosts();
  // Steps of 1 ms fix the moment of the post closely enough; the default step of 10 ms would be
  // wider than the 5 ms tolerance below.
  ASSERT_TRUE(RunUntil([&] { return AllPosts() > before; }, 2s, 1ms));
  core::Instant posted = clock().Now();
  // The post just seen has already lost its reply. Clearing the fault now lets the boot after the
  // reset get its answers.
  dsp_->ClearFaults();
  ASSERT_TRUE(RunUntil([&] { return FailureCode() == kFailureNoReply; }, 10s, 1ms));
  // 5000 / 100 + 1 = 51 ticks of 100 ms.
  double elapsed_ms = std::chrono::duration<double, std::milli>(clock().Now() - posted).count();
  EXPECT_NEAR(elapsed_ms, 5100, 5);
  // The next tick holds the reset and marks the result block down until the line is up again.
  RunFor(150ms);
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_DISCONNECT), 1u);
  EXPECT_EQ(adapter()->Line.Results.Word[0], 0xFFFFFFFFu);
  EXPECT_EQ(adapter()->Line.Results.Word[19], 0u);
  EXPECT_EQ(adapter()->Line.Results.Word[20], 0u);
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 2; }, 60s));
  // The bring-up itself counts as the first reset and first showtime, so one recovery makes both
  // 2.
  EXPECT_EQ(ResetCount(), 2u);
  EXPECT_EQ(ShowtimeCount(), 2u);
  Halt();
}

TEST_F(LineScenario, TrainingGivesUpAtThe1802ndInitializingReply) {
  dsp_->SetPhases({{LineDsp::kInitializing, 0}});
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(RunUntil([&] { return Posts("STAT", 0) == 1; }, 30s, 1ms));
  core::Instant first = clock().Now();
  ASSERT_TRUE(RunUntil([&] { return FailureCode() == kFailureStuckInitializing; }, 400s, 100ms));
  // Training never restarts within 100 ms, so the count is exact here.
  EXPECT_EQ(dsp_->StatReads(), 1802u);
  // Two ticks per STAT poll: 1801 polls after the first, about 360 s.
  double elapsed_s = std::chrono::duration<double>(clock().Now() - first).count();
  // 1801 polls x 2 ticks x 100 ms = 360.2 s. The tolerance leaves room for the 100 ms step with
  // which the failure code is watched.
  EXPECT_NEAR(elapsed_s, 360.2, 0.2);
  Halt();
}

TEST_F(LineScenario, FastRetrainReturnsToShowtimeOrGivesUpWithoutACode) {
  dsp_->SetPhases({{LineDsp::kInitializing, 2}, {LineDsp::kShowtime, 3}, {LineDsp::kFastRetrain, 5}, {LineDsp::kShowtime, 0}});
  ASSERT_NO_FATAL_FAILURE(Start());
  // A second connect shows that fast retrain took the link down and showtime brought it back,
  // while the unchanged reset count below shows that no hard reset was involved.
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 2; }, 60s));
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_DISCONNECT), 1u);
  EXPECT_EQ(ShowtimeCount(), 1u) << "only entries from INITIALIZING count";
  EXPECT_EQ(ResetCount(), 1u);

  // Fast retrain that lasts: more than 10000 / 100 + 1 = 101 state-7 replies reset the line.
  dsp_->SetPhases({{LineDsp::kFastRetrain, 0}});
  ASSERT_TRUE(RunUntilState(STATE_FAST_RETRAIN_TX, 10s));
  std::size_t entered = dsp_->StatReads();
  ASSERT_TRUE(RunUntil([&] { return ResetCount() == 2; }, 60s));
  // The reply that led into fast retrain is already included in `entered`. Of those that follow,
  // 101 are tolerated and the 102nd resets the line.
  EXPECT_EQ(dsp_->StatReads() - entered, 102u);
  EXPECT_EQ(FailureCode(), 0u);
  Halt();
}

TEST_F(LineScenario, TestModeBootPostsTheTestMessageThenResets) {
  dsp_->SetBootSubtype(0);
  ASSERT_NO_FATAL_FAILURE(Start());
  // The first reset belongs to the bring-up, so a count of 2 means that the test-mode boot ended
  // in another one.
  ASSERT_TRUE(RunUntil([&] { return ResetCount() == 2; }, 30s));
  auto cmvs = modem_->seen().cmvs;
  ASSERT_FALSE(cmvs.empty());
  // Words 3 and 4 are the letters "INFO", packed as IsRead expects them, with address 0.
  EXPECT_EQ(cmvs[0], (CmvWords{0x535C, 0x4110, 0xDEAD, 0x494E, 0x464F, 0, 0, 0}));
  EXPECT_EQ(FailureCode(), 0u);
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_CONNECT), 0u);
  Halt();
}

TEST_F(LineScenario, ShowtimeDropIsIndicatedOnce) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  dsp_->SetPhases({{LineDsp::kInitializing, 5}, {LineDsp::kShowtime, 0}});
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_DISCONNECT) == 1; }, 10s));
  EXPECT_EQ(FailureCode(), 0u) << "state 1 in showtime returns to INITIALIZING without a code";
  EXPECT_EQ(adapter()->LinkUp, 0u);
  // This return to showtime passes through INITIALIZING, so the showtime count rises to 2, unlike
  // after a fast retrain. The reset count stays at 1 because the line trains again without a hard
  // reset.
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 2; }, 30s));
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_DISCONNECT), 1u);
  EXPECT_EQ(ShowtimeCount(), 2u);
  EXPECT_EQ(ResetCount(), 1u);
  Halt();
}

// The same number of bad replies is fed in two states, because the state decides whether a code is
// recorded. The code is checked to be 0 after the first half, so the one awaited in the second
// half must come from there.
TEST_F(LineScenario, DecodeFailures) {
  // Five bad replies in INITIALIZING_RX reset without a code.
  dsp_->SetPhases({{LineDsp::kInitializing, 0}});
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(RunUntilState(STATE_INITIALIZING_RX, 30s));
  dsp_->InjectFault(LineDsp::Fault::kBadPreamble, 5);
  ASSERT_TRUE(RunUntil([&] { return ResetCount() == 2; }, 10s));
  EXPECT_EQ(FailureCode(), 0u);
  // In OPERATIONAL_RX the fifth gives code 5.
  dsp_->SetPhases({{LineDsp::kShowtime, 0}});
  ASSERT_TRUE(RunUntilState(STATE_OPERATIONAL, 60s));
  dsp_->InjectFault(LineDsp::Fault::kReservedZero, 5);
  ASSERT_TRUE(RunUntil([&] { return FailureCode() == kFailureInvalidReply; }, 10s));
  Halt();
}

TEST_F(LineScenario, OperationalCycleFillsTheResultWords) {
  const std::pair<const char*, std::uint16_t> reads[] = {
      {"DIAG", 2},  {"DIAG", 22}, {"DIAG", 23}, {"DIAG", 25}, {"DIAG", 52}, {"DIAG", 53}, {"DIAG", 47},
      {"DIAG", 49}, {"INFO", 10}, {"PSDM", 0},  {"INFO", 8},  {"INFO", 14}, {"DIAG", 3},  {"RATE", 0}};
  // Each variable gets its own value from its place in the list, so a result stored in the wrong
  // word shows up. DIAG 3 is the thirteenth entry and reads 0xD00.
  for (std::size_t i = 0; i < std::size(reads); ++i)
    dsp_->SetVariable(reads[i].first, reads[i].second, static_cast<std::uint32_t>(0x100 * (i + 1)));
  // These two replace their list values because the machine also interprets their bits, not just
  // stores them.
  dsp_->SetVariable("DIAG", 2, 0xA000);
  dsp_->SetVariable("RATE", 0, 0x01800040);
  ASSERT_NO_FATAL_FAILURE(StartInShowtime([](ATMUSB_INSTANCE* adapter) { adapter->InChannel = 0; }));
  // Both references point into the adapter record, which TestHalt frees, so they must not be used
  // after Halt.
  const SM_CMV_RESULTS& r = adapter()->Line.Results;
  const LINE_STATISTICS& s = adapter()->Line.Statistics;
  EXPECT_EQ(r.Word[0], 0xA000u);
  EXPECT_EQ(r.Word[1], 0xD00u);   // DIAG 3
  EXPECT_EQ(r.Word[2], 0x200u);   // DIAG 22
  EXPECT_EQ(r.Word[3], 0x300u);   // DIAG 23
  EXPECT_EQ(r.Word[4], 0x400u);   // DIAG 25
  EXPECT_EQ(r.Word[5], 0x700u);   // DIAG 47: the registry builder's slot 11
  EXPECT_EQ(r.Word[6], 0x800u);   // DIAG 49
  EXPECT_EQ(r.Word[8], 0x500u);   // DIAG 52
  EXPECT_EQ(r.Word[9], 0x600u);   // DIAG 53: the registry builder's slot 7
  EXPECT_EQ(r.Word[11], 0x900u);  // INFO 10
  EXPECT_EQ(r.Word[12], 0xB00u);  // INFO 8
  EXPECT_EQ(r.Word[13], 0xC00u);  // INFO 14
  EXPECT_EQ(r.Word[18], 0xA00u);  // PSDM 0
  EXPECT_EQ(r.Word[19], 0x01800040u);
  EXPECT_EQ((r.Word[20] >> 8) & 0xF, 2u);
  EXPECT_EQ(r.Word[14], adapter()->OPTN0);
  EXPECT_EQ(r.Word[17], adapter()->OPTN7);
  EXPECT_EQ(r.Word[7], s.BlockCount);
  EXPECT_EQ(r.Word[10], s.ErroredBlockCount);
  EXPECT_EQ(s.Statistic5, 0x600u);
  EXPECT_EQ(s.FlagA, 1);
  EXPECT_EQ(s.FlagB, 1);
  // The high half of the rate word is downstream and the low half upstream: 0x180 = 384 units give
  // 12582912 and 0x40 = 64 units give 2097152. The factor is 32768 here, not the 32000 used for
  // the wire's rate.
  EXPECT_EQ(adapter()->DownstreamRate, 0x180u * 32768);
  EXPECT_EQ(adapter()->UpstreamRate, 0x40u * 32768);
  // Bits 16-24 of the rate word read 0x180, above 128: the wide rate mode.
  EXPECT_EQ(adapter()->Line.RateModeArgument, 0xF000);
  Halt();
}

TEST_F(LineScenario, ErrorJudgementGivesTheWorkedFailureCodes) {
  struct Case {
    const char* name;
    std::uint32_t percent;
    bool crc;
    bool loss;
    ULONG code;
    // Block counts are judged one DIAG 2 after their cycle began, while the CRC and loss flags
    // arrive in the DIAG 2 reply itself. One bad cycle at 98 % therefore takes 2 reads and seven
    // at 95 % take 8, but five CRC flags take 5 and two loss flags take 2.
    std::size_t diag2_reads;
  };
  // Set at the start of a cycle: that cycle's block counts are judged at the next DIAG 2.
  for (Case c : {Case{"98% once", 98, false, false, kFailureCentralOfficeDrop, 2},
                 Case{"95% for 7 cycles", 95, false, false, kFailureCrc, 8},
                 Case{"CRC for 5 cycles", 0, true, false, kFailureCrc, 5},
                 Case{"loss of signal for 2", 0, false, true, kFailureLossOfSignal, 2}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartInShowtime());
    dsp_->SetErroredPercent(c.percent);
    dsp_->SetLineFlags(c.crc, c.loss);
    EXPECT_EQ(Diag2ReadsUntilCode(c.code), c.diag2_reads);
    EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_DISCONNECT), 1u);
    // The simulated DSP outlives the loop pass, so its errors must be cleared or the next case
    // would start with them.
    dsp_->SetErroredPercent(0);
    dsp_->SetLineFlags(false, false);
    Halt();
    // Indications() reads the host's list. A new host starts from an empty one, which
    // StartInShowtime needs because it waits for a count of exactly 1.
    host_.reset();
    host_ = std::make_unique<kernel::NdisHost>(kernel());
  }
}

TEST_F(LineScenario, CrcAndErrorRateInOneReplyLeaveTheErrorRateCode) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  dsp_->SetLineFlags(true, false);
  std::size_t before = Posts("DIAG", 2);
  ASSERT_TRUE(RunUntil([&] { return Posts("DIAG", 2) - before == 4; }, 30s));
  // The fourth CRC cycle's block counts are still to come: at 98 % they are judged together
  // with the fifth CRC flag.
  dsp_->SetErroredPercent(98);
  ASSERT_TRUE(RunUntil([&] { return ResetCount() == 2; }, 10s));
  EXPECT_EQ(Posts("DIAG", 2) - before, 5u);
  // Five CRC flags alone would give kFailureCrc at this same read, as in the table of the previous
  // test. With both judgements due in one reply, the error rate's code is the one that remains.
  EXPECT_EQ(FailureCode(), kFailureCentralOfficeDrop);
  Halt();
}

TEST_F(LineScenario, FailureRecordCountersWrapInTheirBytes) {
  // Both counter bytes start at 0xFF and the bring-up adds one to each, so they become 0x00
  // without a carry into the byte above. The top byte 0xAB and the low byte 0x05 must come through
  // untouched.
  ASSERT_NO_FATAL_FAILURE(Start([](ATMUSB_INSTANCE* adapter) { adapter->Line.LastFailedStatus = 0xABFFFF05; }));
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 1; }, 60s));
  EXPECT_EQ(adapter()->Line.LastFailedStatus, 0xAB000005u);
  Halt();
}

TEST_F(LineScenario, UserCmvInShowtimeIsServedAndTheMachineReturns) {
  dsp_->SetVariable("DIAG", 27, 0x12345678);
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  CMV_MESSAGE message = UserCmvRead("DIAG", 27);
  ASSERT_TRUE(SmSubmitUserCmv(adapter(), &message, this));
  EXPECT_FALSE(SmSubmitUserCmv(adapter(), &message, this)) << "one user CMV at a time";
  ASSERT_TRUE(RunUntil([&] { return Completions().size() == 1; }, 5s));
  Completion done = Completions()[0];
  EXPECT_TRUE(done.success);
  EXPECT_EQ(CmvWord(done.reply, 2), 0xDCDC);
  // The value comes back in two words, high half first: 0x12345678 as 0x1234 and 0x5678.
  EXPECT_EQ(CmvWord(done.reply, 6), 0x1234);
  EXPECT_EQ(CmvWord(done.reply, 7), 0x5678);
  EXPECT_EQ(adapter()->Line.PendingUserRequest, nullptr);
  EXPECT_EQ(SmReadRequestFlags(adapter()) & kSmRequestUserCmv, 0u);
  // Polling has resumed, so the machine may be anywhere in its cycle. The range check relies on
  // the numeric order of the state constants.
  EXPECT_GE(State(), STATE_OPERATIONAL);
  EXPECT_LE(State(), STATE_OPERATIONAL_RX);
  RunFor(2s);
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_DISCONNECT), 0u) << "user control keeps the link";
  Halt();
}

TEST_F(LineScenario, UserCmvDuringBootIsServedAtTheFirstUntrainTick) {
  ASSERT_NO_FATAL_FAILURE(Start());
  CMV_MESSAGE message = UserCmvRead("INFO", 10);
  ASSERT_TRUE(SmSubmitUserCmv(adapter(), &message, this));
  ASSERT_TRUE(RunUntil([&] { return Completions().size() == 1; }, 10s));
  EXPECT_TRUE(Completions()[0].success);
  // The user's message is the very first CMV the modem sees, ahead of the seven configuration
  // messages.
  EXPECT_TRUE(IsRead(modem_->seen().cmvs.at(0), "INFO", 10));
  EXPECT_EQ(modem_->seen().cmvs.at(0)[2], 0xDCDC);
  EXPECT_EQ(State(), STATE_UNTRAIN);
  Halt();
}

TEST_F(LineScenario, HardResetWithAUserCmvServesTheCmvFirst) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  CMV_MESSAGE message = UserCmvRead("DIAG", 3);
  // The reset is requested before the CMV is submitted, so the order of the calls does not favour
  // the CMV. By the time the second reset is counted, the completion must already be there, and
  // successful.
  SmRequestHardReset(adapter());
  ASSERT_TRUE(SmSubmitUserCmv(adapter(), &message, this));
  ASSERT_TRUE(RunUntil([&] { return ResetCount() == 2; }, 10s));
  ASSERT_EQ(Completions().size(), 1u);
  EXPECT_TRUE(Completions()[0].success);
  EXPECT_EQ(FailureCode(), kFailureUserReset);
  EXPECT_EQ(SmReadRequestFlags(adapter()) & kSmRequestHardReset, 0u);
  ASSERT_TRUE(RunUntil([&] { return Indications(NDIS_STATUS_MEDIA_CONNECT) == 2; }, 60s));
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_DISCONNECT), 1u);
  Halt();
}

TEST_F(LineScenario, ParkedInUserControlServesCmvsAndStays) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  SmWriteRequestFlags(adapter(), kSmRequestStayInUserControl);
  ASSERT_TRUE(RunUntilState(STATE_USER_CONTROL, 5s));
  CMV_MESSAGE message = UserCmvRead("DIAG", 3);
  ASSERT_TRUE(SmSubmitUserCmv(adapter(), &message, this));
  ASSERT_TRUE(RunUntil([&] { return Completions().size() == 1; }, 5s));
  // Five ticks of 100 ms give the machine time to leave. Without the stay bit it goes back to the
  // operational cycle after a user CMV.
  RunFor(500ms);
  EXPECT_EQ(State(), STATE_USER_CONTROL);
  SmWriteRequestFlags(adapter(), 0);
  RunFor(2s);
  EXPECT_EQ(State(), STATE_USER_CONTROL) << "clearing the bit does not move the machine";
  EXPECT_EQ(Indications(NDIS_STATUS_MEDIA_DISCONNECT), 0u);
  Halt();
}

TEST_F(LineScenario, UserCmvWithoutReplyFailsAndResetsTheLine) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  dsp_->InjectFault(LineDsp::Fault::kNoReply, 0);
  CMV_MESSAGE message = UserCmvRead("DIAG", 3);
  ASSERT_TRUE(SmSubmitUserCmv(adapter(), &message, this));
  // The limit of 10 s has to cover the reply time-out of 51 ticks, about 5.1 s.
  ASSERT_TRUE(RunUntil([&] { return Completions().size() == 1; }, 10s));
  EXPECT_FALSE(Completions()[0].success);
  EXPECT_EQ(FailureCode(), kFailureNoReply);
  EXPECT_EQ(SmReadRequestFlags(adapter()) & kSmRequestUserCmv, 0u);
  Halt();
}

TEST_F(LineScenario, SwapPageRequestGoesToThePageSenderWithItsNibblesExchanged) {
  // Block 1 of a one-block image, which the test owns: the page sender sends it as it is.
  UCHAR data[4] = {1, 2, 3, 4};
  DSP_BLOCK_ENTRY block{};
  block.Type = 1;
  block.Data = data;
  block.MemoryWord = 0x4123;
  block.Length = sizeof data;
  // The adapter keeps a pointer to `block`, and through it to `data`, both locals of this test, so
  // Halt must run before the test returns.
  Start([&](ATMUSB_INSTANCE* adapter) {
    adapter->IDMABoot = 1;
    adapter->Image.Blocks = &block;
    adapter->Image.BlockCount = 1;
  });
  ASSERT_TRUE(RunUntilState(STATE_BOOT_WAIT, 5s));
  EXPECT_EQ(wire_->seen().idma_boots, 1u);
  const USHORT request = 0x4001;
  DspHandleInterruptMessage(adapter(), kInterruptSwapPage, &request, 1);
  // The request 0x4001 reaches the wire as the pair 1 and 0x04: the two nibbles of 0x40 have
  // changed places. The handler is called directly, so no time has to pass before the check.
  EXPECT_EQ(wire_->seen().swap_pages, (std::vector<std::pair<ULONG, ULONG>>{{1, 0x04}}));
  Halt();
}

}  // namespace
}  // namespace velarion::testing
