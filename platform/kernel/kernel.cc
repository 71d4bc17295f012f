#include "platform/kernel/kernel.h"

#include <atomic>
#include <stdexcept>

namespace velarion::kernel {

namespace {
std::atomic<Kernel*> current_kernel{nullptr};
}  // namespace

Kernel::Kernel(core::Machine& machine) : machine_(machine), pool_(verifier_) {
  Kernel* expected = nullptr;
  if (!current_kernel.compare_exchange_strong(expected, this)) {
    throw std::logic_error("a kernel is already running in this process");
  }
  executor_ = std::make_unique<Executor>(machine_.clock(), verifier_);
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
