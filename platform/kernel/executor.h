#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/lock.h"
#include "platform/kernel/call_site.h"

namespace velarion::kernel {

class Verifier;

// What a queued callback is, as the verifier's reports name it: a fixed text and, for a call a
// driver made, the place it was made ("NDIS timer set at adapter.cc:120"). It is put into
// words only when a report is made, since a callback is queued for nearly every request.
struct CallbackName {
  // The text must outlive the callback: a literal, as every caller gives.
  CallbackName(const char* text) : text(text) {}
  CallbackName(const char* text, const CallSite& where) : text(text), where(where) {}
  std::string Text() const;

  const char* text;
  CallSite where{nullptr, 0};
};

// The kernel's one executor. It has two threads, both registered with the machine's clock, so
// virtual time moves only when both are idle and every other registered thread waits:
//
// - the dispatch thread runs timers, DPCs and (for the USB bus) request completions at
//   DISPATCH_LEVEL, strictly in order of due time and then of the order they were queued;
// - the worker thread runs work items at PASSIVE_LEVEL in the order they were queued. A work
//   item may wait (a synchronous USB request, an event): the dispatch thread goes on running
//   what completes it.
//
// At one instant, dispatch-level work comes first: a work item starts only while the
// dispatch thread is idle with nothing due, so that the order of everything queued for the
// same moment is fixed.
//
// A passive-level wait anywhere else (a test's thread, a control request's caller) simply
// blocks on the clock while the executor's threads run what is due. With a real clock the same
// code runs in real time.
//
// Each callback belongs to the owner that was current when it was queued (see Verifier); it
// runs with that owner current, and does not run once the owner is halted.
class Executor {
 public:
  Executor(core::Clock& clock, Verifier& verifier);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // A callback at DISPATCH_LEVEL as soon as the dispatch thread gets to it (after whatever is
  // already due).
  void QueueDpc(std::function<void()> routine, CallbackName what) VEL_EXCLUDES(lock_);
  // A callback at PASSIVE_LEVEL on the worker thread. object: the driver's storage for the
  // item (a WORK_QUEUE_ITEM), which the verifier watches while the item is queued or running.
  void QueueWorkItem(std::function<void()> routine, CallbackName what, const void* object = nullptr)
      VEL_EXCLUDES(lock_);

  // A one-shot timer, named by the address of the driver's timer object (an
  // NDIS_MINIPORT_TIMER, say). Setting a timer that is queued replaces its due time and
  // routine. A delay of 0 runs it as soon as the dispatch thread gets to it. What `keep` holds
  // lives until the routine has run or is dropped: a routine that refers to shared state by
  // its address alone is small enough to be set without an allocation.
  void SetTimer(const void* timer, core::Duration delay, std::function<void()> routine,
                CallbackName what, std::shared_ptr<const void> keep = {}) VEL_EXCLUDES(lock_);
  // True when the timer was queued and now will not run.
  bool CancelTimer(const void* timer) VEL_EXCLUDES(lock_);
  bool TimerQueued(const void* timer) const VEL_EXCLUDES(lock_);
  // For tests: while a timer is held it stays queued (set, cancelled and reported as usual) but
  // never comes due, so a test can look at what a driver leaves for it, such as a Halt that
  // finds work still waiting for its timer. Released, it comes due when it was set to (at once
  // when that time has passed).
  void HoldTimer(const void* timer) VEL_EXCLUDES(lock_);
  void ReleaseTimer(const void* timer) VEL_EXCLUDES(lock_);

  // For tests: called on the executor's thread with a timer or work item (its object) once it has
  // left its queue, before its owner is looked at and its routine runs; so a test can put
  // something between the two, such as a Halt on another thread. Empty: none.
  void SetBeforeRun(std::function<void(const void* object)> hook) VEL_EXCLUDES(lock_);

  // What of the executor's lies in the bytes [block, block + size): a timer or a work item still
  // queued, or one whose routine is running on another thread than the caller's. Empty when
  // none; the pool asks before it takes a block back. A routine that has just returned is still
  // running until the executor has seen it back; so a run seen here is waited for a moment (in
  // real time) and named only if it has not returned by then.
  std::string CallbackIn(const void* block, std::size_t size) VEL_EXCLUDES(lock_);

  // Removes whatever belongs to root (an unloading driver) and reports each as queued at halt.
  std::size_t DropOwner(const void* root) VEL_EXCLUDES(lock_);

  // Stops both threads; what is still queued never runs.
  void Stop() VEL_EXCLUDES(lock_);

 private:
  struct Item {
    std::function<void()> routine;
    CallbackName what;
    const void* owner = nullptr;
    const void* timer = nullptr;
    std::shared_ptr<const void> keep = nullptr;
    // The driver's storage for a work item; a timer's is the timer.
    const void* object = nullptr;
  };
  // The timer or work item whose routine one of the two threads runs, from the moment it left
  // its queue until the thread looks at its queue again.
  struct Running {
    const void* object = nullptr;
    CallbackName what{""};
    core::ThreadToken thread = 0;
  };
  // The text CallbackIn gives for what lies in the bytes; running: the runs to look at.
  std::string QueuedInLocked(const unsigned char* begin, const unsigned char* end) const VEL_REQUIRES(lock_);
  std::string RunningInLocked(const unsigned char* begin, const unsigned char* end,
                              core::ThreadToken caller) const VEL_REQUIRES(lock_);
  // Takes an item off its queue for a thread: marks it running and gives the test's hook.
  std::function<void(const void*)> StartRunLocked(const Item& item, Running& running) VEL_REQUIRES(lock_);
  using Key = std::pair<core::Instant, std::uint64_t>;

  void DispatchLoop() VEL_EXCLUDES(lock_);
  void WorkerLoop() VEL_EXCLUDES(lock_);
  // Runs one callback for its owner at an IRQL and checks what it left behind.
  void Run(Item& item, unsigned char irql, const std::function<void(const void*)>& before);
  void RemoveTimerLocked(const void* timer) VEL_REQUIRES(lock_);
  bool DispatchDueLocked() VEL_REQUIRES(lock_);
  using DispatchQueue = std::map<Key, Item>;
  using TimerIndex = std::map<const void*, Key>;
  // Queue entries and timer index entries on nodes of earlier ones where there are spare ones,
  // so that a timer or DPC that comes and goes allocates nothing.
  void InsertItemLocked(const Key& key, Item item) VEL_REQUIRES(lock_);
  void EraseItemLocked(DispatchQueue::iterator it) VEL_REQUIRES(lock_);
  TimerIndex::iterator IndexTimerLocked(const void* timer) VEL_REQUIRES(lock_);
  void EraseTimerLocked(TimerIndex::iterator it) VEL_REQUIRES(lock_);

  core::Clock& clock_;
  Verifier& verifier_;
  mutable core::Lock lock_;
  core::Condition changed_;
  DispatchQueue dispatch_ VEL_GUARDED_BY(lock_);
  TimerIndex timers_ VEL_GUARDED_BY(lock_);
  static constexpr std::size_t kSpareNodes = 32;
  std::vector<DispatchQueue::node_type> spare_items_ VEL_GUARDED_BY(lock_);
  std::vector<TimerIndex::node_type> spare_timers_ VEL_GUARDED_BY(lock_);
  // Held timers and the time each queued one was set to come due.
  std::map<const void*, core::Instant> held_ VEL_GUARDED_BY(lock_);
  std::deque<Item> work_ VEL_GUARDED_BY(lock_);
  std::uint64_t sequence_ VEL_GUARDED_BY(lock_) = 0;
  bool stopping_ VEL_GUARDED_BY(lock_) = false;
  bool dispatch_running_ VEL_GUARDED_BY(lock_) = false;
  Running dispatch_run_ VEL_GUARDED_BY(lock_);
  Running worker_run_ VEL_GUARDED_BY(lock_);
  std::function<void(const void*)> before_run_ VEL_GUARDED_BY(lock_);
  core::Clock::Thread dispatch_thread_;
  core::Clock::Thread worker_thread_;
};

}  // namespace velarion::kernel
