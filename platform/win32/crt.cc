/*
 * Draws pseudo-random numbers from one process-wide atomic state that concurrent callers advance
 * in turn.
 */
#include "platform/win32/crt.h"

#include <atomic>
#include <cstdint>

namespace velarion::win32 {
namespace {
std::atomic<std::uint32_t> g_state{1};
}

int CrtRand() {
  std::uint32_t current = g_state.load();
  std::uint32_t next;
  do {
    next = current * 214013u + 2531011u;
  } while (!g_state.compare_exchange_weak(current, next));
  // From state 1, next is 2745024 and the result 41.
  return static_cast<int>((next >> 16) & kCrtRandMax);
}

void CrtSrand(unsigned seed) { g_state = seed; }

}  // namespace velarion::win32
