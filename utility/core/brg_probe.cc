/*
 * Opens the UDP socket on the modem's multicast group and finds the modem by sending numbered
 * probes until one is answered. CvlBRGOpenSocket has to succeed before CvlBRGProbe, and the
 * session state must already exist. A successful probe leaves both MAC addresses and the modem's
 * IP address in that state, where CvlBRGBuildHeader and CvlBRGTransact take them from.
 */
#include <cstring>

#include "platform/net/winsock.h"
#include "platform/win32/synch.h"
#include "utility/core/brg_discovery.h"
#include "utility/core/brg_protocol.h"

namespace {

constexpr DWORD kProbeMs = 500;
constexpr int kProbeTries = 5;

bool Option(int socket, int level, int name, const void* value, int length) {
  return setsockopt(static_cast<SOCKET>(socket), level, name, static_cast<const char*>(value), length) == 0;
}

}  // namespace

// The field goes back to -1 so that a later CvlBRGOpenSocket does not close the same handle again.
void BrgCloseSocket(int* socket_field) {
  shutdown(static_cast<SOCKET>(*socket_field), SD_BOTH);
  closesocket(static_cast<SOCKET>(*socket_field));
  *socket_field = -1;
}

// A failure after the socket was created leaves it open in the field, where the next call or
// BrgCloseSocket closes it.
bool CvlBRGOpenSocket(int* socket_field, const char* interface_address) {
  std::uint32_t address = inet_addr(interface_address);
  if (*socket_field != -1) closesocket(static_cast<SOCKET>(*socket_field));
  SOCKET created = socket(AF_INET, SOCK_DGRAM, 0);
  if (created == INVALID_SOCKET) {
    *socket_field = -1;
    return false;
  }
  *socket_field = static_cast<int>(created);
  int reuse = 1;
  // Address reuse has to be set before bind to have an effect on it.
  if (!Option(*socket_field, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse))) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(kBrgPort);
  local.sin_addr.s_addr = address;
  if (bind(created, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) return false;
  ip_mreq membership{};
  membership.imr_multiaddr.s_addr = inet_addr(kBrgGroup);
  // Joining on the given interface keeps the group on the adapter that reaches the modem, not on
  // the system's default one.
  membership.imr_interface.s_addr = address;
  if (!Option(*socket_field, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership))) return false;
  // A TTL of 2 lets a datagram cross one router at most.
  int ttl = 2;
  if (!Option(*socket_field, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl))) return false;
  int loop = 0;
  // The result is ignored because a probe that comes back is dropped anyway: BrgIsProbeAnswer
  // refuses its all-ones address.
  Option(*socket_field, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
  in_addr outgoing{address};
  return Option(*socket_field, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof(outgoing));
}

int CvlBRGProbe(int* socket_field, const std::uint8_t host_mac[6]) {
  BRG_STATE* state = BrgState();
  if (state == nullptr) return kBrgSocketFailure;
  SOCKET socket = static_cast<SOCKET>(*socket_field);
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(kBrgPort);
  destination.sin_addr.s_addr = inet_addr(kBrgGroup);
  DWORD timeout = kProbeMs;
  if (!Option(*socket_field, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout))) return kBrgSocketFailure;

  std::uint8_t probe[kBrgMaxDatagram];
  std::uint8_t answer[kBrgMaxDatagram];
  for (int attempt = 0; attempt < kProbeTries; ++attempt) {
    // Entry 0 is where CvlBRGBuildHeader takes the host address from; it is set even if no modem
    // answers.
    std::memcpy(state->HostMac[0], host_mac, 6);
    std::memset(probe, 0, sizeof(probe));
    std::memcpy(probe, host_mac, 6);
    // The modem's address is not known yet, so its place is filled with ones.
    std::memset(probe + 6, 0xFF, 6);
    // The try's number in decimal, text ended by the zeros around it.
    static_assert(kProbeTries <= 10, "one digit");
    probe[34] = static_cast<std::uint8_t>('0' + attempt);
    if (sendto(socket, reinterpret_cast<const char*>(probe), sizeof(probe), 0,
               reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)) == SOCKET_ERROR) {
      return kBrgSocketFailure;
    }
    DWORD sent_at = GetTickCount();
    // A try ends 500 ms after its send, however much other traffic comes in between.
    for (;;) {
      // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
      // 32 ms.
      DWORD elapsed = GetTickCount() - sent_at;
      if (elapsed >= kProbeMs) break;
      DWORD wait = kProbeMs - elapsed;
      // Each wait gets only what is left of the try: 350 ms after the send it is 150 ms. It cannot
      // be 0, which would mean waiting without limit.
      if (!Option(*socket_field, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait))) return kBrgSocketFailure;
      sockaddr_in from{};
      int from_length = sizeof(from);
      int received = recvfrom(socket, reinterpret_cast<char*>(answer), sizeof(answer), 0,
                              reinterpret_cast<sockaddr*>(&from), &from_length);
      if (received == SOCKET_ERROR) {
        int error = WSAGetLastError();
        if (error == WSAETIMEDOUT) break;
        if (error == WSAEMSGSIZE) continue;
        return kBrgSocketFailure;
      }
      if (!BrgIsProbeAnswer({answer, static_cast<std::size_t>(received)}, host_mac)) continue;
      // In an answer, bytes 6 to 11 hold the modem's own address.
      std::memcpy(state->ModemMac[0], answer + 6, 6);
      // From here on CvlBRGTransact drops datagrams from other senders.
      state->ModemAddress = from.sin_addr.s_addr;
      return kBrgOk;
    }
  }
  // Five silent tries, about 2.5 s, give the same code as a socket error.
  return kBrgSocketFailure;
}
