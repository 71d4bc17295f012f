#pragma once

// One ICMP echo to a host over a raw socket, for the gateway and Internet tests.

#include <string>
#include <vector>

#include "platform/net/winsock.h"
#include "platform/win32/windows.h"

class MyPing {
 public:
  static constexpr int kAnswered = 0;
  static constexpr int kFailedWithText = 1;
  static constexpr int kFailedWithCode = 2;
  // The error code of a host that cannot be resolved.
  static constexpr int kResolveFailed = 10000;
  static constexpr DWORD kWindowMs = 2000;

  explicit MyPing(std::string host);
  virtual ~MyPing();
  MyPing(const MyPing&) = delete;
  MyPing& operator=(const MyPing&) = delete;

  // 0 the target answered; 1 no or no fitting answer (FailureText says which); 2 no socket,
  // the host cannot be resolved or the send failed (ErrorCode says which).
  int Ping();
  // The socket stays when the host changes.
  void SetHost(std::string host) { host_ = std::move(host); }
  const std::string& host() const { return host_; }
  bool HasSocket() const { return raw_socket_ != INVALID_SOCKET; }

  // What the last ping ended with; neither is shown to the user.
  const std::string& FailureText() const { return failure_text_; }
  int ErrorCode() const { return error_code_; }
  // The reasons of the packets the last ping received and dropped, in order.
  const std::vector<std::string>& DroppedPackets() const { return dropped_; }

 private:
  int Fail(std::string text);
  int FailWithCode(int code);

  std::string host_;
  bool sockets_started_ = false;
  SOCKET raw_socket_ = INVALID_SOCKET;
  std::string failure_text_;
  int error_code_ = 0;
  std::vector<std::string> dropped_;
};
