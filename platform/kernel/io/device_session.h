#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "platform/core/lock.h"
#include "platform/device_socket/device_protocol.h"

namespace velarion::kernel {

class IoManager;

// One client of the device socket, apart from the socket itself: the frames it sends are taken
// off its stream one by one and go to the I/O manager, and each open, device control and close
// is answered exactly once through `send`, a pending device control from whatever completes it
// (so `send` must stay usable until then) after a pending notice sent at once. A handle is the
// session's only if it opened it; any other is answered STATUS_INVALID_HANDLE and never
// reaches the I/O manager.
class DeviceSession {
 public:
  using Send = std::function<void(const device_protocol::Reply& reply, std::uint32_t sequence)>;

  DeviceSession(IoManager& io, Send send) : io_(io), send_(std::move(send)) {}
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // Serves every whole frame at the front of `stream` and takes it off. False when the client
  // broke the protocol (a frame that is not ours or a request that does not parse): what came
  // before it was served, and the client is to be dropped.
  bool Serve(std::vector<std::byte>& stream);
  // Closes whatever the client left open, as when it goes away.
  void CloseAll();
  const std::set<std::uint32_t>& handles() const { return handles_; }

 private:
  struct Answer;
  void Handle(device_protocol::Request& request, std::uint32_t sequence);
  static void CompleteAnswer(Answer& answer);
  // Tells the client that the device control is pending, unless it was answered already.
  void NoticeIfPending(Answer& answer, std::uint16_t type, std::uint32_t sequence);

  IoManager& io_;
  const Send send_;
  std::set<std::uint32_t> handles_;
};

}  // namespace velarion::kernel
