// The PPP peer over ATM, checked against frames built by hand from RFC 2364 and RFC 1661.
#include "sim/farend/ppp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/sim/farend/line_helpers.h"
#include "tests/support/machine_test.h"

namespace velarion::sim::farend {
namespace {

using namespace test;

// The driver's side of a negotiation: its Configure-Request (magic 12 34 56 78, two bytes of
// padding behind the LCP length) and its Ack of ours (identifier 1, magic "FEND").
const Bytes kDriverRequest = {0xC0, 0x21, 0x01, 0x05, 0x00, 0x0A, 0x05, 0x06,
                              0x12, 0x34, 0x56, 0x78, 0xEE, 0xEE};
// The length 00 0A counts the ten bytes after the protocol field, so the request's two EE bytes
// lie outside the packet and must not come back in the Ack.
const Bytes kOurAck = {0xC0, 0x21, 0x02, 0x05, 0x00, 0x0A, 0x05, 0x06, 0x12, 0x34, 0x56, 0x78};
const Bytes kOurRequest = {0xC0, 0x21, 0x01, 0x01, 0x00, 0x0A, 0x05, 0x06, 0x46, 0x45, 0x4E, 0x44};
// Our request with code 1 changed to 2; identifier and options have to stay as they were for the
// Ack to be accepted.
const Bytes kDriverAck = {0xC0, 0x21, 0x02, 0x01, 0x00, 0x0A, 0x05, 0x06, 0x46, 0x45, 0x4E, 0x44};

const Bytes kFf03 = {0xFF, 0x03};
// The LLC header for PPP over AAL5, whose last byte, CF, is the protocol identifier for PPP.
const Bytes kLlc = {0xFE, 0xFE, 0x03, 0xCF};

// Frames make the full trip in these tests: FromDriver() wraps the PPP bytes, cuts them into cells
// and feeds the far end, which hands the reassembled frame to the peer. Down() collects the peer's
// answers from the cells going the other way. Make() has to run first, since there is no far end
// or peer before it.
class PppEndpointTest : public testing::MachineTest {
 protected:
  // Builds a new far end and peer, so calling it in a loop gives each case a closed link and zero
  // counters. With VC-mux header_ is empty, and the helpers need no separate path for it.
  void Make(PppEncapsulation encapsulation, PppEndpointOptions options = {}) {
    header_ = encapsulation == PppEncapsulation::Llc ? kLlc : Bytes{};
    far_end_ = std::make_unique<FarEnd>();
    far_end_->AddVc(kVc);
    peer_ = std::make_shared<PppOverAtm>(*far_end_, kVc, encapsulation, options);
    far_end_->SetFrameHandler(kVc, peer_);
  }

  // A PPP frame from the driver, in the VC's encapsulation.
  void FromDriver(const Bytes& ppp) {
    far_end_->ReceiveUpstream(DriverFrame({.data = Cat({header_, ppp})}));
  }
  std::vector<Bytes> Down() { return FramesSentDown(*far_end_, kVc); }
  // FF 03, when present, sits between the LLC header and the protocol field.
  Bytes Wrapped(const Bytes& ppp, bool ff03 = false) {
    return Cat({header_, ff03 ? kFf03 : Bytes{}, ppp});
  }

  // The driver's request, then its Ack of the request that came down (code 1 made 2).
  void Negotiate() {
    FromDriver(kDriverRequest);
    const std::vector<Bytes> down = Down();
    ASSERT_EQ(down.size(), 2u);
    // The first frame down is the Ack of the driver's request and the second is our own request.
    // Once the LLC header is cut off, index 2 is the LCP code, which holds only while our frames
    // carry no FF 03. Reusing the real request keeps its identifier right on a second negotiation
    // too.
    Bytes ack(down[1].begin() + static_cast<std::ptrdiff_t>(header_.size()), down[1].end());
    ack[2] = kLcpConfigureAck;
    FromDriver(ack);
    ASSERT_TRUE(endpoint().opened());
    // Drops the two negotiation frames so that a test sees only those it sends afterwards.
    endpoint().TakeReceivedFrames();
  }

  PppEndpoint& endpoint() { return peer_->endpoint(); }

  Bytes header_;
  std::unique_ptr<FarEnd> far_end_;
  std::shared_ptr<PppOverAtm> peer_;
};

TEST_F(PppEndpointTest, NegotiatesAndEchoesInBothEncapsulationsWithAndWithoutFf03) {
  struct Case {
    std::string name;
    PppEncapsulation encapsulation;
    bool driver_ff03;  // the driver's frames carry FF 03
    bool our_ff03;     // ours do
  };
  for (const Case& test : {Case{"LLC", PppEncapsulation::Llc, false, false},
                           Case{"LLC, FF 03 both ways", PppEncapsulation::Llc, true, true},
                           Case{"VC-mux", PppEncapsulation::VcMux, false, false},
                           Case{"VC-mux, FF 03 from the driver", PppEncapsulation::VcMux, true, false},
                           Case{"VC-mux, FF 03 from us", PppEncapsulation::VcMux, false, true}}) {
    SCOPED_TRACE(test.name);
    Make(test.encapsulation, {.address_control = test.our_ff03});
    const Bytes driver_prefix = test.driver_ff03 ? kFf03 : Bytes{};
    FromDriver(Cat({driver_prefix, kDriverRequest}));
    EXPECT_EQ(Down(), (std::vector<Bytes>{Wrapped(kOurAck, test.our_ff03),
                                          Wrapped(kOurRequest, test.our_ff03)}));
    // Acknowledging the driver's request is only half of it: the link opens once our own request
    // is acknowledged too.
    EXPECT_FALSE(endpoint().opened());
    FromDriver(Cat({driver_prefix, kDriverAck}));
    EXPECT_TRUE(endpoint().opened());

    // Length 0C is 4 header bytes, 4 of magic number and 4 of data. The reply keeps the identifier
    // and the data but carries our magic number instead of the driver's.
    FromDriver(Cat({driver_prefix, {0xC0, 0x21, 0x09, 0x07, 0x00, 0x0C, 0x12, 0x34, 0x56, 0x78,
                                    0xAB, 0xCD, 0xEF, 0x01}}));
    const Bytes reply = {0xC0, 0x21, 0x0A, 0x07, 0x00, 0x0C, 0x46, 0x45,
                         0x4E, 0x44, 0xAB, 0xCD, 0xEF, 0x01};
    EXPECT_EQ(Down(), std::vector<Bytes>{Wrapped(reply, test.our_ff03)});

    // Data goes down as asked; what came up is recorded with its FF 03 or without.
    endpoint().SendFrame({.address_control = true, .protocol = kPppIp, .information = {0x45}});
    endpoint().Send(kPppIp, {0x45, 0x00});
    EXPECT_EQ(Down(), (std::vector<Bytes>{Wrapped({0x00, 0x21, 0x45}, true),
                                          Wrapped({0x00, 0x21, 0x45, 0x00}, test.our_ff03)}));
    const std::vector<ReceivedPppFrame> received = endpoint().TakeReceivedFrames();
    ASSERT_EQ(received.size(), 3u);
    for (const ReceivedPppFrame& frame : received) {
      ASSERT_TRUE(frame.frame.has_value());
      EXPECT_EQ(frame.frame->address_control, test.driver_ff03);
      EXPECT_EQ(frame.frame->protocol, kPppLcp);
      EXPECT_FALSE(frame.fault.has_value());
    }
    // The recorded bytes lack the LLC header but keep FF 03 and the padding behind the LCP length.
    EXPECT_EQ(received[0].bytes, Cat({driver_prefix, kDriverRequest}));
    EXPECT_EQ(endpoint().counters().faults, PppFaultCounts{});
  }
}

TEST_F(PppEndpointTest, AWrongByteIsRefusedAndCounted) {
  struct Case {
    std::string name;
    Bytes frame;  // after the LLC header, which the first case breaks instead
    PppFault fault;
    std::vector<Bytes> answers;
  };
  // Most cases are off by one detail. For example, length 0D claims 13 bytes where only 8 follow
  // the protocol field, and an option of length 6 sits in a packet with 4 bytes left for options.
  // The unknown code alone is answered: its Code-Reject has length 0A, 4 header bytes plus the 6
  // rejected ones, and identifier 2, since our Configure-Request used 1.
  const std::vector<Case> cases = {
      {"LLC header FE FE 03 CE", {}, PppFault::Encapsulation, {}},
      {"FF without 03", {0xFF, 0x02, 0xC0, 0x21, 0x09, 0x01, 0x00, 0x08, 0x12, 0x34, 0x56, 0x78},
       PppFault::Frame, {}},
      {"a compressed protocol field", {0x21, 0x45, 0x00}, PppFault::Frame, {}},
      {"a protocol with an even last byte", {0xC0, 0x20, 0x01}, PppFault::Frame, {}},
      {"one byte", {0xC0}, PppFault::Frame, {}},
      {"LCP length below its header", {0xC0, 0x21, 0x09, 0x01, 0x00, 0x03, 0, 0, 0, 0}, PppFault::LcpLength, {}},
      {"LCP length past the frame", {0xC0, 0x21, 0x09, 0x01, 0x00, 0x0D, 0x12, 0x34, 0x56, 0x78}, PppFault::LcpLength, {}},
      {"an option of length 1", {0xC0, 0x21, 0x01, 0x02, 0x00, 0x06, 0x07, 0x01}, PppFault::LcpOptions, {}},
      {"an option past the packet", {0xC0, 0x21, 0x01, 0x02, 0x00, 0x08, 0x05, 0x06, 0x12, 0x34}, PppFault::LcpOptions, {}},
      {"a magic number of 3 bytes", {0xC0, 0x21, 0x01, 0x02, 0x00, 0x09, 0x05, 0x05, 0x12, 0x34, 0x56}, PppFault::LcpOptions, {}},
      {"an Ack of another identifier", {0xC0, 0x21, 0x02, 0x09, 0x00, 0x0A, 0x05, 0x06, 0x46, 0x45, 0x4E, 0x44},
       PppFault::AckMismatch, {}},
      {"an echo without its magic number", {0xC0, 0x21, 0x09, 0x01, 0x00, 0x06, 0x12, 0x34}, PppFault::EchoLength, {}},
      {"an echo with a magic number not negotiated", {0xC0, 0x21, 0x09, 0x01, 0x00, 0x08, 0x12, 0x34, 0x56, 0x79},
       PppFault::EchoMagic, {}},
      {"an unknown code", {0xC0, 0x21, 0x0C, 0x03, 0x00, 0x06, 0xAA, 0xBB, 0xCC}, PppFault::LcpCode,
       {{0xFE, 0xFE, 0x03, 0xCF, 0xC0, 0x21, 0x07, 0x02, 0x00, 0x0A, 0x0C, 0x03, 0x00, 0x06, 0xAA, 0xBB}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Make(PppEncapsulation::Llc);
    // The link must be open, or the echo cases could be dropped for that reason rather than for
    // their contents.
    Negotiate();
    if (test.fault == PppFault::Encapsulation) {
      // FromDriver() would put the correct LLC header in front, so this case builds its frame
      // directly.
      far_end_->ReceiveUpstream(DriverFrame({.data = Cat({{0xFE, 0xFE, 0x03, 0xCE}, kDriverRequest})}));
    } else {
      FromDriver(test.frame);
    }
    PppFaultCounts expected{};
    expected[static_cast<std::size_t>(test.fault)] = 1;
    // Comparing the whole array also shows that no second fault was counted for the same frame.
    EXPECT_EQ(endpoint().counters().faults, expected);
    EXPECT_EQ(Down(), test.answers);
    const std::vector<ReceivedPppFrame> received = endpoint().TakeReceivedFrames();
    // A refused frame is still recorded, together with its fault, and does not close the link.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].fault, test.fault);
    EXPECT_TRUE(endpoint().opened());
  }
}

TEST_F(PppEndpointTest, ACodeRejectIsCutToTheMru) {
  // An unknown code in the longest LCP packet a VC-mux frame holds: whole, the Code-Reject
  // would not fit its 16-bit length, nor the AAL5 frame.
  for (std::size_t length : {std::size_t{1500}, std::size_t{65533}}) {
    SCOPED_TRACE(length);
    Make(PppEncapsulation::VcMux);
    Negotiate();
    Bytes frame = {0xC0, 0x21, 0x0C, 0x03, static_cast<std::uint8_t>(length >> 8),
                   static_cast<std::uint8_t>(length)};
    // Starts at 4 because the LCP header is already in place; the counting pattern would reveal a
    // copy taken from the wrong offset.
    for (std::size_t i = 4; i < length; ++i) frame.push_back(static_cast<std::uint8_t>(i));
    FromDriver(frame);
    const std::vector<Bytes> down = Down();
    ASSERT_EQ(down.size(), 1u);
    // Protocol, then a Code-Reject of 1500 bytes (05 DC) whose packet is the first 1496.
    Bytes expected = {0xC0, 0x21, 0x07, 0x02, 0x05, 0xDC};
    // Skips the protocol field, as the rejected packet starts at its code; 1496 is 1500 less the
    // 4-byte Code-Reject header.
    expected.insert(expected.end(), frame.begin() + 2, frame.begin() + 2 + 1496);
    EXPECT_EQ(down[0], expected);
  }
}

TEST_F(PppEndpointTest, AckMustRepeatOurOptionsExactly) {
  // This end opens first; the driver's request then gets only its Ack.
  Make(PppEncapsulation::VcMux, {.open_on_request = false});
  endpoint().Open();
  EXPECT_EQ(Down(), std::vector<Bytes>{kOurRequest});
  FromDriver(kDriverRequest);
  EXPECT_EQ(Down(), std::vector<Bytes>{kOurAck});
  Bytes changed = kDriverAck;
  // Only the last byte of the magic number changes, 44 to 45. The identifier still matches, so the
  // options alone cause the refusal.
  changed.back() ^= 0x01;
  FromDriver(changed);
  EXPECT_FALSE(endpoint().opened());
  EXPECT_EQ(endpoint().counters().faults[static_cast<std::size_t>(PppFault::AckMismatch)], 1u);
  // The refused Ack left our request outstanding, so the correct one still opens the link.
  FromDriver(kDriverAck);
  EXPECT_TRUE(endpoint().opened());
}

TEST_F(PppEndpointTest, EchoesAreAnsweredOnlyOnceOpenAndOursAreMatched) {
  Make(PppEncapsulation::VcMux);
  // Before negotiation the driver's magic number is 0, and RFC 1661 discards the request.
  FromDriver({0xC0, 0x21, 0x09, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00});
  EXPECT_TRUE(Down().empty());
  Negotiate();

  const std::uint8_t id = endpoint().SendEchoRequest({0x01, 0x02});
  EXPECT_EQ(Down(), (std::vector<Bytes>{{0xC0, 0x21, 0x09, id, 0x00, 0x0A, 0x46, 0x45, 0x4E,
                                         0x44, 0x01, 0x02}}));
  const auto reply = [](std::uint8_t identifier) {
    return Bytes{0xC0, 0x21, 0x0A, identifier, 0x00, 0x08, 0x12, 0x34, 0x56, 0x78};
  };
  // A reply with the wrong identifier must not use up the outstanding request, or the right one
  // after it would go uncounted.
  FromDriver(reply(static_cast<std::uint8_t>(id + 1)));
  EXPECT_EQ(endpoint().counters().echo_replies, 0u);
  FromDriver(reply(id));
  FromDriver(reply(id));  // a second reply to the same request is not counted again
  EXPECT_EQ(endpoint().counters().echo_replies, 1u);
}

TEST_F(PppEndpointTest, TerminateEitherWay) {
  Make(PppEncapsulation::Llc);
  Negotiate();
  FromDriver({0xC0, 0x21, 0x05, 0x09, 0x00, 0x04});
  EXPECT_EQ(Down(), std::vector<Bytes>{Wrapped({0xC0, 0x21, 0x06, 0x09, 0x00, 0x04})});
  EXPECT_TRUE(endpoint().terminated());
  EXPECT_FALSE(endpoint().opened());

  // The same endpoint negotiates again after termination, and opening clears the terminated state.
  Negotiate();
  EXPECT_FALSE(endpoint().terminated());
  endpoint().SendTerminateRequest();
  const std::vector<Bytes> down = Down();
  ASSERT_EQ(down.size(), 1u);
  ASSERT_EQ(down[0].size(), 10u);
  // Four LLC bytes, two of protocol and the code come first, which puts the identifier at index 7
  // of the ten bytes.
  const std::uint8_t id = down[0][7];
  EXPECT_EQ(down[0], Wrapped({0xC0, 0x21, 0x05, id, 0x00, 0x04}));
  // An Ack for another identifier leaves the request pending; only the matching one ends the link.
  FromDriver({0xC0, 0x21, 0x06, static_cast<std::uint8_t>(id + 1), 0x00, 0x04});
  EXPECT_FALSE(endpoint().terminated());
  FromDriver({0xC0, 0x21, 0x06, id, 0x00, 0x04});
  EXPECT_TRUE(endpoint().terminated());
}

}  // namespace
}  // namespace velarion::sim::farend
