/*
 * Keeps a list of rule violations and a tree of callback owners, both under one lock. Report logs
 * and stores a violation, then passes it to the handler. The halted and ownership queries climb
 * from an owner through its parents, so marking a driver halted covers the instances registered
 * below it without touching their entries.
 */
#include "platform/kernel/verifier.h"

#include <cstdio>
#include <cstring>

#include "platform/core/log.h"

namespace velarion::kernel {

std::string Where(const CallSite& where) {
  if (where.file == nullptr) return {};
  const char* slash = std::strrchr(where.file, '/');
  return std::string(slash != nullptr ? slash + 1 : where.file) + ":" + std::to_string(where.line);
}

void Verifier::Report(std::string_view kind, std::string text) {
  Violation violation{std::string(kind), std::move(text)};
  core::Log(core::LogLevel::Error, "verifier", violation.kind + ": " + violation.text);
  std::function<void(const Violation&)> handler;
  {
    core::LockGuard guard(lock_);
    violations_.push_back(violation);
    // The handler is copied and called after the lock is released, so it may call back into the
    // verifier, for example Take, and will find this violation already stored.
    handler = handler_;
  }
  if (handler) handler(violation);
}

void Verifier::SetHandler(std::function<void(const Violation&)> handler) {
  core::LockGuard guard(lock_);
  handler_ = std::move(handler);
}

std::vector<Violation> Verifier::violations() const {
  core::LockGuard guard(lock_);
  return violations_;
}

std::vector<Violation> Verifier::Take(std::string_view kind) {
  core::LockGuard guard(lock_);
  std::vector<Violation> taken;
  std::erase_if(violations_, [&](const Violation& violation) {
    if (!kind.empty() && violation.kind != kind) return false;
    taken.push_back(violation);
    return true;
  });
  return taken;
}

// Registering an address again replaces its parent and name and clears its halted mark, so a new
// object at a reused address starts as running.
void Verifier::RegisterOwner(const void* owner, const void* parent, std::string name) {
  core::LockGuard guard(lock_);
  owners_[owner] = {parent, std::move(name)};
  halted_.erase(owner);
  halted_count_.store(halted_.size());
}

// Owners below keep their parent pointer, but a climb ends here because this entry is gone.
void Verifier::ForgetOwner(const void* owner) {
  core::LockGuard guard(lock_);
  owners_.erase(owner);
  halted_.erase(owner);
  halted_count_.store(halted_.size());
}

void Verifier::MarkHalted(const void* owner) {
  core::LockGuard guard(lock_);
  halted_.insert(owner);
  halted_count_.store(halted_.size());
}

void Verifier::MarkRunning(const void* owner) {
  core::LockGuard guard(lock_);
  halted_.erase(owner);
  halted_count_.store(halted_.size());
}

bool Verifier::IsHaltedLocked(const void* owner) const {
  // The mark is tested before the lookup, so an owner that was never registered can still be
  // halted. Parent links must not form a loop, or the climb would not end.
  for (const void* at = owner; at != nullptr;) {
    if (halted_.contains(at)) return true;
    auto it = owners_.find(at);
    at = it == owners_.end() ? nullptr : it->second.parent;
  }
  return false;
}

bool Verifier::IsHalted(const void* owner) const {
  if (halted_count_.load() == 0) return false;
  core::LockGuard guard(lock_);
  return IsHaltedLocked(owner);
}

bool Verifier::BelongsToLocked(const void* owner, const void* root) const {
  for (const void* at = owner; at != nullptr;) {
    // An owner belongs to itself even when unregistered, while a null owner belongs to nothing,
    // not even a null root.
    if (at == root) return true;
    auto it = owners_.find(at);
    at = it == owners_.end() ? nullptr : it->second.parent;
  }
  return false;
}

bool Verifier::BelongsTo(const void* owner, const void* root) const {
  core::LockGuard guard(lock_);
  return BelongsToLocked(owner, root);
}

std::string Verifier::OwnerName(const void* owner) const {
  core::LockGuard guard(lock_);
  auto it = owners_.find(owner);
  if (it != owners_.end()) return it->second.name;
  return owner == nullptr ? "the kernel" : "an unregistered owner";
}

std::size_t Verifier::owner_count() const {
  core::LockGuard guard(lock_);
  return owners_.size();
}

}  // namespace velarion::kernel
