/*
 * Tracks the IRQL of each thread and checks it where driver code changes it or wants to wait. The
 * state is thread-local, so it needs no lock. A broken rule is reported to the current kernel's
 * verifier, which means a kernel must be running by then.
 */
#include "platform/kernel/irql.h"

#include <string>

#include "platform/kernel/kernel.h"

namespace velarion::kernel {

thread_local constinit ThreadState g_CurrentThreadState;

bool CheckWaitAllowed(std::string_view what, bool may_block, const CallSite& where) {
  ThreadState& state = CurrentThreadState();
  Verifier& verifier = Kernel::Current().verifier();
  bool allowed = true;
  // This test ignores may_block, so even a poll with a zero time-out is refused under a spin lock.
  // Both tests run, and one call can report two violations.
  if (state.spin_locks_held > 0) {
    verifier.Report(violation::kSpinLockAcrossWait,
                    std::string(what) + " at " + Where(where) + " with " +
                        std::to_string(state.spin_locks_held) + " spin lock(s) held");
    allowed = false;
  }
  if (may_block && state.irql > PASSIVE_LEVEL) {
    verifier.Report(violation::kWaitAbovePassive,
                    std::string(what) + " at " + Where(where) + " at IRQL " +
                        std::to_string(state.irql));
    allowed = false;
  }
  return allowed;
}

}  // namespace velarion::kernel

using velarion::kernel::CurrentThreadState;
using velarion::kernel::Kernel;
using velarion::kernel::Where;

KIRQL KeGetCurrentIrql() { return CurrentThreadState().irql; }

void KeRaiseIrql(KIRQL new_irql, PKIRQL old_irql, velarion::kernel::CallSite where) {
  KIRQL current = CurrentThreadState().irql;
  if (new_irql < current) {
    Kernel::Current().verifier().Report(velarion::kernel::violation::kIrql,
                                        "KeRaiseIrql to a lower IRQL at " + Where(where));
  }
  *old_irql = current;
  // The level is set even after a report, so a later KeLowerIrql with the saved value still
  // restores what the caller had.
  CurrentThreadState().irql = new_irql;
}

void KeLowerIrql(KIRQL new_irql, velarion::kernel::CallSite where) {
  if (new_irql > CurrentThreadState().irql) {
    Kernel::Current().verifier().Report(velarion::kernel::violation::kIrql,
                                        "KeLowerIrql to a higher IRQL at " + Where(where));
  }
  CurrentThreadState().irql = new_irql;
}
