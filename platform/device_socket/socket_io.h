#pragma once

#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "platform/core/machine.h"

namespace velarion::device_socket {

// Where a machine's kernel host serves its devices: a socket in the machine's run/ folder, the
// one place both the host and its clients take the path from.
std::filesystem::path DevicesSocketPath(const core::Machine& machine);

// Writes every byte (retrying short writes and interruptions); false when the peer is gone.
bool SendAll(int fd, std::span<const std::byte> bytes);

// The address of a Unix socket at path; false (with the reason) when the path is too long.
bool UnixAddress(const std::filesystem::path& path, sockaddr_un* address, std::string* error);

}  // namespace velarion::device_socket
