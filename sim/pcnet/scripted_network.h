#pragma once

// The PC's network for tests: interfaces with counters, addresses, gateways, DNS servers,
// routes and names, hosts that answer ping on a chosen try (or never), and UDP peers, all on
// the machine clock. A datagram or reply can be made to arrive later; a receive or select
// with a time-out is a wait on the clock, so a test of a 2-second window takes no real time.
//
// Tests script it through the calls below and read back what was sent.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/lock.h"
#include "platform/net/network.h"

namespace velarion::pcnet {

using net::Endpoint;
using net::Ipv4;

struct Datagram {
  Endpoint from;
  Endpoint to;
  std::vector<std::uint8_t> bytes;
};

class ScriptedSocket;

class ScriptedNetwork final : public net::Network {
 public:
  explicit ScriptedNetwork(core::Clock& clock);
  ~ScriptedNetwork() override;

  // Tables.
  void AddInterface(net::InterfaceRecord record);
  void RemoveInterface(std::uint32_t index);
  // Adds to the counters, modulo 2^32 as the system's do.
  void AdvanceCounters(std::uint32_t index, std::uint32_t in_octets, std::uint32_t out_octets,
                       std::uint32_t in_packets = 0, std::uint32_t out_packets = 0);
  void SetOctets(std::uint32_t index, std::uint32_t in_octets, std::uint32_t out_octets);
  void AddAddress(net::AddressEntry entry);
  void SetDnsServers(std::vector<Ipv4> servers);
  void SetHostName(std::string host, std::string domain);
  // A route to destination/mask through the interface; the longest covering mask wins.
  void AddRoute(Ipv4 destination, Ipv4 mask, std::uint32_t interface_index);
  void ClearRoutes();

  // Names.
  void AddName(std::string name, Ipv4 address);

  // Ping. The host answers an echo request from its n-th request on (1 = the first; 0 or
  // never scripted: never), each reply arriving the delay after the request.
  void SetPingAnswer(Ipv4 host, int answer_from_try, core::Duration delay = std::chrono::milliseconds(5));
  // A send to the host fails with the Winsock error (10051 unreachable, for instance).
  void FailSendsTo(Ipv4 host, int error);
  // The next receive on any socket fails once with the error.
  void FailNextReceive(int error);
  // The next wait for readable sockets (select) fails once with the error.
  void FailNextWait(int error);
  // Opening a socket of the kind fails with the error (10013: no right to a raw socket).
  void FailOpen(int type, int error);
  // An ICMP message (without IPv4 header) from the address, put in front of every ICMP
  // socket open now, arriving after the delay.
  void InjectIcmp(Ipv4 from, std::vector<std::uint8_t> message, core::Duration delay = core::Duration::zero());
  // Echo requests each host was sent, in order.
  std::vector<std::vector<std::uint8_t>> EchoRequestsTo(Ipv4 host);
  // The address an unbound socket sends from, and the address an ICMP reply goes to.
  void SetLocalAddress(Ipv4 address);

  // UDP. A peer at an endpoint receives what is sent there (outside the network's lock, so
  // it may answer with Deliver at once); Deliver puts a datagram in front of every socket
  // bound to its destination port with that address or with any address.
  using DatagramHandler = std::function<void(const Datagram&)>;
  void Listen(Endpoint at, DatagramHandler handler);
  void Deliver(Datagram datagram, core::Duration delay = core::Duration::zero());
  // Every datagram a socket sent, in order.
  std::vector<Datagram> SentDatagrams();

  // UDP multicast: one segment per interface address. A socket joins a group on an interface
  // (IP_ADD_MEMBERSHIP) and sends to a group through its IP_MULTICAST_IF, else its bound
  // address. A group datagram reaches the segment's peers and every socket joined to the
  // group on that segment whose port matches; the sender itself only while its
  // IP_MULTICAST_LOOP is on (the default).
  void ListenMulticast(Ipv4 segment, Endpoint group, DatagramHandler handler);
  void DeliverMulticast(Ipv4 segment, Datagram datagram, core::Duration delay = core::Duration::zero());
  // Sends to a group on the segment fail with the error (0: they work again).
  void FailMulticastSendsOn(Ipv4 segment, int error);
  // Joining a group on the segment fails with the error (0: joins work again).
  void FailJoinOn(Ipv4 segment, int error);

  // net::Network
  std::unique_ptr<net::NetworkSocket> Open(int type, int protocol, int& error) override;
  int WaitReadable(std::span<net::NetworkSocket* const> sockets, core::Duration timeout,
                   std::vector<bool>& readable) override;
  int Resolve(const std::string& name, Ipv4& address) override;
  net::NetworkTables Tables() override;
  std::uint64_t TablesVersion() override;
  std::optional<std::uint32_t> BestInterface(Ipv4 destination) override;

  core::Clock& clock() { return clock_; }

 private:
  friend class ScriptedSocket;
  struct Arrival {
    core::Instant at;
    Endpoint from;
    std::vector<std::uint8_t> bytes;
  };
  struct PingScript {
    int answer_from_try = 0;
    core::Duration delay{};
    int tries = 0;
  };
  struct Route {
    Ipv4 destination;
    Ipv4 mask;
    std::uint32_t interface_index;
  };

  // Socket calls.
  int BindSocket(ScriptedSocket& socket, const Endpoint& local);
  int SendFrom(ScriptedSocket& socket, std::span<const std::uint8_t> data, const Endpoint& to);
  int ReceiveOn(ScriptedSocket& socket, std::span<std::uint8_t> buffer, core::Duration timeout,
                std::size_t& received, Endpoint& from);
  void Forget(ScriptedSocket& socket);

  void QueueLocked(ScriptedSocket& socket, Arrival arrival) VEL_REQUIRES(lock_);
  bool ReadyLocked(ScriptedSocket& socket, core::Instant now) VEL_REQUIRES(lock_);
  core::Instant NextArrivalLocked(std::span<ScriptedSocket* const> sockets) VEL_REQUIRES(lock_);
  // Waits until one of the sockets has a datagram that has arrived, or the deadline.
  bool WaitForArrival(std::span<ScriptedSocket* const> sockets, core::Instant deadline);
  net::InterfaceRecord* FindInterfaceLocked(std::uint32_t index) VEL_REQUIRES(lock_);

  core::Clock& clock_;
  core::Condition arrivals_;
  core::Lock lock_;
  net::NetworkTables tables_ VEL_GUARDED_BY(lock_);
  std::uint64_t tables_version_ VEL_GUARDED_BY(lock_) = 0;
  std::vector<Route> routes_ VEL_GUARDED_BY(lock_);
  std::map<std::string, Ipv4> names_ VEL_GUARDED_BY(lock_);
  std::map<Ipv4, PingScript> pings_ VEL_GUARDED_BY(lock_);
  std::map<Ipv4, int> send_failures_ VEL_GUARDED_BY(lock_);
  std::map<int, int> open_failures_ VEL_GUARDED_BY(lock_);
  int receive_failure_ VEL_GUARDED_BY(lock_) = 0;
  int wait_failure_ VEL_GUARDED_BY(lock_) = 0;
  std::map<Ipv4, std::vector<std::vector<std::uint8_t>>> echo_requests_ VEL_GUARDED_BY(lock_);
  std::vector<std::pair<Endpoint, std::shared_ptr<DatagramHandler>>> listeners_ VEL_GUARDED_BY(lock_);
  std::vector<Datagram> sent_ VEL_GUARDED_BY(lock_);
  std::vector<ScriptedSocket*> sockets_ VEL_GUARDED_BY(lock_);
  // Multicast.
  struct MulticastListener {
    Ipv4 segment;
    Endpoint group;
    std::shared_ptr<DatagramHandler> handler;
  };
  int SendMulticastLocked(ScriptedSocket& socket, const Datagram& datagram,
                          std::vector<std::shared_ptr<DatagramHandler>>& handlers) VEL_REQUIRES(lock_);
  int JoinFailureLocked(Ipv4 segment) VEL_REQUIRES(lock_);
  void QueueJoinedLocked(Ipv4 segment, const Datagram& datagram, core::Instant at, const ScriptedSocket* except)
      VEL_REQUIRES(lock_);
  int SetIpOption(ScriptedSocket& socket, int name, std::span<const std::uint8_t> value);
  std::vector<MulticastListener> multicast_listeners_ VEL_GUARDED_BY(lock_);
  std::map<Ipv4, int> multicast_send_failures_ VEL_GUARDED_BY(lock_);
  std::map<Ipv4, int> join_failures_ VEL_GUARDED_BY(lock_);
  Ipv4 local_address_ VEL_GUARDED_BY(lock_) = 0xC0A80002;  // 192.168.0.2
  std::uint16_t next_port_ VEL_GUARDED_BY(lock_) = 49152;
};

// The ICMP echo reply a host sends for a request, as an IPv4 packet (RFC 792, RFC 791).
std::vector<std::uint8_t> EchoReplyPacket(Ipv4 from, Ipv4 to, std::span<const std::uint8_t> request);

}  // namespace velarion::pcnet
