/*
 * Connects a USB bus to the executor on one side and to IRPs on the other. Work posted to the
 * scheduler waits in a map ordered by due time, and one executor timer, set for the first entry,
 * drains what is due and is then set again. Arrivals and departures become work items that create
 * and present a PDO, or look it up and remove it. IRPs sent to a PDO reach one dispatch routine,
 * which finds the bus and device in the extension and either completes the IRP itself or leaves
 * that to the URB's completion.
 */
#include "platform/kernel/usb_pdo.h"

#include "platform/kernel/pnp.h"

namespace velarion::kernel {

ExecutorUsbScheduler::ExecutorUsbScheduler(Executor& executor, core::Clock& clock)
    : state_(std::make_shared<State>(executor, clock)) {}

// The guard is destroyed before state_ is, so the lock is released while the state still exists. A
// RunDue that gets the lock later finds no items and returns, but work it has already taken out
// still runs.
ExecutorUsbScheduler::~ExecutorUsbScheduler() {
  core::LockGuard guard(state_->lock);
  state_->stopped = true;
  state_->items.clear();
  state_->executor.CancelTimer(state_.get());
}

void ExecutorUsbScheduler::Post(core::Duration delay, std::function<void()> work) {
  core::LockGuard guard(state_->lock);
  if (state_->stopped) return;
  // A negative delay counts as zero. The sequence number orders equal due times: posts at 100 with
  // delays 5, 0 and 0 get the keys (105,0), (100,1) and (100,2), so the second post runs first and
  // the first one last.
  core::Instant due = state_->clock.Now() + std::max(delay, core::Duration::zero());
  state_->items.emplace(std::make_pair(due, state_->sequence++), std::move(work));
  ArmLocked(state_);
}

void ExecutorUsbScheduler::ArmLocked(const std::shared_ptr<State>& state) {
  if (state->stopped || state->items.empty()) {
    state->executor.CancelTimer(state.get());
    return;
  }
  core::Duration delay =
      std::max(state->items.begin()->first.first - state->clock.Now(), core::Duration::zero());
  // The routine holds its own reference to the state, so a timer that fires late never touches a
  // destroyed one.
  state->executor.SetTimer(state.get(), delay, [state] { RunDue(state); }, "usb bus");
}

// Takes one item per turn and runs it with the lock released, because work may call Post, which
// takes the same lock. The clock is read again each turn, so items that fall due meanwhile run in
// the same pass.
void ExecutorUsbScheduler::RunDue(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> work;
    {
      core::LockGuard guard(state->lock);
      if (state->items.empty() || state->items.begin()->first.first > state->clock.Now()) {
        ArmLocked(state);
        return;
      }
      work = std::move(state->items.begin()->second);
      state->items.erase(state->items.begin());
    }
    work();
  }
}

// Failures other than a missing device or a cancel all become STATUS_UNSUCCESSFUL; the exact USBD
// status stays in the URB.
NTSTATUS NtStatusFromUsbd(USBD_STATUS status) {
  if (USBD_SUCCESS(status)) return STATUS_SUCCESS;
  if (status == USBD_STATUS_DEVICE_GONE) return STATUS_DEVICE_NOT_CONNECTED;
  if (status == USBD_STATUS_CANCELED) return STATUS_CANCELLED;
  return STATUS_UNSUCCESSFUL;
}

namespace {

// Returns the status from its parameter, since the IRP may be gone once IoCompleteRequest has been
// called.
NTSTATUS CompleteWith(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace

UsbPdoBus::UsbPdoBus(UsbBus& bus) : bus_(bus), driver_(CreateBusDriver("usb", Dispatch)) {}

NTSTATUS UsbPdoBus::CreatePdo(UsbDeviceId device, PDEVICE_OBJECT* pdo) {
  if (!bus_.Device(device)) return STATUS_NO_SUCH_DEVICE;
  // The qualifier is needed: inside the class, the plain name finds this member instead of the
  // kernel's function.
  NTSTATUS status = kernel::CreatePdo(driver_, sizeof(Extension), pdo);
  if (status != STATUS_SUCCESS) return status;
  *static_cast<Extension*>((*pdo)->DeviceExtension) = {this, device};
  return STATUS_SUCCESS;
}

void UsbPdoBus::ServeArrivals(Executor& executor, PDRIVER_OBJECT function_driver) {
  ServeArrivals(
      executor, [function_driver](PDEVICE_OBJECT pdo) { return PresentDevice(pdo, function_driver); },
      [](PDEVICE_OBJECT) {});
}

void UsbPdoBus::ServeArrivals(Executor& executor, std::function<NTSTATUS(PDEVICE_OBJECT)> present,
                              std::function<void(PDEVICE_OBJECT)> removed) {
  bus_.SetArrivalHandler([this, &executor, present, removed](UsbDeviceId device, bool arrived) {
    // Counted before the work item is queued and uncounted only after Change returns, so settled()
    // cannot report true in between.
    ++changes_in_flight_;
    executor.QueueWorkItem(
        [this, present, removed, device, arrived] {
          Change(device, arrived, present, removed);
          --changes_in_flight_;
        },
        arrived ? "usb arrival" : "usb departure");
  });
}

void UsbPdoBus::Change(UsbDeviceId device, bool arrived, const std::function<NTSTATUS(PDEVICE_OBJECT)>& present,
                       const std::function<void(PDEVICE_OBJECT)>& removed) {
  PDEVICE_OBJECT pdo = nullptr;
  if (arrived) {
    if (CreatePdo(device, &pdo) != STATUS_SUCCESS) return;
    {
      core::LockGuard guard(lock_);
      // Recorded before present runs and kept whatever present returns, so a departure still
      // removes a PDO whose driver failed to start. If CreatePdo failed there is no entry, and the
      // departure does nothing.
      presented_[device] = pdo;
    }
    present(pdo);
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
  removed(pdo);
}

NTSTATUS UsbPdoBus::Dispatch(PDEVICE_OBJECT pdo, PIRP irp) {
  auto* extension = static_cast<Extension*>(pdo->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status;
  switch (stack->MajorFunction) {
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
      return extension->bus->InternalDeviceControl(extension->device, irp);
    case IRP_MJ_POWER:
      // Must come before the IRP is completed, while it still belongs to this routine.
      PoStartNextPowerIrp(irp);
      status = STATUS_SUCCESS;
      break;
    // The range runs from start (0) to cancel-stop (6), which takes in the query, cancel and
    // remove requests between them. Query device relations (7) lies outside it and keeps its
    // incoming status.
    case IRP_MJ_PNP:
      // The device needs nothing of its own to start, stop or go; what the bus does not know
      // keeps the status it came with.
      status = stack->MinorFunction <= IRP_MN_CANCEL_STOP_DEVICE || stack->MinorFunction == IRP_MN_SURPRISE_REMOVAL ||
                       stack->MinorFunction == IRP_MN_QUERY_CAPABILITIES
                   ? STATUS_SUCCESS
                   : irp->IoStatus.Status;
      break;
    default:
      status = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  return CompleteWith(irp, status);
}

NTSTATUS UsbPdoBus::InternalDeviceControl(UsbDeviceId device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  void* argument = stack->Parameters.Others.Argument1;
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
      if (argument == nullptr) break;
      // The completion may come before Submit returns (inline) or later from the executor.
      IoMarkIrpPending(irp);
      bus_.Submit(device, static_cast<URB*>(argument), [irp](URB& urb) {
        irp->IoStatus.Status = NtStatusFromUsbd(urb.UrbHeader.Status);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
      });
      // The IRP may already be completed here, so it must not be touched after Submit.
      // STATUS_PENDING is still the right answer, because the IRP was marked pending.
      return STATUS_PENDING;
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
