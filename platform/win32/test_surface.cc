/*
 * Keeps a lock-guarded list of the names of calls that are to fail, which TakeInjectedFailure
 * consults and uses up.
 */
#include "platform/win32/test_surface.h"

#include <algorithm>
#include <vector>

#include "platform/core/lock.h"

namespace velarion::win32 {
namespace {
core::Lock g_lock;
auto& g_failing VEL_GUARDED_BY(g_lock) = *new std::vector<std::string>;
}  // namespace

void FailNextCall(std::string call) {
  core::LockGuard guard(g_lock);
  g_failing.push_back(std::move(call));
}

bool TakeInjectedFailure(std::string_view call) {
  core::LockGuard guard(g_lock);
  auto found = std::find(g_failing.begin(), g_failing.end(), call);
  if (found == g_failing.end()) return false;
  // Removes one entry only, so a call named twice fails twice.
  g_failing.erase(found);
  return true;
}

void ForgetInjectedFailures() {
  core::LockGuard guard(g_lock);
  g_failing.clear();
}

}  // namespace velarion::win32
