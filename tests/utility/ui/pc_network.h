#pragma once

// The PC as the utility's tests script it on the scripted network: one Ethernet adapter with
// the default route, a gateway and a DNS server that answer their first echo or never.

#include <cstdint>

#include "sim/pcnet/scripted_network.h"

namespace velarion::testing {

inline constexpr std::uint32_t kPcEthernet = 2;
inline constexpr net::Ipv4 kPcAddress = 0xC0A80002;  // 192.168.0.2
inline constexpr net::Ipv4 kPcGateway = 0xC0A80001;  // 192.168.0.1
inline constexpr net::Ipv4 kPcDns = 0x0A000035;      // 10.0.0.53

// The adapter anew (its counters from 0); its address and route only when asked, as a second
// script keeps the first one's.
inline void ScriptPcEthernet(pcnet::ScriptedNetwork& network, bool gateway_answers, bool dns_answers,
                             bool add_address) {
  network.RemoveInterface(kPcEthernet);
  net::InterfaceRecord ethernet;
  ethernet.index = kPcEthernet;
  ethernet.description = "Fast Ethernet Adapter";
  ethernet.physical_address = {0x00, 0x0A, 0xE6, 0x11, 0x22, 0x33};
  ethernet.gateways = {kPcGateway};
  network.AddInterface(ethernet);
  if (add_address) {
    network.AddAddress({kPcAddress, 0xFFFFFF00, kPcEthernet});
    network.AddRoute(0, 0, kPcEthernet);
  }
  network.SetDnsServers({kPcDns});
  network.SetPingAnswer(kPcGateway, gateway_answers ? 1 : 0, core::Duration::zero());
  network.SetPingAnswer(kPcDns, dns_answers ? 1 : 0, core::Duration::zero());
}

}  // namespace velarion::testing
