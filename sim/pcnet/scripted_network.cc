/*
 * Carries datagrams in memory between sockets, scripted peers and scripted hosts, stamping each
 * arrival with a clock time and holding it in the receiving socket's queue. The sockets keep the
 * queues and options, while the network does the work under its one lock. A send is recorded
 * first, then draws an echo reply, finds peer handlers or lands in other sockets' queues; receive
 * and select wait until the front of a queue is due. Handlers run and waiters are woken only after
 * the lock is released, since both come back for it. Edits to the tables draw a new version
 * number, by which a caller can notice them.
 */
#include "sim/pcnet/scripted_network.h"

#include "platform/net/ipv4.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <deque>
#include <utility>

namespace velarion::pcnet {

using namespace net;  // the Winsock error numbers and option names

namespace {

// Versions are unique in the process, so a network made where an earlier one lived never
// passes for it.
std::uint64_t NextTablesVersion() {
  static std::atomic<std::uint64_t> next{1};
  return next++;
}

bool IsMulticast(Ipv4 address) { return (address >> 28) == 0xE; }
// An address as the option records carry it: four bytes in network order.
Ipv4 AddressAt(const std::uint8_t* bytes) {
  return static_cast<Ipv4>(bytes[0]) << 24 | static_cast<Ipv4>(bytes[1]) << 16 | static_cast<Ipv4>(bytes[2]) << 8 | bytes[3];
}

// Saturates at kNever instead of overflowing. The comparison subtracts from kNever because adding
// a huge time-out to now first could already have wrapped.
core::Instant DeadlineAfter(core::Instant now, core::Duration timeout) {
  if (timeout == core::kForever || timeout > core::kNever - now) return core::kNever;
  return now + timeout;
}

}  // namespace

// The request is copied whole, so its identifier, sequence number and data come back unchanged, as
// the pinging side needs to match the reply.
std::vector<std::uint8_t> EchoReplyPacket(Ipv4 from, Ipv4 to, std::span<const std::uint8_t> request) {
  std::vector<std::uint8_t> reply(request.begin(), request.end());
  // A request shorter than the type, code and checksum fields is filled up with zeros, so that the
  // writes to bytes 0 to 3 stay in range.
  if (reply.size() < 4) reply.resize(4);
  reply[0] = 0;
  // The checksum is computed over the message with its own field zero; leaving the request's
  // checksum there would spoil the sum.
  reply[2] = reply[3] = 0;
  std::uint16_t checksum = net::InternetChecksum(reply);
  reply[2] = static_cast<std::uint8_t>(checksum >> 8);
  reply[3] = static_cast<std::uint8_t>(checksum);
  return net::Ipv4Packet(from, to, 1, 128, reply);
}

// One open socket: its state lives here, but the network reads and changes most of it while
// handling every socket. It holds a plain reference to the network and calls it on destruction, so
// the network must outlive its sockets.
class ScriptedSocket final : public net::NetworkSocket {
 public:
  ScriptedSocket(ScriptedNetwork& network, bool icmp) : network_(network), icmp(icmp) {}
  ~ScriptedSocket() override { network_.Forget(*this); }

  int Bind(const Endpoint& local) override { return network_.BindSocket(*this, local); }
  int SendTo(std::span<const std::uint8_t> data, const Endpoint& to) override {
    return network_.SendFrom(*this, data, to);
  }
  int ReceiveFrom(std::span<std::uint8_t> buffer, core::Duration timeout, std::size_t& received,
                  Endpoint& from) override {
    return network_.ReceiveOn(*this, buffer, timeout, received, from);
  }
  int SetOption(int level, int name, std::span<const std::uint8_t> value) override {
    if (level == kLevelIp) return network_.SetIpOption(*this, name, value);
    if (level != kLevelSocket || (name != kOptionReuseAddress && name != kOptionBroadcast)) return kWsaNoOption;
    if (value.empty()) return kWsaInvalid;
    // Any non-zero byte means on, so the value's width and byte order do not matter: 01, 01 00 00
    // 00 and 00 00 00 01 all switch the option on.
    bool on = std::any_of(value.begin(), value.end(), [](std::uint8_t b) { return b != 0; });
    (name == kOptionReuseAddress ? reuse_address : broadcast) = on;
    return 0;
  }
  Endpoint LocalEndpoint() override {
    // The lock is needed because a first send on another thread may be assigning the local
    // endpoint at this moment.
    core::LockGuard guard(network_.lock_);
    return local;
  }

  ScriptedNetwork& network_;
  const bool icmp;
  // Guarded by the network's lock.
  Endpoint local;
  // Set by Bind, or by the first send of an unbound UDP socket. Deliveries to UDP sockets skip one
  // that is not bound.
  bool bound = false;
  bool reuse_address = false;
  bool broadcast = false;
  // Sorted by arrival time, and may hold datagrams that are not due yet; a queued entry is
  // readable only once the clock reaches its time.
  std::deque<ScriptedNetwork::Arrival> queue;
  // Multicast: (group, interface) memberships, the sending interface, loop-back.
  std::vector<std::pair<Ipv4, Ipv4>> memberships;
  // 0 means not chosen: group sends then use the segment of the datagram's source address.
  Ipv4 multicast_interface = 0;
  bool multicast_loop = true;
};

ScriptedNetwork::ScriptedNetwork(core::Clock& clock) : clock_(clock), arrivals_(clock, "scripted network") {
  core::LockGuard guard(lock_);
  tables_version_ = NextTablesVersion();
}

ScriptedNetwork::~ScriptedNetwork() = default;

// The pointer leads into the interface vector, so it is good only while the lock is held and no
// interface is added or removed.
net::InterfaceRecord* ScriptedNetwork::FindInterfaceLocked(std::uint32_t index) {
  for (auto& record : tables_.interfaces) {
    if (record.index == index) return &record;
  }
  return nullptr;
}

void ScriptedNetwork::AddInterface(net::InterfaceRecord record) {
  core::LockGuard guard(lock_);
  tables_version_ = NextTablesVersion();
  // An interface with the same index is replaced, and the new record goes to the end of the list.
  // The index is compared before the record is moved from.
  std::erase_if(tables_.interfaces, [&](const auto& each) { return each.index == record.index; });
  tables_.interfaces.push_back(std::move(record));
}

void ScriptedNetwork::RemoveInterface(std::uint32_t index) {
  core::LockGuard guard(lock_);
  tables_version_ = NextTablesVersion();
  // Routes through the interface are kept; BestInterface gives no answer for them until an
  // interface with that index is added again.
  std::erase_if(tables_.interfaces, [&](const auto& each) { return each.index == index; });
}

void ScriptedNetwork::AdvanceCounters(std::uint32_t index, std::uint32_t in_octets, std::uint32_t out_octets,
                                      std::uint32_t in_packets, std::uint32_t out_packets) {
  core::LockGuard guard(lock_);
  // The version moves on even when no interface has this index, so a new version does not prove
  // that the tables differ.
  tables_version_ = NextTablesVersion();
  if (auto* record = FindInterfaceLocked(index)) {
    record->in_octets += in_octets;
    record->out_octets += out_octets;
    record->in_unicast += in_packets;
    record->out_unicast += out_packets;
  }
}

void ScriptedNetwork::SetOctets(std::uint32_t index, std::uint32_t in_octets, std::uint32_t out_octets) {
  core::LockGuard guard(lock_);
  tables_version_ = NextTablesVersion();
  if (auto* record = FindInterfaceLocked(index)) {
    record->in_octets = in_octets;
    record->out_octets = out_octets;
  }
}

void ScriptedNetwork::AddAddress(net::AddressEntry entry) {
  core::LockGuard guard(lock_);
  tables_version_ = NextTablesVersion();
  tables_.addresses.push_back(entry);
}

void ScriptedNetwork::SetDnsServers(std::vector<Ipv4> servers) {
  core::LockGuard guard(lock_);
  tables_version_ = NextTablesVersion();
  tables_.dns_servers = std::move(servers);
}

void ScriptedNetwork::SetHostName(std::string host, std::string domain) {
  core::LockGuard guard(lock_);
  tables_version_ = NextTablesVersion();
  tables_.host_name = std::move(host);
  tables_.domain_name = std::move(domain);
}

void ScriptedNetwork::AddRoute(Ipv4 destination, Ipv4 mask, std::uint32_t interface_index) {
  core::LockGuard guard(lock_);
  routes_.push_back({destination & mask, mask, interface_index});
}

void ScriptedNetwork::ClearRoutes() {
  core::LockGuard guard(lock_);
  routes_.clear();
}

void ScriptedNetwork::AddName(std::string name, Ipv4 address) {
  core::LockGuard guard(lock_);
  names_[std::move(name)] = address;
}

void ScriptedNetwork::SetPingAnswer(Ipv4 host, int answer_from_try, core::Duration delay) {
  core::LockGuard guard(lock_);
  // Scripting a host again keeps its count of tries. After two unanswered requests, a new script
  // answering from try 3 answers the very next one.
  PingScript& script = pings_[host];
  script.answer_from_try = answer_from_try;
  script.delay = delay;
}

void ScriptedNetwork::FailSendsTo(Ipv4 host, int error) {
  core::LockGuard guard(lock_);
  // The failure stays in force, and SendFrom checks it before recording anything, so failed sends
  // do not show up in SentDatagrams or EchoRequestsTo.
  send_failures_[host] = error;
}

void ScriptedNetwork::FailNextReceive(int error) {
  core::LockGuard guard(lock_);
  receive_failure_ = error;
}

void ScriptedNetwork::FailNextWait(int error) {
  core::LockGuard guard(lock_);
  wait_failure_ = error;
}

void ScriptedNetwork::FailOpen(int type, int error) {
  core::LockGuard guard(lock_);
  // Looked up by socket type alone, and only after Open has accepted the type and protocol pair.
  open_failures_[type] = error;
}

void ScriptedNetwork::SetLocalAddress(Ipv4 address) {
  core::LockGuard guard(lock_);
  local_address_ = address;
}

void ScriptedNetwork::InjectIcmp(Ipv4 from, std::vector<std::uint8_t> message, core::Duration delay) {
  {
    core::LockGuard guard(lock_);
    core::Instant at = DeadlineAfter(clock_.Now(), delay);
    for (ScriptedSocket* socket : sockets_) {
      // Each raw socket gets the message wrapped in an IPv4 header, the same form in which
      // SendFrom queues echo replies.
      if (socket->icmp) QueueLocked(*socket, {at, {from, 0}, net::Ipv4Packet(from, local_address_, 1, 128, message)});
    }
  }
  arrivals_.NotifyAll();
}

std::vector<std::vector<std::uint8_t>> ScriptedNetwork::EchoRequestsTo(Ipv4 host) {
  core::LockGuard guard(lock_);
  auto found = echo_requests_.find(host);
  return found == echo_requests_.end() ? std::vector<std::vector<std::uint8_t>>{} : found->second;
}

void ScriptedNetwork::Listen(Endpoint at, DatagramHandler handler) {
  core::LockGuard guard(lock_);
  // Handlers are shared so that SendFrom can keep its own references and call them after it has
  // released the lock.
  listeners_.emplace_back(at, std::make_shared<DatagramHandler>(std::move(handler)));
}

void ScriptedNetwork::Deliver(Datagram datagram, core::Duration delay) {
  {
    core::LockGuard guard(lock_);
    core::Instant at = DeadlineAfter(clock_.Now(), delay);
    for (ScriptedSocket* socket : sockets_) {
      // Every matching socket gets its own copy, so two that share a port through address reuse
      // both receive the datagram.
      if (socket->icmp || !socket->bound || socket->local.port != datagram.to.port) continue;
      if (socket->local.address != 0 && socket->local.address != datagram.to.address) continue;
      QueueLocked(*socket, {at, datagram.from, datagram.bytes});
    }
  }
  arrivals_.NotifyAll();
}

std::vector<Datagram> ScriptedNetwork::SentDatagrams() {
  core::LockGuard guard(lock_);
  return sent_;
}

std::unique_ptr<net::NetworkSocket> ScriptedNetwork::Open(int type, int protocol, int& error) {
  bool icmp = type == net::kSocketRaw && protocol == net::kProtocolIcmp;
  // Raw ICMP and UDP datagram sockets are the two kinds on offer; any other pair is refused before
  // scripted open failures are consulted.
  if (!icmp && !(type == net::kSocketDatagram && protocol == net::kProtocolUdp)) {
    error = kWsaNoProtocol;
    return nullptr;
  }
  core::LockGuard guard(lock_);
  if (auto found = open_failures_.find(type); found != open_failures_.end()) {
    error = found->second;
    return nullptr;
  }
  auto socket = std::make_unique<ScriptedSocket>(*this, icmp);
  // The list does not own the socket. The caller does, and the socket's destructor takes the
  // pointer out again through Forget.
  sockets_.push_back(socket.get());
  return socket;
}

void ScriptedNetwork::Forget(ScriptedSocket& socket) {
  core::LockGuard guard(lock_);
  std::erase(sockets_, &socket);
}

int ScriptedNetwork::BindSocket(ScriptedSocket& socket, const Endpoint& local) {
  core::LockGuard guard(lock_);
  // A socket is bound once. An unbound UDP socket that has already sent counts as bound too, so
  // binding it afterwards fails.
  if (socket.bound) return kWsaInvalid;
  Endpoint wanted = local;
  if (!socket.icmp && wanted.port != 0) {
    for (ScriptedSocket* other : sockets_) {
      bool same = other != &socket && other->bound && !other->icmp && other->local.port == wanted.port &&
                  (other->local.address == wanted.address || other->local.address == 0 || wanted.address == 0);
      if (same && !(other->reuse_address && socket.reuse_address)) return kWsaAddressInUse;
    }
  }
  // Port 0 asks for a free choice, taken from the same counter as the implicit binding in
  // SendFrom, starting at 49152.
  if (!socket.icmp && wanted.port == 0) wanted.port = next_port_++;
  socket.local = wanted;
  socket.bound = true;
  return 0;
}

// Works in two phases: under the lock it records the datagram, queues echo replies and group
// copies, and collects handlers; without the lock it wakes waiters and calls the handlers, which
// may call Deliver and so take the lock themselves.
int ScriptedNetwork::SendFrom(ScriptedSocket& socket, std::span<const std::uint8_t> data, const Endpoint& to) {
  std::vector<std::shared_ptr<DatagramHandler>> handlers;
  Datagram datagram;
  {
    core::LockGuard guard(lock_);
    if (auto failure = send_failures_.find(to.address); failure != send_failures_.end()) return failure->second;
    // An unbound UDP socket is bound to any address and a fresh port on its first send, so that an
    // answer to the source endpoint can find it.
    if (!socket.icmp && !socket.bound) {
      socket.local = {0, next_port_++};
      socket.bound = true;
    }
    // A socket bound to any address sends from the scripted local address, so peers see a usable
    // source.
    datagram = {{socket.local.address != 0 ? socket.local.address : local_address_, socket.local.port},
                to,
                std::vector<std::uint8_t>(data.begin(), data.end())};
    sent_.push_back(datagram);
    if (socket.icmp) {
      // Only echo requests draw an answer; the host counts every one it is sent.
      if (data.size() >= 8 && data[0] == 8) {
        echo_requests_[to.address].push_back(datagram.bytes);
        auto script = pings_.find(to.address);
        if (script != pings_.end()) {
          // Counts requests to a scripted host across all sockets. With answer_from_try 3,
          // requests 1 and 2 stay silent and 3, 4 and later ones are answered; with 0 the test
          // below fails every time.
          int attempt = ++script->second.tries;
          if (script->second.answer_from_try > 0 && attempt >= script->second.answer_from_try) {
            core::Instant at = DeadlineAfter(clock_.Now(), script->second.delay);
            auto reply = EchoReplyPacket(to.address, datagram.from.address, data);
            // A raw socket sees all incoming ICMP, so every open one gets the reply, not just the
            // sender; callers must match identifier and sequence themselves.
            for (ScriptedSocket* each : sockets_) {
              if (each->icmp) QueueLocked(*each, {at, {to.address, 0}, reply});
            }
          }
        }
      }
    } else if (IsMulticast(to.address)) {
      int error = SendMulticastLocked(socket, datagram, handlers);
      if (error != 0) {
        // The lock has been held since the push, so the last entry is this datagram; taking it off
        // keeps failed sends out of the record.
        sent_.pop_back();
        return error;
      }
    } else {
      for (const auto& [at, handler] : listeners_) {
        if (at == to) handlers.push_back(handler);
      }
    }
  }
  // Joined sockets were already queued under the lock, so a group datagram must not go on to
  // Deliver below, which would queue it again by port.
  if (IsMulticast(to.address)) {
    arrivals_.NotifyAll();
    for (const auto& handler : handlers) (*handler)(datagram);
    return 0;
  }
  arrivals_.NotifyAll();
  for (const auto& handler : handlers) (*handler)(datagram);
  // With no peer listening at the exact endpoint, the datagram goes to sockets of this network
  // bound there, so two of them can talk without a script.
  if (!socket.icmp && handlers.empty()) Deliver(datagram);
  return 0;
}

// Delays can differ, so a later send may arrive earlier. With arrivals at 5 and 9 ms queued, a new
// one for 5 ms goes between them, and the front stays the earliest; ReadyLocked and
// NextArrivalLocked look no further than the front.
void ScriptedNetwork::QueueLocked(ScriptedSocket& socket, Arrival arrival) {
  // Kept in order of arrival, and in order of sending among equal times.
  auto place = std::upper_bound(socket.queue.begin(), socket.queue.end(), arrival.at,
                                [](core::Instant at, const Arrival& each) { return at < each.at; });
  socket.queue.insert(place, std::move(arrival));
}

bool ScriptedNetwork::ReadyLocked(ScriptedSocket& socket, core::Instant now) {
  // A scripted receive failure makes every socket ready, so that a waiting receive wakes up and
  // reports it.
  return (receive_failure_ != 0) || (!socket.queue.empty() && socket.queue.front().at <= now);
}

core::Instant ScriptedNetwork::NextArrivalLocked(std::span<ScriptedSocket* const> sockets) {
  core::Instant next = core::kNever;
  for (ScriptedSocket* socket : sockets) {
    if (!socket->queue.empty()) next = std::min(next, socket->queue.front().at);
  }
  return next;
}

// Must be called without the lock, which the readiness check takes itself. Readiness is tested
// before the deadline, so a zero time-out still finds a datagram that is already due.
bool ScriptedNetwork::WaitForArrival(std::span<ScriptedSocket* const> sockets, core::Instant deadline) {
  auto ready = [&] {
    core::LockGuard guard(lock_);
    core::Instant now = clock_.Now();
    // A loop, not a nested lambda: the analysis sees the lock held only in this scope.
    for (ScriptedSocket* socket : sockets) {
      if (ReadyLocked(*socket, now)) return true;
    }
    return false;
  };
  for (;;) {
    if (ready()) return true;
    core::Instant now = clock_.Now();
    if (now >= deadline) return false;
    core::Instant next;
    {
      core::LockGuard guard(lock_);
      next = NextArrivalLocked(sockets);
    }
    // No one signals when a queued datagram falls due, so the wait also ends at the next arrival.
    // With a deadline of 2000 ms and an arrival at 5 ms, it sleeps 5 ms, goes round and finds the
    // socket ready.
    core::Instant wake = std::min(deadline, next);
    // kNever is a marker rather than a real time, so it becomes an endless wait instead of a
    // difference.
    core::Duration left = wake == core::kNever ? core::kForever : wake - now;
    if (arrivals_.WaitFor(ready, left)) return true;
    if (clock_.Now() < wake) return ready();  // the clock found everyone waiting
  }
}

int ScriptedNetwork::ReceiveOn(ScriptedSocket& socket, std::span<std::uint8_t> buffer, core::Duration timeout,
                               std::size_t& received, Endpoint& from) {
  ScriptedSocket* self[] = {&socket};
  if (!WaitForArrival(self, DeadlineAfter(clock_.Now(), timeout))) return kWsaTimedOut;
  core::LockGuard guard(lock_);
  // The failure is taken before any datagram and cleared, so it hits one receive and leaves the
  // queue untouched for the next.
  if (receive_failure_ != 0) {
    int error = receive_failure_;
    receive_failure_ = 0;
    return error;
  }
  // The lock was free between the wait and here, so another thread may have taken the datagram.
  if (socket.queue.empty()) return kWsaTimedOut;
  Arrival arrival = std::move(socket.queue.front());
  socket.queue.pop_front();
  // The full datagram size is reported even when the buffer is smaller: 100 bytes into a buffer of
  // 40 copies 40, reports 100 and drops the rest. Callers must not read past their buffer on the
  // strength of this count.
  received = arrival.bytes.size();
  from = arrival.from;
  std::copy_n(arrival.bytes.data(), std::min(buffer.size(), arrival.bytes.size()), buffer.data());
  return 0;
}

int ScriptedNetwork::WaitReadable(std::span<net::NetworkSocket* const> sockets, core::Duration timeout,
                                  std::vector<bool>& readable) {
  std::vector<ScriptedSocket*> own;
  for (net::NetworkSocket* socket : sockets) {
    auto* scripted = dynamic_cast<ScriptedSocket*>(socket);
    // A null entry or a socket of another network is refused before anything waits, since this
    // network's lock does not guard a foreign queue.
    if (scripted == nullptr || &scripted->network_ != this) return kWsaInvalid;
    own.push_back(scripted);
  }
  {
    core::LockGuard guard(lock_);
    // Reading and clearing in one step makes the failure hit one wait only; readable is left as it
    // was.
    if (int error = std::exchange(wait_failure_, 0); error != 0) return error;
  }
  // The result is not needed: on a time-out the flags below come out false and the call still
  // returns 0. They are worked out afresh, so several sockets can be flagged at once.
  WaitForArrival(own, DeadlineAfter(clock_.Now(), timeout));
  core::LockGuard guard(lock_);
  core::Instant now = clock_.Now();
  readable.assign(own.size(), false);
  for (std::size_t i = 0; i < own.size(); ++i) readable[i] = ReadyLocked(*own[i], now);
  return 0;
}

int ScriptedNetwork::Resolve(const std::string& name, Ipv4& address) {
  // Dotted addresses are taken as they are and never looked up, so a name scripted in that form
  // has no effect.
  if (auto dotted = net::ParseIpv4(name)) {
    address = *dotted;
    return 0;
  }
  core::LockGuard guard(lock_);
  auto found = names_.find(name);
  if (found == names_.end()) return kWsaHostNotFound;
  address = found->second;
  return 0;
}

net::NetworkTables ScriptedNetwork::Tables() {
  core::LockGuard guard(lock_);
  return tables_;
}

std::uint64_t ScriptedNetwork::TablesVersion() {
  // A caller caching the tables should read the version before them: a change in between then
  // leaves newer tables under an old number, which the next check notices, rather than old tables
  // under a new one.
  core::LockGuard guard(lock_);
  return tables_version_;
}

std::optional<std::uint32_t> ScriptedNetwork::BestInterface(Ipv4 destination) {
  core::LockGuard guard(lock_);
  const Route* best = nullptr;
  for (const Route& route : routes_) {
    if ((destination & route.mask) != route.destination) continue;
    if (best == nullptr || std::popcount(route.mask) > std::popcount(best->mask)) best = &route;
  }
  // If the winning route's interface is gone there is no answer; a wider route is not tried
  // instead.
  if (best == nullptr || FindInterfaceLocked(best->interface_index) == nullptr) return std::nullopt;
  return best->interface_index;
}

// ---- UDP multicast ----

int ScriptedNetwork::SetIpOption(ScriptedSocket& socket, int name, std::span<const std::uint8_t> value) {
  core::LockGuard guard(lock_);
  switch (name) {
    case kOptionMulticastInterface:
      if (value.size() < 4) return kWsaInvalid;
      socket.multicast_interface = AddressAt(value.data());
      return 0;
    case kOptionMulticastTtl:
      // A value must be given, but it is not kept: delivery on a segment does not depend on the
      // TTL.
      return value.empty() ? kWsaInvalid : 0;
    case kOptionMulticastLoop:
      if (value.empty()) return kWsaInvalid;
      socket.multicast_loop = std::any_of(value.begin(), value.end(), [](std::uint8_t b) { return b != 0; });
      return 0;
    case kOptionAddMembership:
    case kOptionDropMembership: {
      if (value.size() < 8) return kWsaInvalid;
      std::pair<Ipv4, Ipv4> membership{AddressAt(value.data()), AddressAt(value.data() + 4)};
      if (!IsMulticast(membership.first)) return kWsaInvalid;
      if (name == kOptionDropMembership) {
        // Removes every matching entry, and succeeds even if the socket never joined.
        std::erase(socket.memberships, membership);
        return 0;
      }
      if (int error = JoinFailureLocked(membership.second); error != 0) return error;
      socket.memberships.push_back(membership);
      return 0;
    }
    default: return kWsaNoOption;
  }
}

int ScriptedNetwork::JoinFailureLocked(Ipv4 segment) {
  auto found = join_failures_.find(segment);
  return found == join_failures_.end() ? 0 : found->second;
}

int ScriptedNetwork::SendMulticastLocked(ScriptedSocket& socket, const Datagram& datagram,
                                         std::vector<std::shared_ptr<DatagramHandler>>& handlers) {
  // The source address already has the local address filled in for a socket bound to any address,
  // so there is a segment to send on in that case too.
  Ipv4 segment = socket.multicast_interface != 0 ? socket.multicast_interface : datagram.from.address;
  if (auto failure = multicast_send_failures_.find(segment); failure != multicast_send_failures_.end()) {
    return failure->second;
  }
  for (const MulticastListener& listener : multicast_listeners_) {
    // Address and port must both match for a peer, whereas joined sockets are matched by
    // membership and port.
    if (listener.segment == segment && listener.group == datagram.to) handlers.push_back(listener.handler);
  }
  // With loop-back off the sender is passed as the one to leave out; null leaves out nobody.
  QueueJoinedLocked(segment, datagram, clock_.Now(), socket.multicast_loop ? nullptr : &socket);
  return 0;
}

void ScriptedNetwork::QueueJoinedLocked(Ipv4 segment, const Datagram& datagram, core::Instant at,
                                        const ScriptedSocket* except) {
  for (ScriptedSocket* each : sockets_) {
    if (each == except || each->icmp || !each->bound || each->local.port != datagram.to.port) continue;
    // The membership must name both this group and this segment; the address the socket is bound
    // to plays no part. Searching for one match means that a group joined twice still yields a
    // single copy.
    bool joined = std::find(each->memberships.begin(), each->memberships.end(),
                            std::pair<Ipv4, Ipv4>{datagram.to.address, segment}) != each->memberships.end();
    if (joined) QueueLocked(*each, {at, datagram.from, datagram.bytes});
  }
}

void ScriptedNetwork::ListenMulticast(Ipv4 segment, Endpoint group, DatagramHandler handler) {
  core::LockGuard guard(lock_);
  multicast_listeners_.push_back({segment, group, std::make_shared<DatagramHandler>(std::move(handler))});
}

void ScriptedNetwork::DeliverMulticast(Ipv4 segment, Datagram datagram, core::Duration delay) {
  {
    core::LockGuard guard(lock_);
    // Only joined sockets are reached: the segment's scripted peers are not called, and the
    // datagram is not recorded as sent.
    QueueJoinedLocked(segment, datagram, DeadlineAfter(clock_.Now(), delay), nullptr);
  }
  arrivals_.NotifyAll();
}

void ScriptedNetwork::FailMulticastSendsOn(Ipv4 segment, int error) {
  core::LockGuard guard(lock_);
  if (error == 0) {
    // Any entry found ends SendMulticastLocked early, so a stored 0 would report success with
    // nothing delivered; the entry has to go.
    multicast_send_failures_.erase(segment);
  } else {
    multicast_send_failures_[segment] = error;
  }
}

void ScriptedNetwork::FailJoinOn(Ipv4 segment, int error) {
  core::LockGuard guard(lock_);
  if (error == 0) {
    // Affects later joins only; memberships already held stay as they are in either case.
    join_failures_.erase(segment);
  } else {
    join_failures_[segment] = error;
  }
}

}  // namespace velarion::pcnet
