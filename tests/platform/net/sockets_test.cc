/*
 * Drives the Winsock calls against a scripted network and checks results, error codes and elapsed
 * time. A test plants peers, names, failures or delayed datagrams through network(), then expects
 * a blocking recvfrom or select to move NowMs by exactly the planted delay or the time-out.
 * WSAStartup has to come before a socket is opened. Addresses and ports given to network() are in
 * host order, while those in a sockaddr_in are in network order.
 */
#include <cstring>

#include "platform/net/ipv4.h"
#include <string>
#include <vector>

#include "platform/net/winsock.h"
#include "tests/support/pcnet_test.h"

namespace velarion::testing {
namespace {

using SocketsTest = PcNetTest;

sockaddr_in Address(const char* dotted, u_short port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = inet_addr(dotted);
  return in;
}

// Takes a reference to a named variable, because recvfrom writes the sender's address back through
// the pointer.
sockaddr* AsName(sockaddr_in& in) { return reinterpret_cast<sockaddr*>(&in); }

SOCKET BoundUdp(const char* dotted, u_short port) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  // EXPECT and not ASSERT: a fatal assertion returns void and would not compile in a function that
  // returns a value, so a failed bind is reported and the socket still handed back.
  EXPECT_NE(s, INVALID_SOCKET) << WSAGetLastError();
  sockaddr_in local = Address(dotted, port);
  EXPECT_EQ(bind(s, AsName(local), sizeof local), 0) << WSAGetLastError();
  return s;
}

TEST_F(SocketsTest, StartUpIsCountedAcrossVersionsAndGuardsEveryCall) {
  WSADATA data;
  EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
  // Three calls were made but the refused 1.0 is not counted, so two clean-ups are due.
  EXPECT_EQ(net::StartupCount(), 2);

  SOCKET s = BoundUdp("0.0.0.0", 3456);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(closesocket(s), 0) << "the first clean-up of two closed the sockets";
  s = BoundUdp("0.0.0.0", 3456);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  // Started once more so that closesocket gets past the start-up check: the error must be
  // WSAENOTSOCK, which says the socket itself is gone, not WSANOTINITIALISED.
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(closesocket(s), SOCKET_ERROR) << "the last clean-up left a socket open";
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(SocketsTest, RejectsWhatItDoesNotServe) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  // The rows are refused for their family, their type and their protocol in turn, each with its
  // own error code.
  struct Case {
    int af, type, protocol, error;
  } cases[] = {
      {23, SOCK_DGRAM, 0, WSAEAFNOSUPPORT},
      {AF_INET, SOCK_STREAM, 6, WSAESOCKTNOSUPPORT},
      {AF_INET, SOCK_RAW, IPPROTO_UDP, WSAEPROTONOSUPPORT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WSASocketA(c.af, c.type, c.protocol, nullptr, 0, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), c.error) << c.af << " " << c.type << " " << c.protocol;
  }
  SOCKET s = BoundUdp("0.0.0.0", 1000);
  char byte = 0;
  sockaddr_in to = Address("192.168.0.9", 1);
  // The address is whole but its stated length, 8, is less than the 16 bytes of a sockaddr_in.
  EXPECT_EQ(sendto(s, &byte, 1, 0, AsName(to), 8), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(setsockopt(s, IPPROTO_IP, 99, &byte, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
  SOCKET twin = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in same = Address("0.0.0.0", 1000);
  EXPECT_EQ(bind(twin, AsName(same), sizeof same), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
}

TEST_F(SocketsTest, DatagramsTravelBetweenSocketsAndPeers) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  // The peer answers with the two ends swapped and the bytes reversed, so "cba" can only be the
  // reply and not the datagram sent.
  network().Listen({0x0A000001, 7}, [&](const pcnet::Datagram& datagram) {
    std::vector<std::uint8_t> echoed = datagram.bytes;
    std::reverse(echoed.begin(), echoed.end());
    network().Deliver({datagram.to, datagram.from, echoed}, std::chrono::milliseconds(300));
  });
  SOCKET s = BoundUdp("0.0.0.0", 5000);
  // Longer than the 300 ms reply delay, so the first receive succeeds; the last receive, for which
  // no datagram is left, runs through it in full.
  DWORD ms = 1000;
  ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms), 0);
  sockaddr_in peer = Address("10.0.0.1", 7);
  ASSERT_EQ(sendto(s, "abc", 3, 0, AsName(peer), sizeof peer), 3);
  auto sent = network().SentDatagrams();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].from.port, 5000);

  std::uint32_t start = NowMs();
  char buffer[16];
  sockaddr_in from{};
  int from_length = sizeof from;
  ASSERT_EQ(recvfrom(s, buffer, sizeof buffer, 0, AsName(from), &from_length), 3) << WSAGetLastError();
  EXPECT_EQ(std::string(buffer, 3), "cba");
  EXPECT_EQ(NowMs() - start, 300u) << "the reply was not held back its delay";
  EXPECT_EQ(from.sin_addr.s_addr, inet_addr("10.0.0.1"));
  EXPECT_EQ(ntohs(from.sin_port), 7);

  // Socket to socket, with a buffer too small for the datagram.
  SOCKET other = BoundUdp("127.0.0.1", 6000);
  sockaddr_in to = Address("127.0.0.1", 6000);
  ASSERT_EQ(sendto(s, "hello", 5, 0, AsName(to), sizeof to), 5);
  // Two of the five bytes fit: the call fails, yet the buffer keeps the part that fitted.
  EXPECT_EQ(recvfrom(other, buffer, 2, 0, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  EXPECT_EQ(std::string(buffer, 2), "he");

  start = NowMs();
  EXPECT_EQ(recvfrom(s, buffer, sizeof buffer, 0, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  EXPECT_EQ(NowMs() - start, 1000u) << "the receive time-out is not the option's milliseconds";
}

TEST_F(SocketsTest, SelectWaitsOnTheClockForTheFirstArrival) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET a = BoundUdp("0.0.0.0", 7000);
  SOCKET b = BoundUdp("0.0.0.0", 7001);
  FD_SET read;
  FD_ZERO(&read);
  FD_SET(a, &read);
  FD_SET(b, &read);
  TIMEVAL limit = {2, 0};
  std::uint32_t start = NowMs();
  EXPECT_EQ(select(0, &read, nullptr, nullptr, &limit), 0);
  EXPECT_EQ(NowMs() - start, 2000u);
  EXPECT_EQ(read.fd_count, 0u);

  network().Deliver({{0x0A000001, 9}, {0, 7001}, {1, 2, 3}}, std::chrono::milliseconds(450));
  // The time-out emptied the set, so both sockets must go in again before the next wait.
  FD_ZERO(&read);
  FD_SET(a, &read);
  FD_SET(b, &read);
  start = NowMs();
  EXPECT_EQ(select(0, &read, nullptr, nullptr, &limit), 1);
  EXPECT_EQ(NowMs() - start, 450u);
  EXPECT_FALSE(FD_ISSET(a, &read));
  EXPECT_TRUE(FD_ISSET(b, &read));
  FD_ZERO(&read);
  // With the one set empty and the others null, the call is an error rather than a time-out, which
  // would return 0.
  EXPECT_EQ(select(0, &read, nullptr, nullptr, &limit), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(SocketsTest, RawIcmpSocketGetsTheReplyWithItsIpv4Header) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  network().SetLocalAddress(0xC0A80002);
  network().SetPingAnswer(0xC0A80001, 1);
  network().FailSendsTo(0x0A0A0A0A, WSAENETUNREACH);
  SOCKET s = WSASocketA(AF_INET, SOCK_RAW, IPPROTO_ICMP, nullptr, 0, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  const unsigned char request[12] = {8, 0, 0, 0, 0x34, 0x12, 0, 7, 1, 2, 3, 4};
  sockaddr_in gateway = Address("192.168.0.1", 0);
  ASSERT_EQ(sendto(s, reinterpret_cast<const char*>(request), sizeof request, 0, AsName(gateway), sizeof gateway),
            12);
  unsigned char reply[64];
  // These are 20 bytes of IPv4 header and the 12 of the message. 0x45 below says version 4 and
  // five 32-bit words, which is why the ICMP part starts at reply[20].
  ASSERT_EQ(recvfrom(s, reinterpret_cast<char*>(reply), sizeof reply, 0, nullptr, nullptr), 32);
  EXPECT_EQ(reply[0], 0x45);
  EXPECT_EQ(reply[9], 1) << "protocol";
  EXPECT_EQ(std::vector<int>(reply + 12, reply + 20), (std::vector<int>{192, 168, 0, 1, 192, 168, 0, 2}));
  // A block that contains its own correct checksum sums to zero.
  EXPECT_EQ(net::InternetChecksum(std::span(reply, 20)), 0) << "header checksum";
  EXPECT_EQ(reply[20], 0) << "echo reply";
  // The first four bytes hold type, code and checksum, which are the reply's own; the other eight
  // must come back as sent.
  EXPECT_EQ(std::vector<int>(reply + 24, reply + 32), std::vector<int>(request + 4, request + 12));
  EXPECT_EQ(net::InternetChecksum(std::span(reply + 20, 12)), 0) << "ICMP checksum";

  sockaddr_in far = Address("10.10.10.10", 0);
  EXPECT_EQ(sendto(s, reinterpret_cast<const char*>(request), sizeof request, 0, AsName(far), sizeof far),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENETUNREACH);

  network().FailOpen(SOCK_RAW, WSAEACCES);
  EXPECT_EQ(WSASocketA(AF_INET, SOCK_RAW, IPPROTO_ICMP, nullptr, 0, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEACCES);
}

TEST_F(SocketsTest, NamesResolveToTheirAddress) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  network().AddName("www.example.net", 0x5DB8D822);
  // Dotted addresses resolve without being registered, but only in four parts: "10.1.2" is refused
  // like an unknown name.
  struct Case {
    const char* node;
    int status;
    const char* address;
  } cases[] = {
      {"www.example.net", 0, "93.184.216.34"},
      {"10.1.2.3", 0, "10.1.2.3"},
      {"nowhere.invalid", WSAHOST_NOT_FOUND, nullptr},
      {"10.1.2", WSAHOST_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    addrinfo* result = nullptr;
    EXPECT_EQ(getaddrinfo(c.node, nullptr, nullptr, &result), c.status) << c.node;
    if (c.address == nullptr) {
      EXPECT_EQ(result, nullptr);
      continue;
    }
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ai_family, AF_INET);
    sockaddr_in in;
    std::memcpy(&in, result->ai_addr, sizeof in);
    EXPECT_STREQ(inet_ntoa(in.sin_addr), c.address);
    freeaddrinfo(result);
  }
}

}  // namespace
}  // namespace velarion::testing
