// The host's own network: Linux sockets and the kernel's interface tables.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/net/ipv4.h"
#include "platform/net/linux_tables.h"
#include "platform/net/network.h"

namespace velarion::net {

namespace {

// Read at the moment a program sets its loopback option, so a socket whose option was set earlier
// keeps what it got. Atomic, so that the flag can be stored on one thread while a socket reads it
// on another.
std::atomic<bool> keep_multicast_loopback{false};

// The system index of the interface that holds the address (host order), 0 when none does.
unsigned InterfaceIndexOf(Ipv4 address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  unsigned index = 0;
  // The walk ends at the first match that yields an index. An entry may carry no address at all,
  // so the null test has to come before the family is read.
  for (ifaddrs* each = list; each != nullptr && index == 0; each = each->ifa_next) {
    if (each->ifa_addr == nullptr || each->ifa_addr->sa_family != AF_INET) continue;
    if (ntohl(reinterpret_cast<sockaddr_in*>(each->ifa_addr)->sin_addr.s_addr) == address) {
      index = ::if_nametoindex(each->ifa_name);
    }
  }
  ::freeifaddrs(list);
  return index;
}

// Translates errno into the codes the socket methods return, where 0 stands for success. Call it
// before another system call can overwrite errno. A refused peer counts as a reset connection,
// which is how Winsock reports an unreachable UDP port. An errno outside the list becomes
// kWsaInvalid.
int WinsockError(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return kWsaAccess;
    case EMFILE:
    case ENFILE:
      return kWsaTooMany;
    case EMSGSIZE:
      return kWsaMessageSize;
    case EADDRINUSE:
      return kWsaAddressInUse;
    case EADDRNOTAVAIL:
      return kWsaAddressNotAvailable;
    case ENETDOWN:
      return kWsaNetworkDown;
    case ENETUNREACH:
      return kWsaNetworkUnreachable;
    case ECONNREFUSED:
    case ECONNRESET:
      return kWsaConnectionReset;
    case ENOBUFS:
    case ENOMEM:
      return kWsaNoBuffers;
    case EHOSTUNREACH:
      return kWsaHostUnreachable;
    case EAGAIN:
      return kWsaTimedOut;
    default:
      return kWsaInvalid;
  }
}

sockaddr_in ToHost(const Endpoint& endpoint) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(endpoint.port);
  in.sin_addr.s_addr = htonl(endpoint.address);
  return in;
}

// Turns a wait into poll's argument, where -1 waits without end and 0 only looks. Rounding up
// makes 300 microseconds 1 ms; rounded down it would be 0 and a caller's loop would spin. Negative
// times give 0, and long ones stop at the largest int, since a wrapped negative number would mean
// forever.
int PollMilliseconds(core::Duration timeout) {
  if (timeout == core::kForever) return -1;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 0x7FFFFFFF));
}

// Owns one descriptor, which can be replaced during the object's life: BindToIdentifier swaps it
// for a new ICMP identifier, RebindForGroups for the first multicast join. A number taken from
// descriptor() is therefore good only until the next SendTo or SetOption.
class HostSocket final : public NetworkSocket {
 public:
  HostSocket(int descriptor, bool icmp) : descriptor_(descriptor), icmp_(icmp) {}
  ~HostSocket() override { ::close(descriptor_); }

  int descriptor() const { return descriptor_; }

  // The endpoint is remembered as given, because RebindForGroups needs the address to find the
  // interface and ReceiveOnInterface needs it to recognise datagrams sent to the socket itself. A
  // failed bind leaves both fields as they were.
  int Bind(const Endpoint& local) override {
    sockaddr_in in = ToHost(local);
    if (::bind(descriptor_, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) return WinsockError(errno);
    bound_ = true;
    bound_local_ = local;
    return 0;
  }

  int SendTo(std::span<const std::uint8_t> data, const Endpoint& to) override {
    if (icmp_) {
      int error = BindToIdentifier(data);
      if (error != 0) return error;
    }
    sockaddr_in in = ToHost(to);
    ssize_t sent = ::sendto(descriptor_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&in), sizeof in);
    return sent < 0 ? WinsockError(errno) : 0;
  }

  // Waits for one datagram and copies what fits. The count in received is the full length, so a
  // 150-byte datagram read into a 100-byte buffer gives 100 bytes and the number 150, which tells
  // the caller that the rest was cut.
  int ReceiveFrom(std::span<std::uint8_t> buffer, core::Duration timeout, std::size_t& received,
                  Endpoint& from) override {
    if (multicast_interface_ != 0) return ReceiveOnInterface(buffer, timeout, received, from);
    pollfd wanted{descriptor_, POLLIN, 0};
    int ready = ::poll(&wanted, 1, PollMilliseconds(timeout));
    if (ready < 0) return WinsockError(errno);
    if (ready == 0) return kWsaTimedOut;
    // Larger than the biggest IPv4 datagram, 65535 bytes, so the kernel does not cut the data and
    // length is the true size.
    std::uint8_t datagram[65536];
    sockaddr_in sender{};
    socklen_t sender_length = sizeof sender;
    ssize_t length = ::recvfrom(descriptor_, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&sender),
                                &sender_length);
    if (length < 0) return WinsockError(errno);
    from = {ntohl(sender.sin_addr.s_addr), ntohs(sender.sin_port)};
    std::span<const std::uint8_t> payload(datagram, static_cast<std::size_t>(length));
    // Declared outside the branch because payload may point into it until the copy at the end.
    std::vector<std::uint8_t> packet;
    if (icmp_) {
      // An ICMP datagram socket hands out the message alone; a raw socket on the system gives
      // the IPv4 packet, so a header is put in front.
      packet = Ipv4Packet(from.address, 0, 1, 64, payload);
      payload = packet;
      from.port = 0;
    }
    received = payload.size();
    std::copy_n(payload.data(), std::min(buffer.size(), payload.size()), buffer.data());
    return 0;
  }

  int SetOption(int level, int name, std::span<const std::uint8_t> value) override {
    // On an ICMP socket the IP-level options fall through to the next test and get kWsaNoOption.
    if (level == kLevelIp && !icmp_) return SetMulticastOption(name, value);
    if (level != kLevelSocket || (name != kOptionReuseAddress && name != kOptionBroadcast)) return kWsaNoOption;
    int on = 0;
    // A value shorter than an int is laid over a zeroed one, and an empty value means off. The
    // number is then reduced to 0 or 1.
    if (!value.empty()) std::memcpy(&on, value.data(), std::min(value.size(), sizeof on));
    int host_name = name == kOptionReuseAddress ? SO_REUSEADDR : SO_BROADCAST;
    on = on != 0;
    return ::setsockopt(descriptor_, SOL_SOCKET, host_name, &on, sizeof on) == 0 ? 0 : WinsockError(errno);
  }

  Endpoint LocalEndpoint() override {
    sockaddr_in in{};
    socklen_t length = sizeof in;
    if (::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&in), &length) != 0) return {};
    return {ntohl(in.sin_addr.s_addr), icmp_ ? identifier_ : ntohs(in.sin_port)};
  }

 private:
  // The kernel writes the socket's bound port into an echo request as its identifier, so the
  // socket is bound to the identifier the request carries; a request with another identifier
  // gets a socket of its own.
  int BindToIdentifier(std::span<const std::uint8_t> message) {
    // An ICMP header is 8 bytes, with the identifier at offsets 4 and 5. If those bytes are 12 34,
    // identifier_ becomes 0x1234 for LocalEndpoint, while identifier_raw_ keeps the two bytes as
    // they lie in memory, ready for sin_port and for the comparison with the next request.
    if (message.size() < 8) return kWsaInvalid;
    std::uint16_t identifier;
    std::memcpy(&identifier, message.data() + 4, 2);
    // Requests that keep their identifier stay on the same socket, and so do the replies queued
    // there.
    if (bound_ && identifier == identifier_raw_) return 0;
    if (bound_) {
      // The new socket is opened before the old one is closed, so a failure here leaves the object
      // with the descriptor it had.
      int fresh = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
      if (fresh < 0) return WinsockError(errno);
      ::close(descriptor_);
      descriptor_ = fresh;
    }
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = identifier;  // the bytes as the request carries them
    if (::bind(descriptor_, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) return WinsockError(errno);
    bound_ = true;
    identifier_raw_ = identifier;
    identifier_ = static_cast<std::uint16_t>(message[4] << 8 | message[5]);
    return 0;
  }

  // ---- UDP multicast ----
  // A Windows socket bound to an interface address gets the datagrams of the groups it joined
  // that arrive on that interface. A Linux socket bound to a unicast address gets none, so
  // the first join moves the socket to the same port on every address and keeps only what
  // arrives on the interface: datagrams for its groups, or for its own address.
  int SetMulticastOption(int name, std::span<const std::uint8_t> value) {
    // Copies the bytes out because the caller's buffer need not be aligned for in_addr. It checks
    // no length itself, so each case that uses it tests the size first.
    auto address_at = [&](std::size_t offset) {
      in_addr in{};
      std::memcpy(&in, value.data() + offset, sizeof in);  // network order, as Winsock gives it
      return in;
    };
    int number = 0;
    std::memcpy(&number, value.data(), std::min(value.size(), sizeof number));
    switch (name) {
      case kOptionMulticastInterface: {
        if (value.size() < 4) return kWsaInvalid;
        in_addr in = address_at(0);
        return ::setsockopt(descriptor_, IPPROTO_IP, IP_MULTICAST_IF, &in, sizeof in) == 0 ? 0 : WinsockError(errno);
      }
      case kOptionMulticastTtl:
        return ::setsockopt(descriptor_, IPPROTO_IP, IP_MULTICAST_TTL, &number, sizeof number) == 0 ? 0
                                                                                                  : WinsockError(errno);
      // Linux loops multicast back unless told otherwise, so the flag only has to overrule a
      // program that asks for 0: with the flag set, number 0 still gives on = 1.
      case kOptionMulticastLoop: {
        // A simulated modem on this host only hears what loops back.
        int on = number != 0 || keep_multicast_loopback.load() ? 1 : 0;
        return ::setsockopt(descriptor_, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on) == 0 ? 0 : WinsockError(errno);
      }
      case kOptionAddMembership:
      case kOptionDropMembership: {
        // The value is two addresses, the group and then the interface, four bytes each.
        if (value.size() < 8) return kWsaInvalid;
        ip_mreq request{address_at(0), address_at(4)};
        // The socket moves only on a join, only when it was bound to one particular address, and
        // only once, as multicast_interface_ is nonzero afterwards. The move has to come before
        // the join because a membership belongs to the descriptor and would go with the old one.
        if (name == kOptionAddMembership && bound_local_.address != 0 && multicast_interface_ == 0) {
          int error = RebindForGroups();
          if (error != 0) return error;
        }
        int option = name == kOptionAddMembership ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP;
        return ::setsockopt(descriptor_, IPPROTO_IP, option, &request, sizeof request) == 0 ? 0 : WinsockError(errno);
      }
      default:
        return kWsaNoOption;
    }
  }

  // The new socket is complete before the old one is closed. On each failure the object keeps its
  // old descriptor and multicast_interface_ stays 0, so a later join tries the move again.
  int RebindForGroups() {
    unsigned index = InterfaceIndexOf(bound_local_.address);
    if (index == 0) return kWsaAddressNotAvailable;
    int fresh = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fresh < 0) return WinsockError(errno);
    // IP_PKTINFO makes the kernel attach the destination and the arriving interface to each
    // datagram. ReceiveOnInterface depends on it: without that record it would drop everything.
    int on = 1;
    ::setsockopt(fresh, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fresh, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in any = ToHost({0, bound_local_.port});
    if (::bind(fresh, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
      // Translated before close, which may change errno.
      int error = WinsockError(errno);
      ::close(fresh);
      return error;
    }
    ::close(descriptor_);
    descriptor_ = fresh;
    // From here on ReceiveFrom takes the filtering path.
    multicast_interface_ = index;
    return 0;
  }

  // Takes datagrams off the queue until one passes the filter or time runs out. Those that fail it
  // are gone, and the caller never hears of them.
  int ReceiveOnInterface(std::span<std::uint8_t> buffer, core::Duration timeout, std::size_t& received,
                         Endpoint& from) {
    // The cap keeps the addition from overflowing on huge timeouts. A finite timeout longer than
    // 24 hours ends after 24; for kForever the deadline is computed but not used.
    auto deadline = std::chrono::steady_clock::now() + std::min<core::Duration>(timeout, std::chrono::hours(24));
    for (;;) {
      // Worked out again in each round, so unwanted datagrams do not stretch the wait: with a
      // timeout of 100 ms and one dropped after 30, the next poll gets about 70. Past the deadline
      // the wait is 0, which still picks up a datagram already queued.
      auto left = std::chrono::duration_cast<core::Duration>(deadline - std::chrono::steady_clock::now());
      pollfd wanted{descriptor_, POLLIN, 0};
      int ready = ::poll(&wanted, 1, timeout == core::kForever ? -1 : PollMilliseconds(std::max(left, core::Duration::zero())));
      if (ready < 0) return WinsockError(errno);
      if (ready == 0) return kWsaTimedOut;
      std::uint8_t datagram[65536];
      sockaddr_in sender{};
      // Room for one in_pktinfo record, aligned because the CMSG macros read the headers in place.
      alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
      iovec part{datagram, sizeof datagram};
      msghdr message{};
      message.msg_name = &sender;
      message.msg_namelen = sizeof sender;
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      ssize_t length = ::recvmsg(descriptor_, &message, 0);
      if (length < 0) return WinsockError(errno);
      bool ours = false;
      for (cmsghdr* each = CMSG_FIRSTHDR(&message); each != nullptr; each = CMSG_NXTHDR(&message, each)) {
        if (each->cmsg_level != IPPROTO_IP || each->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(each), sizeof info);
        Ipv4 destination = ntohl(info.ipi_addr.s_addr);
        bool group = (destination >> 28) == 0xE;
        // A group datagram counts only when it came in on the joined interface; one for the
        // socket's own address counts whichever interface brought it.
        ours = (group && info.ipi_ifindex == static_cast<int>(multicast_interface_)) || destination == bound_local_.address;
      }
      if (!ours) continue;
      from = {ntohl(sender.sin_addr.s_addr), ntohs(sender.sin_port)};
      received = static_cast<std::size_t>(length);
      std::memcpy(buffer.data(), datagram, std::min(buffer.size(), received));
      return 0;
    }
  }

  Endpoint bound_local_;
  // 0 until the first join has moved the socket; the system's interface indexes start at 1.
  unsigned multicast_interface_ = 0;

  int descriptor_;
  const bool icmp_;
  bool bound_ = false;
  std::uint16_t identifier_raw_ = 0;
  std::uint16_t identifier_ = 0;
};

// Reads to the end instead of asking for the size, which files under /proc and /sys do not report
// truly. A file that cannot be opened gives an empty string, which ReadNumber turns into 0 and
// ReadMac into no address.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Parses 64 bits and keeps the low 32, so a byte counter at 4294967300 reads as 4, wrapping as a
// 32-bit counter does. Text that holds no number gives 0.
std::uint32_t ReadNumber(const std::filesystem::path& path) {
  std::string text = ReadFile(path);
  try {
    return static_cast<std::uint32_t>(std::stoull(text));
  } catch (const std::exception&) {
    return 0;
  }
}

std::vector<std::uint8_t> ReadMac(const std::filesystem::path& path) {
  std::string text = ReadFile(path);
  std::vector<std::uint8_t> bytes;
  std::istringstream in(text);
  std::string part;
  // The last part still carries the file's newline, as in "5e\n"; stoul stops after the digits. A
  // part without digits makes the whole address empty.
  while (std::getline(in, part, ':')) {
    try {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(part, nullptr, 16)));
    } catch (const std::exception&) {
      return {};
    }
  }
  // An interface without an address shows zeros (the loopback); it has none.
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) bytes.clear();
  return bytes;
}

// Maps the kernel's hardware types to the interface types of MIB-II. Tables compares the result
// with 24 to recognise the loopback, so the two places must agree.
std::uint32_t InterfaceType(std::uint32_t hardware_type) {
  switch (hardware_type) {
    case 1:
      return 6;  // Ethernet
    case 772:
      return 24;  // loopback
    case 512:
      return 23;  // PPP
    default:
      return 1;  // other
  }
}

// Keeps no state: each query reads the kernel's tables anew, so two calls in a row can differ.
// Tables opens many files for each interface, and BestInterface pays that price on each call.
class HostNetwork final : public Network {
 public:
  std::unique_ptr<NetworkSocket> Open(int type, int protocol, int& error) override {
    bool icmp = type == kSocketRaw && protocol == kProtocolIcmp;
    // Two pairs are served, raw with ICMP and datagram with UDP. The error argument is written
    // only when null is returned.
    if (!icmp && !(type == kSocketDatagram && protocol == kProtocolUdp)) {
      error = kWsaNoProtocol;
      return nullptr;
    }
    // Raw sockets need a privilege; an ICMP datagram socket does the same where the system
    // allows it (net.ipv4.ping_group_range), and elsewhere there is no socket.
    int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, icmp ? IPPROTO_ICMP : IPPROTO_UDP);
    if (descriptor < 0) {
      error = WinsockError(errno);
      return nullptr;
    }
    return std::make_unique<HostSocket>(descriptor, icmp);
  }

  // A timeout is a success here, with every flag false, unlike ReceiveFrom, which returns
  // kWsaTimedOut. On an error the flags are left as the caller passed them.
  int WaitReadable(std::span<NetworkSocket* const> sockets, core::Duration timeout,
                   std::vector<bool>& readable) override {
    std::vector<pollfd> wanted;
    for (NetworkSocket* socket : sockets) {
      auto* host = dynamic_cast<HostSocket*>(socket);
      // Only a HostSocket has a descriptor to poll.
      if (host == nullptr) return kWsaInvalid;
      wanted.push_back({host->descriptor(), POLLIN, 0});
    }
    int ready = ::poll(wanted.data(), wanted.size(), PollMilliseconds(timeout));
    if (ready < 0) return WinsockError(errno);
    readable.assign(sockets.size(), false);
    // The kernel reports POLLERR without being asked. Counting it as readable sends the caller on
    // to a receive, which can then return the pending error.
    for (std::size_t i = 0; i < wanted.size(); ++i) readable[i] = (wanted[i].revents & (POLLIN | POLLERR)) != 0;
    return 0;
  }

  int Resolve(const std::string& name, Ipv4& address) override {
    // Dotted text is answered here and never reaches the resolver.
    if (auto dotted = ParseIpv4(name)) {
      address = *dotted;
      return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (status != 0 || result == nullptr) {
      if (result != nullptr) ::freeaddrinfo(result);
      return status == EAI_AGAIN ? kWsaTryAgain : status == EAI_FAIL ? kWsaNoRecovery : kWsaHostNotFound;
    }
    sockaddr_in in;
    // The AF_INET hint makes each result a sockaddr_in. The first one is taken and the others are
    // ignored.
    std::memcpy(&in, result->ai_addr, sizeof in);
    address = ntohl(in.sin_addr.s_addr);
    ::freeaddrinfo(result);
    return 0;
  }

  NetworkTables Tables() override {
    NetworkTables tables;
    std::map<std::string, std::uint32_t> index_by_name;
    std::error_code error;
    // With the error argument, a folder that cannot be opened gives an empty list of interfaces
    // instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error)) {
      const std::filesystem::path folder = entry.path();
      InterfaceRecord record;
      record.name = folder.filename().string();
      record.description = record.name;
      record.index = ReadNumber(folder / "ifindex");
      record.type = InterfaceType(ReadNumber(folder / "type"));
      record.physical_address = ReadMac(folder / "address");
      record.mtu = ReadNumber(folder / "mtu");
      record.speed = ReadNumber(folder / "speed") * 1000000u;
      // The loopback's operstate reads "unknown" on Linux even while it works, so its type alone
      // makes it count as up.
      record.up = ReadFile(folder / "operstate").starts_with("up") || record.type == 24;
      const std::filesystem::path statistics = folder / "statistics";
      record.in_octets = ReadNumber(statistics / "rx_bytes");
      record.out_octets = ReadNumber(statistics / "tx_bytes");
      std::uint32_t multicast = ReadNumber(statistics / "multicast");
      record.in_nonunicast = multicast;
      // The kernel's packet count includes multicast, so that part is taken out: 1000 packets with
      // 40 multicast give 960.
      record.in_unicast = ReadNumber(statistics / "rx_packets") - multicast;
      record.out_unicast = ReadNumber(statistics / "tx_packets");
      // Must come before the move below, which empties the record's name.
      index_by_name[record.name] = record.index;
      tables.interfaces.push_back(std::move(record));
    }
    // The directory comes in no fixed order; sorting by index gives callers a stable one.
    std::sort(tables.interfaces.begin(), tables.interfaces.end(),
              [](const InterfaceRecord& a, const InterfaceRecord& b) { return a.index < b.index; });

    ifaddrs* addresses = nullptr;
    if (::getifaddrs(&addresses) == 0) {
      for (ifaddrs* each = addresses; each != nullptr; each = each->ifa_next) {
        if (each->ifa_addr == nullptr || each->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in address, mask{};
        std::memcpy(&address, each->ifa_addr, sizeof address);
        if (each->ifa_netmask != nullptr) std::memcpy(&mask, each->ifa_netmask, sizeof mask);
        // getifaddrs names an interface where the tables want its index. A name without a folder
        // gets index 0, which BestInterface skips.
        auto found = index_by_name.find(each->ifa_name);
        tables.addresses.push_back({ntohl(address.sin_addr.s_addr), ntohl(mask.sin_addr.s_addr),
                                    found != index_by_name.end() ? found->second : 0});
      }
      ::freeifaddrs(addresses);
    }
    for (const RouteEntry& route : ParseRouteTable(ReadFile("/proc/net/route"))) {
      // Flag 2 is the kernel's RTF_GATEWAY. Only default routes through a gateway pass; a default
      // route straight onto a link adds none.
      if ((route.flags & 2) == 0 || route.destination != 0) continue;
      for (InterfaceRecord& record : tables.interfaces) {
        if (record.name == route.interface_name) record.gateways.push_back(route.gateway);
      }
    }
    ResolverConfiguration resolver = ParseResolverConfiguration(ReadFile("/etc/resolv.conf"));
    tables.dns_servers = resolver.name_servers;
    tables.domain_name = resolver.domain;
    // One byte less is offered than the zeroed array holds, so the name ends in a null even if it
    // is cut.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) tables.host_name = host;
    return tables;
  }

  // The host's counters move all the time; a reading stands for a millisecond.
  std::uint64_t TablesVersion() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }

  std::optional<std::uint32_t> BestInterface(Ipv4 destination) override {
    // The kernel's local table, which /proc/net/route leaves out, sends the machine's own
    // addresses and the loopback network to the interface that holds them.
    bool loopback_network = (destination >> 24) == 127;
    for (const AddressEntry& entry : Tables().addresses) {
      if (entry.interface_index == 0) continue;
      if (entry.address == destination || (loopback_network && (entry.address >> 24) == 127)) {
        return entry.interface_index;
      }
    }
    auto route = LookupRoute(ParseRouteTable(ReadFile("/proc/net/route")), destination);
    if (!route) return std::nullopt;
    unsigned index = ::if_nametoindex(route->interface_name.c_str());
    // The interface can vanish between reading the routes and asking for its index.
    if (index == 0) return std::nullopt;
    return index;
  }
};

}  // namespace

std::shared_ptr<Network> MakeHostNetwork() { return std::make_shared<HostNetwork>(); }

void KeepMulticastLoopback(bool keep) { keep_multicast_loopback.store(keep); }

}  // namespace velarion::net
