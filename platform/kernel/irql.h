#pragma once

#include "platform/kernel/call_site.h"
#include <string_view>

#include "platform/kernel/kernel_types.h"

// The IRQL of the calling thread. Code the kernel runs itself (timers, DPCs, completions on
// the executor's dispatch thread) starts at DISPATCH_LEVEL; everything else at PASSIVE_LEVEL.
KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL new_irql, PKIRQL old_irql,
                 velarion::kernel::CallSite where = {});
void KeLowerIrql(KIRQL new_irql, velarion::kernel::CallSite where = {});

namespace velarion::kernel {

// What the kernel tracks about each thread while it runs driver code.
struct ThreadState {
  KIRQL irql = PASSIVE_LEVEL;
  int spin_locks_held = 0;
  // The driver code this thread runs for (see Verifier); what it queues belongs to it.
  const void* owner = nullptr;
  // What the thread's spin locks hold while it has them: its clock token, taken at its first lock.
  ULONG_PTR lock_mark = 0;
};
// Every spin lock asks for it twice, so it is read in place rather than through a call.
extern thread_local constinit ThreadState g_CurrentThreadState;
inline ThreadState& CurrentThreadState() { return g_CurrentThreadState; }

// Runs a scope for an owner: the I/O manager around DriverEntry and dispatch routines, the
// NDIS host around the miniport's handlers.
class ScopedOwner {
 public:
  explicit ScopedOwner(const void* owner) : previous_(CurrentThreadState().owner) {
    CurrentThreadState().owner = owner;
  }
  ~ScopedOwner() { CurrentThreadState().owner = previous_; }
  ScopedOwner(const ScopedOwner&) = delete;
  ScopedOwner& operator=(const ScopedOwner&) = delete;

 private:
  const void* previous_;
};

// Runs a scope at an IRQL, restoring the previous one after it.
class ScopedIrql {
 public:
  explicit ScopedIrql(KIRQL irql) : previous_(CurrentThreadState().irql) {
    CurrentThreadState().irql = irql;
  }
  ~ScopedIrql() { CurrentThreadState().irql = previous_; }
  ScopedIrql(const ScopedIrql&) = delete;
  ScopedIrql& operator=(const ScopedIrql&) = delete;

 private:
  KIRQL previous_;
};

// The checks before a wait that blocks the calling thread: no spin lock may be held, and a
// wait that can block (a non-zero time-out) needs PASSIVE_LEVEL. Reports what is broken;
// false when the wait must not happen.
bool CheckWaitAllowed(std::string_view what, bool may_block, const CallSite& where);

}  // namespace velarion::kernel
