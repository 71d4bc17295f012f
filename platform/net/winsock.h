#pragma once

// The Windows Sockets calls the system makes, over the current machine's network (see
// network.h). Records keep the 32-bit system's layouts. A socket is a number from the
// process's socket table; errors go to the calling thread, read with WSAGetLastError.
//
// This header takes the Winsock names and must not meet the host's own socket headers in one
// source file. The host's select() and fd_set come with almost every standard header, so the
// descriptor set is FD_SET here (the system's other name for it) and select() an overload on
// it.

#include <sys/select.h>

#include <cstddef>
#include <cstdint>

#include "platform/win32/win32_types.h"

using SOCKET = std::uintptr_t;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;
using u_short = std::uint16_t;
using u_int = std::uint32_t;
using GROUP = u_int;

inline constexpr WORD MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }

inline constexpr std::size_t WSADESCRIPTION_LEN = 256;
inline constexpr std::size_t WSASYS_STATUS_LEN = 128;
struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  std::uint32_t lpVendorInfo;  // a 32-bit pointer the layer never fills
};
static_assert(sizeof(WSADATA) == 400);
using LPWSADATA = WSADATA*;

inline constexpr int AF_UNSPEC = 0;
inline constexpr int AF_INET = 2;
inline constexpr int PF_INET = AF_INET;
inline constexpr int SOCK_STREAM = 1;
inline constexpr int SOCK_DGRAM = 2;
inline constexpr int SOCK_RAW = 3;
inline constexpr int IPPROTO_IP = 0;
inline constexpr int IPPROTO_ICMP = 1;
inline constexpr int IPPROTO_UDP = 17;

inline constexpr int SOL_SOCKET = 0xFFFF;
inline constexpr int SO_REUSEADDR = 0x0004;
inline constexpr int SO_BROADCAST = 0x0020;
inline constexpr int SO_SNDTIMEO = 0x1005;
inline constexpr int SO_RCVTIMEO = 0x1006;

inline constexpr std::uint32_t INADDR_ANY = 0;
inline constexpr std::uint32_t INADDR_NONE = 0xFFFFFFFF;

struct in_addr {
  std::uint32_t s_addr;  // network order
};
static_assert(sizeof(in_addr) == 4);

struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};
static_assert(sizeof(sockaddr) == 16);

struct sockaddr_in {
  short sin_family;
  u_short sin_port;  // network order
  in_addr sin_addr;
  char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

struct addrinfo {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  std::size_t ai_addrlen;
  char* ai_canonname;
  sockaddr* ai_addr;
  addrinfo* ai_next;
};
using ADDRINFOA = addrinfo;
using PADDRINFOA = addrinfo*;

inline constexpr std::size_t FD_SETSIZE_WINSOCK = 64;
struct WinsockDescriptorSet {
  u_int fd_count;
  SOCKET fd_array[FD_SETSIZE_WINSOCK];
};
using FD_SET = WinsockDescriptorSet;
struct TIMEVAL {
  LONG tv_sec;
  LONG tv_usec;
};

#undef FD_ZERO
#undef FD_SET
#undef FD_ISSET
#undef FD_CLR
void WinsockFdSet(SOCKET socket, FD_SET* set);
void WinsockFdClear(SOCKET socket, FD_SET* set);
int WinsockFdIsSet(SOCKET socket, const FD_SET* set);
#define FD_ZERO(set) ((set)->fd_count = 0)
#define FD_SET(socket, set) WinsockFdSet((socket), (set))
#define FD_CLR(socket, set) WinsockFdClear((socket), (set))
#define FD_ISSET(socket, set) WinsockFdIsSet((socket), (set))

// Error codes.
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int EAI_NONAME = WSAHOST_NOT_FOUND;

// Start-up counts: every successful WSAStartup needs its WSACleanup. Versions 1.1 to 2.2 are
// served; wVersion is the one asked for (at most 2.2).
int WSAStartup(WORD version_requested, LPWSADATA data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

// AF_INET only: SOCK_DGRAM with UDP, SOCK_RAW with ICMP. The protocol-info and group
// arguments must be null and 0.
SOCKET WSASocketA(int af, int type, int protocol, const void* protocol_info, GROUP group, DWORD flags);
SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET socket);
int bind(SOCKET socket, const sockaddr* name, int name_length);
// SO_SNDTIMEO and SO_RCVTIMEO take a DWORD of milliseconds (0: no limit).
int setsockopt(SOCKET socket, int level, int name, const char* value, int length);
int getsockopt(SOCKET socket, int level, int name, char* value, int* length);
int getsockname(SOCKET socket, sockaddr* name, int* name_length);
int sendto(SOCKET socket, const char* buffer, int length, int flags, const sockaddr* to, int to_length);
int recvfrom(SOCKET socket, char* buffer, int length, int flags, sockaddr* from, int* from_length);
// Read sets only; the write and exception sets are emptied. The first argument is ignored.
// A null time-out waits without limit. Returns the number of ready sockets, 0 at the time-out.
int select(int ignored, FD_SET* read, FD_SET* write, FD_SET* except, const TIMEVAL* timeout);

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
void freeaddrinfo(addrinfo* result);
std::uint32_t inet_addr(const char* text);
// The text lives in a buffer of the calling thread until its next call.
char* inet_ntoa(in_addr address);

u_short htons(u_short value);
u_short ntohs(u_short value);
std::uint32_t htonl(std::uint32_t value);
std::uint32_t ntohl(std::uint32_t value);

// ---- UDP multicast (the Ethernet modem's protocol) ----
// IPPROTO_IP options by the numbers of the version 2 headers. IP_MULTICAST_IF takes an
// in_addr, IP_MULTICAST_TTL and IP_MULTICAST_LOOP an integer, the memberships an ip_mreq.
inline constexpr int IP_MULTICAST_IF = 9;
inline constexpr int IP_MULTICAST_TTL = 10;
inline constexpr int IP_MULTICAST_LOOP = 11;
inline constexpr int IP_ADD_MEMBERSHIP = 12;
inline constexpr int IP_DROP_MEMBERSHIP = 13;
struct ip_mreq {
  in_addr imr_multiaddr;
  in_addr imr_interface;
};
static_assert(sizeof(ip_mreq) == 8);
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;
// Ends sending, receiving or both on the socket; it still needs closesocket.
int shutdown(SOCKET socket, int how);

namespace velarion::net {
// Puts the sockets layer back to its start (no start-ups, no sockets), for tests.
void ResetSockets();
int StartupCount();
// Makes every WSAStartup fail with the error (0: start-ups succeed again); ResetSockets too.
void FailStartup(int error);
}  // namespace velarion::net
