#pragma once

#include <cstddef>
#include <span>

namespace velarion::kernel {

// Writes every byte (retrying short writes and interruptions); false when the peer is gone.
bool SendAll(int fd, std::span<const std::byte> bytes);

}  // namespace velarion::kernel
