#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include "platform/kernel/call_site.h"
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/lock.h"
#include "platform/core/reused_nodes.h"
#include "platform/kernel/kernel_types.h"

namespace velarion::kernel {

class Verifier;

// A pool tag as the drivers write it, in memory order: PoolTag("CVLu") shows as "CVLu".
constexpr ULONG PoolTag(const char (&text)[5]) {
  return static_cast<ULONG>(static_cast<UCHAR>(text[0])) |
         static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
         static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 |
         static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}
std::string PoolTagText(ULONG tag);

// What the special pool fills a freed block with: as a pointer the word is not a canonical
// address, so a late dereference faults at once, and a spin lock in it reads as held.
inline constexpr unsigned char kFreedPoolByte = 0xD7;
inline constexpr ULONG_PTR kFreedPoolWord = 0xD7D7D7D7D7D7D7D7ull;

// The pool's share of the verifier's settings (the kernel reads them from VELARION_VERIFIER).
struct PoolChecks {
  // Special pool: a freed block is filled with kFreedPoolByte and kept from reuse while the
  // blocks freed after it hold less than kQuarantineBytes (and under the address sanitizer it is
  // poisoned), so a late read finds the fill, or the sanitizer names it; a late write is named
  // when the block leaves the quarantine, or at its driver's unload.
  bool special = false;
  // Low resources: this share, per thousand, of the drivers' own allocations fails, drawn from
  // the seed. An allocation the platform makes for itself (no driver's code current) never fails.
  unsigned fail_per_thousand = 0;
  std::uint64_t seed = 0;
  // Low resources begin this much machine time after the checks are set (at the kernel's
  // start): a soak's host must load its drivers and train its line before the failures that a
  // running driver meets are worth drawing. None are drawn before.
  core::Duration refuse_after{0};
  // Where each allocation refused appends a line (its place in the driver's code, its tag and
  // size); empty: nowhere.
  std::string failures_to;
};
// "special-pool", "low-resources=SEED:PER_THOUSAND", "low-resources-after=MS" and
// "failures-to=PATH", comma-separated; none when the text names nothing of these. False for a
// text it cannot read.
bool ParsePoolChecks(std::string_view text, PoolChecks* checks);

// The tagged pool that every driver allocation comes from (the executive's and NDIS's forms
// both). A block is zeroed when taken. When it is freed the pool checks that the driver zeroed
// it first (the drivers' own convention) and, where the caller names one, that the tag is the
// block's; at unload whatever the driver still holds is reported per tag with the place the
// first such block was taken.
class Pool {
 public:
  // Told of each block as it goes back (freed, or released as leaked), before its memory is
  // given up and without the pool's lock: the kernel drops the objects a driver kept in it.
  using ReleaseListener = std::function<void(const void* block, std::size_t size)>;
  // Asked, without the pool's lock, before a freed block goes: what callback of the kernel's is
  // still queued or running in it (empty when none). That free is a violation: the routine
  // would run on memory that has gone.
  using InUseCheck = std::function<std::string(const void* block, std::size_t size)>;
  explicit Pool(Verifier& verifier, ReleaseListener released = {}, InUseCheck in_use = {})
      : verifier_(verifier), released_(std::move(released)), in_use_(std::move(in_use)) {}
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Null when the size is beyond what the pool gives (the caller's
  // STATUS_INSUFFICIENT_RESOURCES path).
  void* Allocate(std::size_t size, ULONG tag, const CallSite& where)
      VEL_EXCLUDES(lock_);
  // tag: checked when given. length: checked when given (NdisFreeMemory passes it).
  void Free(void* block, std::optional<ULONG> tag, std::optional<std::size_t> length,
            const CallSite& where) VEL_EXCLUDES(lock_);

  // Reports every block that belongs to root (see Verifier::BelongsTo) as leaked, one
  // violation per tag, and releases them. Returns the number of blocks.
  std::size_t ReportLeaks(const void* root) VEL_EXCLUDES(lock_);
  std::size_t outstanding() const VEL_EXCLUDES(lock_);
  // The tag a block still held was taken with; none for anything else.
  std::optional<ULONG> TagOf(const void* block) const VEL_EXCLUDES(lock_);

  // clock: the one refuse_after counts on, from now (needed only when it is set).
  void Configure(const PoolChecks& checks, core::Clock* clock = nullptr) VEL_EXCLUDES(lock_);
  // The freed block kept in the special pool that holds address, as a report names it: empty
  // when there is none.
  std::string DescribeFreed(const void* address) const VEL_EXCLUDES(lock_);
  // The places in the drivers' code whose allocation low resources refused, as "file.cc:12", with
  // how many times each.
  std::map<std::string, std::size_t> refused() const VEL_EXCLUDES(lock_);

  static constexpr std::size_t kLargestBlock = 64u << 20;
  static constexpr std::size_t kQuarantineBytes = 8u << 20;

 private:
  struct Block {
    std::size_t size;
    ULONG tag;
    const void* owner;
    // Put into words only when a fault or a leak is reported; see IoManager's IrpRecord.
    CallSite origin;
    std::uint64_t sequence;
  };
  struct Freed {
    Block record;
    CallSite freed_at;
  };
  // Whether this allocation is one that low resources refuses, and the record of it if so.
  bool RefuseLocked(std::size_t size, ULONG tag, const CallSite& where, core::Instant now) VEL_REQUIRES(lock_);
  // Fills and keeps a freed block; gives back what leaves the quarantine to make room.
  void QuarantineLocked(void* block, const Block& record, const CallSite& where) VEL_REQUIRES(lock_);
  // A block leaving the quarantine: a byte that is no longer the fill is a late write.
  void ReleaseFreed(void* block, const Freed& freed);
  std::string FreedText(const Freed& freed) const;

  Verifier& verifier_;
  const ReleaseListener released_;
  const InUseCheck in_use_;
  mutable core::Lock lock_;
  using Blocks = std::map<void*, Block>;
  Blocks blocks_ VEL_GUARDED_BY(lock_);
  static constexpr std::size_t kSpareRecords = 64;
  core::ReusedNodes<Blocks> spare_records_ VEL_GUARDED_BY(lock_){kSpareRecords};
  std::uint64_t next_sequence_ VEL_GUARDED_BY(lock_) = 0;
  PoolChecks checks_ VEL_GUARDED_BY(lock_);
  // Set while low resources wait for checks_.refuse_after (the clock reads its time without a
  // lock, so each allocation asks it before it takes the pool's).
  std::atomic<core::Clock*> refusal_clock_{nullptr};
  core::Instant refuse_from_ VEL_GUARDED_BY(lock_){0};
  std::uint64_t draws_ VEL_GUARDED_BY(lock_) = 0;
  std::map<std::string, std::size_t> refused_ VEL_GUARDED_BY(lock_);
  // The special pool's freed blocks by address, and their order of freeing.
  std::map<void*, Freed> freed_ VEL_GUARDED_BY(lock_);
  std::deque<void*> freed_order_ VEL_GUARDED_BY(lock_);
  std::size_t freed_bytes_ VEL_GUARDED_BY(lock_) = 0;
};

}  // namespace velarion::kernel

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1 };

PVOID ExAllocatePoolWithTag(POOL_TYPE pool_type, SIZE_T number_of_bytes, ULONG tag,
                            velarion::kernel::CallSite where = {});
void ExFreePoolWithTag(PVOID block, ULONG tag,
                       velarion::kernel::CallSite where = {});
void ExFreePool(PVOID block, velarion::kernel::CallSite where = {});
