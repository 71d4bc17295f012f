/*
 * Hands out zeroed blocks, keeps a record of each one's size, tag, owner and place of allocation,
 * and checks every free against that record. With the special pool on, a freed block is filled and
 * held back, and a late write shows when it leaves. Low-resources checks make some driver requests
 * fail in an order the seed repeats. ReportLeaks takes what an unloading driver still holds. The
 * lock guards the records, the quarantine and the draws; the hooks and the check of leaving blocks
 * run outside it.
 */
#include "platform/kernel/pool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/zeroed_memory.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/verifier.h"

namespace velarion::kernel {

namespace {

// The offset of the first byte that is not zero, or size when there is none. Every free looks
// at the whole block, so it goes eight bytes a step until it finds one.
std::size_t FirstNonZero(const unsigned char* bytes, std::size_t size) {
  // A 20-byte block with byte 13 set: the word at 0 is zero, the word at 8 is not, and the byte
  // loop goes on from 8 to 13. When all is zero the words end at 16 and the bytes carry it to 20,
  // the size.
  std::size_t offset = 0;
  for (; offset + sizeof(std::uint64_t) <= size; offset += sizeof(std::uint64_t)) {
    std::uint64_t word;
    // Copied rather than read through a cast pointer, which would break the aliasing rules.
    std::memcpy(&word, bytes + offset, sizeof word);
    if (word != 0) break;
  }
  while (offset < size && bytes[offset] == 0) ++offset;
  return offset;
}

// The address sanitizer, where it is built in, is told that a block in the special pool is not
// to be touched until it leaves.
#if defined(__SANITIZE_ADDRESS__)
#define VELARION_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELARION_POOL_ASAN 1
#endif
#endif
#ifdef VELARION_POOL_ASAN
extern "C" void __asan_poison_memory_region(void const volatile* address, std::size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* address, std::size_t size);
void Poison(const void* block, std::size_t size) { __asan_poison_memory_region(block, size); }
void Unpoison(const void* block, std::size_t size) { __asan_unpoison_memory_region(block, size); }
#else
// Without the sanitizer both do nothing, so callers need no conditions of their own.
void Poison(const void*, std::size_t) {}
void Unpoison(const void*, std::size_t) {}
#endif

// The offset of the first byte that no longer holds the freed fill, or size when the block is
// untouched.
std::size_t FirstNotFill(const unsigned char* bytes, std::size_t size) {
  std::size_t offset = 0;
  while (offset < size && bytes[offset] == kFreedPoolByte) ++offset;
  return offset;
}

// A draw of the low-resources simulation: the n-th of the seed's (splitmix64), so that one seed
// gives the same refusals to the same order of allocations.
std::uint64_t Draw(std::uint64_t seed, std::uint64_t n) {
  // The n-th state is computed directly instead of stepping through those before it, so a draw
  // needs no state but its number. The unsigned sums and products are meant to wrap.
  std::uint64_t z = seed + (n + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Digits only, with no sign or space; value is left alone on failure.
bool ParseNumber(std::string_view text, std::uint64_t* value) {
  // The largest 19-digit number, 9999999999999999999, is below 2^64, so the sum cannot overflow.
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

}  // namespace

// Reads a comma-separated list such as "special-pool,low-resources=7:50", which is seed 7 with 50
// requests refused in a thousand. Empty items are passed over, and a repeated item overrides the
// earlier one. checks is written only when the whole text is good, so a bad item leaves the old
// settings whole.
bool ParsePoolChecks(std::string_view text, PoolChecks* checks) {
  PoolChecks parsed;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item == "special-pool") {
      parsed.special = true;
    } else if (item.starts_with("low-resources=")) {
      // 14 is the length of the prefix, as 20 and 12 are below; a changed name needs its number
      // changed too.
      std::string_view value = item.substr(14);
      std::size_t colon = value.find(':');
      std::uint64_t share = 0;
      // The seed and the share must both be there. A share of 1000 is allowed and refuses every
      // request that is drawn for.
      if (colon == std::string_view::npos || !ParseNumber(value.substr(0, colon), &parsed.seed) ||
          !ParseNumber(value.substr(colon + 1), &share) || share > 1000) {
        return false;
      }
      parsed.fail_per_thousand = static_cast<unsigned>(share);
    } else if (item.starts_with("low-resources-after=")) {
      std::uint64_t milliseconds = 0;
      // A day at most, so that the nanoseconds cannot overflow.
      if (!ParseNumber(item.substr(20), &milliseconds) || milliseconds > 86'400'000) return false;
      parsed.refuse_after = std::chrono::milliseconds(milliseconds);
    } else if (item.starts_with("failures-to=") && item.size() > 12) {
      parsed.failures_to = std::string(item.substr(12));
    } else if (!item.empty()) {
      return false;
    }
  }
  *checks = parsed;
  return true;
}

// Takes the lowest byte first, the order of the tag's characters in memory on a little-endian
// machine: 0x64636261 gives 'abcd'. A byte outside printable ASCII becomes a question mark, so
// different tags can have the same text.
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
  for (auto& [block, freed] : freed_) {
    // A poisoned block must be opened again before its memory goes back to the heap.
    Unpoison(block, freed.record.size);
    std::free(block);
  }
}

void Pool::Configure(const PoolChecks& checks, core::Clock* clock) {
  // The delay counts only with a share to refuse, a time above zero and a clock to measure it.
  // Otherwise refusals may start at once.
  const bool waits = checks.fail_per_thousand != 0 && checks.refuse_after > core::Duration(0) && clock != nullptr;
  const core::Instant now = waits ? clock->Now() : core::Instant(0);
  core::LockGuard guard(lock_);
  checks_ = checks;
  // Starts the draws over, so the same checks set again give the same run of refusals.
  draws_ = 0;
  refuse_from_ = waits ? now + checks.refuse_after : core::Instant(0);
  // Only the pointer is kept: the clock must outlive its use by Allocate.
  refusal_clock_.store(waits ? clock : nullptr);
}

// Returns null for a size above kLargestBlock, when memory runs out, or when the simulation
// refuses. The block is taken before the refusal is decided, which keeps the heap call out of the
// lock; a refused block is simply freed again.
void* Pool::Allocate(std::size_t size, ULONG tag, const CallSite& where) {
  if (size > kLargestBlock) return nullptr;
  void* block = core::AllocateZeroed(size);
  if (block == nullptr) return nullptr;
  core::Clock* clock = refusal_clock_.load();
  // With no clock the time is kNever, so the start time holds nothing back in RefuseLocked.
  const core::Instant now = clock != nullptr ? clock->Now() : core::kNever;
  {
    core::LockGuard guard(lock_);
    if (checks_.fail_per_thousand == 0 || !RefuseLocked(size, tag, where, now)) {
      // The sequence number gives the order of allocation, by which ReportLeaks finds the first
      // block of a tag.
      spare_records_.Insert(blocks_, block)->second =
          Block{size, tag, CurrentThreadState().owner, where, next_sequence_++};
      return block;
    }
  }
  std::free(block);
  return nullptr;
}

bool Pool::RefuseLocked(std::size_t size, ULONG tag, const CallSite& where, core::Instant now) {
  // Only the drivers' own requests: the platform's set-up is not what is being tested.
  if (CurrentThreadState().owner == nullptr) return false;
  if (now < refuse_from_) return false;
  // A draw is used up only here, after the two checks above, so platform requests and early ones
  // do not shift the sequence. With a share of 50, remainders 0 to 49 refuse and 50 to 999 pass.
  if (Draw(checks_.seed, draws_++) % 1000 >= checks_.fail_per_thousand) return false;
  const std::string place = Where(where).empty() ? std::string("(no place)") : Where(where);
  ++refused_[place];
  if (!checks_.failures_to.empty()) {
    // Opened to append and closed again for each refusal, so the line is written out before the
    // driver sees its null.
    std::ofstream(checks_.failures_to, std::ios::app)
        << place << " " << PoolTagText(tag) << " " << size << "\n";
  }
  core::Log(core::LogLevel::Warning, "pool",
            "low resources: " + std::to_string(size) + " bytes of tag " + PoolTagText(tag) + " refused at " + place);
  return true;
}

std::map<std::string, std::size_t> Pool::refused() const {
  core::LockGuard guard(lock_);
  return refused_;
}

// The fill has to come before the poisoning, as it writes to the block. Map, order and byte count
// change together here, for eviction relies on all three.
void Pool::QuarantineLocked(void* block, const Block& record, const CallSite& where) {
  std::memset(block, kFreedPoolByte, record.size);
  Poison(block, record.size);
  freed_.emplace(block, Freed{record, where});
  freed_order_.push_back(block);
  freed_bytes_ += record.size;
}

std::string Pool::FreedText(const Freed& freed) const {
  return "tag " + PoolTagText(freed.record.tag) + ", " + std::to_string(freed.record.size) + " bytes taken at " +
         Where(freed.record.origin) + ", freed at " + Where(freed.freed_at);
}

// The block must already be out of freed_, since its memory is gone on return. It is unpoisoned
// before the scan reads it. Offsets count from 0: a stray write to the fifth byte is reported as
// byte 4.
void Pool::ReleaseFreed(void* block, const Freed& freed) {
  Unpoison(block, freed.record.size);
  std::size_t changed = FirstNotFill(static_cast<const unsigned char*>(block), freed.record.size);
  if (changed != freed.record.size) {
    verifier_.Report(violation::kFreedPoolUsed,
                     FreedText(freed) + ": byte " + std::to_string(changed) + " was written after the free");
  }
  std::free(block);
}

std::string Pool::DescribeFreed(const void* address) const {
  core::LockGuard guard(lock_);
  // upper_bound finds the first block starting after the address, so the one before it is the only
  // candidate. For a 0x40-byte block at 0x1000, 0x1010 lies inside, while 0x1040 is already past
  // the end and gives an empty text.
  auto it = freed_.upper_bound(const_cast<void*>(address));
  if (it == freed_.begin()) return {};
  --it;
  const auto* at = static_cast<const unsigned char*>(address);
  const auto* begin = static_cast<const unsigned char*>(it->first);
  if (at >= begin + it->second.record.size) return {};
  return FreedText(it->second);
}

// An absent tag or length is not checked. A wrong one, like a dirty or still used block, is
// reported and the block is freed all the same; only a null or unknown block ends the call early.
void Pool::Free(void* block, std::optional<ULONG> tag, std::optional<std::size_t> length,
                const CallSite& where) {
  if (block == nullptr) {
    verifier_.Report(violation::kBadFree, "a null block freed at " + Where(where));
    return;
  }
  Block record;
  bool special = false;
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
    // The record goes before the checks, under the lock that found it, so of two frees of one
    // block just one gets past here and the other is reported.
    spare_records_.Erase(blocks_, it);
    special = checks_.special;
  }
  // A lambda, so the text is built only when there is something to report.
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
  // Has to look before the quarantine overwrites the contents with its fill.
  std::size_t dirty = FirstNonZero(static_cast<const unsigned char*>(block), record.size);
  if (dirty != record.size) {
    verifier_.Report(violation::kUnzeroedFree,
                     name() + ": byte " + std::to_string(dirty) + " is not zero");
  }
  if (in_use_) {
    if (std::string callback = in_use_(block, record.size); !callback.empty()) {
      verifier_.Report(violation::kFreedInUse, name() + " holds " + callback);
    }
  }
  // Told while the memory is still the block's own, before the heap can hand the address out
  // again.
  if (released_) released_(block, record.size);
  if (!special) {
    std::free(block);
    return;
  }
  // Evicted blocks are gathered under the lock and scanned after it, so long scans do not hold up
  // other threads.
  std::vector<std::pair<void*, Freed>> leaving;
  {
    core::LockGuard guard(lock_);
    QuarantineLocked(block, record, where);
    // Oldest first, until the total is within the limit. A block larger than the limit pushes out
    // all the others and then itself in this same call.
    while (freed_bytes_ > kQuarantineBytes && !freed_order_.empty()) {
      auto it = freed_.find(freed_order_.front());
      freed_order_.pop_front();
      if (it == freed_.end()) continue;
      freed_bytes_ -= it->second.record.size;
      leaving.emplace_back(it->first, it->second);
      freed_.erase(it);
    }
  }
  for (auto& [old, freed] : leaving) ReleaseFreed(old, freed);
}

// Takes back the live blocks of the driver at root and those it has in quarantine, and makes one
// report for each tag text. The count returned covers live blocks only. Leaked blocks go straight
// to the heap, without Free's checks or the quarantine.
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
      // The walk does not follow the order of allocation, so the earliest block is picked by its
      // sequence number.
      if (summary.count++ == 0 || it->second.sequence < summary.first_sequence) {
        summary.first_origin = it->second.origin;
        summary.first_sequence = it->second.sequence;
      }
      summary.bytes += it->second.size;
      ++leaked;
      released.emplace_back(it->first, it->second.size);
      // Erased under the lock but freed after it, so no other call can find a block that is on its
      // way out.
      it = blocks_.erase(it);
    }
  }
  for (auto [block, size] : released) {
    if (released_) released_(block, size);
    std::free(block);
  }
  // The unloading driver's freed blocks in the special pool: its code touches them no more.
  std::vector<std::pair<void*, Freed>> leaving;
  {
    core::LockGuard guard(lock_);
    for (auto it = freed_.begin(); it != freed_.end();) {
      if (!verifier_.BelongsTo(it->second.record.owner, root)) {
        ++it;
        continue;
      }
      // Its place in freed_order_ stays; the eviction passes over what is no longer kept.
      freed_bytes_ -= it->second.record.size;
      leaving.emplace_back(it->first, it->second);
      it = freed_.erase(it);
    }
  }
  for (auto& [old, freed] : leaving) ReleaseFreed(old, freed);
  for (const auto& [tag, summary] : by_tag) {
    verifier_.Report(violation::kLeak,
                     "tag " + tag + ": " + std::to_string(summary.count) +
                         " block(s), " + std::to_string(summary.bytes) +
                         " bytes, the first taken at " + Where(summary.first_origin));
  }
  return leaked;
}

// Blocks of all owners, the platform's included; those in quarantine are not counted.
std::size_t Pool::outstanding() const {
  core::LockGuard guard(lock_);
  return blocks_.size();
}

// Knows a block only by its start: an address inside one gives nullopt, as does a block already
// freed.
std::optional<ULONG> Pool::TagOf(const void* block) const {
  core::LockGuard guard(lock_);
  auto it = blocks_.find(const_cast<void*>(block));
  if (it == blocks_.end()) return std::nullopt;
  return it->second.tag;
}

}  // namespace velarion::kernel

using velarion::kernel::Kernel;

// The pool type is ignored: every request is served from the same pool, and the memory comes
// zeroed.
PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T number_of_bytes, ULONG tag, velarion::kernel::CallSite where) {
  return Kernel::Current().pool().Allocate(number_of_bytes, tag, where);
}

// The tag is compared whatever its value; 0 is not taken to mean any tag.
void ExFreePoolWithTag(PVOID block, ULONG tag, velarion::kernel::CallSite where) {
  Kernel::Current().pool().Free(block, tag, std::nullopt, where);
}

// Passes no tag, so a block of any tag may be freed here without a mismatch report.
void ExFreePool(PVOID block, velarion::kernel::CallSite where) {
  Kernel::Current().pool().Free(block, std::nullopt, std::nullopt, where);
}
