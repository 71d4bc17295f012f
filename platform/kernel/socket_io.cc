/*
 * Loops over send until the socket has accepted the whole buffer.
 */
#include "platform/kernel/socket_io.h"

#include <sys/socket.h>

#include <cerrno>

namespace velarion::kernel {

bool SendAll(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error return, not a SIGPIPE.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace velarion::kernel
