#pragma once

#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

namespace velarion::kernel {

// Writes every byte (retrying short writes and interruptions); false when the peer is gone.
bool SendAll(int fd, std::span<const std::byte> bytes);

// The address of a Unix socket at path; false (with the reason) when the path is too long.
bool UnixAddress(const std::filesystem::path& path, sockaddr_un* address, std::string* error);

}  // namespace velarion::kernel
