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
#include <optional>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/lock.h"
#include "platform/core/reused_nodes.h"
#include "platform/kernel/executor.h"
#include "platform/kernel/io/io.h"
#include "platform/kernel/usb/usb_bus.h"

namespace velarion::kernel {

// The executor as the bus's scheduler: one executor timer, keyed by this object, stands for
// the earliest of the scheduler's own due times. The timer is the kernel's own, whichever
// driver's code posts the work that sets it: the bus's work (the devices' and the transfers'
// completions, whose routines run for their own drivers) must not go with a driver that unloads,
// as the loader does while the network driver runs.
class ExecutorUsbScheduler final : public UsbScheduler {
 public:
  ExecutorUsbScheduler(Executor& executor, core::Clock& clock);
  ~ExecutorUsbScheduler() override;
  void Post(core::Duration delay, std::function<void()> work) override;
  void PostCompletion(URB* urb, UsbCompletion completion) override;

 private:
  // Work posted, or a transfer's completion kept as it came.
  struct Work {
    std::function<void()> routine;
    UsbCompletion completion;
    URB* urb = nullptr;
    void operator()() {
      if (completion)
        completion(*urb);
      else
        routine();
    }
  };
  // Shared with the executor's timer routine, which may still be running when the scheduler
  // goes away; it then finds the state stopped.
  struct State : std::enable_shared_from_this<State> {
    State(Executor& e, core::Clock& c) : executor(e), clock(c) {}
    Executor& executor;
    core::Clock& clock;
    core::Lock lock;
    // By due time, then by the order of posting.
    using Items = std::map<std::pair<core::Instant, std::uint64_t>, Work>;
    Items items VEL_GUARDED_BY(lock);
    core::ReusedNodes<Items> spare_items VEL_GUARDED_BY(lock){32};
    std::uint64_t sequence VEL_GUARDED_BY(lock) = 0;
    // The moment the executor's timer is set for; kNever when it is not set.
    core::Instant armed VEL_GUARDED_BY(lock) = core::kNever;
    // RunDue is taking items; it arms the timer for what is left when it is done.
    bool running VEL_GUARDED_BY(lock) = false;
    bool stopped VEL_GUARDED_BY(lock) = false;
  };
  static void Add(State& state, core::Duration delay, Work work) VEL_EXCLUDES(state.lock);
  static void RunDue(State& state) VEL_EXCLUDES(state.lock);
  static void ArmLocked(State& state) VEL_REQUIRES(state.lock);
  std::shared_ptr<State> state_;
};

// The URB status as the status of the IRP that carried it.
NTSTATUS NtStatusFromUsbd(USBD_STATUS status);

// A request that reached a device's PDO, as the bus recorded it.
struct UsbPdoRequest {
  UCHAR major = 0;
  UCHAR minor = 0;
  NTSTATUS status = STATUS_SUCCESS;  // what the bus completed it with
  bool power_started = false;        // PoStartNextPowerIrp was called before it reached the bus
};

// Test faults of one device's PDO.
struct UsbPdoFaults {
  // IRP_MN_START_DEVICE fails at the bus with this status, completed at once or pended and
  // completed later from the bus's scheduler.
  std::optional<NTSTATUS> start_failure;
  bool start_pending = false;
  // A URB that fails still completes its IRP with STATUS_SUCCESS, as a lower driver that
  // reports a failed transfer only in the URB would.
  bool urb_errors_pass = false;
  // Answers a URB in place of the device when it returns true, having filled the URB in
  // (status, transfer length, data).
  std::function<bool(URB& urb)> answer;
};

// Makes the PDOs of the bus's devices.
class UsbPdoBus {
 public:
  explicit UsbPdoBus(UsbBus& bus);
  ~UsbPdoBus();
  UsbPdoBus(const UsbPdoBus&) = delete;
  UsbPdoBus& operator=(const UsbPdoBus&) = delete;

  // A PDO for a device on the bus; present it with PresentDevice (pnp.h).
  NTSTATUS CreatePdo(UsbDeviceId device, PDEVICE_OBJECT* pdo);
  // From now on, each device that arrives gets a PDO presented to the function driver, and
  // each that leaves has its PDO removed (a surprise removal); both in order on the bus's own
  // Plug and Play thread, at PASSIVE_LEVEL. Not on the executor's worker: a Halt that waits
  // for the driver's work items to finish must not run on the thread that runs them.
  void ServeArrivals(PDRIVER_OBJECT function_driver);
  // The same for a host that picks the driver itself (the NDIS host, which loads the driver
  // again when a device arrives after an unload): present takes each new PDO, removed hears of
  // each PDO after its removal (the PDO is gone by then; it is only a name).
  void ServeArrivals(std::function<NTSTATUS(PDEVICE_OBJECT)> present, std::function<void(PDEVICE_OBJECT)> removed)
      VEL_EXCLUDES(lock_);
  // No arrival or departure is queued or being handled: whoever ends the bus waits for this, so
  // that no driver is still starting or halting on a device when it goes.
  bool settled() const { return changes_in_flight_.load() == 0; }
  // No change is waiting (other than held removals, below) or being handled.
  bool idle() VEL_EXCLUDES(lock_);
  // Runs probe while no change is being handled, and says whether it ran: a thread other than
  // the change thread looks at what a function driver's load and unload write (its globals, its
  // adapter) without racing them. The probe must not plug, unplug or wait.
  bool WhileNoChange(const std::function<void()>& probe) VEL_EXCLUDES(lock_);
  // Runs a Plug and Play or power request of a host (a stop, a start, a power change) on the
  // calling thread between two changes, as the Plug and Play manager keeps them apart from a
  // removal: an arrival or departure that comes meanwhile waits in the queue, and the request
  // never meets a PDO that is half removed. The request may wait; what it plugs or unplugs is
  // handled after it.
  void BetweenChanges(const std::function<void()>& request) VEL_EXCLUDES(lock_);
  // The device a PDO of this bus stands for.
  std::optional<UsbDeviceId> DeviceOf(PDEVICE_OBJECT pdo);

  // --- test control surface ---
  void SetFaults(UsbDeviceId device, UsbPdoFaults faults) VEL_EXCLUDES(lock_);
  // Every Plug and Play, power and system-control request that reached the device's PDO. Kept
  // for the kDevicesRecorded devices that came last, so a host whose devices come and go for
  // long keeps a bounded record.
  std::vector<UsbPdoRequest> Requests(UsbDeviceId device) VEL_EXCLUDES(lock_);
  static constexpr std::size_t kDevicesRecorded = 16;
  // The next request of this major function to reach any PDO of the bus waits inside the
  // bus until ReleaseHeld; Holding says whether one waits there now.
  void HoldNext(UCHAR major) VEL_EXCLUDES(lock_);
  bool Holding() VEL_EXCLUDES(lock_);
  void ReleaseHeld();
  // While held, removals (and whatever changes come after them) wait on the Plug and Play
  // thread; a test looks at an adapter whose device is already gone from the bus, such as a
  // blank controller's.
  void HoldRemovals(bool hold) VEL_EXCLUDES(lock_);

 private:
  struct Extension {
    UsbPdoBus* bus;
    UsbDeviceId device;
  };
  static NTSTATUS Dispatch(PDEVICE_OBJECT pdo, PIRP irp);
  NTSTATUS Pnp(UsbDeviceId device, PIRP irp) VEL_EXCLUDES(lock_);
  void Record(UsbDeviceId device, const UsbPdoRequest& request) VEL_EXCLUDES(lock_);
  void HoldIfAsked(UCHAR major) VEL_EXCLUDES(lock_);
  UsbPdoFaults FaultsOf(UsbDeviceId device) VEL_EXCLUDES(lock_);
  struct PendingChange {
    UsbDeviceId device = 0;
    bool arrived = false;
  };
  void RunChanges() VEL_EXCLUDES(lock_);
  bool ChangeReadyLocked() VEL_REQUIRES(lock_);
  void Change(UsbDeviceId device, bool arrived) VEL_EXCLUDES(lock_);
  NTSTATUS InternalDeviceControl(UsbDeviceId device, PIRP irp);

  UsbBus& bus_;
  PDRIVER_OBJECT driver_;
  core::Lock lock_;
  std::map<UsbDeviceId, PDEVICE_OBJECT> presented_ VEL_GUARDED_BY(lock_);
  std::atomic<int> changes_in_flight_{0};
  // The Plug and Play thread's queue, and what it tells of each change (set before it starts).
  std::vector<PendingChange> changes_ VEL_GUARDED_BY(lock_);
  bool stopping_ VEL_GUARDED_BY(lock_) = false;
  bool applying_ VEL_GUARDED_BY(lock_) = false;
  bool hold_removals_ VEL_GUARDED_BY(lock_) = false;
  std::function<NTSTATUS(PDEVICE_OBJECT)> present_;
  std::function<void(PDEVICE_OBJECT)> removed_;
  core::Condition changed_;
  core::Clock::Thread change_thread_;
  std::map<UsbDeviceId, UsbPdoFaults> faults_ VEL_GUARDED_BY(lock_);
  // Whether faults_ ever had an entry: a bus without faults answers each URB without its lock.
  std::atomic<bool> any_faults_{false};
  std::map<UsbDeviceId, std::vector<UsbPdoRequest>> requests_ VEL_GUARDED_BY(lock_);
  std::optional<UCHAR> hold_major_ VEL_GUARDED_BY(lock_);
  bool holding_ VEL_GUARDED_BY(lock_) = false;
  core::Event released_;
};

}  // namespace velarion::kernel
