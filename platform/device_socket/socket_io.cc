/*
 * Gives both ends of the device socket one way to locate it, build its address and write to it in
 * full.
 */
#include "platform/device_socket/socket_io.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace velarion::device_socket {

std::filesystem::path DevicesSocketPath(const core::Machine& machine) {
  return machine.run_directory() / "kernel-devices.sock";
}

bool SendAll(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return true;
}

bool UnixAddress(const std::filesystem::path& path, sockaddr_un* address, std::string* error) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  std::string text = path.string();
  // The >= leaves room for the terminating NUL copied below.
  if (text.size() >= sizeof(address->sun_path)) {
    *error = "socket path too long: " + text;
    return false;
  }
  std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace velarion::device_socket
