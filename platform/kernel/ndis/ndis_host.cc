/*
 * Runs a miniport driver as NDIS would, between a device stack below and an optional protocol
 * above. The driver's entry gets a wrapper handle and registers its handlers. After that a start
 * request builds up to the miniport's Initialize, and stop or remove requests lead to its Halt.
 * Requests, sends and transfers go down through the registered handlers; completions, statuses and
 * receives come back, are recorded and are passed on to a protocol if one is set. One lock covers
 * the driver block and its adapters, a second one the records and the protocol pointers. A driver
 * must be loaded before a device is presented, and its block goes once no adapter has a device
 * object left.
 */
#include "platform/kernel/ndis/ndis_host.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "platform/core/log.h"
#include "platform/core/record.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ndis/ndis_internal.h"
#include "platform/kernel/verifier.h"

namespace velarion::kernel {

namespace {

// The NDIS entry points take no host argument, so they find theirs here. The constructor saves the
// previous host and the destructor puts it back, so nested hosts must be destroyed in reverse
// order of creation.
NdisHost* current_host = nullptr;

// The extension holds only a pointer, written by AddDeviceFor. The driver block owns the adapter,
// which therefore outlives its device object.
NdisAdapter* AdapterOf(PDEVICE_OBJECT fdo) { return *static_cast<NdisAdapter**>(fdo->DeviceExtension); }

// The entry the wrapper puts in the driver object for both Plug and Play and power, as NDIS
// does (a driver that hooks Plug and Play recognises NDIS's entry by that).
NTSTATUS NdisFdoDispatch(PDEVICE_OBJECT fdo, PIRP irp) {
  NdisHost* host = NdisHost::CurrentOrNull();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (host != nullptr && stack->MajorFunction == IRP_MJ_PNP) return host->DispatchPnp(*AdapterOf(fdo), irp);
  if (host != nullptr && stack->MajorFunction == IRP_MJ_POWER) return host->DispatchPower(*AdapterOf(fdo), irp);
  // An IRP that is not handed on must be completed here. The status is returned as a constant
  // because the IRP may be gone once it is completed.
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS NdisAddDevice(PDRIVER_OBJECT, PDEVICE_OBJECT pdo) {
  NdisHost* host = NdisHost::CurrentOrNull();
  return host ? host->AddDeviceFor(pdo) : STATUS_UNSUCCESSFUL;
}

// Does nothing, but must be there: a Windows driver object without an unload routine cannot be
// unloaded. The host's own clean-up is in UnloadIfUnused.
void NdisDriverUnload(PDRIVER_OBJECT) {}

// The host's bus answers every request that reaches its PDO at once.
NTSTATUS HostBusDispatch(PDEVICE_OBJECT, PIRP irp) {
  // Must come before the completion, while this driver still owns the IRP and its stack location
  // is current.
  if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED halts the completion here, so the IRP stays valid for
// ForwardAndWait's caller. The event is set only for an IRP that was pended, since otherwise
// nobody waits on it.
NTSTATUS SignalAndKeep(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  if (irp->PendingReturned) KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down the stack and waits for it; the IRP is then the caller's to complete.
NTSTATUS ForwardAndWait(PDEVICE_OBJECT next, PIRP irp, bool power) {
  // The event lives in this frame. When the lower driver pends the IRP, the wait below holds the
  // frame until SignalAndKeep has set the event.
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, SignalAndKeep, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = power ? PoCallDriver(next, irp) : IoCallDriver(next, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    // STATUS_PENDING says only that the work went on elsewhere; the outcome is in the IRP once the
    // event is set.
    status = irp->IoStatus.Status;
  }
  return status;
}

// Hands the IRP down for good. With no completion routine to run, this driver's stack location can
// be skipped and the next driver sees the same parameters. The caller must not touch the IRP
// afterwards.
NTSTATUS PassDown(PDEVICE_OBJECT next, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(next, irp);
}

}  // namespace

}  // namespace velarion::kernel

using velarion::kernel::NdisDriverBlock;
using velarion::kernel::NdisHost;

// The first system argument is the driver object passed to the driver's entry. If BeginWrapper
// refuses it the handle is null, and a registration with that handle then fails.
void NdisMInitializeWrapper(PNDIS_HANDLE ndis_wrapper_handle, PVOID system_specific1, PVOID, PVOID) {
  NdisHost* host = NdisHost::CurrentOrNull();
  *ndis_wrapper_handle = host ? host->BeginWrapper(static_cast<PDRIVER_OBJECT>(system_specific1)) : nullptr;
}

NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE ndis_wrapper_handle, PVOID miniport_characteristics,
                                  UINT characteristics_length) {
  NdisHost* host = NdisHost::CurrentOrNull();
  auto* block = static_cast<NdisDriverBlock*>(ndis_wrapper_handle);
  // The handle is compared with the host's own block before terminated is read, so a foreign
  // handle is refused without being followed.
  if (host == nullptr || block == nullptr || block != host->driver_block() || block->terminated) {
    return NDIS_STATUS_FAILURE;
  }
  // The version and flag fields read below lie in the NDIS 3.0 part of the table, so at least that
  // much must be present.
  if (miniport_characteristics == nullptr || characteristics_length < sizeof(NDIS30_MINIPORT_CHARACTERISTICS)) {
    return NDIS_STATUS_FAILURE;
  }
  auto* given = static_cast<const NDIS30_MINIPORT_CHARACTERISTICS*>(miniport_characteristics);
  // Only major versions 4 and 5 are taken, and the length must match the version exactly: a table
  // that says 5 but has the 4.0 size is refused, and a major version of 3 gives 0 and fails. The
  // minor version is not looked at.
  std::size_t expected = given->MajorNdisVersion == 4   ? sizeof(NDIS40_MINIPORT_CHARACTERISTICS)
                         : given->MajorNdisVersion == 5 ? sizeof(NDIS50_MINIPORT_CHARACTERISTICS)
                                                        : 0;
  if (expected == 0 || characteristics_length != expected || given->InitializeHandler == nullptr ||
      given->HaltHandler == nullptr) {
    return NDIS_STATUS_FAILURE;
  }
  // This flag decides which send handler the table must have, and later whether SendWan or Send
  // and SendChain accept frames.
  bool wan = (given->Reserved & NDIS_USE_WAN_WRAPPER) != 0;
  if (wan ? given->WanSendHandler == nullptr : given->SendHandler == nullptr) return NDIS_STATUS_FAILURE;
  // Clearing first leaves any handler beyond the copied length null, which the calls below read as
  // not provided.
  block->characteristics = {};
  std::memcpy(&block->characteristics, miniport_characteristics, expected);
  block->wan = wan;
  block->registered = true;
  // NDIS takes over the driver's Plug and Play: it makes each adapter's FDO and turns the
  // device's requests into the miniport's calls.
  PDRIVER_OBJECT driver = block->driver;
  driver->DriverExtension->AddDevice = velarion::kernel::NdisAddDevice;
  driver->MajorFunction[IRP_MJ_PNP] = velarion::kernel::NdisFdoDispatch;
  driver->MajorFunction[IRP_MJ_POWER] = velarion::kernel::NdisFdoDispatch;
  driver->DriverUnload = velarion::kernel::NdisDriverUnload;
  return NDIS_STATUS_SUCCESS;
}

// Only marks the block, as the driver's entry may still be running. LoadDriver looks at the mark
// when the entry returns and then drops the block; a registration after this call is refused.
void NdisTerminateWrapper(NDIS_HANDLE ndis_wrapper_handle, PVOID) {
  NdisHost* host = NdisHost::CurrentOrNull();
  auto* block = static_cast<NdisDriverBlock*>(ndis_wrapper_handle);
  if (host == nullptr || block == nullptr || block != host->driver_block()) return;
  block->terminated = true;
}

namespace velarion::kernel {

// Pads to eight digits, so 0x103 becomes "0x00000103": ten characters and the terminator, within
// the 16 bytes.
std::string Hex(ULONG value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// A packet the host sent, kept with its record (or, while the miniport holds it, beyond it) so
// that a late completion finds it.
struct NdisHost::SentPacket {
  // The frame of a Send or SendWan, with the padding around it for WAN. The descriptors below
  // point into it and the miniport holds their addresses, so a SentPacket is kept behind a
  // unique_ptr and does not move.
  std::vector<std::byte> storage;
  NDIS_WAN_PACKET wan{};
  NDIS_PACKET packet{};
  NDIS_BUFFER buffer{};
  // A chosen chain's buffers and their bytes.
  std::vector<std::vector<std::byte>> pieces;
  // Linked to each other through Next, so this vector must not grow once the links are made.
  std::vector<NDIS_BUFFER> buffers;
};

NdisHost::NdisHost(Kernel& kernel)
    : kernel_(kernel), previous_(current_host), objects_(std::make_unique<NdisObjects>()) {
  current_host = this;
  bus_ = CreateBusDriver("NDIS host bus", HostBusDispatch);
}

NdisHost::~NdisHost() {
  // A surprise removal goes through even if it returns a failure. It may also unload the driver by
  // way of UnloadIfUnused, which is why driver_ is tested only afterwards.
  if (pdo_ != nullptr) RemoveDevice(Removal::Surprise);
  if (driver_ != nullptr && driver_->driver != nullptr) {
    kernel_.io().UnloadDriver(driver_->driver);
    UnloadIfUnused(true);
  }
  current_host = previous_;
}

NdisHost* NdisHost::CurrentOrNull() { return current_host; }

// Accepts only the driver object whose entry LoadDriver is running, and only once: a second call
// finds driver_ set, and after the load loading_ is null again.
NdisDriverBlock* NdisHost::BeginWrapper(PDRIVER_OBJECT driver) {
  if (driver == nullptr || driver != loading_ || driver_ != nullptr) return nullptr;
  auto block = std::make_unique<NdisDriverBlock>();
  block->driver = driver;
  NdisDriverBlock* made = block.get();
  // Observers on other threads look at the block under the lock (CurrentAdapter).
  core::LockGuard guard(adapters_lock_);
  driver_ = std::move(block);
  return made;
}

// Runs the driver's entry and keeps the driver only if it registered a miniport and did not
// terminate the wrapper. The name and entry are remembered so that EnsureLoaded can load it again
// after an unload.
NTSTATUS NdisHost::LoadDriver(std::string_view name, PDRIVER_INITIALIZE entry) {
  if (driver_ != nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  // The driver object exists only inside LoadDriver; the wrapper learns it from the entry's
  // own argument, so the entry is wrapped to note it first.
  static thread_local PDRIVER_INITIALIZE pending_entry = nullptr;
  static thread_local NdisHost* pending_host = nullptr;
  pending_entry = entry;
  pending_host = this;
  driver_name_ = std::string(name);
  driver_entry_ = entry;
  // A plain function pointer cannot carry captures, so the lambda finds the host and the real
  // entry in the thread-locals. This relies on the entry running on the calling thread, before
  // LoadDriver returns.
  PDRIVER_OBJECT driver = kernel_.io().LoadDriver(name, [](PDRIVER_OBJECT object, PUNICODE_STRING path) {
    pending_host->loading_ = object;
    return pending_entry(object, path);
  }, &status);
  loading_ = nullptr;
  // An entry can return success and still leave no usable miniport. The status is then turned into
  // a failure, and the block is dropped so that a later load starts with driver_ null.
  if (driver == nullptr || driver_ == nullptr || !driver_->registered || driver_->terminated) {
    if (driver != nullptr) kernel_.io().UnloadDriver(driver);
    if (NT_SUCCESS(status)) status = STATUS_UNSUCCESSFUL;
    DropDriverBlock();
    return status;
  }
  core::Log(core::LogLevel::Info, "ndis", std::string("miniport registered: NDIS ") +
                                              std::to_string(driver_->characteristics.MajorNdisVersion) +
                                              (driver_->wan ? ".x WAN" : ".x"));
  return status;
}

// Builds the adapter's device object on top of the PDO. The miniport is not called yet; that waits
// for the start request in DispatchPnp.
NTSTATUS NdisHost::AddDeviceFor(PDEVICE_OBJECT pdo) {
  if (driver_ == nullptr) return STATUS_UNSUCCESSFUL;
  PDEVICE_OBJECT fdo = nullptr;
  NTSTATUS status = IoCreateDevice(driver_->driver, sizeof(NdisAdapter*), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
  if (!NT_SUCCESS(status)) return status;
  auto adapter = std::make_unique<NdisAdapter>();
  adapter->driver = driver_.get();
  adapter->pdo = pdo;
  adapter->fdo = fdo;
  adapter->next = IoAttachDeviceToDeviceStack(fdo, pdo);
  *static_cast<NdisAdapter**>(fdo->DeviceExtension) = adapter.get();
  // Cleared only once the device is attached and its extension points at the adapter, since
  // NdisFdoDispatch follows that pointer for each Plug and Play or power request.
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  // The number counts the adapters made since the driver was loaded, including those whose device
  // is gone: the first is 0, the next 1.
  kernel_.verifier().RegisterOwner(adapter.get(), driver_->driver,
                                   "miniport adapter " + std::to_string(driver_->adapters.size()));
  {
    // Adding to the vector can move its storage, so it must not happen while CurrentAdapter reads
    // it on another thread.
    core::LockGuard guard(adapters_lock_);
    driver_->adapters.push_back(std::move(adapter));
  }
  return STATUS_SUCCESS;
}

void NdisHost::DropDriverBlock() {
  // Declared outside the locked scope so that the block and its adapters are destroyed after the
  // lock is released, while observers already see driver_ as null.
  std::unique_ptr<NdisDriverBlock> gone;
  {
    core::LockGuard guard(adapters_lock_);
    gone = std::move(driver_);
  }
}

// The newest adapter is the one the host talks to. The lock covers only the lookup; the pointer
// returned lasts no longer than the driver block.
NdisAdapter* NdisHost::CurrentAdapter() const {
  core::LockGuard guard(adapters_lock_);
  if (driver_ == nullptr || driver_->adapters.empty()) return nullptr;
  return driver_->adapters.back().get();
}

bool NdisHost::adapter_running() const {
  // Read under the lock: an unload on the Plug and Play thread drops the adapter with its block.
  core::LockGuard guard(adapters_lock_);
  return driver_ != nullptr && !driver_->adapters.empty() && driver_->adapters.back()->running;
}

NDIS_HANDLE NdisHost::adapter_context() const {
  NdisAdapter* adapter = CurrentAdapter();
  return adapter ? adapter->context : nullptr;
}

bool NdisHost::wan() const { return driver_ != nullptr && driver_->wan; }

// The handle is the adapter's own address, as given to Initialize. It is compared and not
// dereferenced, so a wrong handle leads to a report and a null result.
NdisAdapter* NdisHost::FindAdapter(NDIS_HANDLE handle, std::string_view call) {
  if (driver_ != nullptr) {
    for (const auto& adapter : driver_->adapters) {
      if (adapter.get() == handle) return adapter.get();
    }
  }
  kernel_.verifier().Report(violation::kNdisHandle, std::string(call) + " given a miniport handle NDIS never gave out");
  return nullptr;
}

NDIS_STATUS NdisHost::CallInitialize(NdisAdapter& adapter) {
  const auto& characteristics = adapter.driver->characteristics;
  // Marked before the handler runs, because the handler already executes as this adapter; a failed
  // Initialize takes the mark back below.
  kernel_.verifier().MarkRunning(&adapter);
  NDIS_STATUS open_error = NDIS_STATUS_SUCCESS;
  // Starts one past the last index, so a miniport that succeeds without choosing a medium is
  // caught: with two mediums it stays 2, and 2 is outside the array.
  UINT selected = static_cast<UINT>(mediums_.size());
  NDIS_STATUS status;
  {
    ScopedOwner owner(&adapter);
    ScopedIrql irql(PASSIVE_LEVEL);
    // The adapter's address serves both as the miniport's adapter handle and as its wrapper
    // configuration context.
    status = characteristics.InitializeHandler(&open_error, &selected, mediums_.data(),
                                               static_cast<UINT>(mediums_.size()), &adapter, &adapter);
  }
  initialize_status_ = status;
  selected_medium_ = selected;
  core::Log(core::LogLevel::Info, "ndis", "Initialize returned " + Hex(static_cast<ULONG>(status)));
  if (status != NDIS_STATUS_SUCCESS) {
    // Nothing of an adapter whose Initialize failed may run afterwards.
    kernel_.verifier().MarkHalted(&adapter);
    return status;
  }
  // This and the missing attributes are reported, but the start still succeeds.
  if (selected >= mediums_.size()) {
    kernel_.verifier().Report(violation::kNdisHandle, "Initialize succeeded with medium index " +
                                                          std::to_string(selected) + " outside the array of " +
                                                          std::to_string(mediums_.size()));
  }
  if (!adapter.attributes_set) {
    kernel_.verifier().Report(violation::kNdisHandle, "Initialize succeeded without NdisMSetAttributesEx");
  }
  // Must be set before the queries below, since Request refuses an adapter that is not running.
  adapter.running = true;
  std::array<std::byte, 16> capabilities{};
  ULONG done = 0;
  ULONG needed = 0;
  // Only the status counts, not the capabilities returned. A miniport that fails this query is not
  // told of power changes; DispatchPower just passes those requests down.
  adapter.power_managed = Request(false, OID_PNP_CAPABILITIES, capabilities.data(), capabilities.size(), &done,
                                  &needed, DISPATCH_LEVEL) == NDIS_STATUS_SUCCESS;
  if (adapter.driver->wan) {
    // SendWan takes its header and tail padding from here; clearing it first keeps an earlier
    // adapter's values from lingering if the query fails.
    wan_info_ = {};
    Request(false, OID_WAN_GET_INFO, &wan_info_, sizeof wan_info_, &done, &needed, DISPATCH_LEVEL);
  }
  return status;
}

// The caller must have checked that the adapter is running. Afterwards requests and sends are
// refused, and with the shutdown handler cleared Shutdown has nothing to call.
void NdisHost::CallHalt(NdisAdapter& adapter) {
  {
    ScopedOwner owner(&adapter);
    ScopedIrql irql(PASSIVE_LEVEL);
    adapter.driver->characteristics.HaltHandler(adapter.context);
  }
  adapter.running = false;
  adapter.shutdown_handler = nullptr;
  kernel_.verifier().MarkHalted(&adapter);
  core::Log(core::LogLevel::Info, "ndis", "adapter halted");
}

// A start goes down the stack first, so that the device works before the miniport touches it. Stop
// and removal go the other way: the miniport is halted while the device is still there, then the
// IRP goes down.
NTSTATUS NdisHost::DispatchPnp(NdisAdapter& adapter, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      NTSTATUS status = ForwardAndWait(adapter.next, irp, false);
      // A start that reaches an adapter already running does not initialize it twice. The
      // miniport's own failure code becomes STATUS_UNSUCCESSFUL here, but stays in
      // initialize_status_.
      if (NT_SUCCESS(status) && !adapter.running) {
        status = CallInitialize(adapter) == NDIS_STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
      }
      irp->IoStatus.Status = status;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return status;
    }
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      if (adapter.running) CallHalt(adapter);
      return PassDown(adapter.next, irp);
    case IRP_MN_REMOVE_DEVICE: {
      // After a stop or a surprise removal the adapter is no longer running, so the removal that
      // follows does not halt it again.
      if (adapter.running) CallHalt(adapter);
      // The IRP must go down before the detach, while the stack is still whole.
      PDEVICE_OBJECT next = adapter.next;
      NTSTATUS status = PassDown(next, irp);
      IoDetachDevice(next);
      IoDeleteDevice(adapter.fdo);
      // A null fdo is what UnloadIfUnused takes to mean that this device is gone. The adapter
      // itself stays in the driver block until the unload.
      adapter.fdo = nullptr;
      adapter.next = nullptr;
      return status;
    }
    default:
      return PassDown(adapter.next, irp);
  }
}

NTSTATUS NdisHost::DispatchPower(NdisAdapter& adapter, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  bool set_device_power = stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState;
  // Queries, system power requests and adapters that are stopped or not power managed need nothing
  // from the miniport, so the IRP just goes on.
  if (!set_device_power || !adapter.running || !adapter.power_managed) {
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(adapter.next, irp);
  }
  // The device power states and NDIS's share their numbers (D0 = 1 ... D3 = 4).
  auto state = static_cast<NDIS_DEVICE_POWER_STATE>(stack->Parameters.Power.State.DeviceState);
  ULONG done = 0;
  ULONG needed = 0;
  // Powering down: the miniport is told first, while its device still has power. Its answer does
  // not hold the IRP back.
  if (state != NdisDeviceStateD0) {
    Request(true, OID_PNP_SET_POWER, &state, sizeof state, &done, &needed, PASSIVE_LEVEL);
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(adapter.next, irp);
  }
  // Powering up: the lower drivers must restore the device before the miniport may use it, so the
  // request follows the IRP, and is left out if the IRP failed.
  NTSTATUS status = ForwardAndWait(adapter.next, irp, true);
  if (NT_SUCCESS(status)) Request(true, OID_PNP_SET_POWER, &state, sizeof state, &done, &needed, PASSIVE_LEVEL);
  PoStartNextPowerIrp(irp);
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS NdisHost::EnsureLoaded() {
  if (driver_ != nullptr) return STATUS_SUCCESS;
  if (driver_entry_ == nullptr) return STATUS_UNSUCCESSFUL;
  // LoadDriver assigns driver_name_ and then uses its name argument again, so a view of the member
  // itself could be left dangling; the copy avoids that.
  std::string name = driver_name_;
  return LoadDriver(name, driver_entry_);
}

// Plugs in a device on the host's own bus. The host has one device at a time, its own or one from
// outside, so either of them blocks a new one.
NTSTATUS NdisHost::AddDevice() {
  if (pdo_ != nullptr || outside_pdo_ != nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = EnsureLoaded();
  if (!NT_SUCCESS(status)) return status;
  status = CreatePdo(bus_, 0, &pdo_);
  if (!NT_SUCCESS(status)) {
    pdo_ = nullptr;
    return status;
  }
  // Qualified because the member function of the same name would hide the kernel's.
  status = kernel::PresentDevice(pdo_, driver_->driver);
  // This may unload the driver as well, so driver_ can be null once a failure is returned.
  if (!NT_SUCCESS(status)) RemoveDeviceThatDidNotStart();
  return status;
}

// Takes a device whose PDO belongs to another bus. The host only borrows the pointer and does not
// delete it.
NTSTATUS NdisHost::PresentDevice(PDEVICE_OBJECT pdo) {
  if (pdo == nullptr || pdo_ != nullptr || outside_pdo_ != nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = EnsureLoaded();
  if (!NT_SUCCESS(status)) return status;
  outside_pdo_ = pdo;
  status = kernel::PresentDevice(pdo, driver_->driver);
  if (!NT_SUCCESS(status)) RemoveDeviceThatDidNotStart();
  return status;
}

void NdisHost::RemoveDeviceThatDidNotStart() {
  // A device that does not start is removed again, as the Plug and Play manager does, whether it
  // had just arrived or was started again after a stop: nothing is sent to it from then on.
  if (outside_pdo_ != nullptr) {
    // The PDO stays its bus's; only the stack above it goes.
    SendPnp(outside_pdo_, IRP_MN_REMOVE_DEVICE);
    outside_pdo_ = nullptr;
  } else if (pdo_ != nullptr) {
    SendPnp(pdo_, IRP_MN_REMOVE_DEVICE);
    // The host created this PDO, so it deletes it too, once the stack above has been removed.
    kernel_.io().DeleteDevice(pdo_);
    pdo_ = nullptr;
  }
  UnloadIfUnused();
}

// For an outside device that its own bus has removed: no request is sent, the pointer is just
// dropped. A PDO that is not the current outside one is ignored.
void NdisHost::ForgetDevice(PDEVICE_OBJECT pdo) {
  if (pdo == nullptr || pdo != outside_pdo_) return;
  outside_pdo_ = nullptr;
  UnloadIfUnused();
}

// At most one of the two is set, as AddDevice and PresentDevice both refuse a second device.
PDEVICE_OBJECT NdisHost::CurrentDevice() const { return outside_pdo_ != nullptr ? outside_pdo_ : pdo_; }

NTSTATUS NdisHost::StopDevice() {
  PDEVICE_OBJECT pdo = CurrentDevice();
  return pdo ? kernel::StopDevice(pdo) : STATUS_NO_SUCH_DEVICE;
}

NTSTATUS NdisHost::RestartDevice() {
  PDEVICE_OBJECT pdo = CurrentDevice();
  if (pdo == nullptr) return STATUS_NO_SUCH_DEVICE;
  NTSTATUS status = kernel::RestartDevice(pdo);
  if (!NT_SUCCESS(status)) RemoveDeviceThatDidNotStart();
  return status;
}

// Works only for the host's own device, since RemoveDevice does not look at an outside one. If the
// removal unloaded the driver, AddDevice loads it again and its entry runs anew.
NTSTATUS NdisHost::Replug() {
  NTSTATUS status = RemoveDevice(Removal::Surprise);
  return NT_SUCCESS(status) ? AddDevice() : status;
}

NTSTATUS NdisHost::RemoveDevice(Removal how) {
  if (pdo_ == nullptr) return STATUS_NO_SUCH_DEVICE;
  NTSTATUS status = kernel::RemoveDevice(pdo_, how);
  // An orderly removal can be refused; the device then stays and pdo_ must keep pointing at it.
  // After a surprise removal it is gone whatever the status.
  if (how == Removal::Orderly && !NT_SUCCESS(status)) return status;
  pdo_ = nullptr;
  UnloadIfUnused();
  return status;
}

NTSTATUS NdisHost::SetPower(DEVICE_POWER_STATE state) {
  PDEVICE_OBJECT pdo = CurrentDevice();
  return pdo ? SetDevicePower(pdo, state) : STATUS_NO_SUCH_DEVICE;
}

// Calls the handler the miniport registered, if there is one. The adapter is not halted by this
// and still counts as running.
void NdisHost::Shutdown() {
  NdisAdapter* adapter = CurrentAdapter();
  if (adapter == nullptr || adapter->shutdown_handler == nullptr) return;
  ScopedOwner owner(adapter);
  ScopedIrql irql(PASSIVE_LEVEL);
  adapter->shutdown_handler(adapter->shutdown_context);
}

// Windows unloads a Plug and Play driver once its last device is gone; a stopped device still
// counts, so a stop never unloads it.
void NdisHost::UnloadIfUnused(bool forced) {
  // Forcing overrides only the unload_when_unused_ setting; an adapter that still has its device
  // object keeps the driver loaded either way.
  if (driver_ == nullptr || (!forced && !unload_when_unused_)) return;
  bool in_use = std::any_of(driver_->adapters.begin(), driver_->adapters.end(),
                            [](const auto& adapter) { return adapter->fdo != nullptr; });
  if (in_use) return;
  kernel_.io().UnloadDriver(driver_->driver);
  for (const auto& adapter : driver_->adapters) kernel_.verifier().ForgetOwner(adapter.get());
  // The block's address is the key under which its NDIS objects are held, so they are released
  // before the block is dropped. Counting comes after the unload, so only what is still open then
  // is reported: two pools and one WAN handle give 3.
  const void* owner = driver_.get();
  std::vector<ULONG> wan_handles = objects_->ReleaseWanHandles(owner);
  // WAN handles are also entered in the machine's handle table and must leave it too.
  for (ULONG value : wan_handles) kernel_.machine().handles().Remove(value);
  std::size_t left = objects_->Release(objects_->configurations, owner) + objects_->Release(objects_->files, owner) +
                     objects_->Release(objects_->packet_pools, owner) + objects_->Release(objects_->buffer_pools, owner) +
                     wan_handles.size();
  if (left != 0) {
    kernel_.verifier().Report(violation::kNdisLeft, std::to_string(left) +
                                                        " NDIS objects (configurations, files, pools or WAN handles) left open");
  }
  DropDriverBlock();
  ++unloads_;
  core::Log(core::LogLevel::Info, "ndis", "driver unloaded after its last device was removed");
}

// Single way in for queries and sets, run as the adapter at the given IRQL. Both counts are zeroed
// before anything can fail, so a refused request reports 0, and neither pointer may be null. The
// miniport's status is returned as it is; a pending one is not waited for.
NDIS_STATUS NdisHost::Request(bool set, NDIS_OID oid, PVOID buffer, ULONG length, ULONG* done, ULONG* needed,
                              KIRQL irql) {
  NdisAdapter* adapter = CurrentAdapter();
  *done = 0;
  *needed = 0;
  if (adapter == nullptr || !adapter->running) return NDIS_STATUS_FAILURE;
  const auto& characteristics = adapter->driver->characteristics;
  ScopedOwner owner(adapter);
  ScopedIrql level(irql);
  if (set) {
    if (characteristics.SetInformationHandler == nullptr) return NDIS_STATUS_NOT_SUPPORTED;
    return characteristics.SetInformationHandler(adapter->context, oid, buffer, length, done, needed);
  }
  if (characteristics.QueryInformationHandler == nullptr) return NDIS_STATUS_NOT_SUPPORTED;
  return characteristics.QueryInformationHandler(adapter->context, oid, buffer, length, done, needed);
}

NDIS_STATUS NdisHost::Query(NDIS_OID oid, std::span<std::byte> buffer, ULONG* bytes_written, ULONG* bytes_needed) {
  return Request(false, oid, buffer.data(), static_cast<ULONG>(buffer.size()), bytes_written, bytes_needed,
                 DISPATCH_LEVEL);
}

NDIS_STATUS NdisHost::Set(NDIS_OID oid, std::span<const std::byte> buffer, ULONG* bytes_read, ULONG* bytes_needed) {
  // The power requests run at PASSIVE_LEVEL, as they do from DispatchPower; other sets run at
  // DISPATCH_LEVEL.
  bool power = oid == OID_PNP_SET_POWER || oid == OID_PNP_QUERY_POWER;
  // The miniport may write into a set's buffer (a query-power answer); it gets a copy.
  std::vector<std::byte> copy(buffer.begin(), buffer.end());
  return Request(true, oid, copy.data(), static_cast<ULONG>(copy.size()), bytes_read, bytes_needed,
                 power ? PASSIVE_LEVEL : DISPATCH_LEVEL);
}

void NdisHost::SetRecordLimit(std::size_t limit) {
  core::LockGuard guard(lock_);
  // A limit of 0 becomes 1, because a send looks up its own record again after the handler
  // returns.
  record_limit_ = std::max<std::size_t>(limit, 1);
}

// sends_ and packets_ grow and drop together under one limit, so a position means the same send in
// both. The id returned counts the dropped ones too: with a limit of 3, the fourth send drops one
// record and gets 1 + 3 - 1 = 3, which is found at position 3 - 1 = 2.
std::size_t NdisHost::AddSend(std::unique_ptr<SentPacket> packet, NDIS_STATUS returned) {
  core::LockGuard guard(lock_);
  std::optional<SendRecord> dropped = core::Record(sends_, SendRecord{returned}, record_limit_);
  std::optional<std::unique_ptr<SentPacket>> dropped_packet = core::Record(packets_, std::move(packet), record_limit_);
  if (dropped) {
    ++sends_dropped_;
    // Pending (or still inside its send handler): the miniport may yet touch it.
    if (!dropped->completed && dropped->returned == NDIS_STATUS_PENDING) {
      // Keeps the packet's memory alive after its record is gone, until DropOutstandingLocked lets
      // go of it.
      outstanding_.push_back(std::move(*dropped_packet));
    }
  }
  return sends_dropped_ + sends_.size() - 1;
}

NDIS_STATUS NdisHost::SendWan(NDIS_HANDLE link, std::span<const std::byte> frame, std::size_t* id) {
  NdisAdapter* adapter = CurrentAdapter();
  if (adapter == nullptr || !adapter->running || !adapter->driver->wan) return NDIS_STATUS_FAILURE;
  auto sent = std::make_unique<SentPacket>();
  // With 8 bytes of header padding, 4 of tail padding and a 100-byte frame, the storage is 112
  // bytes, CurrentBuffer is start + 8, CurrentLength is 100 and EndBuffer is start + 112, one past
  // the last byte.
  sent->storage.resize(wan_info_.HeaderPadding + frame.size() + wan_info_.TailPadding);
  std::copy(frame.begin(), frame.end(), sent->storage.begin() + wan_info_.HeaderPadding);
  auto* start = reinterpret_cast<PUCHAR>(sent->storage.data());
  sent->wan.StartBuffer = start;
  sent->wan.CurrentBuffer = start + wan_info_.HeaderPadding;
  sent->wan.CurrentLength = static_cast<ULONG>(frame.size());
  sent->wan.EndBuffer = start + sent->storage.size();
  // Taken before sent is moved away; moving the unique_ptr leaves the packet at the same address.
  PNDIS_WAN_PACKET packet = &sent->wan;
  // The record exists before the call, since the miniport may complete the packet inside it.
  std::size_t index = AddSend(std::move(sent), NDIS_STATUS_PENDING);
  NDIS_STATUS status;
  {
    ScopedOwner owner(adapter);
    ScopedIrql irql(DISPATCH_LEVEL);
    // Called without lock_ held, since a completion from inside the handler takes that lock in
    // CompleteSend.
    status = adapter->driver->characteristics.WanSendHandler(adapter->context, link, packet);
  }
  FinishSend(index, packet, status);
  if (id) *id = index;
  return status;
}

NDIS_STATUS NdisHost::Send(std::span<const std::byte> frame, std::size_t* id) {
  NdisAdapter* adapter = CurrentAdapter();
  if (adapter == nullptr || !adapter->running || adapter->driver->wan) return NDIS_STATUS_FAILURE;
  auto sent = std::make_unique<SentPacket>();
  // The frame is copied because a pending send may outlast the caller's buffer.
  sent->storage.assign(frame.begin(), frame.end());
  sent->buffer = NDIS_BUFFER{nullptr, sent->storage.data(), static_cast<UINT>(frame.size()), nullptr};
  sent->packet.Private.Head = sent->packet.Private.Tail = &sent->buffer;
  return SendPacket(adapter, std::move(sent), id);
}

NDIS_STATUS NdisHost::SendChain(const std::vector<BufferPiece>& chain, std::size_t* id) {
  NdisAdapter* adapter = CurrentAdapter();
  if (adapter == nullptr || !adapter->running || adapter->driver->wan) return NDIS_STATUS_FAILURE;
  auto sent = std::make_unique<SentPacket>();
  sent->pieces.reserve(chain.size());
  // Sized in full before linking, as Next, Head and Tail hold the addresses of its elements.
  sent->buffers.resize(chain.size());
  for (std::size_t i = 0; i < chain.size(); ++i) {
    sent->pieces.push_back(chain[i].bytes);
    // A piece that is empty or not addressed gets a null address but keeps its length: 60 bytes
    // not addressed become a buffer with no address and a length of 60.
    PVOID address = chain[i].addressed && !sent->pieces[i].empty() ? sent->pieces[i].data() : nullptr;
    sent->buffers[i] = NDIS_BUFFER{nullptr, address, static_cast<UINT>(sent->pieces[i].size()), nullptr};
    if (i > 0) sent->buffers[i - 1].Next = &sent->buffers[i];
  }
  // An empty chain leaves Head and Tail null, so the miniport gets a packet without buffers.
  if (!chain.empty()) {
    sent->packet.Private.Head = &sent->buffers.front();
    sent->packet.Private.Tail = &sent->buffers.back();
  }
  return SendPacket(adapter, std::move(sent), id);
}

// Common end of Send and SendChain, which have already checked that the adapter runs and is not
// WAN.
NDIS_STATUS NdisHost::SendPacket(NdisAdapter* adapter, std::unique_ptr<SentPacket> sent, std::size_t* id) {
  PNDIS_PACKET packet = &sent->packet;
  // The record exists before the call, since the miniport may complete the packet inside it.
  std::size_t index = AddSend(std::move(sent), NDIS_STATUS_PENDING);
  NDIS_STATUS status;
  {
    ScopedOwner owner(adapter);
    ScopedIrql irql(DISPATCH_LEVEL);
    status = adapter->driver->characteristics.SendHandler(adapter->context, packet, 0);
  }
  FinishSend(index, packet, status);
  if (id) *id = index;
  return status;
}

// Fetches part of a received frame by the context the miniport gave with its indication. Unlike
// the sends it sets no IRQL, so the handler runs at the caller's. On an early failure out is left
// empty.
NDIS_STATUS NdisHost::TransferData(NDIS_HANDLE receive_context, UINT offset, UINT length, std::vector<std::byte>* out) {
  NdisAdapter* adapter = CurrentAdapter();
  out->clear();
  if (adapter == nullptr || adapter->driver->characteristics.TransferDataHandler == nullptr) {
    return NDIS_STATUS_FAILURE;
  }
  out->resize(length);
  NDIS_BUFFER buffer{nullptr, out->data(), length, nullptr};
  NDIS_PACKET packet{};
  packet.Private.Head = packet.Private.Tail = &buffer;
  UINT transferred = 0;
  NDIS_STATUS status;
  {
    ScopedOwner owner(adapter);
    status = adapter->driver->characteristics.TransferDataHandler(&packet, &transferred, adapter->context,
                                                                  receive_context, offset, length);
  }
  // Cut to what the miniport says it copied, but no more than was asked: of 100 bytes, a count of
  // 60 leaves 60 and a count of 140 leaves 100.
  out->resize(std::min<std::size_t>(transferred, length));
  return status;
}

// Replaces the provisional pending status of AddSend with what the handler returned. The id must
// be turned into a position under the lock, because other sends may have dropped records
// meanwhile.
void NdisHost::FinishSend(std::size_t id, const void* packet, NDIS_STATUS status) {
  bool completed;
  {
    core::LockGuard guard(lock_);
    if (id < sends_dropped_) {
      // Later sends dropped the record while the handler ran; a packet not left pending is done.
      if (status != NDIS_STATUS_PENDING) DropOutstandingLocked(packet);
      return;
    }
    SendRecord& record = sends_[id - sends_dropped_];
    record.returned = status;
    completed = record.completed;
    // With a final status the miniport is done with the packet. For a pending one the bytes stay
    // until CompleteSend.
    if (status != NDIS_STATUS_PENDING) ReleaseBytes(*packets_[id - sends_dropped_]);
  }
  // Only a pending send is completed later; the miniport completed this one and also returned
  // its own status for it.
  if (completed && status != NDIS_STATUS_PENDING) {
    kernel_.verifier().Report(violation::kNdisCompletion,
                              "a send completed inside the send handler that returned " + Hex(static_cast<ULONG>(status)));
  }
}

void NdisHost::CompleteSend(const void* packet, NDIS_STATUS status, std::string_view call) {
  // Filled in under the lock but reported after it is released, so the verifier is not called with
  // lock_ held.
  std::string problem;
  {
    core::LockGuard guard(lock_);
    // From the newest: a completion is nearly always of one of the last few sends.
    auto it = std::find_if(packets_.rbegin(), packets_.rend(), [packet](const auto& sent) {
      return &sent->wan == packet || &sent->packet == packet;
    });
    if (it == packets_.rend()) {
      // The record may have been dropped while the packet was still pending. Such a completion is
      // valid and only frees the packet; an address found in neither list is a fault of the
      // driver.
      if (!DropOutstandingLocked(packet)) problem = std::string(call) + " of a packet the host never sent";
    } else {
      // Turns the distance from the newest into a position from the oldest: of 5 packets, the
      // newest has distance 0 and position 4, the one before it 1 and 3.
      SendRecord& record = sends_[packets_.size() - 1 - static_cast<std::size_t>(it - packets_.rbegin())];
      if (record.completed) {
        problem = std::string(call) + " of a packet already completed";
      } else if (record.returned != NDIS_STATUS_PENDING) {
        problem = std::string(call) + " of a packet whose send returned " + Hex(static_cast<ULONG>(record.returned));
      } else {
        record.completed = true;
        record.completion = status;
        ReleaseBytes(**it);
      }
    }
  }
  if (!problem.empty()) kernel_.verifier().Report(violation::kNdisCompletion, problem);
}

// The record of a send outlives its packet's use: once the miniport is done with the packet its
// bytes go, and only the descriptors stay, by whose address a late second completion is caught.
void NdisHost::ReleaseBytes(SentPacket& sent) {
  sent.storage = {};
  sent.pieces = {};
}

// The caller must hold lock_. Erasing the entry frees the packet, so its address means nothing
// afterwards.
bool NdisHost::DropOutstandingLocked(const void* packet) {
  auto it = std::find_if(outstanding_.begin(), outstanding_.end(), [packet](const auto& sent) {
    return &sent->wan == packet || &sent->packet == packet;
  });
  if (it == outstanding_.end()) return false;
  outstanding_.erase(it);
  return true;
}

// Copies the buffer, which the miniport may reuse once the indication returns.
void NdisHost::RecordStatus(NdisAdapter&, NDIS_STATUS status, std::span<const std::byte> buffer, bool complete) {
  core::LockGuard guard(lock_);
  core::Record(statuses_, StatusIndication{status, std::vector<std::byte>(buffer.begin(), buffer.end()), complete},
               record_limit_);
}

// The host keeps only the pointer, so the protocol must outlive its use here or be replaced with
// null first.
void NdisHost::SetWanProtocol(NdisWanProtocol* protocol) {
  core::LockGuard guard(lock_);
  wan_protocol_ = protocol;
}

void NdisHost::SetEthernetProtocol(NdisEthernetProtocol* protocol) {
  core::LockGuard guard(lock_);
  ethernet_protocol_ = protocol;
}

// The lock covers only the read of the pointer; the indications call the protocol after it is
// released, so the protocol may call the host back.
NdisEthernetProtocol* NdisHost::ethernet_protocol() const {
  core::LockGuard guard(lock_);
  return ethernet_protocol_;
}

NdisWanProtocol* NdisHost::wan_protocol() const {
  core::LockGuard guard(lock_);
  return wan_protocol_;
}

// A WAN driver's status goes to the WAN protocol alone, another driver's to the Ethernet one. The
// record is made last, so it shows the buffer as the protocol left it.
void NdisHost::IndicateStatus(NdisAdapter& adapter, NDIS_STATUS status, std::span<std::byte> buffer) {
  NdisWanProtocol* protocol = adapter.driver->wan ? wan_protocol() : nullptr;
  if (protocol != nullptr) protocol->IndicateStatus(status, buffer);
  NdisEthernetProtocol* ethernet = adapter.driver->wan ? nullptr : ethernet_protocol();
  if (ethernet != nullptr) ethernet->IndicateStatus(status, buffer);
  RecordStatus(adapter, status, buffer, false);
}

NDIS_STATUS NdisHost::IndicateWanReceive(NDIS_HANDLE link_context, std::span<const std::byte> data) {
  Receive receive;
  receive.link = link_context;
  receive.data.assign(data.begin(), data.end());
  receive.packet_size = static_cast<UINT>(data.size());
  // Recorded before the protocol sees the data, so anything the protocol sets off in turn is
  // recorded after it. With no protocol the miniport gets success.
  RecordReceive(std::move(receive));
  NdisWanProtocol* protocol = wan_protocol();
  return protocol != nullptr ? protocol->IndicateReceive(link_context, data) : NDIS_STATUS_SUCCESS;
}

void NdisHost::IndicateWanReceiveComplete(NDIS_HANDLE link_context) {
  Receive receive;
  receive.link = link_context;
  // The end of a batch goes into the same list as an entry with no data, which keeps its place
  // among the receives.
  receive.complete = true;
  RecordReceive(std::move(receive));
  if (NdisWanProtocol* protocol = wan_protocol()) protocol->IndicateReceiveComplete(link_context);
}

// Taken by value, so the callers have copied the bytes before the lock is held.
void NdisHost::RecordReceive(Receive receive) {
  core::LockGuard guard(lock_);
  core::Record(receives_, std::move(receive), record_limit_);
}

void NdisHost::IndicateEthReceive(NdisAdapter& adapter, NDIS_HANDLE receive_context,
                                  std::span<const std::byte> header, std::span<const std::byte> lookahead,
                                  UINT packet_size) {
  Receive receive;
  receive.header.assign(header.begin(), header.end());
  receive.data.assign(lookahead.begin(), lookahead.end());
  receive.packet_size = packet_size;
  // The transfer has to happen now, since the receive context is good only during the indication.
  // The handler is called directly, with no new owner or IRQL, as this already runs inside the
  // miniport's own call.
  W_TRANSFER_DATA_HANDLER transfer = adapter.driver->characteristics.TransferDataHandler;
  if (transfer_on_receive_ && transfer != nullptr) {
    // A protocol's copy of the whole frame: one buffer of the frame's size, filled while the
    // indication lasts.
    receive.transferred.resize(packet_size);
    NDIS_BUFFER buffer{nullptr, receive.transferred.data(), packet_size, nullptr};
    NDIS_PACKET packet{};
    packet.Private.Head = packet.Private.Tail = &buffer;
    UINT transferred = 0;
    receive.transfer_status = transfer(&packet, &transferred, adapter.context, receive_context, 0, packet_size);
    // Trimmed to the bytes really copied, and the limit keeps an overlong count from growing the
    // frame.
    receive.transferred.resize(std::min<std::size_t>(transferred, packet_size));
  }
  RecordReceive(std::move(receive));
  if (NdisEthernetProtocol* protocol = ethernet_protocol()) {
    protocol->IndicateReceive(receive_context, header, lookahead, packet_size);
  }
}

void NdisHost::IndicateEthReceiveComplete() {
  Receive receive;
  receive.link = nullptr;
  receive.complete = true;
  RecordReceive(std::move(receive));
  if (NdisEthernetProtocol* protocol = ethernet_protocol()) protocol->IndicateReceiveComplete();
}

std::vector<NdisHost::StatusIndication> NdisHost::status_indications() const {
  core::LockGuard guard(lock_);
  return {statuses_.begin(), statuses_.end()};
}

// A snapshot from the oldest record kept. Once records have been dropped its first element is the
// send with id sends_dropped_, not id 0.
std::vector<NdisHost::SendRecord> NdisHost::sends() const {
  core::LockGuard guard(lock_);
  return {sends_.begin(), sends_.end()};
}

std::optional<NdisHost::SendRecord> NdisHost::send(std::size_t id) const {
  core::LockGuard guard(lock_);
  // With one record dropped and three kept, ids 1 to 3 are found; id 0 is gone and id 4 not yet
  // given out, and both yield nothing.
  if (id < sends_dropped_ || id - sends_dropped_ >= sends_.size()) return std::nullopt;
  return sends_[id - sends_dropped_];
}

std::vector<NdisHost::Receive> NdisHost::receives() const {
  core::LockGuard guard(lock_);
  return {receives_.begin(), receives_.end()};
}

}  // namespace velarion::kernel
