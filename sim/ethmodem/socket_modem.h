#pragma once

// The simulated Ethernet modem on a real UDP socket of this host, for the demo and the
// real-socket test: it joins the protocol's group on one interface, hears what the PC sends
// there (the PC's sockets keep multicast loop-back on while it runs, net::KeepMulticastLoopback)
// and answers to the group. Real time only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sim/ethmodem/eth_modem.h"

namespace velarion::sim::ethmodem {

class SocketModem {
 public:
  // The interface address in host order (192.0.2.2 is 0xC0000202).
  SocketModem(EthModem& modem, std::uint32_t interface_address);
  ~SocketModem();
  SocketModem(const SocketModem&) = delete;
  SocketModem& operator=(const SocketModem&) = delete;

  // False, with the reason, when the socket could not be set up.
  bool Start(std::string& reason);
  void Stop();

 private:
  void Run();

  EthModem& modem_;
  std::uint32_t interface_address_;
  int descriptor_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The first up interface with an Ethernet address and an IPv4 address, in host order; 0 when
// there is none.
std::uint32_t FirstEthernetAddress(std::string& name);

}  // namespace velarion::sim::ethmodem
