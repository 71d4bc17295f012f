// The PPPoE access concentrator, checked against frames built by hand from RFC 2516 and
// RFC 2684.
#include "sim/farend/pppoe.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/sim/farend/line_helpers.h"
#include "tests/support/machine_test.h"

namespace velarion::sim::farend {
namespace {

using namespace test;

const Bytes kHost = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
// The default offer answers from this address, so PADRs and session frames in the tests are sent
// to it. It must stay equal to MacBytes(1) and Mac(1), or expected PADOs and PADSs no longer
// match.
const Bytes kAc = {0x02, 0x46, 0x45, 0x00, 0x00, 0x01};  // the default offer's address
const Bytes kBroadcast(6, 0xFF);

// 60 bytes is the shortest Ethernet frame without its FCS. A frame already that long comes back
// unchanged, so the helper never cuts; callers pass 64 for the session frame and 1515 for an
// oversize one.
Bytes Padded(Bytes frame, std::size_t minimum = 60) {
  if (frame.size() < minimum) frame.resize(minimum, 0);
  return frame;
}

// The same six bytes as MacBytes, in the type that offers and sessions hold; MacBytes is for
// building and comparing frames. Change the two together.
MacAddress Mac(std::uint8_t last) { return {0x02, 0x46, 0x45, 0x00, 0x00, last}; }
Bytes MacBytes(std::uint8_t last) { return {0x02, 0x46, 0x45, 0x00, 0x00, last}; }

// Frames as the driver sends them: PADI and PADR of 28 bytes, and a session frame of 64 with
// its four zero bytes behind the PPP data.
const Bytes kPadi = Cat({kBroadcast, kHost, {0x88, 0x63, 0x11, 0x09, 0x00, 0x00, 0x00, 0x08,
                                             0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}});
// The length of 8 covers an empty Service-Name tag and four zero bytes, which read as an
// End-Of-List tag. With 14 bytes of Ethernet header and 6 of PPPoE header that makes 28 bytes.
const Bytes kPadr = Cat({kAc, kHost, {0x88, 0x63, 0x11, 0x19, 0x00, 0x00, 0x00, 0x08,
                                      0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}});
// An LCP Configure-Request with identifier 5 and one option, Magic-Number 12 34 56 78. It counts
// 12 bytes with the protocol field C0 21 in front, which is the 0x0C in the session frame's
// length.
const Bytes kLcpRequest = {0xC0, 0x21, 0x01, 0x05, 0x00, 0x0A, 0x05, 0x06, 0x12, 0x34, 0x56, 0x78};
const Bytes kSessionFrame =
    Padded(Cat({kAc, kHost, {0x88, 0x64, 0x11, 0x00, 0x12, 0x34, 0x00, 0x0C}, kLcpRequest}), 64);

class PppoeTest : public testing::MachineTest {
 protected:
  // Each call starts over with a new far end, virtual circuit and concentrator, so counters,
  // recorded frames and the session begin empty. Loops over cases rely on that when they expect a
  // fault count of exactly 1. The header kept here is what FromDriver prepends and Down strips, so
  // it has to follow the encapsulation: LLC/SNAP with PID 00 07 and two pad bytes, or the two pad
  // bytes alone for VC-mux.
  void Make(BridgedEncapsulation encapsulation, PppoeAccessConcentratorOptions options = {}) {
    header_ = encapsulation == BridgedEncapsulation::Llc
                  ? Bytes{0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x07, 0x00, 0x00}
                  : Bytes{0x00, 0x00};
    far_end_ = std::make_unique<FarEnd>();
    far_end_->AddVc(kVc);
    ac_ = std::make_shared<PppoeAccessConcentrator>(*far_end_, kVc, encapsulation, options);
    far_end_->SetFrameHandler(kVc, ac_);
  }

  void FromDriver(const Bytes& ethernet) {
    far_end_->ReceiveUpstream(DriverFrame({.data = Cat({header_, ethernet})}));
  }

  // The Ethernet frames sent down, each checked for its bridged header.
  std::vector<Bytes> Down() {
    std::vector<Bytes> frames;
    for (const Bytes& frame : FramesSentDown(*far_end_, kVc)) {
      // The size is tested first so that std::equal cannot run past the end of a frame shorter
      // than the header.
      EXPECT_TRUE(frame.size() >= header_.size() &&
                  std::equal(header_.begin(), header_.end(), frame.begin()));
      frames.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(header_.size()), frame.end());
    }
    return frames;
  }

  // Leaves session 0x1234 up between kHost and kAc, with the PADO, the PADS and the recorded
  // discovery frames drained, so a test sees only what it causes itself. The counters are not
  // cleared: the two short discovery frames stay counted as Runt. Make must have run first.
  void Discover() {
    FromDriver(kPadi);
    FromDriver(kPadr);
    ASSERT_TRUE(ac_->session().has_value());
    Down();
    ac_->TakeReceivedFrames();
  }

  std::uint64_t Faults(PppoeFault fault) {
    return ac_->counters().faults[static_cast<std::size_t>(fault)];
  }

  Bytes header_;
  std::unique_ptr<FarEnd> far_end_;
  std::shared_ptr<PppoeAccessConcentrator> ac_;
};

TEST_F(PppoeTest, DiscoveryAndSessionByteForByteInBothFramings) {
  for (BridgedEncapsulation encapsulation : {BridgedEncapsulation::Llc, BridgedEncapsulation::VcMux}) {
    SCOPED_TRACE(encapsulation == BridgedEncapsulation::Llc ? "LLC" : "VC-mux");
    Make(encapsulation);
    FromDriver(kPadi);
    // The payload is 15 bytes: 4 + 7 for the AC-Name "far end" and 4 for the empty Service-Name.
    // The frame therefore ends at byte 35 and is filled with zeros to 60.
    const Bytes pado = Cat({kHost, kAc, {0x88, 0x63, 0x11, 0x07, 0x00, 0x00, 0x00, 0x0F,
                                         0x01, 0x02, 0x00, 0x07, 'f', 'a', 'r', ' ', 'e', 'n', 'd',
                                         0x01, 0x01, 0x00, 0x00}});
    EXPECT_EQ(Down(), std::vector<Bytes>{Padded(pado)});

    FromDriver(kPadr);
    // The PADS carries the session ID 0x1234 and repeats the Service-Name the host asked for, here
    // the empty one.
    const Bytes pads = Cat({kHost, kAc, {0x88, 0x63, 0x11, 0x65, 0x12, 0x34, 0x00, 0x04,
                                         0x01, 0x01, 0x00, 0x00}});
    EXPECT_EQ(Down(), std::vector<Bytes>{Padded(pads)});
    EXPECT_EQ(ac_->session(),
              (PppoeSession{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, Mac(1), 0x1234}));

    // PPP in the session goes to the endpoint, and its answers come back in session frames.
    FromDriver(kSessionFrame);
    const std::vector<Bytes> down = Down();
    // One Configure-Request brings two frames down. Only the first is compared: the Configure-Ack,
    // code 2, with the request's identifier 5 and its option unchanged.
    ASSERT_EQ(down.size(), 2u);
    EXPECT_EQ(down[0], Padded(Cat({kHost, kAc, {0x88, 0x64, 0x11, 0x00, 0x12, 0x34, 0x00, 0x0C,
                                                0xC0, 0x21, 0x02, 0x05, 0x00, 0x0A, 0x05, 0x06,
                                                0x12, 0x34, 0x56, 0x78}})));
    const std::vector<ReceivedPppFrame> ppp = ac_->ppp().TakeReceivedFrames();
    ASSERT_EQ(ppp.size(), 1u);
    // The endpoint sees the PPP bytes from the protocol field on and nothing of what follows them.
    // The session length decides where they end, not the size of the frame.
    EXPECT_EQ(ppp[0].bytes, kLcpRequest);

    // A PADT from the host ends the session and is not answered.
    FromDriver(Cat({kAc, kHost, {0x88, 0x63, 0x11, 0xA7, 0x12, 0x34, 0x00, 0x00}}));
    EXPECT_FALSE(ac_->session().has_value());
    EXPECT_TRUE(Down().empty());

    // Everything was recorded; the driver's 28- and 20-byte discovery frames are runts.
    const std::vector<ReceivedPppoeFrame> received = ac_->TakeReceivedFrames();
    ASSERT_EQ(received.size(), 4u);
    for (const ReceivedPppoeFrame& frame : received) EXPECT_TRUE(frame.taken);
    // Frames are recorded as they arrived, with the bridged header still in front. A Runt fault is
    // noted without refusing the frame, which is why the short ones count as taken.
    EXPECT_EQ(received[0].bytes, Cat({header_, kPadi}));
    EXPECT_EQ(received[0].faults, std::vector<PppoeFault>{PppoeFault::Runt});
    EXPECT_TRUE(received[2].faults.empty());
    // Of the 64 bytes, 14 are Ethernet header, 6 PPPoE header and 12 PPP data, which leaves 32
    // zeros as the trailer.
    EXPECT_EQ(received[2].packet->trailer, Bytes(32, 0));
    EXPECT_EQ(Faults(PppoeFault::Runt), 3u);
  }
}

TEST_F(PppoeTest, OffersFromSeveralConcentrators) {
  // None: the PADI goes unanswered.
  Make(BridgedEncapsulation::VcMux, {.offers = {}});
  FromDriver(kPadi);
  EXPECT_TRUE(Down().empty());

  PppoeAccessConcentratorOptions options;
  // The default options already hold one offer; without the clear there would be six.
  options.offers.clear();
  for (std::uint8_t i = 1; i <= 5; ++i) options.offers.push_back({.mac = Mac(i)});
  // Index 2 is the third concentrator, Mac(3). With no service name its PADO carries no
  // Service-Name tag at all, unlike an empty name, which gives a tag of length 0.
  options.offers[2] = {.mac = Mac(3), .ac_name = "ac", .service_name = std::nullopt,
                       .ac_cookie = Bytes{0xC0, 0x0C}, .relay_session_id = Bytes{0x52}};
  Make(BridgedEncapsulation::VcMux, options);
  FromDriver(kPadi);
  const std::vector<Bytes> offers = Down();
  ASSERT_EQ(offers.size(), 5u);
  for (std::uint8_t i = 0; i < 5; ++i) {
    EXPECT_EQ(Bytes(offers[i].begin() + 6, offers[i].begin() + 12), MacBytes(static_cast<std::uint8_t>(i + 1)));
  }
  // The payload length 0x11 is 17: AC-Name 4 + 2, Relay-Session-Id 4 + 1 and AC-Cookie 4 + 2. The
  // tag order is part of the comparison.
  EXPECT_EQ(offers[2], Padded(Cat({kHost, MacBytes(3),
                                   {0x88, 0x63, 0x11, 0x07, 0x00, 0x00, 0x00, 0x11,
                                    0x01, 0x02, 0x00, 0x02, 'a', 'c',
                                    0x01, 0x10, 0x00, 0x01, 0x52,
                                    0x01, 0x04, 0x00, 0x02, 0xC0, 0x0C}})));

  // The host chooses the third: its PADR echoes the cookie and the relay's ID.
  FromDriver(Cat({MacBytes(3), kHost,
                  {0x88, 0x63, 0x11, 0x19, 0x00, 0x00, 0x00, 0x0F, 0x01, 0x01, 0x00, 0x00,
                   0x01, 0x04, 0x00, 0x02, 0xC0, 0x0C, 0x01, 0x10, 0x00, 0x01, 0x52}}));
  // The PADS comes from the address the PADR was sent to. It returns the relay's ID but not the
  // cookie, so its payload is 4 + 5 = 9 bytes.
  EXPECT_EQ(Down(), std::vector<Bytes>{Padded(Cat({kHost, MacBytes(3),
                                                   {0x88, 0x63, 0x11, 0x65, 0x12, 0x34, 0x00, 0x09,
                                                    0x01, 0x01, 0x00, 0x00,
                                                    0x01, 0x10, 0x00, 0x01, 0x52}}))});
  ASSERT_TRUE(ac_->session().has_value());
  EXPECT_EQ(ac_->session()->access_concentrator, Mac(3));

  // A Host-Uniq comes back in the PADO.
  Make(BridgedEncapsulation::Llc);
  FromDriver(Cat({kBroadcast, kHost, {0x88, 0x63, 0x11, 0x09, 0x00, 0x00, 0x00, 0x0A,
                                      0x01, 0x01, 0x00, 0x00, 0x01, 0x03, 0x00, 0x02, 0xAB, 0xCD}}));
  const std::vector<Bytes> pado = Down();
  ASSERT_EQ(pado.size(), 1u);
  // Offset 35 is the first byte behind the default tags: 14 + 6 header bytes, 11 of AC-Name and 4
  // of Service-Name. The Host-Uniq tag must follow there with its value unchanged.
  EXPECT_EQ(Bytes(pado[0].begin() + 35, pado[0].begin() + 41), (Bytes{0x01, 0x03, 0x00, 0x02, 0xAB, 0xCD}));
}

TEST_F(PppoeTest, AWrongByteInThePadrIsRefused) {
  // The offer carries a Service-Name "isp", an AC-Cookie and a Relay-Session-Id; this PADR
  // echoes them all. Offsets: code 15, session 16-17, length 18-19, Service-Name 20-26,
  // cookie 27-32, relay 33-37, End-Of-List 38-41.
  const Bytes good = Cat({kAc, kHost, {0x88, 0x63, 0x11, 0x19, 0x00, 0x00, 0x00, 0x16,
                                       0x01, 0x01, 0x00, 0x03, 'i', 's', 'p',
                                       0x01, 0x04, 0x00, 0x02, 0xC0, 0x0C,
                                       0x01, 0x10, 0x00, 0x01, 0x52,
                                       0x00, 0x00, 0x00, 0x00}});
  // Cuts out a whole tag and lowers the payload length by the same count, so the frame stays well
  // formed and the missing tag is the only thing to object to. Dropping the cookie, for instance,
  // turns the length 22 into 16.
  const auto without = [&](std::size_t from, std::size_t count) {
    Bytes frame = good;
    frame.erase(frame.begin() + static_cast<std::ptrdiff_t>(from),
                frame.begin() + static_cast<std::ptrdiff_t>(from + count));
    frame[19] = static_cast<std::uint8_t>(frame[19] - count);
    return frame;
  };
  const auto changed = [&](std::size_t at, std::uint8_t value) {
    Bytes frame = good;
    frame[at] = value;
    return frame;
  };
  struct Case {
    std::string name;
    std::function<Bytes()> frame;
    PppoeFault fault;
  };
  // Each frame departs from the good one in one respect. Setting byte 36 to 6 stretches the relay
  // tag to byte 43 while the payload ends at 42, and a length of 0x17 claims 23 bytes where 22
  // follow. The 19-byte frame is one short of the 14 + 6 header bytes, and 1515 is one more than a
  // header with 1500 bytes behind it.
  const std::vector<Case> cases = {
      {"cookie changed", [&] { return changed(32, 0x0D); }, PppoeFault::Cookie},
      {"cookie missing", [&] { return without(27, 6); }, PppoeFault::Cookie},
      {"relay ID missing", [&] { return without(33, 5); }, PppoeFault::RelaySessionId},
      {"relay ID changed", [&] { return changed(37, 0x53); }, PppoeFault::RelaySessionId},
      {"Service-Name not offered", [&] { return changed(26, 'q'); }, PppoeFault::ServiceName},
      {"no Service-Name", [&] { return without(20, 7); }, PppoeFault::ServiceName},
      {"two Service-Names", [&] { Bytes f = good; f.insert(f.begin() + 20, {0x01, 0x01, 0x00, 0x00}); f[19] += 4; return f; },
       PppoeFault::ServiceName},
      {"to another address", [&] { return changed(5, 0x02); }, PppoeFault::Destination},
      {"from a multicast address", [&] { return changed(6, 0x01); }, PppoeFault::Source},
      {"a session ID", [&] { return changed(17, 0x01); }, PppoeFault::SessionId},
      {"version 1 type 2", [&] { return changed(14, 0x12); }, PppoeFault::VersionType},
      {"EtherType 0x8865", [&] { return changed(13, 0x65); }, PppoeFault::EtherType},
      {"a code a host does not send", [&] { return changed(15, 0x65); }, PppoeFault::Code},
      {"a tag past the payload", [&] { return changed(36, 0x06); }, PppoeFault::TagLength},
      {"End-Of-List with a length", [&] { Bytes f = good; f[41] = 1; f.push_back(0); f[19] += 1; return f; },
       PppoeFault::TagLength},
      {"a length past the frame", [&] { return changed(19, 0x17); }, PppoeFault::Length},
      {"too short for its headers", [&] { return Bytes(good.begin(), good.begin() + 19); }, PppoeFault::Short},
      {"longer than 1514 bytes", [&] { return Padded(good, 1515); }, PppoeFault::Oversize},
  };
  PppoeAccessConcentratorOptions options;
  options.offers[0] = {.mac = Mac(1), .service_name = "isp", .ac_cookie = Bytes{0xC0, 0x0C},
                       .relay_session_id = Bytes{0x52}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Make(BridgedEncapsulation::Llc, options);
    FromDriver(kPadi);
    Down();
    FromDriver(test.frame());
    EXPECT_EQ(Faults(test.fault), 1u);
    EXPECT_TRUE(Down().empty());
    EXPECT_FALSE(ac_->session().has_value());
    const std::vector<ReceivedPppoeFrame> received = ac_->TakeReceivedFrames();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_FALSE(received[1].taken);
    // A frame can also carry faults that do not refuse it, as Runt does for the PADI, so the one
    // that led to the refusal is looked for at the end of the list.
    EXPECT_EQ(received[1].faults.back(), test.fault);
  }

  // The good one, and an empty Service-Name (any service), are answered; a stray byte behind
  // the payload is counted but the frame is taken.
  for (const Bytes& frame : {good, changed(23, 0x00) /* Service-Name of length 0 */}) {
    Make(BridgedEncapsulation::Llc, options);
    FromDriver(kPadi);
    Down();
    Bytes padr = frame;
    // The changed frame has a Service-Name length of 0 but still holds the three letters "isp".
    // They are removed and the payload length drops from 22 to 19, or the letters would be read as
    // the start of the next tag.
    if (frame[23] == 0) {
      padr.erase(padr.begin() + 24, padr.begin() + 27);
      padr[19] -= 3;
    }
    // The byte has to be nonzero: zeros behind the payload are ordinary padding and raise no
    // fault.
    padr.push_back(0x01);
    FromDriver(padr);
    EXPECT_EQ(Faults(PppoeFault::Padding), 1u);
    EXPECT_EQ(Down().size(), 1u);
    EXPECT_TRUE(ac_->session().has_value());
  }
  // The bridged header is checked too: PID 00 01 is the form with the LAN FCS.
  Make(BridgedEncapsulation::Llc, options);
  // Goes around FromDriver, which would put the correct header in front.
  far_end_->ReceiveUpstream(DriverFrame(
      {.data = Cat({{0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x01, 0x00, 0x00}, kPadi})}));
  EXPECT_EQ(Faults(PppoeFault::Encapsulation), 1u);
  EXPECT_TRUE(Down().empty());
}

TEST_F(PppoeTest, SessionDataOnlyFromTheSessionInUse) {
  struct Case {
    std::string name;
    std::size_t at;
    std::uint8_t value;
    PppoeFault fault;
  };
  // Each case overwrites one byte of a session frame that would otherwise be accepted: the low or
  // high byte of the session ID, the last byte of either address, or the code, which must be 0 in
  // session data.
  for (const Case& test : {Case{"another session", 17, 0x35, PppoeFault::SessionId},
                           Case{"session 0", 16, 0x00, PppoeFault::SessionId},
                           Case{"another host", 11, 0x56, PppoeFault::Source},
                           Case{"another concentrator", 5, 0x02, PppoeFault::Destination},
                           Case{"a discovery code", 15, 0x65, PppoeFault::Code}}) {
    SCOPED_TRACE(test.name);
    Make(BridgedEncapsulation::VcMux);
    Discover();
    Bytes frame = kSessionFrame;
    frame[test.at] = test.value;
    // The ID takes two bytes. Clearing only the high one would leave 0x0034, another session
    // rather than session 0.
    if (test.at == 16) frame[17] = 0x00;
    FromDriver(frame);
    EXPECT_EQ(Faults(test.fault), 1u);
    EXPECT_TRUE(ac_->ppp().TakeReceivedFrames().empty());
    EXPECT_TRUE(Down().empty());
  }

  Make(BridgedEncapsulation::VcMux);
  // Discovery has not run yet, so even a well-formed session frame is refused and nothing reaches
  // the PPP endpoint.
  FromDriver(kSessionFrame);
  EXPECT_EQ(Faults(PppoeFault::NoSession), 1u);
  EXPECT_TRUE(ac_->ppp().TakeReceivedFrames().empty());

  // Whatever lay behind the PPP data must not go out in its place.
  Discover();
  Bytes frame = kSessionFrame;
  // The PPP data ends at byte 32, so byte 40 lies in the trailer. The fault is counted, yet the
  // PPP frame is still delivered.
  frame[40] = 0x99;
  FromDriver(frame);
  EXPECT_EQ(Faults(PppoeFault::Padding), 1u);
  EXPECT_EQ(ac_->ppp().TakeReceivedFrames().size(), 1u);
}

TEST_F(PppoeTest, ACodeRejectFitsASessionFrame) {
  // A full session frame whose LCP packet has an unknown code: its Code-Reject is cut to the
  // 1492 bytes RFC 2516 allows, so the answer is a full frame too, not a 1518-byte one.
  Make(BridgedEncapsulation::VcMux);
  Discover();
  // The LCP length 0x05D4 is 1492. With the two protocol bytes the PPPoE length is 1494, or
  // 0x05D6, and the whole frame is 14 + 6 + 1494 = 1514 bytes.
  Bytes lcp = {0x0C, 0x03, 0x05, 0xD4};
  // Each byte holds the low eight bits of its own offset, so a copy that is shifted or cut in the
  // wrong place shows up in the comparison.
  for (std::size_t i = 4; i < 1492; ++i) lcp.push_back(static_cast<std::uint8_t>(i));
  FromDriver(Cat({kAc, kHost, {0x88, 0x64, 0x11, 0x00, 0x12, 0x34, 0x05, 0xD6, 0xC0, 0x21}, lcp}));
  Bytes reject = {0xC0, 0x21, 0x07, 0x01, 0x05, 0xD4};
  // The Code-Reject's own 4-byte header leaves room for 1488 bytes of the rejected packet, so its
  // last four are dropped.
  reject.insert(reject.end(), lcp.begin(), lcp.begin() + 1488);
  EXPECT_EQ(Down(), std::vector<Bytes>{Cat({kHost, kAc, {0x88, 0x64, 0x11, 0x00, 0x12, 0x34, 0x05, 0xD6},
                                            reject})});
}

TEST_F(PppoeTest, PadtForThisSessionOrAForeignOne) {
  Make(BridgedEncapsulation::Llc);
  // Without an argument SendPadt takes the ID from the session in use, and with none up it throws.
  EXPECT_THROW(ac_->SendPadt(), std::logic_error);
  Discover();

  // The host's PADT for another session leaves this one up.
  FromDriver(Cat({kAc, kHost, {0x88, 0x63, 0x11, 0xA7, 0x43, 0x21, 0x00, 0x00}}));
  EXPECT_EQ(Faults(PppoeFault::SessionId), 1u);
  EXPECT_TRUE(ac_->session().has_value());

  // Given an explicit ID, SendPadt still uses the session's addresses, but the session stays up
  // because the ID is not its own. The call without an argument below ends it on this side as
  // well.
  ac_->SendPadt(0x4321);
  EXPECT_EQ(Down(), std::vector<Bytes>{Padded(Cat({kHost, kAc, {0x88, 0x63, 0x11, 0xA7, 0x43, 0x21, 0x00, 0x00}}))});
  EXPECT_TRUE(ac_->session().has_value());
  ac_->SendPadt();
  EXPECT_EQ(Down(), std::vector<Bytes>{Padded(Cat({kHost, kAc, {0x88, 0x63, 0x11, 0xA7, 0x12, 0x34, 0x00, 0x00}}))});
  EXPECT_FALSE(ac_->session().has_value());

  // With the session gone, PPP from the endpoint has nowhere to go.
  ac_->ppp().Send(kPppIp, {0x45});
  EXPECT_TRUE(Down().empty());
  EXPECT_EQ(ac_->counters().ppp_without_session, 1u);
}

TEST_F(PppoeTest, PadsWithSessionZeroOrNone) {
  Make(BridgedEncapsulation::VcMux, {.session_id = 0});
  FromDriver(kPadi);
  Down();
  FromDriver(kPadr);
  // The PADS goes out with session ID 0, yet no session is opened.
  EXPECT_EQ(Down(), std::vector<Bytes>{Padded(Cat({kHost, kAc, {0x88, 0x63, 0x11, 0x65, 0x00, 0x00, 0x00, 0x04,
                                                                0x01, 0x01, 0x00, 0x00}}))});
  EXPECT_FALSE(ac_->session().has_value());

  Make(BridgedEncapsulation::VcMux, {.answer_padr = false});
  FromDriver(kPadi);
  Down();
  FromDriver(kPadr);
  EXPECT_TRUE(Down().empty());
  EXPECT_FALSE(ac_->session().has_value());
  // Nothing but the two runts the driver sends.
  PppoeFaultCounts runts{};
  runts[static_cast<std::size_t>(PppoeFault::Runt)] = 2;
  // Comparing the whole array shows that leaving a PADR unanswered counts as no fault of the
  // frame.
  EXPECT_EQ(ac_->counters().faults, runts);
}

TEST_F(PppoeTest, BrokenDiscoveryFramesOnRequest) {
  struct Case {
    std::string name;
    PppoeFrameFault fault;
    std::function<void(const Bytes&)> check;
  };
  // The intact PADO has 15 payload bytes and its Service-Name tag at byte 31. In the first case
  // that tag claims 8 bytes where the payload ends at once. In the second the length is 41 with
  // only 60 - 20 = 40 bytes behind the headers. In the third the lengths agree with each other and
  // only the size is wrong: 1600 - 20 = 1580, less 15 and a 4-byte tag header, leaves 1561
  // (0x0619) for the added tag.
  const std::vector<Case> cases = {
      // AC-Name "far end" (7 bytes) is the last tag but one; Service-Name is last.
      {"tag past payload", PppoeFrameFault::TagPastPayload,
       [](const Bytes& pado) {
         EXPECT_EQ(pado.size(), 60u);
         EXPECT_EQ(Bytes(pado.begin() + 31, pado.begin() + 35), (Bytes{0x01, 0x01, 0x00, 0x08}));
       }},
      {"payload past frame", PppoeFrameFault::PayloadPastFrame,
       [](const Bytes& pado) {
         EXPECT_EQ(pado.size(), 60u);
         EXPECT_EQ(Bytes(pado.begin() + 18, pado.begin() + 20), (Bytes{0x00, 0x29}));
       }},
      {"oversize", PppoeFrameFault::Oversize,
       [](const Bytes& pado) {
         ASSERT_EQ(pado.size(), 1600u);
         EXPECT_EQ(Bytes(pado.begin() + 18, pado.begin() + 20), (Bytes{0x06, 0x2C}));
         EXPECT_EQ(Bytes(pado.begin() + 35, pado.begin() + 39), (Bytes{0x01, 0x05, 0x06, 0x19}));
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    PppoeAccessConcentratorOptions options;
    options.offers[0].fault = test.fault;
    Make(BridgedEncapsulation::VcMux, options);
    FromDriver(kPadi);
    const std::vector<Bytes> down = Down();
    ASSERT_EQ(down.size(), 1u);
    test.check(down[0]);
  }
}

}  // namespace
}  // namespace velarion::sim::farend
