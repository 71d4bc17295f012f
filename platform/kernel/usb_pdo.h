#pragma once

// The USB bus joined to the I/O manager: each device on the bus is presented to the drivers as
// a physical device object whose dispatch routine takes IRP_MJ_INTERNAL_DEVICE_CONTROL with
// IOCTL_INTERNAL_USB_SUBMIT_URB and IOCTL_INTERNAL_USB_GET_BUS_INFO, and the bus runs its
// completions on the kernel's executor, at DISPATCH_LEVEL.

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "platform/core/clock.h"
#include "platform/core/lock.h"
#include "platform/kernel/executor.h"
#include "platform/kernel/io.h"
#include "platform/kernel/usb_bus.h"

namespace velarion::kernel {

// The executor as the bus's scheduler: one executor timer, keyed by this object, stands for
// the earliest of the scheduler's own due times.
// FIXME: the timer belongs to whichever driver was current when it was last set, so that
// driver's unload drops it until the next post re-arms it.
class ExecutorUsbScheduler final : public UsbScheduler {
 public:
  ExecutorUsbScheduler(Executor& executor, core::Clock& clock);
  ~ExecutorUsbScheduler() override;
  void Post(core::Duration delay, std::function<void()> work) override;

 private:
  // Shared with the executor's timer routine, which may still be running when the scheduler
  // goes away; it then finds the state stopped.
  struct State {
    State(Executor& e, core::Clock& c) : executor(e), clock(c) {}
    Executor& executor;
    core::Clock& clock;
    core::Lock lock;
    std::multimap<std::pair<core::Instant, std::uint64_t>, std::function<void()>> items
        VEL_GUARDED_BY(lock);
    std::uint64_t sequence VEL_GUARDED_BY(lock) = 0;
    bool stopped VEL_GUARDED_BY(lock) = false;
  };
  static void RunDue(const std::shared_ptr<State>& state);
  static void ArmLocked(const std::shared_ptr<State>& state) VEL_REQUIRES(state->lock);
  std::shared_ptr<State> state_;
};

// The URB status as the status of the IRP that carried it.
NTSTATUS NtStatusFromUsbd(USBD_STATUS status);

// Makes the PDOs of the bus's devices.
class UsbPdoBus {
 public:
  explicit UsbPdoBus(UsbBus& bus);
  UsbPdoBus(const UsbPdoBus&) = delete;
  UsbPdoBus& operator=(const UsbPdoBus&) = delete;

  // A PDO for a device on the bus; present it with PresentDevice (pnp.h).
  NTSTATUS CreatePdo(UsbDeviceId device, PDEVICE_OBJECT* pdo);
  // From now on, each device that arrives gets a PDO presented to the function driver, and
  // each that leaves has its PDO removed (a surprise removal); both on a work item of the
  // executor, at PASSIVE_LEVEL.
  void ServeArrivals(Executor& executor, PDRIVER_OBJECT function_driver);
  // The same for a host that picks the driver itself (the NDIS host, which loads the driver
  // again when a device arrives after an unload): present takes each new PDO, removed hears of
  // each PDO after its removal (the PDO is gone by then; it is only a name).
  void ServeArrivals(Executor& executor, std::function<NTSTATUS(PDEVICE_OBJECT)> present,
                     std::function<void(PDEVICE_OBJECT)> removed);
  // No arrival or departure is queued or being handled: whoever ends the bus waits for this, so
  // that no driver is still starting or halting on a device when it goes.
  bool settled() const { return changes_in_flight_.load() == 0; }

 private:
  struct Extension {
    UsbPdoBus* bus;
    UsbDeviceId device;
  };
  static NTSTATUS Dispatch(PDEVICE_OBJECT pdo, PIRP irp);
  void Change(UsbDeviceId device, bool arrived, const std::function<NTSTATUS(PDEVICE_OBJECT)>& present,
              const std::function<void(PDEVICE_OBJECT)>& removed) VEL_EXCLUDES(lock_);
  NTSTATUS InternalDeviceControl(UsbDeviceId device, PIRP irp);

  UsbBus& bus_;
  PDRIVER_OBJECT driver_;
  core::Lock lock_;
  std::map<UsbDeviceId, PDEVICE_OBJECT> presented_ VEL_GUARDED_BY(lock_);
  std::atomic<int> changes_in_flight_{0};
};

}  // namespace velarion::kernel
