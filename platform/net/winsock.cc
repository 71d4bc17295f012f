/*
 * Implements Winsock-style calls for datagram and raw ICMP sockets on top of the in-process
 * network object. A process-wide table, guarded by one lock, maps socket numbers to entries; a
 * call looks its entry up, lets go of the lock and then works on the entry's NetworkSocket.
 * WSAStartup must succeed before sockets can be opened or names resolved, and the last matching
 * WSACleanup empties the table. Addresses are in network order in the caller's records and in host
 * order inside, converted at the edge by ReadAddress and MakeAddress. Failures leave their code in
 * a per-thread error value.
 */
#include "platform/net/winsock.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/byte_order.h"
#include "platform/core/lock.h"
#include "platform/net/network.h"

namespace velarion::net {

namespace {

struct SocketEntry {
  // The network the socket belongs to lives as long as the socket.
  std::shared_ptr<Network> network_owner;
  Network* network = nullptr;
  std::shared_ptr<NetworkSocket> socket;
  // Milliseconds, where 0 means no limit, as set by setsockopt and read back by getsockopt.
  DWORD send_timeout_ms = 0;
  DWORD receive_timeout_ms = 0;
};

// The lock covers the table only, not the work done on an entry found in it.
struct SocketTable {
  core::Lock lock;
  int startups VEL_GUARDED_BY(lock) = 0;
  int startup_failure VEL_GUARDED_BY(lock) = 0;
  // The next number to hand out; it rises by 4, giving 0x100, 0x104, 0x108. Neither WSACleanup nor
  // ResetSockets winds it back, so a number kept from before them does not come to name a newer
  // socket.
  SOCKET next VEL_GUARDED_BY(lock) = 0x100;
  std::map<SOCKET, std::shared_ptr<SocketEntry>> sockets VEL_GUARDED_BY(lock);
};

// The table is allocated once and never destroyed, so calls made while the process runs its static
// destructors still find it.
SocketTable& Table() {
  static SocketTable& table = *new SocketTable;
  return table;
}

// Successful calls do not clear this, so it means something only straight after a call that
// reported failure.
thread_local int last_error = 0;

bool Started() {
  SocketTable& table = Table();
  core::LockGuard guard(table.lock);
  return table.startups > 0;
}

// The entry behind a socket number, or null with the error set.
std::shared_ptr<SocketEntry> Lookup(SOCKET socket) {
  SocketTable& table = Table();
  core::LockGuard guard(table.lock);
  if (table.startups == 0) {
    last_error = WSANOTINITIALISED;
    return nullptr;
  }
  auto found = table.sockets.find(socket);
  if (found == table.sockets.end()) {
    last_error = WSAENOTSOCK;
    return nullptr;
  }
  // The caller gets its own share of the entry, so a closesocket on another thread cannot destroy
  // the socket while a call is still using it.
  return found->second;
}

// Lets a call record its error and return SOCKET_ERROR in one statement.
int Fail(int error) {
  last_error = error;
  return SOCKET_ERROR;
}

// Zero is the socket option's way of saying "no limit", so it must not become a wait of zero
// length; 1500 becomes one and a half seconds.
core::Duration FromMilliseconds(DWORD ms) {
  return ms == 0 ? core::kForever : std::chrono::milliseconds(ms);
}

// Turns a caller's record into a host-order endpoint. A null pointer, a length under 16 or a
// family other than AF_INET gives false, and the callers report each of these as WSAEFAULT.
bool ReadAddress(const sockaddr* name, int length, Endpoint& endpoint) {
  if (name == nullptr || length < static_cast<int>(sizeof(sockaddr_in))) return false;
  sockaddr_in in;
  // Copied out rather than read through a cast, since the caller's bytes need not be aligned for
  // sockaddr_in.
  std::memcpy(&in, name, sizeof in);
  if (in.sin_family != AF_INET) return false;
  endpoint.address = ntohl(in.sin_addr.s_addr);
  endpoint.port = ntohs(in.sin_port);
  return true;
}

sockaddr_in MakeAddress(const Endpoint& endpoint) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(endpoint.port);
  in.sin_addr.s_addr = htonl(endpoint.address);
  return in;
}

// Copies no more than the caller has room for but then stores the full size: with a length of 8,
// eight bytes are written and the length becomes 16. A null name or length means the address is
// not wanted.
void WriteAddress(const Endpoint& endpoint, sockaddr* name, int* length) {
  if (name == nullptr || length == nullptr) return;
  sockaddr_in in = MakeAddress(endpoint);
  std::size_t room = *length < 0 ? 0 : static_cast<std::size_t>(*length);
  std::memcpy(name, &in, std::min(room, sizeof in));
  *length = static_cast<int>(sizeof in);
}

// One block holds a getaddrinfo record and its address; freeaddrinfo frees it whole.
struct AddressBlock {
  addrinfo info;
  sockaddr_in address;
};
// freeaddrinfo casts the addrinfo pointer straight back to its block, which is right only while
// info is the first member.
static_assert(offsetof(AddressBlock, info) == 0);

}  // namespace

void ResetSockets() {
  SocketTable& table = Table();
  core::LockGuard guard(table.lock);
  table.startups = 0;
  table.startup_failure = 0;
  table.sockets.clear();
}

void FailStartup(int error) {
  SocketTable& table = Table();
  core::LockGuard guard(table.lock);
  // Affects later WSAStartup calls only; start-ups already counted and open sockets stay as they
  // are.
  table.startup_failure = error;
}

int StartupCount() {
  SocketTable& table = Table();
  core::LockGuard guard(table.lock);
  return table.startups;
}

}  // namespace velarion::net

using namespace velarion;
using net::last_error;

// FD_SET is the type here, because the macro of the same name expands only before a parenthesis.
// Adding a socket already present, or adding to a full set of 64, changes nothing and gives no
// sign of it.
void WinsockFdSet(SOCKET socket, FD_SET* set) {
  if (set == nullptr) return;
  // The count is a plain field the caller can write, so the array bound is checked as well.
  for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE_WINSOCK; ++i) {
    if (set->fd_array[i] == socket) return;
  }
  if (set->fd_count < FD_SETSIZE_WINSOCK) set->fd_array[set->fd_count++] = socket;
}

void WinsockFdClear(SOCKET socket, FD_SET* set) {
  if (set == nullptr) return;
  u_int count = std::min<u_int>(set->fd_count, FD_SETSIZE_WINSOCK);
  // Closes the gap and keeps the order: taking 0x104 from {0x100, 0x104, 0x108} leaves {0x100,
  // 0x108} and a count of 2.
  auto end = std::remove(set->fd_array, set->fd_array + count, socket);
  set->fd_count = static_cast<u_int>(end - set->fd_array);
}

int WinsockFdIsSet(SOCKET socket, const FD_SET* set) {
  if (set == nullptr) return 0;
  u_int count = std::min<u_int>(set->fd_count, FD_SETSIZE_WINSOCK);
  return std::find(set->fd_array, set->fd_array + count, socket) != set->fd_array + count ? 1 : 0;
}

int WSAStartup(WORD version_requested, LPWSADATA data) {
  // The major version is in the low byte and the minor in the high one, so 0x0202 is 2.2 and
  // 0x0101 is 1.1.
  BYTE major = static_cast<BYTE>(version_requested & 0xFF);
  BYTE minor = static_cast<BYTE>(version_requested >> 8);
  // Errors here are returned directly and do not touch the thread's last error, unlike those of
  // WSACleanup.
  if (data == nullptr) return WSAEFAULT;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  // A request above 2.2 is brought down to 2.2, so 3.0 is served as 2.2, while 2.0 is echoed as
  // 2.0.
  WORD served = (major > 2 || (major == 2 && minor > 2)) ? MAKEWORD(2, 2) : version_requested;
  std::memset(data, 0, sizeof *data);
  data->wVersion = served;
  data->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(data->szDescription, "Velarion Sockets");
  std::strcpy(data->szSystemStatus, "Running");
  data->iMaxSockets = 0;
  data->iMaxUdpDg = 0;
  net::SocketTable& table = net::Table();
  core::LockGuard guard(table.lock);
  // Checked before the count goes up, so a forced failure needs no WSACleanup; the caller's record
  // has been filled in by then.
  if (table.startup_failure != 0) return table.startup_failure;
  ++table.startups;
  return 0;
}

int WSACleanup() {
  net::SocketTable& table = net::Table();
  core::LockGuard guard(table.lock);
  if (table.startups == 0) return net::Fail(WSANOTINITIALISED);
  // The last clean-up closes what is still open, as the system does.
  if (--table.startups == 0) table.sockets.clear();
  return 0;
}

int WSAGetLastError() { return last_error; }
void WSASetLastError(int error) { last_error = error; }

SOCKET WSASocketA(int af, int type, int protocol, const void* protocol_info, GROUP group, DWORD) {
  if (!net::Started()) {
    last_error = WSANOTINITIALISED;
    return INVALID_SOCKET;
  }
  if (protocol_info != nullptr || group != 0) {
    last_error = WSAEINVAL;
    return INVALID_SOCKET;
  }
  if (af != AF_INET) {
    last_error = WSAEAFNOSUPPORT;
    return INVALID_SOCKET;
  }
  // Only datagram sockets may leave the protocol as 0; a raw socket has to name ICMP itself.
  if (type == SOCK_DGRAM && protocol == 0) protocol = IPPROTO_UDP;
  if (!((type == SOCK_DGRAM && protocol == IPPROTO_UDP) || (type == SOCK_RAW && protocol == IPPROTO_ICMP))) {
    // A known type with the wrong protocol and an unknown type get different errors: SOCK_RAW with
    // UDP gives WSAEPROTONOSUPPORT, SOCK_STREAM gives WSAESOCKTNOSUPPORT.
    last_error = type == SOCK_DGRAM || type == SOCK_RAW ? WSAEPROTONOSUPPORT : WSAESOCKTNOSUPPORT;
    return INVALID_SOCKET;
  }
  net::Network& network = net::CurrentNetwork();
  int error = 0;
  std::unique_ptr<net::NetworkSocket> opened = network.Open(type, protocol, error);
  if (!opened) {
    // A caller must never see failure with an error of 0, so a refusal without a code is reported
    // as WSAENOBUFS.
    last_error = error != 0 ? error : WSAENOBUFS;
    return INVALID_SOCKET;
  }
  auto entry = std::make_shared<net::SocketEntry>();
  // The socket stays with the network that was current when it was opened; select compares this
  // pointer to tell whether sockets can be waited on together.
  entry->network = &network;
  entry->socket = std::move(opened);
  net::SocketTable& table = net::Table();
  core::LockGuard guard(table.lock);
  SOCKET value = table.next;
  table.next += 4;
  table.sockets[value] = std::move(entry);
  return value;
}

SOCKET socket(int af, int type, int protocol) { return WSASocketA(af, type, protocol, nullptr, 0, 0); }

int closesocket(SOCKET socket) {
  net::SocketTable& table = net::Table();
  // Declared outside the locked block so that, if this is the last share, the socket is destroyed
  // after the table lock is released. A call still running on another thread keeps the entry alive
  // until it returns.
  std::shared_ptr<net::SocketEntry> closing;
  {
    core::LockGuard guard(table.lock);
    if (table.startups == 0) return net::Fail(WSANOTINITIALISED);
    auto found = table.sockets.find(socket);
    if (found == table.sockets.end()) return net::Fail(WSAENOTSOCK);
    closing = std::move(found->second);
    table.sockets.erase(found);
  }
  return 0;
}

int bind(SOCKET socket, const sockaddr* name, int name_length) {
  auto entry = net::Lookup(socket);
  if (!entry) return SOCKET_ERROR;
  net::Endpoint local;
  if (!net::ReadAddress(name, name_length, local)) return net::Fail(WSAEFAULT);
  int error = entry->socket->Bind(local);
  return error == 0 ? 0 : net::Fail(error);
}

int setsockopt(SOCKET socket, int level, int name, const char* value, int length) {
  auto entry = net::Lookup(socket);
  if (!entry) return SOCKET_ERROR;
  if (length < 0 || (length > 0 && value == nullptr)) return net::Fail(WSAEFAULT);
  // The two time-outs are kept in the entry and never reach the network socket; other options are
  // passed on to it as raw bytes. A new receive time-out applies from the next recvfrom.
  if (level == SOL_SOCKET && (name == SO_SNDTIMEO || name == SO_RCVTIMEO)) {
    if (length < static_cast<int>(sizeof(DWORD))) return net::Fail(WSAEFAULT);
    DWORD ms;
    std::memcpy(&ms, value, sizeof ms);
    (name == SO_SNDTIMEO ? entry->send_timeout_ms : entry->receive_timeout_ms) = ms;
    return 0;
  }
  int error = entry->socket->SetOption(
      level, name, std::span(reinterpret_cast<const std::uint8_t*>(value), static_cast<std::size_t>(length)));
  return error == 0 ? 0 : net::Fail(error);
}

int shutdown(SOCKET socket, int how) {
  auto entry = net::Lookup(socket);
  if (!entry) return SOCKET_ERROR;
  if (how < SD_RECEIVE || how > SD_BOTH) return net::Fail(WSAEINVAL);
  // Datagram sockets have no connection to take down; the socket goes with closesocket.
  return 0;
}

int getsockopt(SOCKET socket, int level, int name, char* value, int* length) {
  auto entry = net::Lookup(socket);
  if (!entry) return SOCKET_ERROR;
  if (value == nullptr || length == nullptr || *length < static_cast<int>(sizeof(DWORD))) return net::Fail(WSAEFAULT);
  // Only the time-outs can be read back; an option that setsockopt passed to the socket still
  // gives WSAENOPROTOOPT here.
  if (level != SOL_SOCKET || (name != SO_SNDTIMEO && name != SO_RCVTIMEO)) return net::Fail(WSAENOPROTOOPT);
  DWORD ms = name == SO_SNDTIMEO ? entry->send_timeout_ms : entry->receive_timeout_ms;
  std::memcpy(value, &ms, sizeof ms);
  *length = sizeof ms;
  return 0;
}

int getsockname(SOCKET socket, sockaddr* name, int* name_length) {
  auto entry = net::Lookup(socket);
  if (!entry) return SOCKET_ERROR;
  if (name == nullptr || name_length == nullptr || *name_length < static_cast<int>(sizeof(sockaddr_in))) {
    return net::Fail(WSAEFAULT);
  }
  net::WriteAddress(entry->socket->LocalEndpoint(), name, name_length);
  return 0;
}

int sendto(SOCKET socket, const char* buffer, int length, int, const sockaddr* to, int to_length) {
  auto entry = net::Lookup(socket);
  if (!entry) return SOCKET_ERROR;
  if (length < 0 || (length > 0 && buffer == nullptr)) return net::Fail(WSAEFAULT);
  net::Endpoint destination;
  if (!net::ReadAddress(to, to_length, destination)) return net::Fail(WSAEFAULT);
  int error = entry->socket->SendTo(
      std::span(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(length)), destination);
  // A datagram goes out whole or not at all, so success reports the full length, which is 0 for an
  // empty datagram.
  return error == 0 ? length : net::Fail(error);
}

int recvfrom(SOCKET socket, char* buffer, int length, int flags, sockaddr* from, int* from_length) {
  auto entry = net::Lookup(socket);
  if (!entry) return SOCKET_ERROR;
  if (flags != 0) return net::Fail(WSAEINVAL);
  if (length < 0 || (length > 0 && buffer == nullptr)) return net::Fail(WSAEFAULT);
  // The address arguments are checked before receiving, so a bad one does not cost the caller a
  // datagram.
  if (from != nullptr && (from_length == nullptr || *from_length < static_cast<int>(sizeof(sockaddr_in)))) {
    return net::Fail(WSAEFAULT);
  }
  std::size_t received = 0;
  net::Endpoint sender;
  int error = entry->socket->ReceiveFrom(
      std::span(reinterpret_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(length)),
      net::FromMilliseconds(entry->receive_timeout_ms), received, sender);
  if (error != 0) return net::Fail(error);
  // Written before the size check, so the caller learns the sender even when the call ends in
  // WSAEMSGSIZE.
  net::WriteAddress(sender, from, from_length);
  // A datagram larger than the buffer is cut to it and reported, as the system does.
  if (received > static_cast<std::size_t>(length)) return net::Fail(WSAEMSGSIZE);
  return static_cast<int>(received);
}

int select(int, FD_SET* read, FD_SET* write, FD_SET* except, const TIMEVAL* timeout) {
  if (!net::Started()) return net::Fail(WSANOTINITIALISED);
  // These are emptied before the read set is checked, so they come back empty even when the call
  // then fails with WSAEINVAL.
  if (write != nullptr) write->fd_count = 0;
  if (except != nullptr) except->fd_count = 0;
  // At least one socket is required, because the wait below is made on the first entry's network.
  if (read == nullptr || read->fd_count == 0 || read->fd_count > FD_SETSIZE_WINSOCK) return net::Fail(WSAEINVAL);
  if (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return net::Fail(WSAEINVAL);
  // Holds a share of each entry for the length of the wait, which keeps the raw pointers in the
  // second list valid if another thread closes one of the sockets.
  std::vector<std::shared_ptr<net::SocketEntry>> entries;
  std::vector<net::NetworkSocket*> sockets;
  for (u_int i = 0; i < read->fd_count; ++i) {
    auto entry = net::Lookup(read->fd_array[i]);
    if (!entry) return SOCKET_ERROR;
    // One wait covers one network; sockets of two machines cannot be waited on together.
    if (!entries.empty() && entry->network != entries.front()->network) return net::Fail(WSAEINVAL);
    sockets.push_back(entry->socket.get());
    entries.push_back(std::move(entry));
  }
  // The two parts are added, so 1 second and 500000 microseconds wait 1.5 seconds, and two zeros
  // give a limit of zero rather than none.
  core::Duration limit = timeout == nullptr ? core::kForever
                                            : std::chrono::seconds(timeout->tv_sec) +
                                                  std::chrono::microseconds(timeout->tv_usec);
  std::vector<bool> readable;
  int error = entries.front()->network->WaitReadable(sockets, limit, readable);
  if (error != 0) return net::Fail(error);
  u_int ready = 0;
  for (u_int i = 0; i < read->fd_count; ++i) {
    // Packs the ready sockets to the front in place; ready never passes i, so no unread entry is
    // overwritten. With 0x100, 0x104 and 0x108 where the last two are readable, the set becomes
    // {0x104, 0x108} and the result is 2.
    if (i < readable.size() && readable[i]) read->fd_array[ready++] = read->fd_array[i];
  }
  read->fd_count = ready;
  return static_cast<int>(ready);
}

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  if (result == nullptr) return WSAEINVAL;
  *result = nullptr;
  if (!net::Started()) {
    last_error = WSANOTINITIALISED;
    return WSANOTINITIALISED;
  }
  if (node == nullptr) {
    last_error = WSAHOST_NOT_FOUND;
    return WSAHOST_NOT_FOUND;
  }
  if (hints != nullptr && hints->ai_family != AF_UNSPEC && hints->ai_family != AF_INET) {
    last_error = WSAEAFNOSUPPORT;
    return WSAEAFNOSUPPORT;
  }
  std::uint16_t port = 0;
  if (service != nullptr) {
    // The service is taken as a decimal port number: "161" gives 161, "70000" is refused, and a
    // null service leaves the port 0.
    auto parsed = std::strtoul(service, nullptr, 10);
    if (parsed > 0xFFFF) {
      last_error = WSAEINVAL;
      return WSAEINVAL;
    }
    port = static_cast<std::uint16_t>(parsed);
  }
  net::Ipv4 address = 0;
  int error = net::CurrentNetwork().Resolve(node, address);
  if (error != 0) {
    last_error = error;
    return error;
  }
  // Value-initialised, so ai_flags, ai_canonname and ai_next start as zero or null. The address
  // lies in the same allocation, so it must not be freed apart from the record.
  auto* block = new net::AddressBlock{};
  block->address = net::MakeAddress({address, port});
  block->info.ai_family = AF_INET;
  block->info.ai_socktype = hints != nullptr ? hints->ai_socktype : 0;
  block->info.ai_protocol = hints != nullptr ? hints->ai_protocol : 0;
  block->info.ai_addrlen = sizeof(sockaddr_in);
  block->info.ai_addr = reinterpret_cast<sockaddr*>(&block->address);
  *result = &block->info;
  return 0;
}

void freeaddrinfo(addrinfo* result) {
  // Only the first record of a result is ever made, so nothing follows ai_next.
  delete reinterpret_cast<net::AddressBlock*>(result);
}

std::uint32_t inet_addr(const char* text) {
  if (text == nullptr) return INADDR_NONE;
  auto address = net::ParseIpv4(text);
  return address ? htonl(*address) : INADDR_NONE;
}

char* inet_ntoa(in_addr address) {
  // Sixteen bytes hold the longest dotted address, 15 characters, and its terminator.
  thread_local char text[16];
  std::string formatted = net::FormatIpv4(ntohl(address.s_addr));
  std::memcpy(text, formatted.c_str(), formatted.size() + 1);
  return text;
}

u_short htons(u_short value) {
  // The shift is done in int and the cast drops the excess: 0x1234 becomes 0x123412 and then
  // 0x3412. Swapping twice restores the value, which is why ntohs can simply call this.
  return std::endian::native == std::endian::little ? static_cast<u_short>((value << 8) | (value >> 8)) : value;
}
u_short ntohs(u_short value) { return htons(value); }
std::uint32_t htonl(std::uint32_t value) {
  return std::endian::native == std::endian::little ? __builtin_bswap32(value) : value;
}
std::uint32_t ntohl(std::uint32_t value) { return htonl(value); }
