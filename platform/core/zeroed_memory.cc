/*
 * Allocates with malloc and clears the block by hand.
 */
#include "platform/core/zeroed_memory.h"

#include <cstdlib>
#include <cstring>

namespace velarion::core {

void* AllocateZeroed(std::size_t size) {
  // malloc(0) may return null, which a caller would take for lack of memory.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

}  // namespace velarion::core
