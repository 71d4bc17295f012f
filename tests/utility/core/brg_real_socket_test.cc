// The client against the simulated modem on this host's real sockets, in real time. Needs an
// Ethernet interface with an IPv4 address; without one the test is reported skipped.

#include <gtest/gtest.h>

#include "platform/net/net_modules.h"
#include "platform/net/network.h"
#include "platform/net/winsock.h"
#include "platform/win32/modules.h"
#include "sim/ethmodem/socket_modem.h"
#include "tests/support/machine_test.h"
#include "tests/support/real_clock.h"
#include "utility/core/brg_discovery.h"
#include "utility/core/brg_operations.h"

namespace velarion::testing {
namespace {

// Takes the client through discovery and one status read over real sockets: the test finds an
// Ethernet address, starts the simulated modem on it, and only then starts Winsock and lets the
// client probe. A host that cannot provide the address or the listener skips the test. TearDown
// also runs after a skip or a failed assertion, so client, socket and module state is reset either
// way.
class BrgRealSocketTest : public OnTheRealClock<MachineTest> {
 protected:
  void TearDown() override {
    CvlBRGClearState();
    net::KeepMulticastLoopback(false);
    net::ResetSockets();
    win32::ResetModules();
    MachineTest::TearDown();
  }
};

TEST_F(BrgRealSocketTest, DiscoveryAndStatusAgainstTheSimulatedModem) {
  std::string name;
  std::uint32_t address = sim::ethmodem::FirstEthernetAddress(name);
  if (address == 0) GTEST_SKIP() << "no Ethernet interface with an IPv4 address on this host";
  win32::ResetModules();
  net::InstallNetworkModules({});
  // Client and modem share one host, so multicast sent here has to be delivered back here.
  net::KeepMulticastLoopback(true);
  sim::ethmodem::EthModem modem(clock());
  sim::ethmodem::SocketModem on_socket(modem, address);
  std::string reason;
  if (!on_socket.Start(reason)) GTEST_SKIP() << "the simulated modem cannot listen on " << name << ": " << reason;
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  ASSERT_TRUE(CvlBRGInitialize()) << "no answer to the probes on " << name;
  // Checks the last byte of the first modem found, so an answer from a different device fails
  // here.
  EXPECT_EQ(BrgState()->ModemMac[0][5], 0x4D);
  BRG_STATUS status;
  ASSERT_EQ(CvlReadBRGStatus(CvlBRGGetSocket(), CvlBRGGetModemIndex(), status), kBrgOk);
  EXPECT_EQ(status.Refused, 0);
  EXPECT_EQ(status.State, 3);
  EXPECT_EQ(status.CellsReceived, 0x012345u);
  on_socket.Stop();
  WSACleanup();
}

}  // namespace
}  // namespace velarion::testing
