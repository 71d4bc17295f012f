#pragma once

// The Ethernet modem on a scripted network: the simulated modem answers on one multicast
// segment (the PC adapter 192.168.1.2), and a session opened as discovery leaves it.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/net/net_modules.h"
#include "platform/net/winsock.h"
#include "platform/win32/modules.h"
#include "sim/ethmodem/eth_modem.h"
#include "tests/support/pcnet_test.h"
#include "utility/core/brg_discovery.h"
#include "utility/core/brg_protocol.h"

namespace velarion::testing {

class BrgTest : public PcNetTest {
 protected:
  static constexpr net::Ipv4 kPcAddress = 0xC0A80102;     // 192.168.1.2
  static constexpr net::Ipv4 kModemAddress = 0xC0A80101;  // 192.168.1.1
  static constexpr net::Ipv4 kGroup = 0xEA010409;         // 234.1.4.9
  static constexpr std::uint8_t kHostMac[6] = {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C};
  static constexpr std::uint8_t kModemMac[6] = {0x02, 0x10, 0x20, 0xAC, 0x00, 0x4D};

  void SetUp() override {
    PcNetTest::SetUp();
    // The MIB-II agent discovery reads the interfaces from.
    win32::ResetModules();
    net::InstallNetworkModules({});
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    modem_ = std::make_unique<sim::ethmodem::EthModem>(clock());
    AttachModem(*modem_, kPcAddress, kModemAddress);
  }
  void TearDown() override {
    CvlBRGClearState();
    win32::ResetModules();
    PcNetTest::TearDown();
  }

  // The modem answers on the segment from its address.
  void AttachModem(sim::ethmodem::EthModem& modem, net::Ipv4 segment, net::Ipv4 from) {
    network().ListenMulticast(segment, {kGroup, kBrgPort}, [this, &modem, segment, from](const pcnet::Datagram& d) {
      Link link(network(), segment, from);
      modem.Receive(d.bytes, link);
    });
  }

  // A session as discovery leaves it, found without probing.
  void OpenSession() {
    BrgSetDefaults();
    BRG_STATE* state = BrgState();
    ASSERT_TRUE(CvlBRGOpenSocket(&state->Socket, "192.168.1.2"));
    std::memcpy(state->HostMac[0], kHostMac, 6);
    std::memcpy(state->ModemMac[0], kModemMac, 6);
    state->ModemAddress = htonl(kModemAddress);
  }

  // What the PC sent to the group, oldest first, since the last ForgetSent.
  std::vector<std::vector<std::uint8_t>> Sent() {
    std::vector<std::vector<std::uint8_t>> sent;
    std::vector<pcnet::Datagram> all = network().SentDatagrams();
    for (std::size_t i = forgotten_; i < all.size(); ++i) {
      if (all[i].to.address == kGroup) sent.push_back(all[i].bytes);
    }
    return sent;
  }
  void ForgetSent() { forgotten_ = network().SentDatagrams().size(); }

  // A request as the tables give it: our MAC, the modem's, version 1, status 255.
  static std::vector<std::uint8_t> Request(std::uint8_t opcode, std::uint8_t sub_code, std::uint8_t sequence,
                                           std::vector<std::uint8_t> payload, int length_field = -1,
                                           std::uint8_t extra = 0) {
    std::size_t length = length_field < 0 ? payload.size() : static_cast<std::size_t>(length_field);
    std::vector<std::uint8_t> frame(kHostMac, kHostMac + 6);
    frame.insert(frame.end(), kModemMac, kModemMac + 6);
    frame.insert(frame.end(), {1, opcode, 255, sub_code, extra, static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length), sequence});
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
  }

  // Sends a datagram onto the segment as if from the address.
  void Inject(std::vector<std::uint8_t> bytes, net::Ipv4 from, core::Duration delay = core::Duration::zero()) {
    network().DeliverMulticast(kPcAddress, {{from, kBrgPort}, {kGroup, kBrgPort}, std::move(bytes)}, delay);
  }

  std::unique_ptr<sim::ethmodem::EthModem> modem_;

 private:
  std::size_t forgotten_ = 0;
  struct Link final : sim::ethmodem::DatagramLink {
    Link(pcnet::ScriptedNetwork& network, net::Ipv4 segment, net::Ipv4 from)
        : network(network), segment(segment), from(from) {}
    void Send(std::span<const std::uint8_t> datagram) override {
      network.DeliverMulticast(segment, {{from, kBrgPort}, {kGroup, kBrgPort}, {datagram.begin(), datagram.end()}});
    }
    pcnet::ScriptedNetwork& network;
    net::Ipv4 segment, from;
  };
};

}  // namespace velarion::testing
