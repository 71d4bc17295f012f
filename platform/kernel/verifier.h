#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include "platform/kernel/call_site.h"
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/lock.h"

namespace velarion::kernel {

// A broken rule that a kernel driver must keep. The kind is a short fixed name that tests
// match on; the text says what happened, naming the tag, the object and where in the driver's
// code it happened.
struct Violation {
  std::string kind;
  std::string text;
};

namespace violation {
inline constexpr std::string_view kLeak = "pool block left at unload";
inline constexpr std::string_view kUnzeroedFree = "pool block freed without being zeroed";
inline constexpr std::string_view kTagMismatch = "pool block freed with another tag";
inline constexpr std::string_view kBadFree = "free of a block that is not in the pool";
inline constexpr std::string_view kFreedInUse = "pool block freed with a callback queued or running in it";
inline constexpr std::string_view kFreedPoolUsed = "freed pool block used";
inline constexpr std::string_view kDoubleCompletion = "IRP completed twice";
inline constexpr std::string_view kIrpMisuse = "IRP misused";
inline constexpr std::string_view kCallbackAfterHalt = "callback after halt";
inline constexpr std::string_view kQueuedAtHalt = "callback still queued at halt";
inline constexpr std::string_view kSpinLockAcrossWait = "spin lock held across a wait";
inline constexpr std::string_view kWaitAbovePassive = "synchronous wait above passive level";
inline constexpr std::string_view kIrql = "IRQL rule broken";
inline constexpr std::string_view kDeviceLeftAtUnload = "device left at unload";
inline constexpr std::string_view kUninitialisedObject = "object used before it was initialised";
}  // namespace violation

// "file.cc:123" for a place in the drivers' code.
std::string Where(const CallSite& where);

// The kernel's checks of the drivers' rules. Every violation is recorded (and logged); the
// kernel test fixture fails the test for each one it was not told to expect.
//
// Owners: every timer, work item and DPC belongs to the driver code that queued it (a driver
// object, or a driver instance such as an NDIS miniport adapter registered with its driver as
// parent). Once an owner is marked halted, a callback of it, or of anything below it, is a
// violation and does not run.
class Verifier {
 public:
  void Report(std::string_view kind, std::string text) VEL_EXCLUDES(lock_);
  // Called for each violation as it is recorded (a test may fail at once).
  void SetHandler(std::function<void(const Violation&)> handler) VEL_EXCLUDES(lock_);
  std::vector<Violation> violations() const VEL_EXCLUDES(lock_);
  // Removes and returns the recorded violations of one kind (all kinds when empty).
  std::vector<Violation> Take(std::string_view kind = {}) VEL_EXCLUDES(lock_);

  void RegisterOwner(const void* owner, const void* parent, std::string name) VEL_EXCLUDES(lock_);
  void ForgetOwner(const void* owner) VEL_EXCLUDES(lock_);
  // "This driver instance is halted; any callback of it after now is a violation."
  void MarkHalted(const void* owner) VEL_EXCLUDES(lock_);
  // The instance runs again (an NDIS Initialize after a Halt).
  void MarkRunning(const void* owner) VEL_EXCLUDES(lock_);
  bool IsHalted(const void* owner) const VEL_EXCLUDES(lock_);
  // Whether owner is root or registered below it.
  bool BelongsTo(const void* owner, const void* root) const VEL_EXCLUDES(lock_);
  std::string OwnerName(const void* owner) const VEL_EXCLUDES(lock_);
  // How many owners are registered (a host that loads and unloads drivers without end must
  // forget them again).
  std::size_t owner_count() const VEL_EXCLUDES(lock_);

 private:
  struct Owner {
    const void* parent = nullptr;
    std::string name;
  };
  bool IsHaltedLocked(const void* owner) const VEL_REQUIRES(lock_);
  bool BelongsToLocked(const void* owner, const void* root) const VEL_REQUIRES(lock_);

  mutable core::Lock lock_;
  std::vector<Violation> violations_ VEL_GUARDED_BY(lock_);
  std::function<void(const Violation&)> handler_ VEL_GUARDED_BY(lock_);
  std::map<const void*, Owner> owners_ VEL_GUARDED_BY(lock_);
  std::set<const void*> halted_ VEL_GUARDED_BY(lock_);
  // halted_.size(), kept beside it so that a callback of a running driver (nearly every one)
  // is let through without the lock while nothing is halted.
  std::atomic<std::size_t> halted_count_{0};
};

}  // namespace velarion::kernel
