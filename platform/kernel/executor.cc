#include "platform/kernel/executor.h"

#include <optional>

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
    Key key{clock_.Now(), sequence_++};
    InsertItemLocked(key, Item{std::move(routine), what, CurrentThreadState().owner});
    // A running dispatch thread looks at the queue again when its routine returns.
    wake = !dispatch_running_;
  }
  if (wake) changed_.NotifyAll();
}

void Executor::QueueWorkItem(std::function<void()> routine, CallbackName what) {
  {
    core::LockGuard guard(lock_);
    work_.push_back(Item{std::move(routine), what, CurrentThreadState().owner});
  }
  changed_.NotifyAll();
}

void Executor::RemoveTimerLocked(const void* timer) {
  auto it = timers_.find(timer);
  if (it == timers_.end()) return;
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
  dispatch_.insert(std::move(node));
}

void Executor::EraseItemLocked(DispatchQueue::iterator it) {
  if (it == dispatch_.end()) return;
  DispatchQueue::node_type node = dispatch_.extract(it);
  if (spare_items_.size() >= kSpareNodes) return;
  // What the routine holds goes now, not when the node is next used.
  node.mapped().routine = nullptr;
  node.mapped().keep = nullptr;
  spare_items_.push_back(std::move(node));
}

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
    core::Instant due = delay <= core::Duration::zero() ? now
                        : delay >= core::kNever - now ? core::kNever
                                                      : now + delay;
    if (auto held = held_.find(timer); held != held_.end()) {
      held->second = due;
      due = core::kNever;
    }
    Key key{due, sequence_++};
    Item item{std::move(routine), what, CurrentThreadState().owner, timer, std::move(keep)};
    InsertItemLocked(key, std::move(item));
    entry->second = key;
    wake = !dispatch_running_;
  }
  if (wake) changed_.NotifyAll();
}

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
  auto [held, added] = held_.try_emplace(timer, core::kNever);
  auto it = timers_.find(timer);
  if (!added || it == timers_.end()) return;
  // Queued already: it keeps its place in the order of its moment, but its moment never comes.
  held->second = it->second.first;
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
    node.key().first = due;
    it->second = node.key();
    dispatch_.insert(std::move(node));
  }
  changed_.NotifyAll();
}

std::size_t Executor::DropOwner(const void* root) {
  std::vector<CallbackName> dropped;
  {
    core::LockGuard guard(lock_);
    for (auto it = dispatch_.begin(); it != dispatch_.end();) {
      if (verifier_.BelongsTo(it->second.owner, root)) {
        dropped.push_back(it->second.what);
        if (it->second.timer != nullptr) timers_.erase(it->second.timer);
        it = dispatch_.erase(it);
      } else {
        ++it;
      }
    }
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

void Executor::Run(Item& item, unsigned char irql) {
  if (verifier_.IsHalted(item.owner)) {
    verifier_.Report(violation::kCallbackAfterHalt,
                     item.what.Text() + " of " + verifier_.OwnerName(item.owner) +
                         " came due after its owner was halted; it was not run");
    return;
  }
  ThreadState& state = CurrentThreadState();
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
  state = ThreadState{};
}

bool Executor::DispatchDueLocked() {
  return dispatch_running_ ||
         (!dispatch_.empty() && dispatch_.begin()->first.first <= clock_.Now());
}

void Executor::DispatchLoop() {
  bool ran = false;
  for (;;) {
    std::optional<Item> item;
    core::Duration wait = core::kForever;
    Key front{};
    bool wake_worker = false;
    {
      core::LockGuard guard(lock_);
      // The end of the last routine and the look at the queue in one hold of the lock.
      if (ran) dispatch_running_ = false;
      if (stopping_) return;
      if (!dispatch_.empty()) {
        auto it = dispatch_.begin();
        core::Instant now = clock_.Now();
        front = it->first;
        if (it->first.first <= now) {
          dispatch_running_ = true;
          item = std::move(it->second);
          if (item->timer != nullptr) EraseTimerLocked(timers_.find(item->timer));
          EraseItemLocked(it);
        } else if (it->first.first != core::kNever) {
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
      Run(*item, DISPATCH_LEVEL);
      continue;
    }
    // Sleeps until the front item is due, or the queue changed under it.
    changed_.WaitFor(
        [&] {
          core::LockGuard guard(lock_);
          if (stopping_) return true;
          if (dispatch_.empty()) return false;
          return dispatch_.begin()->first != front ||
                 dispatch_.begin()->first.first <= clock_.Now();
        },
        wait);
  }
}

void Executor::WorkerLoop() {
  for (;;) {
    std::optional<Item> item;
    {
      core::LockGuard guard(lock_);
      if (stopping_) return;
      if (!work_.empty() && !DispatchDueLocked()) {
        item = std::move(work_.front());
        work_.pop_front();
      }
    }
    if (item) {
      Run(*item, PASSIVE_LEVEL);
      continue;
    }
    changed_.WaitFor([&] {
      core::LockGuard guard(lock_);
      return stopping_ || (!work_.empty() && !DispatchDueLocked());
    });
  }
}

}  // namespace velarion::kernel
