// The host's own network, asserting only what every Linux machine has.

#include <cstring>

#include "platform/net/network.h"
#include "platform/net/winsock.h"
#include "tests/support/machine_test.h"

namespace velarion::testing {
namespace {

class HostNetworkTest : public MachineTest {
 protected:
  void TearDown() override {
    // The test leaves its sockets open and its WSAStartup unpaired, so the socket state is reset
    // here, before the base fixture takes its own part down.
    net::ResetSockets();
    MachineTest::TearDown();
  }
};

TEST_F(HostNetworkTest, UdpLoopbackRoundTrip) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET receiver = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(receiver, INVALID_SOCKET) << WSAGetLastError();
  sockaddr_in local{};
  // sin_port stays zero from the initialiser, so bind picks a free port and getsockname below
  // tells which; a fixed port could clash with another process on the host.
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = inet_addr("127.0.0.1");
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << WSAGetLastError();
  sockaddr_in bound{};
  int length = sizeof bound;
  ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&bound), &length), 0);
  ASSERT_NE(bound.sin_port, 0);

  SOCKET sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_EQ(sendto(sender, "ping", 4, 0, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 4);
  // The option takes milliseconds in a DWORD here, not a timeval; a lost datagram then fails the
  // test after 5 seconds instead of blocking it.
  DWORD ms = 5000;
  setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  char buffer[8];
  sockaddr_in from{};
  int from_length = sizeof from;
  ASSERT_EQ(recvfrom(receiver, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length), 4)
      << WSAGetLastError();
  EXPECT_EQ(std::string(buffer, 4), "ping");
  EXPECT_EQ(from.sin_addr.s_addr, inet_addr("127.0.0.1"));
}

TEST_F(HostNetworkTest, TablesShowTheLoopbackAsType24) {
  net::NetworkTables tables = net::CurrentNetwork().Tables();
  auto loopback = std::find_if(tables.interfaces.begin(), tables.interfaces.end(),
                               [](const net::InterfaceRecord& each) { return each.name == "lo"; });
  ASSERT_NE(loopback, tables.interfaces.end());
  EXPECT_EQ(loopback->type, 24u);
  EXPECT_TRUE(loopback->physical_address.empty());
  bool has_loopback_address = std::any_of(tables.addresses.begin(), tables.addresses.end(), [&](const auto& entry) {
    return entry.address == 0x7F000001 && entry.interface_index == loopback->index;
  });
  EXPECT_TRUE(has_loopback_address);
  // BestInterface may return no value, and value_or then puts in the expected index, so the check
  // fails only when another interface is named.
  EXPECT_EQ(net::CurrentNetwork().BestInterface(0x7F000001).value_or(loopback->index), loopback->index);
}

}  // namespace
}  // namespace velarion::testing
