#include "platform/kernel/pool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/core/zeroed_memory.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/verifier.h"

namespace velarion::kernel {

namespace {

// The offset of the first byte that is not zero, or size when there is none. Every free looks
// at the whole block, so it goes eight bytes a step until it finds one.
std::size_t FirstNonZero(const unsigned char* bytes, std::size_t size) {
  std::size_t offset = 0;
  for (; offset + sizeof(std::uint64_t) <= size; offset += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, bytes + offset, sizeof word);
    if (word != 0) break;
  }
  while (offset < size && bytes[offset] == 0) ++offset;
  return offset;
}

}  // namespace

std::string PoolTagText(ULONG tag) {
  std::string text = "'";
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text + "'";
}

Pool::~Pool() {
  core::LockGuard guard(lock_);
  for (auto& [block, record] : blocks_) std::free(block);
}

void* Pool::Allocate(std::size_t size, ULONG tag, const CallSite& where) {
  if (size > kLargestBlock) return nullptr;
  void* block = core::AllocateZeroed(size);
  if (block == nullptr) return nullptr;
  core::LockGuard guard(lock_);
  spare_records_.Insert(blocks_, block)->second = Block{size, tag, CurrentThreadState().owner, where, next_sequence_++};
  return block;
}

void Pool::Free(void* block, std::optional<ULONG> tag, std::optional<std::size_t> length,
                const CallSite& where) {
  if (block == nullptr) {
    verifier_.Report(violation::kBadFree, "a null block freed at " + Where(where));
    return;
  }
  Block record;
  {
    core::LockGuard guard(lock_);
    auto it = blocks_.find(block);
    if (it == blocks_.end()) {
      verifier_.Report(violation::kBadFree,
                       "a block freed at " + Where(where) +
                           " was never taken from the pool or is already free");
      return;
    }
    record = it->second;
    spare_records_.Erase(blocks_, it);
  }
  auto name = [&] {
    return "tag " + PoolTagText(record.tag) + ", " + std::to_string(record.size) + " bytes taken at " +
           Where(record.origin) + ", freed at " + Where(where);
  };
  if (tag && *tag != record.tag) {
    verifier_.Report(violation::kTagMismatch, name() + " with tag " + PoolTagText(*tag));
  }
  if (length && *length != record.size) {
    verifier_.Report(violation::kBadFree, name() + " with length " + std::to_string(*length));
  }
  std::size_t dirty = FirstNonZero(static_cast<const unsigned char*>(block), record.size);
  if (dirty != record.size) {
    verifier_.Report(violation::kUnzeroedFree,
                     name() + ": byte " + std::to_string(dirty) + " is not zero");
  }
  if (released_) released_(block, record.size);
  std::free(block);
}

std::size_t Pool::ReportLeaks(const void* root) {
  struct Summary {
    std::size_t count = 0;
    std::size_t bytes = 0;
    CallSite first_origin{nullptr, 0};
    std::uint64_t first_sequence = 0;
  };
  std::map<std::string, Summary> by_tag;
  std::size_t leaked = 0;
  std::vector<std::pair<void*, std::size_t>> released;
  {
    core::LockGuard guard(lock_);
    for (auto it = blocks_.begin(); it != blocks_.end();) {
      if (!verifier_.BelongsTo(it->second.owner, root)) {
        ++it;
        continue;
      }
      Summary& summary = by_tag[PoolTagText(it->second.tag)];
      if (summary.count++ == 0 || it->second.sequence < summary.first_sequence) {
        summary.first_origin = it->second.origin;
        summary.first_sequence = it->second.sequence;
      }
      summary.bytes += it->second.size;
      ++leaked;
      released.emplace_back(it->first, it->second.size);
      it = blocks_.erase(it);
    }
  }
  for (auto [block, size] : released) {
    if (released_) released_(block, size);
    std::free(block);
  }
  for (const auto& [tag, summary] : by_tag) {
    verifier_.Report(violation::kLeak,
                     "tag " + tag + ": " + std::to_string(summary.count) +
                         " block(s), " + std::to_string(summary.bytes) +
                         " bytes, the first taken at " + Where(summary.first_origin));
  }
  return leaked;
}

std::size_t Pool::outstanding() const {
  core::LockGuard guard(lock_);
  return blocks_.size();
}

std::optional<ULONG> Pool::TagOf(const void* block) const {
  core::LockGuard guard(lock_);
  auto it = blocks_.find(const_cast<void*>(block));
  if (it == blocks_.end()) return std::nullopt;
  return it->second.tag;
}

}  // namespace velarion::kernel

using velarion::kernel::Kernel;

PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T number_of_bytes, ULONG tag, velarion::kernel::CallSite where) {
  return Kernel::Current().pool().Allocate(number_of_bytes, tag, where);
}

void ExFreePoolWithTag(PVOID block, ULONG tag, velarion::kernel::CallSite where) {
  Kernel::Current().pool().Free(block, tag, std::nullopt, where);
}

void ExFreePool(PVOID block, velarion::kernel::CallSite where) {
  Kernel::Current().pool().Free(block, std::nullopt, std::nullopt, where);
}
