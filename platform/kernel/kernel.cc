#include "platform/kernel/kernel.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velarion::kernel {

namespace {
std::atomic<Kernel*> current_kernel{nullptr};
}  // namespace

Kernel::Kernel(core::Machine& machine)
    : machine_(machine),
      pool_(
          verifier_, [this](const void* block, std::size_t size) { ForgetEventsIn(block, size); },
          [this](const void* block, std::size_t size) {
            return executor_ != nullptr ? executor_->CallbackIn(block, size) : std::string();
          }) {
  Kernel* expected = nullptr;
  if (!current_kernel.compare_exchange_strong(expected, this)) {
    throw std::logic_error("a kernel is already running in this process");
  }
  executor_ = std::make_unique<Executor>(machine_.clock(), verifier_);
  // The verifier's optional checks, for a campaign over the drivers' suites or a soak.
  if (const char* settings = std::getenv("VELARION_VERIFIER"); settings != nullptr) {
    PoolChecks checks;
    if (!ParsePoolChecks(settings, &checks)) {
      current_kernel.store(nullptr);
      throw std::invalid_argument(std::string("VELARION_VERIFIER: cannot read \"") + settings + "\"");
    }
    pool_.Configure(checks, &machine_.clock());
  }
}

Kernel::~Kernel() {
  if (io_) io_->Shutdown();
  executor_->Stop();
  io_.reset();
  executor_.reset();
  current_kernel.store(nullptr);
}

Kernel& Kernel::Current() {
  Kernel* kernel = current_kernel.load();
  if (kernel == nullptr) throw std::logic_error("no kernel is running");
  return *kernel;
}

Kernel* Kernel::CurrentOrNull() { return current_kernel.load(); }

core::Event& Kernel::InitializeEvent(const void* storage, core::Event::Reset reset, bool state) {
  core::LockGuard guard(lock_);
  auto& slot = events_[storage];
  slot = std::make_unique<core::Event>(clock(), reset, state, "kernel event");
  return *slot;
}

// A driver's KEVENT lives in its own memory; once that memory goes back to the pool, the
// event behind it goes too, or a host that loads drivers again and again would keep one for
// every block it ever gave out.
void Kernel::ForgetEventsIn(const void* block, std::size_t size) {
  const auto* begin = static_cast<const unsigned char*>(block);
  core::LockGuard guard(lock_);
  auto first = events_.lower_bound(static_cast<const void*>(begin));
  auto last = events_.lower_bound(static_cast<const void*>(begin + size));
  events_.erase(first, last);
}

std::size_t Kernel::event_count() {
  core::LockGuard guard(lock_);
  return events_.size();
}

core::Event* Kernel::FindEvent(const void* storage, const CallSite& where) {
  {
    core::LockGuard guard(lock_);
    auto it = events_.find(storage);
    if (it != events_.end()) return it->second.get();
  }
  verifier_.Report(violation::kUninitialisedObject,
                   "an event used at " + Where(where) + " was never initialised");
  return nullptr;
}

}  // namespace velarion::kernel
