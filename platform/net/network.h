#pragma once

// The PC's network as the sockets layer, the IP helper and the SNMP agent see it. Two back
// ends stand behind these calls, one per machine: the host's own network (Linux sockets and
// its interface tables), and a scripted network on the machine clock for tests. The types here
// are neutral, so a back end that includes the host's socket headers never meets the Winsock
// names that the system's code uses.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/clock.h"

namespace velarion::core {
class Machine;
}

namespace velarion::net {

// IPv4 addresses are 32-bit numbers in host order: 127.0.0.1 is 0x7F000001.
using Ipv4 = std::uint32_t;

struct Endpoint {
  Ipv4 address = 0;
  std::uint16_t port = 0;  // for ICMP sockets, the echo identifier the socket is bound to
  bool operator==(const Endpoint&) const = default;
};

// Socket kinds and protocols by the numbers Winsock gives them.
inline constexpr int kSocketDatagram = 2;  // SOCK_DGRAM
inline constexpr int kSocketRaw = 3;       // SOCK_RAW
inline constexpr int kProtocolIcmp = 1;
inline constexpr int kProtocolUdp = 17;

// One socket of a back end. Results are 0 or a Winsock error code.
class NetworkSocket {
 public:
  virtual ~NetworkSocket() = default;
  virtual int Bind(const Endpoint& local) = 0;
  virtual int SendTo(std::span<const std::uint8_t> data, const Endpoint& to) = 0;
  // Waits at most the time-out for a datagram (core::kForever: no limit). An ICMP socket
  // hands out the whole IPv4 packet, header first, as a raw socket on the system does.
  virtual int ReceiveFrom(std::span<std::uint8_t> buffer, core::Duration timeout, std::size_t& received,
                          Endpoint& from) = 0;
  // Options other than the time-outs, which the sockets layer keeps itself; by Winsock's
  // level and name numbers.
  virtual int SetOption(int level, int name, std::span<const std::uint8_t> value) = 0;
  virtual Endpoint LocalEndpoint() = 0;
};

// An interface as the IP helper's interface table and the SNMP agent's ifTable describe it.
struct InterfaceRecord {
  std::uint32_t index = 0;
  std::uint32_t type = 6;  // 6 Ethernet, 23 PPP, 24 software loopback
  std::string name;         // the adapter's name (GetAdaptersInfo's AdapterName)
  std::string description;
  std::vector<std::uint8_t> physical_address;
  std::uint32_t mtu = 1500;
  std::uint32_t speed = 0;
  bool up = true;
  // 32-bit counters, which wrap.
  std::uint32_t in_octets = 0;
  std::uint32_t in_unicast = 0;
  std::uint32_t in_nonunicast = 0;
  std::uint32_t out_octets = 0;
  std::uint32_t out_unicast = 0;
  std::uint32_t out_nonunicast = 0;
  std::vector<Ipv4> gateways;
  bool dhcp_enabled = false;
  Ipv4 dhcp_server = 0;
};

// One row of the address table. Its interface index need not name an interface.
struct AddressEntry {
  Ipv4 address = 0;
  Ipv4 mask = 0;
  std::uint32_t interface_index = 0;
};

struct NetworkTables {
  std::vector<InterfaceRecord> interfaces;
  std::vector<AddressEntry> addresses;
  std::vector<Ipv4> dns_servers;
  std::string host_name;
  std::string domain_name;
};

class Network {
 public:
  virtual ~Network() = default;
  // A socket of the given kind and protocol, or null with the Winsock error.
  virtual std::unique_ptr<NetworkSocket> Open(int type, int protocol, int& error) = 0;
  // Which of the sockets (all of this back end) have a datagram waiting; waits at most the
  // time-out for the first. Returns 0 or a Winsock error.
  virtual int WaitReadable(std::span<NetworkSocket* const> sockets, core::Duration timeout,
                           std::vector<bool>& readable) = 0;
  // A host name or dotted address to an address; 0 or a Winsock error (11001 not found).
  virtual int Resolve(const std::string& name, Ipv4& address) = 0;
  // A fresh reading of the tables; counters are read at each call.
  virtual NetworkTables Tables() = 0;
  // A number that changes whenever Tables() could read differently, so that a reader may keep
  // what it built from the last reading until then.
  virtual std::uint64_t TablesVersion() = 0;
  // The interface through which the system would send to the address, found without sending.
  virtual std::optional<std::uint32_t> BestInterface(Ipv4 destination) = 0;
};

// The current machine's network; the host's own when none was attached.
Network& CurrentNetwork();
// Makes the network the machine's until Detach or the machine's end (tests attach a scripted
// one). The network must outlive its use.
void AttachNetwork(core::Machine& machine, std::shared_ptr<Network> network);
void DetachNetwork(core::Machine& machine);

// The host's own network.
std::shared_ptr<Network> MakeHostNetwork();
// While set, the host's sockets keep IP_MULTICAST_LOOP on whatever they are asked: a
// simulated modem on this host hears the PC's requests only through the loop-back.
void KeepMulticastLoopback(bool keep);

// Dotted text of an address and back; nullopt for text that is not four decimal bytes.
std::string FormatIpv4(Ipv4 address);
std::optional<Ipv4> ParseIpv4(std::string_view text);

}  // namespace velarion::net
