#pragma once

#include <cstddef>

namespace velarion::core {

// A zeroed block that std::free releases, like calloc's. glibc's calloc never takes a block
// from the thread's cache of freed ones, so memory freed and taken again at once (IRPs, their
// system buffers, pool blocks: several for every request a driver serves) went through the
// arena's bins both ways; malloc takes it straight back from the cache. Null when there is no
// memory. Defined out of line: inlined, the compiler turns malloc and memset back into calloc.
void* AllocateZeroed(std::size_t size);

}  // namespace velarion::core
