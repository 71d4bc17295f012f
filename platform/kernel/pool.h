#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include "platform/kernel/call_site.h"
#include <string>
#include <utility>
#include <vector>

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
  explicit Pool(Verifier& verifier, ReleaseListener released = {})
      : verifier_(verifier), released_(std::move(released)) {}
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

  static constexpr std::size_t kLargestBlock = 64u << 20;

 private:
  struct Block {
    std::size_t size;
    ULONG tag;
    const void* owner;
    // Put into words only when a fault or a leak is reported; see IoManager's IrpRecord.
    CallSite origin;
    std::uint64_t sequence;
  };
  Verifier& verifier_;
  const ReleaseListener released_;
  mutable core::Lock lock_;
  using Blocks = std::map<void*, Block>;
  Blocks blocks_ VEL_GUARDED_BY(lock_);
  static constexpr std::size_t kSpareRecords = 64;
  core::ReusedNodes<Blocks> spare_records_ VEL_GUARDED_BY(lock_){kSpareRecords};
  std::uint64_t next_sequence_ VEL_GUARDED_BY(lock_) = 0;
};

}  // namespace velarion::kernel

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1 };

PVOID ExAllocatePoolWithTag(POOL_TYPE pool_type, SIZE_T number_of_bytes, ULONG tag,
                            velarion::kernel::CallSite where = {});
void ExFreePoolWithTag(PVOID block, ULONG tag,
                       velarion::kernel::CallSite where = {});
void ExFreePool(PVOID block, velarion::kernel::CallSite where = {});
