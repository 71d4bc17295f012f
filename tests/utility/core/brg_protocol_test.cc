// The transaction and the single-request operations against the simulated modem on a scripted
// segment, in virtual time; expected frames built by hand from the protocol's tables.

#include <gtest/gtest.h>

#include "tests/utility/core/brg_fixture.h"
#include "utility/core/brg_operations.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using Fault = sim::ethmodem::EthModem::Fault;

// Checks the request and answer transaction underneath the modem operations, using the calls that
// need a single request. A call sends one frame with the session's next sequence number and waits
// up to three seconds for an answer that matches the sequence, the modem's MAC and its address.
// Whatever else arrives is passed over without ending or extending the wait. Faults are set on the
// simulated modem, or datagrams queued on the segment, before the call, because the call returns
// only when the transaction is over. The sequence lives in the shared BrgState, so the order of
// calls fixes the numbers expected.
class BrgProtocolTest : public BrgTest {
 protected:
  void SetUp() override {
    BrgTest::SetUp();
    OpenSession();
  }
  int Socket() { return CvlBRGGetSocket(); }
};

TEST_F(BrgProtocolTest, RequestBytesOfEachOperation) {
  BRG_ANSWER answer;
  BRG_STATUS status;
  BRG_CONFIGURATION configuration;
  BRG_MODEM_INFO info;
  ASSERT_EQ(CvlBRGSetLock(Socket(), 0, 0, 0, answer), kBrgOk);
  ASSERT_EQ(CvlBRGSetLock(Socket(), 0, 2, 0xBEEF, answer), kBrgOk);
  ASSERT_EQ(CvlReadBRGStatus(Socket(), 0, status), kBrgOk);
  ASSERT_EQ(CvlReadBRGConfiguration(Socket(), 0, configuration), kBrgOk);
  ASSERT_EQ(CvlReadBRGModemInfo(Socket(), 0, info), kBrgOk);
  ASSERT_EQ(CvlIDMABootAutoRestartOnOff(Socket(), 0, 1, answer), kBrgOk);
  // The argument and the sub code run opposite ways: 0x100 has low byte 0 and sends sub code 1,
  // while 1 sends sub code 0.
  ASSERT_EQ(CvlSetEthBridgeTestMode(Socket(), 0, 0x100, answer), kBrgOk);  // only the low byte counts
  ASSERT_EQ(CvlSetEthBridgeTestMode(Socket(), 0, 1, answer), kBrgOk);
  ASSERT_EQ(CvlBRGSendRestart(Socket(), 0, answer), kBrgOk);
  // The last number before the payload is the sequence, 0 to 8 in the order of the calls above.
  // The plain lock carries two zero bytes that its length field does not count: 20 + 2 = 22 bytes.
  std::vector<std::vector<std::uint8_t>> expected = {
      Request(3, 0, 0, {0, 0}, 0),  // a plain lock: 22 bytes, length 0
      Request(3, 2, 1, {0xBE, 0xEF}),
      Request(7, 0, 2, {0xAB, 0xCD}),
      Request(2, 5, 3, {}),
      Request(2, 6, 4, {}),
      Request(9, 1, 5, {}),
      Request(4, 1, 6, {}),
      Request(4, 0, 7, {}),
      Request(4, 5, 8, {}),
  };
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(Sent()[0].size(), 22u);
}

TEST_F(BrgProtocolTest, SilentModemGivesNoAnswerAfterThreeSeconds) {
  modem_->InjectFault(Fault::kSilent, 0);
  BRG_STATUS status;
  status.State = 42;
  core::Instant start = clock().Now();
  EXPECT_EQ(CvlReadBRGStatus(Socket(), 0, status), kBrgNoAnswer);
  EXPECT_EQ(clock().Now() - start, 3000ms);
  // A request without an answer still uses up its sequence number, so an answer that comes late
  // cannot match the next request.
  EXPECT_EQ(BrgState()->Sequence, 1);
  EXPECT_EQ(Sent().size(), 1u);  // sent once, never repeated
}

TEST_F(BrgProtocolTest, LateAnswersEchoesAndOversizedDatagramsAreIgnored) {
  // The wrong datagram must be skipped within the same transaction, and the values below come from
  // the proper answer.
  for (Fault fault : {Fault::kOldSequence, Fault::kEcho, Fault::kOversized}) {
    modem_->InjectFault(fault);
    BRG_STATUS status;
    EXPECT_EQ(CvlReadBRGStatus(Socket(), 0, status), kBrgOk);
    EXPECT_EQ(status.Refused, 0);
    EXPECT_EQ(status.State, 3);
    EXPECT_EQ(status.CellsReceived, 0x012345u);
  }
}

TEST_F(BrgProtocolTest, AnswersOnlyFromTheModemFound) {
  // Another modem address in the answer, or the right answer from another sender: neither
  // counts, and the transaction runs out.
  modem_->InjectFault(Fault::kOtherMac);
  BRG_STATUS status;
  EXPECT_EQ(CvlReadBRGStatus(Socket(), 0, status), kBrgNoAnswer);
  modem_->InjectFault(Fault::kSilent);
  std::vector<std::uint8_t> forged = Request(7, 0, 1, std::vector<std::uint8_t>(29, 0));
  forged[14] = 1;
  forged[21] = 8;
  // The delay puts the datagram inside the wait, after the request has gone out.
  Inject(forged, 0xC0A80163, 10ms);
  EXPECT_EQ(CvlReadBRGStatus(Socket(), 0, status), kBrgNoAnswer);
}

TEST_F(BrgProtocolTest, StrayTrafficCannotStretchATransaction) {
  modem_->InjectFault(Fault::kSilent);
  std::vector<std::uint8_t> stray = Request(7, 0, 99, {});
  stray[14] = 1;
  // Sequence 99 never matches. The strays come every 500 ms up to 5 s, so a wait that began anew
  // with each one would run well past the 3000 ms checked below.
  for (int i = 1; i <= 10; ++i) Inject(stray, kModemAddress, std::chrono::milliseconds(500 * i));
  BRG_STATUS status;
  core::Instant start = clock().Now();
  EXPECT_EQ(CvlReadBRGStatus(Socket(), 0, status), kBrgNoAnswer);
  EXPECT_EQ(clock().Now() - start, 3000ms);
}

TEST_F(BrgProtocolTest, RefusalReasons) {
  // Pairs of the refusal's sub code and the Reason reported. Codes 0 to 3 give the code plus one
  // and 5 gives 5, while 4 and 9 both end up as 6.
  const std::pair<std::uint8_t, int> table[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 6}, {5, 5}, {9, 6}};
  for (auto [sub_code, reason] : table) {
    modem_->Refuse(7, sub_code);
    BRG_STATUS status;
    ASSERT_EQ(CvlReadBRGStatus(Socket(), 0, status), kBrgOk);
    EXPECT_EQ(status.Refused, 1);
    EXPECT_EQ(status.Reason, reason) << int(sub_code);
    // A refusal carries no status, so the state stays 0.
    EXPECT_EQ(status.State, 0);
  }
}

TEST_F(BrgProtocolTest, SequenceWrapsAndStillMatches) {
  BRG_ANSWER answer;
  // 257 requests use 0 to 255 and then 0 again, which leaves 1 as the next number.
  for (int i = 0; i < 257; ++i) ASSERT_EQ(CvlSetEthBridgeTestMode(Socket(), 0, 1, answer), kBrgOk) << i;
  std::vector<std::vector<std::uint8_t>> sent = Sent();
  EXPECT_EQ(sent[255][19], 255);
  EXPECT_EQ(sent[256][19], 0);
  EXPECT_EQ(BrgState()->Sequence, 1);
}

TEST_F(BrgProtocolTest, ShortAnswerIsAReceiveErrorAndDecodesNothing) {
  modem_->InjectFault(Fault::kShort);
  BRG_CONFIGURATION configuration;
  // 77 shows that a failed read leaves the caller's structure as it was.
  configuration.Vpi = 77;
  EXPECT_EQ(CvlReadBRGConfiguration(Socket(), 0, configuration), kBrgReceiveError);
  EXPECT_EQ(configuration.Vpi, 77);
  modem_->InjectFault(Fault::kShort);
  BRG_STATUS status;
  EXPECT_EQ(CvlReadBRGStatus(Socket(), 0, status), kBrgReceiveError);
  EXPECT_EQ(status.State, 0);
}

TEST_F(BrgProtocolTest, ClosedSessionFailsWithSocketFailure) {
  // The handle is kept because CvlBRGGetSocket gives -1 once the state is cleared. TearDown clears
  // the state a second time, so clearing must also work on a closed session.
  int socket = Socket();
  EXPECT_EQ(CvlBRGClearState(), 0);
  EXPECT_EQ(CvlBRGGetSocket(), -1);
  EXPECT_EQ(closesocket(static_cast<SOCKET>(socket)), SOCKET_ERROR);  // it was closed
  BRG_ANSWER answer;
  EXPECT_EQ(CvlBRGSendRestart(CvlBRGGetSocket(), 0, answer), kBrgSocketFailure);
}

TEST_F(BrgProtocolTest, IdentityAndCodeVariant) {
  BRG_MODEM_INFO info;
  ASSERT_EQ(CvlReadBRGModemInfo(Socket(), 0, info), kBrgOk);
  EXPECT_STREQ(info.Model, "TVX4471");
  EXPECT_STREQ(info.SerialNumber, "0NACN1120001");
  EXPECT_EQ(info.CodeVariant, 2);  // byte 83 is 16
  EXPECT_EQ(info.MacAddress[5], 0x4D);
}

TEST_F(BrgProtocolTest, IdmaSwitchOutOfRangeSendsNothing) {
  BRG_ANSWER answer;
  // 1 is a valid setting, sent as sub code 1 in the first test; 2 is turned down before any frame
  // is built.
  EXPECT_EQ(CvlIDMABootAutoRestartOnOff(Socket(), 0, 2, answer), kBrgBadArgument);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace velarion::testing
