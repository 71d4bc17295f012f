/*
 * Queues callbacks and runs them on two threads. QueueDpc and SetTimer put items in dispatch_,
 * ordered by due time and sequence number, and QueueWorkItem appends to work_; the two loops take
 * items out under lock_ and pass them to Run with the lock released, so a routine can queue, set
 * or cancel more. timers_ maps a timer's address to its key in dispatch_, and both must change in
 * the same hold of lock_. The loops sleep on changed_, whose predicates take lock_ themselves, so
 * it is notified only after the lock is released.
 */
#include "platform/kernel/executor.h"

#include <chrono>
#include <optional>
#include <thread>

#include "platform/kernel/irql.h"
#include "platform/kernel/kernel_types.h"
#include "platform/kernel/verifier.h"

namespace velarion::kernel {

std::string CallbackName::Text() const {
  return where.file == nullptr ? std::string(text) : std::string(text) + " at " + Where(where);
}

Executor::Executor(core::Clock& clock, Verifier& verifier)
    : clock_(clock), verifier_(verifier), changed_(clock, "kernel executor queues") {
  {
    core::LockGuard guard(lock_);
    // Room for all spares is made here, so handing a node back under the lock never has to grow
    // the vector.
    spare_items_.reserve(kSpareNodes);
    spare_timers_.reserve(kSpareNodes);
  }
  dispatch_thread_ = clock_.StartThread("kernel dispatch", [this] { DispatchLoop(); });
  worker_thread_ = clock_.StartThread("kernel worker", [this] { WorkerLoop(); });
}

Executor::~Executor() { Stop(); }

void Executor::Stop() {
  {
    core::LockGuard guard(lock_);
    // A loop looks at this only between routines, so the joins below wait for a routine that is
    // already running.
    stopping_ = true;
  }
  changed_.NotifyAll();
  dispatch_thread_.Join();
  worker_thread_.Join();
}

void Executor::QueueDpc(std::function<void()> routine, CallbackName what) {
  bool wake;
  {
    core::LockGuard guard(lock_);
    // The sequence number breaks ties: a DPC queued at instant 100 as number 7 runs after {100, 5}
    // and before {100, 9}.
    Key key{clock_.Now(), sequence_++};
    InsertItemLocked(key, Item{std::move(routine), what, CurrentThreadState().owner});
    // A running dispatch thread looks at the queue again when its routine returns.
    wake = !dispatch_running_;
  }
  if (wake) changed_.NotifyAll();
}

void Executor::QueueWorkItem(std::function<void()> routine, CallbackName what, const void* object) {
  {
    core::LockGuard guard(lock_);
    // The owner is taken from the queueing thread now; Run makes it current again on the worker
    // thread.
    work_.push_back(Item{std::move(routine), what, CurrentThreadState().owner, nullptr, nullptr, object});
  }
  changed_.NotifyAll();
}

void Executor::RemoveTimerLocked(const void* timer) {
  auto it = timers_.find(timer);
  if (it == timers_.end()) return;
  // The key comes from the index entry, so the queue entry has to go first.
  EraseItemLocked(dispatch_.find(it->second));
  EraseTimerLocked(it);
}

void Executor::InsertItemLocked(const Key& key, Item item) {
  if (spare_items_.empty()) {
    dispatch_.emplace(key, std::move(item));
    return;
  }
  DispatchQueue::node_type node = std::move(spare_items_.back());
  spare_items_.pop_back();
  node.key() = key;
  node.mapped() = std::move(item);
  // The sequence number makes each key unique, so the insert cannot be refused and lose the item.
  dispatch_.insert(std::move(node));
}

void Executor::EraseItemLocked(DispatchQueue::iterator it) {
  if (it == dispatch_.end()) return;
  DispatchQueue::node_type node = dispatch_.extract(it);
  // With 32 spares already kept, the node is freed on return together with its item.
  if (spare_items_.size() >= kSpareNodes) return;
  // What the routine holds goes now, not when the node is next used.
  node.mapped().routine = nullptr;
  node.mapped().keep = nullptr;
  spare_items_.push_back(std::move(node));
}

// The timer must not be in timers_ yet. The entry returned has an empty key, which the caller
// fills in before it releases the lock.
Executor::TimerIndex::iterator Executor::IndexTimerLocked(const void* timer) {
  if (spare_timers_.empty()) return timers_.try_emplace(timer).first;
  TimerIndex::node_type node = std::move(spare_timers_.back());
  spare_timers_.pop_back();
  node.key() = timer;
  node.mapped() = Key{};
  return timers_.insert(std::move(node)).position;
}

void Executor::EraseTimerLocked(TimerIndex::iterator it) {
  if (it == timers_.end()) return;
  TimerIndex::node_type node = timers_.extract(it);
  if (spare_timers_.size() < kSpareNodes) spare_timers_.push_back(std::move(node));
}

void Executor::SetTimer(const void* timer, core::Duration delay, std::function<void()> routine,
                        CallbackName what, std::shared_ptr<const void> keep) {
  bool wake;
  {
    core::LockGuard guard(lock_);
    // A timer set again keeps its entry in timers_ and gets a new key.
    auto entry = timers_.find(timer);
    if (entry != timers_.end()) {
      EraseItemLocked(dispatch_.find(entry->second));
    } else {
      entry = IndexTimerLocked(timer);
    }
    core::Instant now = clock_.Now();
    // A zero or negative delay is due now, and one that would reach kNever stays there; comparing
    // with kNever - now avoids an overflow in now + delay. With now at 1000, a delay of 50 gives
    // 1050 and one of -5 gives 1000.
    core::Instant due = delay <= core::Duration::zero() ? now
                        : delay >= core::kNever - now ? core::kNever
                                                      : now + delay;
    // A held timer is queued at kNever while its real due time waits in held_ for ReleaseTimer.
    if (auto held = held_.find(timer); held != held_.end()) {
      held->second = due;
      due = core::kNever;
    }
    // The new sequence number puts a timer that is set again behind whatever was already queued
    // for the same instant.
    Key key{due, sequence_++};
    Item item{std::move(routine), what, CurrentThreadState().owner, timer, std::move(keep), timer};
    InsertItemLocked(key, std::move(item));
    entry->second = key;
    wake = !dispatch_running_;
  }
  if (wake) changed_.NotifyAll();
}

// Returns false once the timer has left the queue, even if its routine is still running; it does
// not wait for that routine.
bool Executor::CancelTimer(const void* timer) {
  core::LockGuard guard(lock_);
  bool queued = timers_.contains(timer);
  RemoveTimerLocked(timer);
  return queued;
}

bool Executor::TimerQueued(const void* timer) const {
  core::LockGuard guard(lock_);
  return timers_.contains(timer);
}

void Executor::HoldTimer(const void* timer) {
  core::LockGuard guard(lock_);
  // A second hold changes nothing: the queued key is already at kNever, and saving it would lose
  // the real due time.
  auto [held, added] = held_.try_emplace(timer, core::kNever);
  auto it = timers_.find(timer);
  if (!added || it == timers_.end()) return;
  // Queued already: it keeps its place in the order of its moment, but its moment never comes.
  held->second = it->second.first;
  // Taking the node out allows its key to change while the item stays in place. Nobody is woken: a
  // dispatch thread that wakes at the old time just looks at the queue again.
  auto node = dispatch_.extract(it->second);
  node.key().first = core::kNever;
  it->second = node.key();
  dispatch_.insert(std::move(node));
}

void Executor::ReleaseTimer(const void* timer) {
  {
    core::LockGuard guard(lock_);
    auto held = held_.find(timer);
    if (held == held_.end()) return;
    core::Instant due = held->second;
    held_.erase(held);
    auto it = timers_.find(timer);
    if (it == timers_.end()) return;
    auto node = dispatch_.extract(it->second);
    // Only the time is put back; the sequence number stayed. A timer set for 500 and released at
    // 700 goes from {kNever, 12} to {500, 12} and is due at once.
    node.key().first = due;
    it->second = node.key();
    dispatch_.insert(std::move(node));
  }
  changed_.NotifyAll();
}

void Executor::SetBeforeRun(std::function<void(const void* object)> hook) {
  core::LockGuard guard(lock_);
  before_run_ = std::move(hook);
}

// Called in the same hold of lock_ that takes the item off its queue, so CallbackIn finds the
// object either queued or running, with no gap between. The hook is returned as a copy, so it can
// be called without the lock even if SetBeforeRun replaces it meanwhile. A plain DPC has no object
// and gets no hook.
std::function<void(const void*)> Executor::StartRunLocked(const Item& item, Running& running) {
  running.object = item.object;
  running.what = item.what;
  if (!before_run_ || item.object == nullptr) return {};
  return before_run_;
}

std::string Executor::QueuedInLocked(const unsigned char* begin, const unsigned char* end) const {
  auto inside = [&](const void* object) {
    const auto* at = static_cast<const unsigned char*>(object);
    return object != nullptr && at >= begin && at < end;
  };
  // The index is sorted by address, so one lookup is enough: if the first timer at or after begin
  // is not before end, no timer lies in the block. Work items are in queue order and need the scan
  // below.
  if (auto timer = timers_.lower_bound(begin); timer != timers_.end() && inside(timer->first)) {
    auto item = dispatch_.find(timer->second);
    return (item != dispatch_.end() ? item->second.what.Text() : std::string("a timer")) + ", still queued";
  }
  for (const Item& item : work_) {
    if (inside(item.object)) return item.what.Text() + ", still queued";
  }
  return {};
}

std::string Executor::RunningInLocked(const unsigned char* begin, const unsigned char* end,
                                      core::ThreadToken caller) const {
  for (const Running* running : {&dispatch_run_, &worker_run_}) {
    const auto* at = static_cast<const unsigned char*>(running->object);
    // The caller's own run is passed over, so a routine may give back the block that holds its own
    // timer or work item.
    if (running->object == nullptr || running->thread == caller || at < begin || at >= end) continue;
    return running->what.Text() + ", whose routine is running";
  }
  return {};
}

std::string Executor::CallbackIn(const void* block, std::size_t size) {
  const auto* begin = static_cast<const unsigned char*>(block);
  const auto* end = begin + size;
  const core::ThreadToken caller = core::CurrentThreadToken();
  // Real time, not the machine's: the run is on its way back and needs no clock to get there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  for (;;) {
    std::string running;
    {
      core::LockGuard guard(lock_);
      // A queued callback is named at once, since waiting a moment would not settle it. Only a
      // running one is polled for, and the lock is dropped between looks so that the executor's
      // thread can clear its mark.
      if (std::string queued = QueuedInLocked(begin, end); !queued.empty()) return queued;
      running = RunningInLocked(begin, end, caller);
    }
    if (running.empty() || std::chrono::steady_clock::now() >= deadline) return running;
    std::this_thread::yield();
  }
}

std::size_t Executor::DropOwner(const void* root) {
  std::vector<CallbackName> dropped;
  {
    core::LockGuard guard(lock_);
    for (auto it = dispatch_.begin(); it != dispatch_.end();) {
      if (verifier_.BelongsTo(it->second.owner, root)) {
        // Names are collected here and reported after the lock is released, so Report never runs
        // under lock_.
        dropped.push_back(it->second.what);
        if (it->second.timer != nullptr) timers_.erase(it->second.timer);
        it = dispatch_.erase(it);
      } else {
        ++it;
      }
    }
    // std::erase_if applies the predicate once to each item, so recording the name inside it gives
    // one report per item dropped.
    std::erase_if(work_, [&](const Item& item) {
      if (!verifier_.BelongsTo(item.owner, root)) return false;
      dropped.push_back(item.what);
      return true;
    });
  }
  for (const CallbackName& what : dropped) {
    verifier_.Report(violation::kQueuedAtHalt,
                     what.Text() + " of " + verifier_.OwnerName(root) + " was still queued");
  }
  return dropped.size();
}

void Executor::Run(Item& item, unsigned char irql, const std::function<void(const void*)>& before) {
  if (before) before(item.object);
  // Checked after the hook, so that a halt made during the hook still stops the routine.
  if (verifier_.IsHalted(item.owner)) {
    verifier_.Report(violation::kCallbackAfterHalt,
                     item.what.Text() + " of " + verifier_.OwnerName(item.owner) +
                         " came due after its owner was halted; it was not run");
    return;
  }
  ThreadState& state = CurrentThreadState();
  // A reference to the thread's own state, reset for this routine: the checks below then see only
  // the locks and IRQL changes this routine left behind.
  state = ThreadState{irql, 0, item.owner};
  item.routine();
  if (state.spin_locks_held != 0) {
    verifier_.Report(violation::kIrql, item.what.Text() + " returned holding a spin lock");
  }
  if (state.irql != irql) {
    verifier_.Report(violation::kIrql, item.what.Text() + " returned at IRQL " +
                                           std::to_string(state.irql) + " instead of " +
                                           std::to_string(irql));
  }
  // Clears the owner too, so nothing this thread does between callbacks counts as that driver's.
  state = ThreadState{};
}

// The worker's gate: true while a dispatch routine runs or the front item is due, and no work item
// may start then.
bool Executor::DispatchDueLocked() {
  return dispatch_running_ ||
         (!dispatch_.empty() && dispatch_.begin()->first.first <= clock_.Now());
}

void Executor::DispatchLoop() {
  bool ran = false;
  {
    core::LockGuard guard(lock_);
    dispatch_run_.thread = core::CurrentThreadToken();
  }
  for (;;) {
    std::optional<Item> item;
    std::function<void(const void*)> before;
    core::Duration wait = core::kForever;
    Key front{};
    bool wake_worker = false;
    {
      core::LockGuard guard(lock_);
      // The end of the last routine and the look at the queue in one hold of the lock.
      if (ran) {
        dispatch_running_ = false;
        dispatch_run_.object = nullptr;
      }
      if (stopping_) return;
      if (!dispatch_.empty()) {
        auto it = dispatch_.begin();
        core::Instant now = clock_.Now();
        // Remembered for the wait below, which has to end when another item becomes the front.
        front = it->first;
        if (it->first.first <= now) {
          dispatch_running_ = true;
          item = std::move(it->second);
          // The timer leaves the index before its routine runs, so the routine can set the same
          // timer again as a new entry.
          if (item->timer != nullptr) EraseTimerLocked(timers_.find(item->timer));
          EraseItemLocked(it);
          before = StartRunLocked(*item, dispatch_run_);
        } else if (it->first.first != core::kNever) {
          // With the front due at 1500 and now at 1200 this sleeps 300. A front at kNever leaves
          // the wait at kForever, until a change wakes the thread.
          wait = it->first.first - now;
        }
      }
      // A worker with work waits for the dispatch thread to go idle; one without work waits
      // only for work, and QueueWorkItem wakes it.
      wake_worker = ran && !item && !work_.empty();
    }
    if (wake_worker) changed_.NotifyAll();
    ran = item.has_value();
    if (item) {
      Run(*item, DISPATCH_LEVEL, before);
      continue;
    }
    // Sleeps until the front item is due, or the queue changed under it.
    changed_.WaitFor(
        [&] {
          core::LockGuard guard(lock_);
          if (stopping_) return true;
          if (dispatch_.empty()) return false;
          // A different front makes the computed wait wrong, whether an earlier item arrived or
          // the old front was cancelled or held.
          return dispatch_.begin()->first != front ||
                 dispatch_.begin()->first.first <= clock_.Now();
        },
        wait);
  }
}

void Executor::WorkerLoop() {
  {
    core::LockGuard guard(lock_);
    worker_run_.thread = core::CurrentThreadToken();
  }
  for (;;) {
    std::optional<Item> item;
    std::function<void(const void*)> before;
    {
      core::LockGuard guard(lock_);
      // Ends the last run's mark; until this point CallbackIn still counts the routine as running.
      worker_run_.object = nullptr;
      if (stopping_) return;
      if (!work_.empty() && !DispatchDueLocked()) {
        item = std::move(work_.front());
        work_.pop_front();
        before = StartRunLocked(*item, worker_run_);
      }
    }
    if (item) {
      Run(*item, PASSIVE_LEVEL, before);
      continue;
    }
    changed_.WaitFor([&] {
      core::LockGuard guard(lock_);
      // The same test as above, but the lock is released before the loop goes round, so the loop
      // tests again before it takes an item.
      return stopping_ || (!work_.empty() && !DispatchDueLocked());
    });
  }
}

}  // namespace velarion::kernel
