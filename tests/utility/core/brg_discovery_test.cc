// Discovery over the interface table of a scripted network: which rows are tried, in which
// order, and what a found or failed discovery leaves in the session.

#include <gtest/gtest.h>

#include "tests/utility/core/brg_fixture.h"
#include "utility/core/brg_operations.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using Fault = sim::ethmodem::EthModem::Fault;

constexpr std::uint8_t kFirstMac[6] = {0x00, 0x1B, 0x21, 0x01, 0x01, 0x01};
// 192.168.0.2, no modem behind it; the address table is in address order, so it comes first.
constexpr net::Ipv4 kFirstAddress = 0xC0A80002;

class BrgDiscoveryTest : public BrgTest {
 protected:
  void AddAdapter(std::uint32_t index, std::uint32_t type, std::vector<std::uint8_t> mac, net::Ipv4 address) {
    net::InterfaceRecord record;
    record.index = index;
    record.type = type;
    record.description = "adapter " + std::to_string(index);
    record.physical_address = std::move(mac);
    network().AddInterface(record);
    network().AddAddress({address, 0xFFFFFF00, index});
  }
  // The adapter the modem is behind, 192.168.1.2.
  void AddModemAdapter(std::uint32_t index) {
    AddAdapter(index, 6, {kHostMac, kHostMac + 6}, kPcAddress);
  }
  std::size_t ProbesFrom(net::Ipv4 address) {
    std::size_t count = 0;
    for (const auto& datagram : network().SentDatagrams()) {
      if (datagram.to.address == kGroup && datagram.from.address == address && datagram.bytes.size() == 1044) ++count;
    }
    return count;
  }
};

TEST_F(BrgDiscoveryTest, ProbeBytesAndTheAnswerOnTheThirdTry) {
  AddModemAdapter(2);
  modem_->InjectFault(Fault::kSilent, 2);
  core::Instant start = clock().Now();
  ASSERT_TRUE(CvlBRGInitialize());
  EXPECT_EQ(clock().Now() - start, 1000ms);  // two tries of 500 ms without an answer
  std::vector<std::vector<std::uint8_t>> probes = Sent();
  ASSERT_EQ(probes.size(), 3u);
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<std::uint8_t> expected(1044, 0);
    std::copy(kHostMac, kHostMac + 6, expected.begin());
    std::fill(expected.begin() + 6, expected.begin() + 12, 0xFF);
    expected[34] = static_cast<std::uint8_t>('0' + attempt);
    EXPECT_EQ(probes[attempt], expected) << attempt;
  }
  BRG_STATE* state = BrgState();
  EXPECT_EQ(std::vector<std::uint8_t>(state->ModemMac[0], state->ModemMac[0] + 6),
            std::vector<std::uint8_t>(kModemMac, kModemMac + 6));
  EXPECT_EQ(state->ModemAddress, htonl(kModemAddress));
  EXPECT_EQ(state->Port, 3456u);
  EXPECT_STREQ(state->Group, "234.1.4.9");
  EXPECT_EQ(state->PollCount, 4u);
  EXPECT_EQ(state->PollDelay, 200u);
  // The session works: a status read over the socket discovery left.
  BRG_STATUS status;
  EXPECT_EQ(CvlReadBRGStatus(CvlBRGGetSocket(), CvlBRGGetModemIndex(), status), kBrgOk);
  EXPECT_EQ(status.State, 3);
}

TEST_F(BrgDiscoveryTest, ModemBehindTheSecondAdapter) {
  AddAdapter(1, 6, {kFirstMac, kFirstMac + 6}, kFirstAddress);
  AddModemAdapter(2);
  core::Instant start = clock().Now();
  ASSERT_TRUE(CvlBRGInitialize());
  EXPECT_EQ(clock().Now() - start, 2500ms);  // five tries on the first adapter
  EXPECT_EQ(ProbesFrom(kFirstAddress), 5u);
  EXPECT_EQ(ProbesFrom(kPcAddress), 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(BrgState()->HostMac[0], BrgState()->HostMac[0] + 6),
            std::vector<std::uint8_t>(kHostMac, kHostMac + 6));
}

TEST_F(BrgDiscoveryTest, RowsThatAreNeverTried) {
  AddAdapter(1, 23, {kHostMac, kHostMac + 6}, kPcAddress);                    // not Ethernet
  AddAdapter(2, 6, {0x00, 0x1B, 0x21, 1, 2, 3, 4, 5}, kPcAddress);             // eight-byte address
  AddAdapter(3, 6, {kHostMac, kHostMac + 6}, 0);                              // no IPv4 address
  EXPECT_FALSE(CvlBRGInitialize());
  EXPECT_TRUE(network().SentDatagrams().empty());
  EXPECT_EQ(CvlBRGGetSocket(), -1);
}

TEST_F(BrgDiscoveryTest, OwnProbeComingBackIsNoAnswer) {
  AddModemAdapter(1);
  modem_->SetGone(true);
  // Every probe comes back onto the segment, as with loop-back on.
  network().ListenMulticast(kPcAddress, {kGroup, kBrgPort},
                            [this](const pcnet::Datagram& d) { Inject(d.bytes, kPcAddress); });
  EXPECT_FALSE(CvlBRGInitialize());
  EXPECT_EQ(ProbesFrom(kPcAddress), 5u);
}

TEST_F(BrgDiscoveryTest, TwiceLeavesOneSocket) {
  AddModemAdapter(1);
  ASSERT_TRUE(CvlBRGInitialize());
  int first = CvlBRGGetSocket();
  ASSERT_TRUE(CvlBRGInitialize());
  EXPECT_NE(CvlBRGGetSocket(), first);
  EXPECT_EQ(closesocket(static_cast<SOCKET>(first)), SOCKET_ERROR);  // closed by the second
  EXPECT_EQ(BrgState()->Sequence, 0);
}

TEST_F(BrgDiscoveryTest, SocketStepFailingOnOneAdapterSkipsIt) {
  AddAdapter(1, 6, {kFirstMac, kFirstMac + 6}, kFirstAddress);
  AddModemAdapter(2);
  network().FailJoinOn(kFirstAddress, WSAEADDRNOTAVAIL);
  ASSERT_TRUE(CvlBRGInitialize());
  EXPECT_EQ(ProbesFrom(kFirstAddress), 0u);
  EXPECT_EQ(BrgState()->Port, 3456u);
  EXPECT_STREQ(BrgState()->Group, "234.1.4.9");
  EXPECT_EQ(BrgState()->PollCount, 4u);
  EXPECT_EQ(BrgState()->PollDelay, 200u);
}

TEST_F(BrgDiscoveryTest, FailedDiscoveryLeavesNoSocketToClose) {
  AddModemAdapter(1);
  modem_->SetGone(true);
  SOCKET ours = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(ours, INVALID_SOCKET);
  EXPECT_FALSE(CvlBRGInitialize());
  EXPECT_EQ(CvlBRGGetSocket(), -1);
  EXPECT_EQ(CvlBRGClearState(), 0);
  EXPECT_EQ(closesocket(ours), 0);  // still open: nothing else was closed
}

}  // namespace
}  // namespace velarion::testing
