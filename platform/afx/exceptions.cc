/*
 * Keeps one pending call name under a lock. A later name replaces one that has not fired; the
 * matching call clears it before throwing, so the next run succeeds.
 */
#include "platform/afx/exceptions.h"

#include "platform/core/lock.h"
#include "platform/win32/data_exchange.h"

namespace velarion::afx {
namespace {
core::Lock g_lock;
auto& g_injected VEL_GUARDED_BY(g_lock) = *new std::string;
}  // namespace

void InjectException(std::string call) {
  core::LockGuard guard(g_lock);
  g_injected = std::move(call);
}

void ThrowIfInjected(std::string_view call) {
  {
    core::LockGuard guard(g_lock);
    if (g_injected.empty() || g_injected != call) return;
    g_injected.clear();
  }
  throw CMemoryException();
}

}  // namespace velarion::afx
