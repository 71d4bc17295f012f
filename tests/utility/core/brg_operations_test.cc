// The CMV exchange through the modem's DSP mailbox and the readers built on it.

#include <gtest/gtest.h>

#include "sim/usbmodem/line_dsp.h"
#include "tests/utility/core/brg_fixture.h"
#include "utility/core/brg_operations.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using Fault = sim::ethmodem::EthModem::Fault;
using sim::ethmodem::EthModem;
using sim::usbmodem::LineDsp;

// Drives text commands such as "cr diag 27" through the modem's DSP mailbox and checks both the
// frames sent and the values decoded. One exchange asks for the modem's status, clears two flag
// words, writes the command, polls the reply's flag and then reads the reply. The readers run on
// top of that exchange and turn the 32-bit value into margins, rates and tone data. Tests set the
// variables and faults on the simulated modem before the call, and time is the fixture's virtual
// clock. SetUp opens the session first, because the socket and both MAC addresses come from it.
class BrgCmvTest : public BrgTest {
 protected:
  void SetUp() override {
    BrgTest::SetUp();
    OpenSession();
  }
  int Socket() { return CvlBRGGetSocket(); }
};

// "cr diag 27" as the mailbox image carries it: the words big-endian.
const std::vector<std::uint8_t> kDiag27 = {0x53, 0x5C, 0x10, 0x10, 0xDC, 0xDC, 'D', 'I', 'A', 'G', 0x00, 27, 0, 0, 0, 0};

TEST_F(BrgCmvTest, ExchangePayloadsWithTheFlagOnTheLastPoll) {
  modem_->dsp().SetVariable("DIAG", 27, 60);
  // The bridge state decides the opcode, 5 in showtime and 10 in test mode; sub codes and payloads
  // stay the same.
  for (auto [state, opcode] : {std::pair{EthModem::kShowtime, std::uint8_t{5}}, {EthModem::kTestMode, std::uint8_t{10}}}) {
    ForgetSent();
    modem_->SetBridgeState(state);
    modem_->SetReplyPolls(4);
    // Sequence numbers run on across the loop: the first round uses nine (four requests, four
    // polls, one read), so the second starts nine higher.
    std::uint8_t s = BrgState()->Sequence;
    BRG_ANSWER answer;
    std::uint32_t value = 0;
    ASSERT_EQ(CvlBRGSendCMV(Socket(), 0, "cr diag 27", value, answer), kBrgOk);
    EXPECT_EQ(answer.Refused, 0);
    EXPECT_EQ(value, 60u);
    std::vector<std::uint8_t> image = kDiag27;
    // Mailbox addresses count 16-bit words. The 16-byte image at 0x7FCE fills eight words, so the
    // 00 01 after it lands on the flag at 0x7FD6. The reply starts at 0x7FD7 and has its own flag
    // at 0x7FDF.
    image.insert(image.end(), {0x00, 0x01});
    std::vector<std::uint8_t> write = {0x7F, 0xCE};
    write.insert(write.end(), image.begin(), image.end());
    std::vector<std::uint8_t> reply_read = {0x7F, 0xD7, 0x00, 0x00};
    reply_read.insert(reply_read.end(), image.begin() + 2, image.begin() + 16);
    reply_read.insert(reply_read.end(), {0x00, 0x01});
    auto next = [&] { return s++; };
    // Elements of a braced list are evaluated left to right, so next() numbers the frames in
    // sending order. Both flags are cleared before the command is written; otherwise a flag left
    // from an earlier exchange could pass for the new reply.
    std::vector<std::vector<std::uint8_t>> expected = {
        Request(7, 0, next(), {0xAB, 0xCD}),
        Request(opcode, 2, next(), {0x7F, 0xD6, 0, 0}),
        Request(opcode, 2, next(), {0x7F, 0xDF, 0, 0}),
        Request(opcode, 2, next(), write),
    };
    for (int poll = 0; poll < 4; ++poll) expected.push_back(Request(opcode, 1, next(), {0x7F, 0xDF, 0, 0}));
    expected.push_back(Request(opcode, 1, next(), reply_read));
    EXPECT_EQ(Sent(), expected) << int(state);
  }
}

TEST_F(BrgCmvTest, SixTransactionsAndSixPollDelays) {
  modem_->SetReplyPolls(1);
  BRG_ANSWER answer;
  std::uint32_t value = 0;
  core::Instant start = clock().Now();
  ASSERT_EQ(CvlBRGSendCMV(Socket(), 0, "cr diag 27", value, answer), kBrgOk);
  // One poll makes six requests: status, two clears, the write, the poll and the read. 1200 ms
  // over six is 200 ms apiece.
  EXPECT_EQ(clock().Now() - start, 1200ms);
  EXPECT_EQ(Sent().size(), 6u);
}

TEST_F(BrgCmvTest, IncompleteExchanges) {
  struct Case {
    const char* name;
    std::function<void()> fault;
  };
  // Five polls are one more than the exchange waits for; the test above still succeeds with four.
  const Case cases[] = {
      {"no flag within the polls", [&] { modem_->SetReplyPolls(5); }},
      {"reply for another address", [&] { modem_->InjectFault(Fault::kReplyOtherAddress); }},
      {"undecodable reply", [&] { modem_->dsp().InjectFault(LineDsp::Fault::kBadPreamble); }},
      {"no reply at all", [&] { modem_->dsp().InjectFault(LineDsp::Fault::kNoReply); }},
  };
  for (const Case& c : cases) {
    // The reset comes before c.fault(), since the first case overrides the poll count and faults
    // from the previous case must not carry over.
    modem_->SetReplyPolls(1);
    modem_->ClearFaults();
    modem_->dsp().ClearFaults();
    c.fault();
    BRG_ANSWER answer;
    std::uint32_t value = 99;
    EXPECT_EQ(CvlBRGSendCMV(Socket(), 0, "cr diag 27", value, answer), kBrgCmvIncomplete) << c.name;
    EXPECT_EQ(value, 99u) << c.name;
  }
}

TEST_F(BrgCmvTest, TrainingModemRefusesWithReasonThree) {
  modem_->SetBridgeState(EthModem::kTraining);
  // With 60 stored, a reader that did reach the DSP would return 30, so the margin of 0 below
  // shows that it did not.
  modem_->dsp().SetVariable("DIAG", 27, 60);
  BRG_ANSWER answer;
  float margin = 5;
  EXPECT_EQ(CvlReadBRGNearEndSNRMargin(Socket(), 0, margin, answer), kBrgOk);
  EXPECT_EQ(answer.Refused, 1);
  EXPECT_EQ(answer.Reason, 3);
  EXPECT_EQ(margin, 0.0f);
  EXPECT_EQ(Sent().size(), 1u);  // the status request only
}

TEST_F(BrgCmvTest, BadTextIsRefusedBeforeAnyDspWrite) {
  // A three-letter name, a digit in the name, an index over 16 bits and a negative index. The one
  // request sent is the status request that opens an exchange.
  for (const char* text : {"cr dia 27", "cr di4g 27", "cr diag 65536", "cr diag -1"}) {
    ForgetSent();
    BRG_ANSWER answer;
    std::uint32_t value = 0;
    EXPECT_EQ(CvlBRGSendCMV(Socket(), 0, text, value, answer), kBrgBadArgument) << text;
    EXPECT_EQ(Sent().size(), 1u) << text;
  }
}

TEST_F(BrgCmvTest, Readers) {
  modem_->SetReplyPolls(1);
  LineDsp& dsp = modem_->dsp();
  BRG_ANSWER answer;
  float margin = 0;
  dsp.SetVariable("DIAG", 27, 60);
  ASSERT_EQ(CvlReadBRGNearEndSNRMargin(Socket(), 0, margin, answer), kBrgOk);
  // The margin is in half units: 60 / 2 = 30.
  EXPECT_EQ(margin, 30.0f);

  std::uint32_t down = 0, up = 0;
  // Rates are in steps of 32: 0x40 is 64, giving 2048 down, and 0x20 is 32, giving 1024 up. The
  // 0x12 between them must not leak into the upstream rate.
  dsp.SetVariable("RATE", 0, 0x00401220);
  ASSERT_EQ(CvlReadBRGLineRate(Socket(), 0, down, up, answer), kBrgOk);
  EXPECT_EQ(down, 2048u);
  EXPECT_EQ(up, 1024u);  // the low byte only

  for (auto [value, type] : {std::pair{0x00000100u, 0u}, {0x01000300u, 1u}, {0x02000300u, 2u}, {0xFF000000u, 0u}}) {
    dsp.SetVariable("CODE", 0, value);
    // 9 is none of the expected types, so a reader that leaves the variable alone fails.
    std::uint32_t connection = 9;
    ASSERT_EQ(CvlReadBRGDSConnectionType(Socket(), 0, connection, answer), kBrgOk);
    EXPECT_EQ(connection, type) << std::hex << value;
  }

  // The upper half is the SNR in 1/256 steps: 0x1E80 / 256 = 30.5. The lowest four bits are the
  // bit count, 5, and the twelve between are the gain in 1/512 steps: 0x2C3 = 707, and 707 / 512 =
  // 1.380859375.
  dsp.SetVariable("TONE", 100, 0x1E802C35);
  std::uint32_t bits = 0;
  float snr = 0, gain = 0;
  ASSERT_EQ(CvlReadBRGDownstreamTone(Socket(), 0, 100, bits, snr, gain, answer), kBrgOk);
  EXPECT_EQ(bits, 5u);
  EXPECT_EQ(snr, 30.5f);
  EXPECT_EQ(gain, 1.380859375f);
  for (int tone : {31, 62, 288}) EXPECT_EQ(CvlReadBRGDownstreamTone(Socket(), 0, tone, bits, snr, gain, answer), kBrgBadArgument);
  EXPECT_EQ(CvlReadBRGUpstreamTone(Socket(), 0, 31, bits, answer), kBrgBadArgument);
  EXPECT_EQ(CvlReadBRGDownstreamToneWide(Socket(), 0, 30, bits, snr, gain, answer), kBrgBadArgument);
}

TEST_F(BrgCmvTest, AdslStandard) {
  modem_->SetReplyPolls(1);
  // STAT 0 carries the DSP's modem state in bits 8-11: showtime is 2.
  modem_->dsp().SetVariable("STAT", 0, 0x4000);
  BRG_ANSWER answer;
  std::uint32_t standard = 0;
  ASSERT_EQ(CvlReadBRGADSLStandard(Socket(), 0, standard, answer), kBrgOk);
  // Bit 14 of the stored 0x4000 is dropped, and only the state in bits 8-11 comes through.
  EXPECT_EQ(standard, 0x0200u);
  modem_->dsp().SetVariable("STAT", 0, 0x0000);
  modem_->dsp().SetPhases({{LineDsp::kTrainingFailed, 0}});  // 0x0300
  // Zeroed so that the 0x0200 below must have been written by the failing call and cannot be left
  // from the one before.
  standard = 0;
  EXPECT_EQ(CvlReadBRGADSLStandard(Socket(), 0, standard, answer), kBrgCmvIncomplete);
  EXPECT_EQ(standard, 0x0200u);
}

}  // namespace
}  // namespace velarion::testing
