/*
 * Sends one ICMP echo request over a raw socket and waits for the matching reply within a fixed
 * window. The constructor starts Winsock and opens the socket, which later pings reuse; Ping
 * resolves the host, sends, and passes each received packet to CheckEchoReply until one is
 * accepted or the wait ends. Its result tells the caller whether the failure text or the error
 * code applies.
 */
#include "utility/diag/my_ping.h"

#include <cstring>

#include "utility/diag/icmp_echo.h"

MyPing::MyPing(std::string host) : host_(std::move(host)) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  sockets_started_ = true;
  raw_socket_ = WSASocketA(AF_INET, SOCK_RAW, IPPROTO_ICMP, nullptr, 0, 0);
  if (raw_socket_ == INVALID_SOCKET) {
    error_code_ = WSAGetLastError();
    return;
  }
  DWORD timeout = kWindowMs;
  setsockopt(raw_socket_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  setsockopt(raw_socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
}

MyPing::~MyPing() {
  if (raw_socket_ != INVALID_SOCKET) closesocket(raw_socket_);
  // WSACleanup must pair with a successful WSAStartup and come after the socket is closed.
  if (sockets_started_) WSACleanup();
}

int MyPing::Fail(std::string text) {
  failure_text_ = std::move(text);
  return kFailedWithText;
}

int MyPing::FailWithCode(int code) {
  error_code_ = code;
  return kFailedWithCode;
}

int MyPing::Ping() {
  // The error code is not cleared, since the return for a missing socket refers to what the
  // constructor stored.
  failure_text_.clear();
  dropped_.clear();
  if (raw_socket_ == INVALID_SOCKET) return kFailedWithCode;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* resolved = nullptr;
  if (getaddrinfo(host_.c_str(), nullptr, &hints, &resolved) != 0 || resolved == nullptr) {
    return FailWithCode(kResolveFailed);
  }
  sockaddr_in target;
  // Takes the first address and copies it, because freeaddrinfo releases the list.
  std::memcpy(&target, resolved->ai_addr, sizeof target);
  freeaddrinfo(resolved);

  // The low 16 bits of the process id, so 70000 gives 4464; CheckEchoReply looks for the same
  // value in the reply.
  const WORD identifier = static_cast<WORD>(GetCurrentProcessId() & 0xFFFF);
  auto request = BuildEchoRequest(identifier, GetTickCount());
  if (sendto(raw_socket_, reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()), 0,
             reinterpret_cast<const sockaddr*>(&target), sizeof target) == SOCKET_ERROR) {
    return FailWithCode(WSAGetLastError());
  }

  // Everything that is not our echo reply from the target is dropped inside one window, so a
  // late reply from an earlier target or a stray ICMP message does not decide this try.
  const DWORD start = GetTickCount();
  const DWORD target_address = ntohl(target.sin_addr.s_addr);
  for (;;) {
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= kWindowMs) return Fail("select(): timeout expired");
    // Each wait gets only what is left of the window, so a stream of stray packets cannot prolong
    // the ping.
    DWORD left = kWindowMs - elapsed;
    // Rebuilt on every pass because select overwrites the set.
    FD_SET readable;
    FD_ZERO(&readable);
    FD_SET(raw_socket_, &readable);
    // Whole seconds and the rest in microseconds: 1500 ms gives 1 and 500000.
    TIMEVAL limit = {static_cast<LONG>(left / 1000), static_cast<LONG>(left % 1000 * 1000)};
    int ready = select(0, &readable, nullptr, nullptr, &limit);
    if (ready == SOCKET_ERROR) return Fail("select() failed");
    if (ready == 0) return Fail("select(): timeout expired");

    BYTE buffer[1024];
    sockaddr_in from{};
    int from_length = sizeof from;
    int received = recvfrom(raw_socket_, reinterpret_cast<char*>(buffer), sizeof buffer, 0,
                            reinterpret_cast<sockaddr*>(&from), &from_length);
    if (received == SOCKET_ERROR) {
      int error = WSAGetLastError();
      if (error == WSAETIMEDOUT) return Fail("recvfrom() timed out");
      if (error == WSAENETUNREACH) return Fail("recvfrom() unreachable");
      return Fail("recvfrom() failed");
    }
    EchoReplyCheck check =
        CheckEchoReply(std::span<const BYTE>(buffer, static_cast<std::size_t>(received)), target_address, identifier);
    if (check == EchoReplyCheck::Accepted) return kAnswered;
    dropped_.emplace_back(EchoReplyCheckText(check));
  }
}
