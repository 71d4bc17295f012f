/*
 * Puts the simulated USB bus behind the kernel's driver interfaces: bus callbacks run as executor
 * timers, and IRPs sent to a device's physical device object become URBs, recorded PnP answers or
 * bus queries. The scheduler half keeps one ordered queue and arms a single timer for its front
 * item. The device half finds its bus and device id in the extension that CreatePdo fills, and
 * answers from there. Arrivals and departures are queued by the bus's handler and applied one at a
 * time on a separate thread, which takes turns with outside requests through the applying_ flag.
 */
#include "platform/kernel/usb/usb_pdo.h"

#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/io/pnp.h"
#include "platform/kernel/irql.h"

namespace velarion::kernel {

ExecutorUsbScheduler::ExecutorUsbScheduler(Executor& executor, core::Clock& clock)
    : state_(std::make_shared<State>(executor, clock)) {}

// Work still queued is dropped without running. Setting stopped under the lock makes later calls
// to Add and ArmLocked leave the timer alone, so nothing is queued or armed after this.
ExecutorUsbScheduler::~ExecutorUsbScheduler() {
  core::LockGuard guard(state_->lock);
  state_->stopped = true;
  state_->items.clear();
  state_->executor.CancelTimer(state_.get());
}

void ExecutorUsbScheduler::Post(core::Duration delay, std::function<void()> work) {
  Add(*state_, delay, Work{std::move(work), {}, nullptr});
}

// The completion and its URB go into the queue item as they are, which spares wrapping them in a
// second std::function for every transfer.
void ExecutorUsbScheduler::PostCompletion(URB* urb, UsbCompletion completion) {
  Add(*state_, core::Duration::zero(), Work{{}, std::move(completion), urb});
}

// Items are keyed by due time and then by sequence number, so two posts due at the same instant
// run in posting order: sequence 7 before 8. A negative delay counts as zero, and a post after the
// scheduler has stopped is dropped.
void ExecutorUsbScheduler::Add(State& state, core::Duration delay, Work work) {
  core::LockGuard guard(state.lock);
  if (state.stopped) return;
  core::Instant due = state.clock.Now() + std::max(delay, core::Duration::zero());
  state.spare_items.Insert(state.items, {due, state.sequence++})->second = std::move(work);
  // Work due now that comes while RunDue runs is taken by RunDue itself before it returns.
  if (state.running && delay <= core::Duration::zero()) return;
  ArmLocked(state);
}

// The caller holds state.lock. With nothing to wait for, armed becomes kNever, so that a due time
// from a cancelled timer is not taken for one still set.
void ExecutorUsbScheduler::ArmLocked(State& state) {
  if (state.stopped || state.items.empty()) {
    state.executor.CancelTimer(&state);
    state.armed = core::kNever;
    return;
  }
  core::Instant due = state.items.begin()->first.first;
  // Most posts come behind the front item, whose timer is set already. Whether it still is, the
  // executor knows: it has run (this is RunDue arming for the next item) or a halt dropped it.
  if (due == state.armed && state.executor.TimerQueued(&state)) return;
  core::Duration delay = std::max(due - state.clock.Now(), core::Duration::zero());
  // The executor keeps the state alive for the routine, which holds only its address.
  State* target = &state;
  ScopedOwner bus_owned(nullptr);
  state.executor.SetTimer(&state, delay, [target] { RunDue(*target); }, "usb bus",
                          state.shared_from_this());
  state.armed = due;
}

// Runs everything that is due, including work that earlier items post for now, then arms the timer
// for the next item. The empty check and the clearing of running share one lock hold, so a
// concurrent Add either gets its item seen here or arms the timer itself.
void ExecutorUsbScheduler::RunDue(State& state) {
  for (;;) {
    Work work;
    {
      core::LockGuard guard(state.lock);
      if (state.items.empty() || state.items.begin()->first.first > state.clock.Now()) {
        state.running = false;
        ArmLocked(state);
        return;
      }
      state.running = true;
      work = std::move(state.items.begin()->second);
      state.spare_items.Erase(state.items, state.items.begin());
    }
    // Called without the lock, because work may post again and Add takes the same lock.
    work();
  }
}

// Only a missing device and a cancellation keep their meaning; other errors, such as a stall, all
// become STATUS_UNSUCCESSFUL. A driver that needs the detail reads it from the URB header.
NTSTATUS NtStatusFromUsbd(USBD_STATUS status) {
  if (USBD_SUCCESS(status)) return STATUS_SUCCESS;
  if (status == USBD_STATUS_DEVICE_GONE) return STATUS_DEVICE_NOT_CONNECTED;
  if (status == USBD_STATUS_CANCELED) return STATUS_CANCELLED;
  return STATUS_UNSUCCESSFUL;
}

namespace {

// The status comes from the argument, not from the IRP, because the IRP may be gone once
// IoCompleteRequest has been called.
NTSTATUS CompleteWith(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// What the bus says of its devices' power: D0 while the system works, D3 in every sleep.
void FillCapabilities(DEVICE_CAPABILITIES& capabilities, UsbDeviceId device) {
  capabilities.Removable = 1;
  capabilities.SurpriseRemovalOK = 0;
  capabilities.Address = device;
  capabilities.UINumber = device;
  capabilities.DeviceState[PowerSystemUnspecified] = PowerDeviceUnspecified;
  capabilities.DeviceState[PowerSystemWorking] = PowerDeviceD0;
  for (int state = PowerSystemSleeping1; state <= PowerSystemShutdown; ++state)
    capabilities.DeviceState[state] = PowerDeviceD3;
}

}  // namespace

UsbPdoBus::UsbPdoBus(UsbBus& bus)
    : bus_(bus),
      driver_(CreateBusDriver("usb", Dispatch)),
      changed_(Kernel::Current().clock(), "usb plug and play"),
      released_(Kernel::Current().clock(), core::Event::Reset::Manual, false, "request held in the bus") {}

std::optional<UsbDeviceId> UsbPdoBus::DeviceOf(PDEVICE_OBJECT pdo) {
  // The driver check must come before the cast: another driver's device object carries an
  // extension of a different layout.
  if (pdo == nullptr || pdo->DriverObject != driver_) return std::nullopt;
  return static_cast<Extension*>(pdo->DeviceExtension)->device;
}

void UsbPdoBus::SetFaults(UsbDeviceId device, UsbPdoFaults faults) {
  core::LockGuard guard(lock_);
  faults_[device] = std::move(faults);
  any_faults_.store(true);
}

// Returns a copy, so callers can use the faults, and call their answer function, without holding
// lock_. Until the first SetFaults the flag spares each request the lock.
UsbPdoFaults UsbPdoBus::FaultsOf(UsbDeviceId device) {
  if (!any_faults_.load()) return {};
  core::LockGuard guard(lock_);
  auto it = faults_.find(device);
  return it == faults_.end() ? UsbPdoFaults{} : it->second;
}

std::vector<UsbPdoRequest> UsbPdoBus::Requests(UsbDeviceId device) {
  core::LockGuard guard(lock_);
  auto it = requests_.find(device);
  return it == requests_.end() ? std::vector<UsbPdoRequest>{} : it->second;
}

void UsbPdoBus::Record(UsbDeviceId device, const UsbPdoRequest& request) {
  core::LockGuard guard(lock_);
  requests_[device].push_back(request);
  // Device ids only grow, so the first entries are the oldest devices'.
  while (requests_.size() > kDevicesRecorded) requests_.erase(requests_.begin());
}

// Arms a hold for one request. The event is manual-reset and stays set after a release, so without
// the reset here the next held request would pass straight through.
void UsbPdoBus::HoldNext(UCHAR major) {
  core::LockGuard guard(lock_);
  released_.ResetEvent();
  hold_major_ = major;
}

bool UsbPdoBus::Holding() {
  core::LockGuard guard(lock_);
  return holding_;
}

void UsbPdoBus::ReleaseHeld() { released_.Set(); }

// Blocks the dispatching thread until ReleaseHeld. Clearing hold_major_ first lets later requests
// of the same kind through, and waiting outside the lock keeps Holding and the other methods
// usable meanwhile.
void UsbPdoBus::HoldIfAsked(UCHAR major) {
  {
    core::LockGuard guard(lock_);
    if (hold_major_ != major) return;
    hold_major_.reset();
    holding_ = true;
  }
  released_.Wait();
  core::LockGuard guard(lock_);
  holding_ = false;
}

// The extension written here is what Dispatch and DeviceOf read back, so it has to be filled
// before the object is presented to a driver.
NTSTATUS UsbPdoBus::CreatePdo(UsbDeviceId device, PDEVICE_OBJECT* pdo) {
  if (!bus_.Device(device)) return STATUS_NO_SUCH_DEVICE;
  NTSTATUS status = kernel::CreatePdo(driver_, sizeof(Extension), pdo);
  if (status != STATUS_SUCCESS) return status;
  *static_cast<Extension*>((*pdo)->DeviceExtension) = {this, device};
  return STATUS_SUCCESS;
}

void UsbPdoBus::ServeArrivals(PDRIVER_OBJECT function_driver) {
  ServeArrivals([function_driver](PDEVICE_OBJECT pdo) { return PresentDevice(pdo, function_driver); },
                [](PDEVICE_OBJECT) {});
}

void UsbPdoBus::ServeArrivals(std::function<NTSTATUS(PDEVICE_OBJECT)> present,
                              std::function<void(PDEVICE_OBJECT)> removed) {
  // Both callbacks are read without a lock on the change thread, so they are set before the
  // handler and the thread exist.
  present_ = std::move(present);
  removed_ = std::move(removed);
  // Told on whichever thread caused the change (a test, or the bus when a controller
  // re-enumerates), so it only queues it.
  bus_.SetArrivalHandler([this](UsbDeviceId device, bool arrived) {
    // Counted before it is queued and uncounted only after it has been applied, so the counter
    // never misses a change that is waiting or under way.
    ++changes_in_flight_;
    {
      core::LockGuard guard(lock_);
      changes_.push_back({device, arrived});
    }
    changed_.NotifyAll();
  });
  change_thread_ = Kernel::Current().clock().StartThread("usb plug and play", [this] { RunChanges(); });
}

// Without ServeArrivals there is no thread to stop. Otherwise the handler goes first so that no
// new change is queued; a change under way is finished before the join, and those still queued are
// dropped.
UsbPdoBus::~UsbPdoBus() {
  if (!change_thread_.joinable()) return;
  bus_.SetArrivalHandler({});
  {
    core::LockGuard guard(lock_);
    stopping_ = true;
  }
  changed_.NotifyAll();
  change_thread_.Join();
}

// Only the front change counts, which keeps the order of events. With removals held and the queue
// "7 left, 8 arrived", the arrival of 8 waits behind the departure of 7.
bool UsbPdoBus::ChangeReadyLocked() {
  return !changes_.empty() && (changes_.front().arrived || !hold_removals_);
}

// A held removal at the front does not count as work, so this can be true while changes are still
// queued.
bool UsbPdoBus::idle() {
  core::LockGuard guard(lock_);
  return !ChangeReadyLocked() && !applying_;
}

// The probe runs under lock_, which keeps a change from starting until it returns. It should
// therefore be short and stay away from methods here that take the lock.
bool UsbPdoBus::WhileNoChange(const std::function<void()>& probe) {
  core::LockGuard guard(lock_);
  if (applying_) return false;
  probe();
  return true;
}

// Testing and claiming applying_ happen under one lock hold, so only one side wins the turn. The
// request runs without the lock, but must not call BetweenChanges itself: it would wait for a flag
// that is cleared only after it returns.
void UsbPdoBus::BetweenChanges(const std::function<void()>& request) {
  // The change thread and a request take turns through the same flag.
  changed_.WaitFor([&] {
    core::LockGuard guard(lock_);
    if (applying_) return false;
    applying_ = true;
    return true;
  });
  request();
  {
    core::LockGuard guard(lock_);
    applying_ = false;
  }
  changed_.NotifyAll();
}

void UsbPdoBus::HoldRemovals(bool hold) {
  {
    core::LockGuard guard(lock_);
    hold_removals_ = hold;
  }
  changed_.NotifyAll();
}

void UsbPdoBus::RunChanges() {
  for (;;) {
    changed_.WaitFor([&] {
      core::LockGuard guard(lock_);
      return stopping_ || (ChangeReadyLocked() && !applying_);
    });
    PendingChange change;
    {
      core::LockGuard guard(lock_);
      if (stopping_) return;
      // The wait's predicate only looked; BetweenChanges may have claimed the turn, or
      // HoldRemovals blocked the front change, before the lock was taken again.
      if (!ChangeReadyLocked() || applying_) continue;
      change = changes_.front();
      changes_.erase(changes_.begin());
      applying_ = true;
    }
    Change(change.device, change.arrived);
    {
      core::LockGuard guard(lock_);
      applying_ = false;
    }
    --changes_in_flight_;
    // A request waiting for its turn between changes may go now.
    changed_.NotifyAll();
  }
}

// Runs on the change thread with applying_ set and lock_ free during the callbacks. A device that
// left before its arrival is handled gets no object, and its departure then finds nothing in
// presented_ and is ignored.
void UsbPdoBus::Change(UsbDeviceId device, bool arrived) {
  PDEVICE_OBJECT pdo = nullptr;
  if (arrived) {
    if (CreatePdo(device, &pdo) != STATUS_SUCCESS) return;
    {
      core::LockGuard guard(lock_);
      presented_[device] = pdo;
    }
    present_(pdo);
    return;
  }
  {
    core::LockGuard guard(lock_);
    auto it = presented_.find(device);
    if (it == presented_.end()) return;
    pdo = it->second;
    presented_.erase(it);
  }
  RemoveDevice(pdo, Removal::Surprise);
  removed_(pdo);
}

NTSTATUS UsbPdoBus::Dispatch(PDEVICE_OBJECT pdo, PIRP irp) {
  auto* extension = static_cast<Extension*>(pdo->DeviceExtension);
  UsbPdoBus* bus = extension->bus;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  UCHAR major = stack->MajorFunction;
  // URBs and bus queries go first, so they are neither held by HoldIfAsked nor recorded.
  if (major == IRP_MJ_INTERNAL_DEVICE_CONTROL) return bus->InternalDeviceControl(extension->device, irp);
  bus->HoldIfAsked(major);
  UsbPdoRequest request{major, stack->MinorFunction, STATUS_SUCCESS, false};
  switch (major) {
    case IRP_MJ_PNP:
      return bus->Pnp(extension->device, irp);
    case IRP_MJ_POWER:
      // Asked before the bus's own PoStartNextPowerIrp call, so that this call cannot influence
      // the answer.
      request.power_started = Kernel::Current().io().PowerIrpStarted(irp);
      PoStartNextPowerIrp(irp);
      break;
    case IRP_MJ_SYSTEM_CONTROL:
      // The bus has no data blocks of its own to report; the request keeps its status.
      request.status = irp->IoStatus.Status;
      break;
    default:
      return CompleteWith(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  bus->Record(extension->device, request);
  return CompleteWith(irp, request.status);
}

// Minor codes up to IRP_MN_CANCEL_STOP_DEVICE cover start, stop and remove with their query and
// cancel forms, and these succeed along with surprise removal and the capabilities query. An
// injected start failure replaces the success.
NTSTATUS UsbPdoBus::Pnp(UsbDeviceId device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  UCHAR minor = stack->MinorFunction;
  UsbPdoFaults faults = FaultsOf(device);
  // The device needs nothing of its own to start, stop or go; what the bus does not know
  // keeps the status it came with.
  NTSTATUS status = minor <= IRP_MN_CANCEL_STOP_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL ||
                            minor == IRP_MN_QUERY_CAPABILITIES
                        ? STATUS_SUCCESS
                        : irp->IoStatus.Status;
  if (minor == IRP_MN_START_DEVICE && faults.start_failure) status = *faults.start_failure;
  if (minor == IRP_MN_QUERY_CAPABILITIES) {
    // Only a record of the version the bus knows is its to fill.
    DEVICE_CAPABILITIES* capabilities = stack->Parameters.DeviceCapabilities.Capabilities;
    if (capabilities != nullptr && capabilities->Version == 1 && capabilities->Size >= sizeof(DEVICE_CAPABILITIES))
      FillCapabilities(*capabilities, device);
  }
  // Recorded before completion, so whoever the completion wakes already finds the request in the
  // list.
  Record(device, UsbPdoRequest{IRP_MJ_PNP, minor, status, false});
  // The failure can be reported late: the IRP is marked pending before the work is posted, since
  // the completion may run before this method returns.
  if (minor == IRP_MN_START_DEVICE && faults.start_failure && faults.start_pending) {
    IoMarkIrpPending(irp);
    bus_.scheduler().Post(core::Duration::zero(), [irp, status] { CompleteWith(irp, status); });
    return STATUS_PENDING;
  }
  return CompleteWith(irp, status);
}

NTSTATUS UsbPdoBus::InternalDeviceControl(UsbDeviceId device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  void* argument = stack->Parameters.Others.Argument1;
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB: {
      if (argument == nullptr) break;
      auto* urb = static_cast<URB*>(argument);
      UsbPdoFaults faults = FaultsOf(device);
      // An answer function that returns true has settled the URB itself, and the device never sees
      // it; on false the URB goes on to the bus.
      if (faults.answer && faults.answer(*urb)) return CompleteWith(irp, NtStatusFromUsbd(urb->UrbHeader.Status));
      bool pass = faults.urb_errors_pass;
      // The completion may come before Submit returns (inline) or later from the executor.
      IoMarkIrpPending(irp);
      // Submit's return value is not needed, since the completion is called exactly once either
      // way and carries the status. With pass set the IRP succeeds even for a failed transfer, and
      // the error shows only in the URB header.
      bus_.Submit(device, urb, [irp, pass](URB& done) {
        irp->IoStatus.Status = pass ? STATUS_SUCCESS : NtStatusFromUsbd(done.UrbHeader.Status);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
      });
      // Returned even when the completion has already run inside Submit, because an IRP marked
      // pending must be answered with STATUS_PENDING.
      return STATUS_PENDING;
    }
    case IOCTL_INTERNAL_USB_GET_BUS_INFO:
      if (argument == nullptr) break;
      status = NtStatusFromUsbd(bus_.GetBusInfo(device, *static_cast<USB_BUS_NOTIFICATION*>(argument)));
      break;
    default:
      status = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  return CompleteWith(irp, status);
}

}  // namespace velarion::kernel
