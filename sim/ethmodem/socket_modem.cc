/*
 * Connects an EthModem to a multicast group through a real UDP socket. Start sets the socket up
 * and launches a thread; that thread polls, passes each datagram to the modem and lends it a link
 * whose answers go to the group. The descriptor and the stop flag are shared between the caller's
 * thread and the worker. A separate helper looks up an interface address in the host order the
 * constructor takes.
 */
#include "sim/ethmodem/socket_modem.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace velarion::sim::ethmodem {

namespace {

constexpr std::uint16_t kPort = 3456;
constexpr std::uint32_t kGroup = 0xEA010409;  // 234.1.4.9

class SocketLink final : public DatagramLink {
 public:
  explicit SocketLink(int descriptor) : descriptor_(descriptor) {}
  void Send(std::span<const std::uint8_t> datagram) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = htonl(kGroup);
    ::sendto(descriptor_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

 private:
  int descriptor_;
};

}  // namespace

SocketModem::SocketModem(EthModem& modem, std::uint32_t interface_address)
    : modem_(modem), interface_address_(interface_address) {}

SocketModem::~SocketModem() { Stop(); }

bool SocketModem::Start(std::string& reason) {
  descriptor_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (descriptor_ < 0) {
    reason = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int on = 1;
  ::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any{};
  // The address stays zero, which is INADDR_ANY, so the bind does not tie the socket to one
  // destination address.
  any.sin_family = AF_INET;
  any.sin_port = htons(kPort);
  ip_mreq membership{};
  membership.imr_multiaddr.s_addr = htonl(kGroup);
  membership.imr_interface.s_addr = htonl(interface_address_);
  in_addr outgoing{htonl(interface_address_)};
  if (::bind(descriptor_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
      ::setsockopt(descriptor_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0 ||
      ::setsockopt(descriptor_, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0 ||
      ::setsockopt(descriptor_, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on) != 0) {
    // errno is read before close, which may overwrite it.
    reason = std::string("multicast set-up: ") + std::strerror(errno);
    ::close(descriptor_);
    // With -1 here, a later Stop does not close the same number twice.
    descriptor_ = -1;
    return false;
  }
  // Must come before the thread starts: a flag left set by an earlier Stop would end Run at once.
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void SocketModem::Stop() {
  stop_ = true;
  // The join comes before the close, so the descriptor cannot be closed, and its number reused,
  // while Run still polls it.
  if (thread_.joinable()) thread_.join();
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

void SocketModem::Run() {
  SocketLink link(descriptor_);
  std::uint8_t datagram[2048];
  while (!stop_) {
    pollfd wanted{descriptor_, POLLIN, 0};
    // A timeout and a failed poll both lead back to the test of stop_, so a quiet socket holds up
    // Stop for about 50 ms at most.
    if (::poll(&wanted, 1, 50) <= 0) continue;
    ssize_t length = ::recv(descriptor_, datagram, sizeof datagram, 0);
    // Empty datagrams and receive errors are dropped; recv cuts a datagram longer than the buffer
    // to 2048 bytes.
    if (length > 0) modem_.Receive(std::span(datagram, static_cast<std::size_t>(length)), link);
  }
}

std::uint32_t FirstEthernetAddress(std::string& name) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  std::uint32_t found = 0;
  for (ifaddrs* each = list; each != nullptr && found == 0; each = each->ifa_next) {
    // ifa_addr is null for an interface without an address, so that test has to come first.
    if (each->ifa_addr == nullptr || each->ifa_addr->sa_family != AF_INET || (each->ifa_flags & IFF_UP) == 0) continue;
    std::ifstream type_file(std::string("/sys/class/net/") + each->ifa_name + "/type");
    int type = 0;
    if (!(type_file >> type) || type != 1) continue;  // ARPHRD_ETHER
    found = ntohl(reinterpret_cast<sockaddr_in*>(each->ifa_addr)->sin_addr.s_addr);
    name = each->ifa_name;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace velarion::sim::ethmodem
