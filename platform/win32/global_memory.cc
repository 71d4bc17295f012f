/*
 * Hands out malloc blocks as global memory and keeps a map from each live block's address to the
 * size asked for, behind one lock. GlobalAlloc enters a block, GlobalSize reads its entry and
 * GlobalFree takes it out before freeing, so an address that is not in the map is refused without
 * being touched. Failures are told through the last error.
 */
#include "platform/win32/global_memory.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/core/lock.h"
#include "platform/win32/synch.h"

namespace velarion::win32 {

namespace {

struct GlobalHeap {
  core::Lock lock;
  // Holds the size as requested, so a zero-byte block has an entry with 0.
  std::unordered_map<void*, std::size_t> blocks VEL_GUARDED_BY(lock);
  std::optional<int> failure_after VEL_GUARDED_BY(lock);
};

GlobalHeap& Heap() {
  static GlobalHeap& heap = *new GlobalHeap;
  return heap;
}

}  // namespace

std::size_t LiveGlobalBlocks() {
  GlobalHeap& heap = Heap();
  core::LockGuard guard(heap.lock);
  return heap.blocks.size();
}

void FailGlobalAllocAfter(std::optional<int> successes) {
  GlobalHeap& heap = Heap();
  core::LockGuard guard(heap.lock);
  heap.failure_after = successes;
}

}  // namespace velarion::win32

using namespace velarion;

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if ((flags & GMEM_MOVEABLE) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  win32::GlobalHeap& heap = win32::Heap();
  core::LockGuard guard(heap.lock);
  // With failure_after at 2, two calls bring it to 1 and then 0, and the third fails. It stays at
  // 0, so later calls fail too until FailGlobalAllocAfter changes it.
  if (heap.failure_after) {
    if (*heap.failure_after <= 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    --*heap.failure_after;
  }
  // A zero-byte request still gives a block of its own, as the system's does.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if ((flags & GMEM_ZEROINIT) != 0) std::memset(block, 0, bytes);
  heap.blocks.emplace(block, bytes);
  return block;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (memory == nullptr) return nullptr;
  win32::GlobalHeap& heap = win32::Heap();
  core::LockGuard guard(heap.lock);
  auto found = heap.blocks.find(memory);
  if (found == heap.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return memory;
  }
  heap.blocks.erase(found);
  std::free(memory);
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  win32::GlobalHeap& heap = win32::Heap();
  core::LockGuard guard(heap.lock);
  auto found = heap.blocks.find(memory);
  if (memory == nullptr || found == heap.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return found->second;
}
