#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/core/clock.h"
#include "platform/core/lock.h"
#include "platform/core/machine.h"
#include "platform/kernel/call_site.h"
#include "platform/kernel/executor.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/verifier.h"

namespace velarion::kernel {

class IoManager;

// A part of the kernel that a library above the core adds (the I/O manager): it lives as long
// as the kernel, is shut down while the executor still runs and is destroyed after it stops.
class KernelPart {
 public:
  virtual ~KernelPart() = default;
  virtual void Shutdown() = 0;
};

// One kernel on the current machine: the verifier, the tagged pool, the executor and the I/O
// manager. The drivers' calls take no kernel argument, so a process has one kernel at a time;
// it is current from its construction to its destruction.
class Kernel {
 public:
  explicit Kernel(core::Machine& machine);
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  static Kernel& Current();
  static Kernel* CurrentOrNull();

  core::Machine& machine() { return machine_; }
  core::Clock& clock() { return machine_.clock(); }
  Verifier& verifier() { return verifier_; }
  Pool& pool() { return pool_; }
  Executor& executor() { return *executor_; }
  // Made at the first call. It is defined in the I/O library (io/io_manager.cc), which builds
  // on this core, so the core itself never names the I/O manager's type.
  IoManager& io();

  // The event behind a driver's KEVENT storage.
  core::Event& InitializeEvent(const void* storage, core::Event::Reset reset, bool state)
      VEL_EXCLUDES(lock_);
  // Null (and a reported violation) when the storage was never initialised.
  core::Event* FindEvent(const void* storage, const CallSite& where) VEL_EXCLUDES(lock_);
  // How many driver events there are; a block freed takes those in it along.
  std::size_t event_count() VEL_EXCLUDES(lock_);

 private:
  core::Machine& machine_;
  Verifier verifier_;
  Pool pool_;
  std::unique_ptr<Executor> executor_;
  std::once_flag io_made_;
  std::unique_ptr<KernelPart> io_;
  core::Lock lock_;
  void ForgetEventsIn(const void* block, std::size_t size) VEL_EXCLUDES(lock_);
  std::map<const void*, std::unique_ptr<core::Event>> events_ VEL_GUARDED_BY(lock_);
};

}  // namespace velarion::kernel
