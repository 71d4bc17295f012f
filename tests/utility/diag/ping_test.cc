/*
 * Checks MyPing's request bytes, results, failure texts and timing against a scripted network, and
 * CheckEchoReply against hand-made packets. A test scripts the answers or failures first, then
 * builds the ping object and calls Ping, which waits up to 2000 ms. Ping gives 0 for a reply, 1
 * when none is received and 2 when nothing could be sent. Elapsed times are compared exactly
 * because the scripted clock moves only with sleeps and waits. The host test pings the real
 * loopback.
 */
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/net/ipv4.h"
#include "tests/utility/diag/diag_test.h"
#include "utility/diag/icmp_echo.h"
#include "utility/diag/my_ping.h"

namespace velarion::testing {
namespace {

constexpr net::Ipv4 kGateway = 0xC0A80001;  // 192.168.0.1
constexpr net::Ipv4 kFallback = 0x0A000001;  // 10.0.0.1

using PingTest = DiagTest;

// The identifier field has 16 bits, so only the low half of the process id fits: process 70000
// (0x11170) uses 0x1170.
WORD OurIdentifier() { return static_cast<WORD>(GetCurrentProcessId() & 0xFFFF); }

// An ICMP echo reply message from scratch, with its checksum.
std::vector<std::uint8_t> EchoReply(WORD identifier) {
  std::vector<std::uint8_t> message = {0, 0, 0, 0, static_cast<std::uint8_t>(identifier),
                                       static_cast<std::uint8_t>(identifier >> 8), 0, 0, 1, 2, 3, 4};
  // The checksum is taken while its own two bytes are still zero, then stored high byte first.
  std::uint16_t checksum = net::InternetChecksum(message);
  message[2] = static_cast<std::uint8_t>(checksum >> 8);
  message[3] = static_cast<std::uint8_t>(checksum);
  return message;
}

TEST_F(PingTest, RequestIsFortyFourBytesWithItsChecksum) {
  network().SetPingAnswer(kGateway, 1);
  MyPing ping("192.168.0.1");
  // Moves the clock on after construction, so that the tick count in the request must be the one
  // at sending, not one kept from the constructor.
  clock().Sleep(std::chrono::milliseconds(1234));
  DWORD sent_at = GetTickCount();
  ASSERT_EQ(ping.Ping(), 0) << ping.FailureText();
  auto requests = network().EchoRequestsTo(kGateway);
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  ASSERT_EQ(r.size(), 44u);
  EXPECT_EQ(r[0], 8) << "type";
  EXPECT_EQ(r[1], 0) << "code";
  WORD identifier = OurIdentifier();
  EXPECT_EQ(r[4], identifier & 0xFF);
  EXPECT_EQ(r[5], identifier >> 8);
  EXPECT_EQ(r[6], 0);
  EXPECT_EQ(r[7], 0);
  EXPECT_EQ(r[8] | r[9] << 8 | r[10] << 16 | static_cast<DWORD>(r[11]) << 24, sent_at);
  for (std::size_t i = 12; i < 44; ++i) EXPECT_EQ(r[i], 0xE0) << i;
  // RFC 1071: the sum of the whole message, its checksum included, is all ones.
  std::uint32_t sum = 0;
  // Adds the message as big-endian 16-bit words; its even length, 44, keeps r[i + 1] in range. The
  // loop below folds the carries back in, as 0x1FFFE becomes 0xFFFF.
  for (std::size_t i = 0; i < r.size(); i += 2) sum += static_cast<std::uint32_t>(r[i] << 8 | r[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  EXPECT_EQ(sum, 0xFFFFu);
}

// Result 1 is explained by a text and result 2 by an error code with an empty text, which is why
// the code is compared only for 2. Of the failures, only the silent host uses up the whole 2000
// ms; the others end at once.
TEST_F(PingTest, EachFailureEndsWithItsResultAndText) {
  struct Case {
    const char* name;
    std::function<void(pcnet::ScriptedNetwork&)> script;
    const char* host;
    int result;
    std::string text;
    int code;
    DWORD elapsed_ms;
  } cases[] = {
      {"answers", [](auto& n) { n.SetPingAnswer(kGateway, 1, std::chrono::milliseconds(40)); }, "192.168.0.1", 0, "",
       0, 40},
      {"never answers", [](auto&) {}, "192.168.0.1", 1, "select(): timeout expired", 0, 2000},
      {"select fails", [](auto& n) { n.FailNextWait(WSAENETDOWN); }, "192.168.0.1", 1, "select() failed", 0, 0},
      {"receive times out", [](auto& n) { n.FailNextReceive(WSAETIMEDOUT); }, "192.168.0.1", 1,
       "recvfrom() timed out", 0, 0},
      {"receive unreachable", [](auto& n) { n.FailNextReceive(WSAENETUNREACH); }, "192.168.0.1", 1,
       "recvfrom() unreachable", 0, 0},
      {"receive fails", [](auto& n) { n.FailNextReceive(WSAECONNRESET); }, "192.168.0.1", 1, "recvfrom() failed", 0,
       0},
      {"send unreachable", [](auto& n) { n.FailSendsTo(kGateway, WSAENETUNREACH); }, "192.168.0.1", 2, "",
       WSAENETUNREACH, 0},
      {"name unknown", [](auto&) {}, "gateway.invalid", 2, "", MyPing::kResolveFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh network before its script runs, so a failure meant for one case
    // cannot reach the next.
    RebootWithNetwork(core::OsVersion::WinXP);
    c.script(network());
    MyPing ping(c.host);
    DWORD start = GetTickCount();
    EXPECT_EQ(ping.Ping(), c.result);
    EXPECT_EQ(ping.FailureText(), c.text);
    if (c.result == 2) {
      EXPECT_EQ(ping.ErrorCode(), c.code);
    }
    EXPECT_EQ(GetTickCount() - start, c.elapsed_ms);
  }
}

TEST_F(PingTest, WithoutASocketEveryPingGivesTwo) {
  // The failure must be scripted before the object is built, since the constructor opens the
  // socket. The gateway would answer, so the missing socket alone explains the result.
  network().FailOpen(SOCK_RAW, WSAEACCES);
  network().SetPingAnswer(kGateway, 1);
  MyPing ping("192.168.0.1");
  EXPECT_FALSE(ping.HasSocket());
  EXPECT_EQ(ping.ErrorCode(), WSAEACCES);
  EXPECT_EQ(ping.Ping(), 2);
  EXPECT_EQ(ping.Ping(), 2);
  EXPECT_TRUE(network().EchoRequestsTo(kGateway).empty());
}

TEST_F(PingTest, ForeignPacketsInsideTheWindowAreDroppedAndTheTargetsReplyPasses) {
  // The gateway answers late, after its own window: its reply lands in the fallback's.
  network().SetPingAnswer(kGateway, 1, std::chrono::milliseconds(2300));
  network().SetPingAnswer(kFallback, 1, std::chrono::milliseconds(900));
  MyPing ping("192.168.0.1");
  ASSERT_EQ(ping.Ping(), 1);
  EXPECT_EQ(ping.FailureText(), "select(): timeout expired");

  // The second window opens at 2000 ms, so the gateway's reply, due at 2300, lands 300 ms into it.
  // It carries this process's identifier, and only its sender gives it away. The drops come at
  // 100, 200, 300 and 400 ms, the order of the texts below, and the real reply at 900.
  ping.SetHost("10.0.0.1");
  network().InjectIcmp(kFallback, EchoReply(static_cast<WORD>(OurIdentifier() ^ 0x5A5A)),
                       std::chrono::milliseconds(100));
  network().InjectIcmp(0xC0A80063, {3, 1, 0, 0, 0, 0, 0, 0, 0x45, 0, 0, 28},  // stray unreachable
                       std::chrono::milliseconds(200));
  network().InjectIcmp(kFallback, {0, 0, 0, 0}, std::chrono::milliseconds(400));  // 24 bytes in all
  DWORD start = GetTickCount();
  EXPECT_EQ(ping.Ping(), 0) << ping.FailureText();
  EXPECT_EQ(GetTickCount() - start, 900u);
  EXPECT_EQ(ping.DroppedPackets(), (std::vector<std::string>{"packet not for this process", "not an echo reply",
                                                             "not from the target", "insufficient bytes received"}));
}

// A dropped packet must not restart the window: if it did, the one at 1900 ms would stretch the
// wait to 3900 instead of 2000.
TEST_F(PingTest, OnlyForeignPacketsUntilTheWindowEnds) {
  MyPing ping("192.168.0.1");
  network().InjectIcmp(kGateway, EchoReply(static_cast<WORD>(OurIdentifier() + 1)), std::chrono::milliseconds(300));
  network().InjectIcmp(kGateway, EchoReply(static_cast<WORD>(OurIdentifier() + 2)), std::chrono::milliseconds(1900));
  DWORD start = GetTickCount();
  EXPECT_EQ(ping.Ping(), 1);
  EXPECT_EQ(ping.FailureText(), "select(): timeout expired");
  EXPECT_EQ(GetTickCount() - start, 2000u);
  EXPECT_EQ(ping.DroppedPackets().size(), 2u);
}

// The low half of the first byte gives the IP header length in 4-byte words, and 12 more bytes
// must follow the header. 0x45 means 20 bytes, so 32 is enough and 31 is not; 0x46 means 24 and
// needs 36. 0x44 means 16, below the smallest IP header, and is refused even with 40 bytes.
TEST(EchoReplyTest, LengthIsCheckedBeforeTheFields) {
  const WORD id = 0x1234;
  const DWORD target = 0xC0A80001;
  auto packet = [&](std::uint8_t version_length, std::size_t size, std::uint8_t type, DWORD source, WORD identifier) {
    std::vector<BYTE> bytes(size, 0);
    if (size > 0) bytes[0] = version_length;
    std::size_t header = 4u * (version_length & 0x0F);
    for (int i = 0; i < 4 && 12 + i < static_cast<int>(size); ++i) bytes[12 + i] = static_cast<BYTE>(source >> (24 - 8 * i));
    if (header + 6 <= size) {
      bytes[header] = type;
      bytes[header + 4] = static_cast<BYTE>(identifier);
      bytes[header + 5] = static_cast<BYTE>(identifier >> 8);
    }
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    EchoReplyCheck check;
  } cases[] = {
      {"empty", {}, EchoReplyCheck::TooShort},
      {"header length below 20", packet(0x44, 40, 0, target, id), EchoReplyCheck::TooShort},
      {"one byte short", packet(0x45, 31, 0, target, id), EchoReplyCheck::TooShort},
      {"options make it short", packet(0x46, 32, 0, target, id), EchoReplyCheck::TooShort},
      {"with options", packet(0x46, 36, 0, target, id), EchoReplyCheck::Accepted},
      {"exact", packet(0x45, 32, 0, target, id), EchoReplyCheck::Accepted},
      {"unreachable", packet(0x45, 32, 3, target, id), EchoReplyCheck::NotEchoReply},
      {"other sender", packet(0x45, 32, 0, target + 1, id), EchoReplyCheck::NotFromTarget},
      {"other process", packet(0x45, 32, 0, target, id + 1), EchoReplyCheck::NotForThisProcess},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckEchoReply(c.bytes, target, id), c.check) << c.name;
}

using HostPingTest = HostDiagTest;

TEST_F(HostPingTest, LoopbackAnswersWhereIcmpSocketsAreAllowed) {
  MyPing ping("127.0.0.1");
  if (!ping.HasSocket()) {
    // Linux opens such sockets only to groups between these two numbers, so a refusal depends on
    // the machine's settings and skips the test instead of failing it.
    std::ifstream range("/proc/sys/net/ipv4/ping_group_range");
    std::string low, high;
    range >> low >> high;
    GTEST_SKIP() << "this system allows no ICMP datagram socket to group " << getgid()
                 << " (net.ipv4.ping_group_range is " << low << " " << high << "; error " << ping.ErrorCode() << ")";
  }
  EXPECT_EQ(ping.Ping(), 0) << ping.FailureText() << " " << ping.ErrorCode();
}

}  // namespace
}  // namespace velarion::testing
