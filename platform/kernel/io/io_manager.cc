/*
 * Carries I/O requests as IRPs from user handles and kernel callers down a stack of device objects
 * to driver dispatch routines, and brings the results back up. A user request runs from Open,
 * Close or SubmitDeviceControl through SendUserRequest to CallDriver; CompleteRequest then walks
 * the stack upward, and FinishThreaded frees the IRP and delivers the outcome. Records of drivers,
 * devices, links and live IRPs are shared under lock_, which is released before driver code runs
 * because that code calls back in here. Methods whose names end in Locked expect the caller to
 * hold it. The free functions at the end forward to the current kernel's manager.
 */
#include "platform/kernel/io/io_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/core/log.h"
#include "platform/core/machine.h"
#include "platform/core/text.h"
#include "platform/core/zeroed_memory.h"
#include "platform/kernel/kernel.h"

namespace velarion::kernel {

namespace {

// How many finished IRPs keep their memory. While a block is held here the allocator cannot hand
// its address to a new IRP, so a late completion of the old one can still be recognised.
constexpr std::size_t kQuarantine = 256;
// The limit is 1,048,576 bytes, applied to input and output separately; a length of exactly that
// size is accepted.
constexpr ULONG kLargestUserBuffer = 1u << 20;

// Fills the dispatch slots a driver leaves unset, so CallDriver can call through the table without
// a null check and the sender still gets a completion.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

// An IRP and its stack locations share one allocation, with the array starting right after the
// header. Location n, counted from 1, is at StackBase(irp) + n - 1.
IO_STACK_LOCATION* StackBase(PIRP irp) { return reinterpret_cast<IO_STACK_LOCATION*>(irp + 1); }

// "\\.\Name" names the link "\DosDevices\Name".
std::string LinkForPath(std::string_view path) {
  // The prefix is optional: "\\.\Foo" and "Foo" give the same key.
  if (path.starts_with("\\\\.\\")) path.remove_prefix(4);
  return core::FoldCase("\\DosDevices\\" + std::string(path));
}

std::string LinkName(const UNICODE_STRING& link) {
  std::string name = ToUtf8(link);
  if (core::FoldCase(name).starts_with("\\??\\")) name = "\\DosDevices\\" + name.substr(4);
  return core::FoldCase(name);
}

}  // namespace

// One successful or attempted open, shared by the handle table, the records of its IRPs in flight
// and a queued close. Since top is chosen once, at open, a device attached to the stack later sees
// none of this file's requests.
struct IoManager::OpenFile {
  FILE_OBJECT object{};
  PDEVICE_OBJECT named = nullptr;  // the device the link names, whose handles are counted
  PDEVICE_OBJECT top = nullptr;    // where the requests go
  // Under the I/O manager's lock: the device controls sent on the file and not yet completed,
  // and whether its handle was closed while some were, so that the last of them sends the
  // close.
  int requests = 0;
  bool close_waiting = false;
};

IoManager& Kernel::io() {
  // The manager is made on first use, and call_once keeps two threads that arrive together from
  // making two.
  std::call_once(io_made_, [this] { io_ = std::make_unique<IoManager>(*this); });
  return static_cast<IoManager&>(*io_);
}

// A thread's wait for a create, cleanup or close it sent. Drivers complete most of these inside
// the dispatch call, so the event is made only for one still pending when the call returns.
struct IoManager::UserWaiter {
  // Runs on the completing thread. Setting done and looking for the event under one lock pairs
  // with SendUserRequestAndWait, which checks done and makes the event under the same lock: either
  // the waiter sees done, or this call sees the event, so no wakeup is lost.
  void Finish(NTSTATUS result) VEL_EXCLUDES(lock) {
    core::LockGuard guard(lock);
    status = result;
    done = true;
    if (event) event->Set();
  }

  core::Lock lock;
  bool done VEL_GUARDED_BY(lock) = false;
  NTSTATUS status VEL_GUARDED_BY(lock) = STATUS_PENDING;
  std::optional<core::Event> event VEL_GUARDED_BY(lock);
};

IoManager::IoManager(Kernel& kernel) : kernel_(kernel) {}

IoManager::~IoManager() {
  // Unloading comes first because unload routines still use the IRPs and devices freed below. What
  // is left after it are unfinished or unfreed IRPs, the devices of bus drivers and deleted
  // devices whose handles were never closed.
  Shutdown();
  core::LockGuard guard(lock_);
  for (auto& [irp, record] : irps_) {
    std::free(record.system_buffer);
    std::free(irp);
  }
  for (PIRP irp : quarantine_) std::free(irp);
  for (auto& [device, record] : devices_) {
    std::free(device->DeviceExtension);
    delete device;
  }
}

// ---- Drivers ----

PDRIVER_OBJECT IoManager::NewDriverLocked(std::string_view name) {
  // Adds a record that is not yet marked loaded, which keeps UnloadDriver and Shutdown away from
  // it until the entry routine has returned. The driver object is allocated separately, so its
  // address stays the same when the record is moved into the list.
  DriverRecord record;
  record.object = std::make_unique<DRIVER_OBJECT>();
  record.extension = std::make_unique<DRIVER_EXTENSION>();
  record.display_name = std::string(name);
  record.name = ToUtf16("\\Driver\\" + std::string(name));
  PDRIVER_OBJECT driver = record.object.get();
  driver->DriverExtension = record.extension.get();
  driver->DriverExtension->DriverObject = driver;
  driver->DriverName.Buffer = record.name.data();
  driver->DriverName.Length = static_cast<USHORT>(record.name.size() * sizeof(WCHAR));
  driver->DriverName.MaximumLength = driver->DriverName.Length;
  for (PDRIVER_DISPATCH& entry : driver->MajorFunction) entry = InvalidDeviceRequest;
  drivers_.push_back(std::move(record));
  return driver;
}

IoManager::DriverRecord* IoManager::FindDriverLocked(PDRIVER_OBJECT driver) {
  for (DriverRecord& record : drivers_) {
    if (record.object.get() == driver) return &record;
  }
  return nullptr;
}

// Returns the driver, or null when its entry routine fails; the entry's own status goes to *status
// in both cases. The lock is taken in two separate pieces because the entry routine creates
// devices and links, and those calls take it themselves.
PDRIVER_OBJECT IoManager::LoadDriver(std::string_view name, PDRIVER_INITIALIZE entry,
                                     NTSTATUS* status) {
  PDRIVER_OBJECT driver;
  {
    core::LockGuard guard(lock_);
    driver = NewDriverLocked(name);
  }
  kernel_.verifier().RegisterOwner(driver, nullptr, "driver " + std::string(name));
  std::u16string registry_path =
      ToUtf16("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + std::string(name));
  UNICODE_STRING path{static_cast<USHORT>(registry_path.size() * sizeof(WCHAR)),
                      static_cast<USHORT>(registry_path.size() * sizeof(WCHAR)),
                      registry_path.data()};
  core::Log(core::LogLevel::Info, "io", "loading driver " + std::string(name));
  NTSTATUS result;
  {
    ScopedOwner owner(driver);
    ScopedIrql irql(PASSIVE_LEVEL);
    result = entry(driver, &path);
  }
  if (status != nullptr) *status = result;
  {
    core::LockGuard guard(lock_);
    // From here on UnloadDriver will act on the driver. This is set even when the entry failed,
    // because the failure path below cleans up through UnloadDriver, which ignores a driver not
    // marked loaded.
    FindDriverLocked(driver)->loaded = true;
    // Only devices made during the entry routine are covered; one created later keeps the flag
    // until something else clears it.
    for (PDEVICE_OBJECT device = driver->DeviceObject; device; device = device->NextDevice) {
      device->Flags &= ~DO_DEVICE_INITIALIZING;
    }
  }
  if (!NT_SUCCESS(result)) {
    core::Log(core::LogLevel::Warning, "io",
              "driver " + std::string(name) + " failed to load: status " + std::to_string(result));
    // A failed entry gets no unload call, but must have left nothing behind.
    PDRIVER_UNLOAD unload = driver->DriverUnload;
    // With the pointer null, UnloadDriver skips the unload call but still reports and deletes
    // leftover devices and reports pool leaks. Writing the pointer back afterwards relies on
    // ForgetUnloadedLocked sparing the driver just unloaded.
    driver->DriverUnload = nullptr;
    UnloadDriver(driver);
    driver->DriverUnload = unload;
    return nullptr;
  }
  return driver;
}

// Stops a driver in a fixed order: its unload routine runs, the verifier and executor are told it
// is over, leftover devices are deleted, and only then is the pool checked for leaks, so that
// memory the unload routine gives back is not counted.
void IoManager::UnloadDriver(PDRIVER_OBJECT driver) {
  std::string name;
  {
    core::LockGuard guard(lock_);
    DriverRecord* record = FindDriverLocked(driver);
    if (record == nullptr || !record->loaded) return;
    // Cleared under the lock before any work, so a second or concurrent unload of the same driver
    // returns at the check above.
    record->loaded = false;
    name = record->display_name;
  }
  core::Log(core::LogLevel::Info, "io", "unloading driver " + name);
  if (driver->DriverUnload != nullptr) {
    ScopedOwner owner(driver);
    ScopedIrql irql(PASSIVE_LEVEL);
    driver->DriverUnload(driver);
  }
  kernel_.verifier().MarkHalted(driver);
  kernel_.executor().DropOwner(driver);
  {
    core::LockGuard guard(lock_);
    // The loop ends because DeleteDeviceLocked takes the head off this list each time, even when
    // open handles keep the device object itself alive.
    while (PDEVICE_OBJECT device = driver->DeviceObject) {
      kernel_.verifier().Report(violation::kDeviceLeftAtUnload,
                                "driver " + name + " left device '" +
                                    (devices_[device].name.empty() ? "(unnamed)" : devices_[device].name) +
                                    "'");
      DeleteDeviceLocked(device);
    }
  }
  kernel_.pool().ReportLeaks(driver);
  std::vector<const void*> forgotten;
  {
    core::LockGuard guard(lock_);
    forgotten = ForgetUnloadedLocked(driver);
  }
  // Done outside lock_, from the list gathered under it. The pointers serve as keys only, since
  // the driver objects are already gone.
  for (const void* object : forgotten) kernel_.verifier().ForgetOwner(object);
}

// Trims the records of unloaded drivers down to kUnloadedDriversKept, oldest first, as new records
// go to the back of the list. The total may stay above the limit when the remaining candidates
// cannot be dropped. Returns the addresses of the erased objects.
std::vector<const void*> IoManager::ForgetUnloadedLocked(PDRIVER_OBJECT newest) {
  std::vector<const void*> forgotten;
  auto unloaded = [](const DriverRecord& record) { return !record.loaded && !record.bus; };
  std::size_t count = static_cast<std::size_t>(std::count_if(drivers_.begin(), drivers_.end(), unloaded));
  for (auto it = drivers_.begin(); count > kUnloadedDriversKept && it != drivers_.end();) {
    const PDRIVER_OBJECT object = it->object.get();
    // A device deleted with handles still open keeps naming its driver until the last closes.
    bool named = std::any_of(devices_.begin(), devices_.end(),
                             [object](const auto& device) { return device.first->DriverObject == object; });
    // The newest is spared because LoadDriver still writes to its object after a failed entry, and
    // a driver named by a device is spared because DriverServes and completion follow that
    // pointer.
    if (!unloaded(*it) || named || object == newest) {
      ++it;
      continue;
    }
    forgotten.push_back(object);
    it = drivers_.erase(it);
    --count;
  }
  return forgotten;
}

std::size_t IoManager::driver_records() const {
  core::LockGuard guard(lock_);
  return drivers_.size();
}

// Unloads the latest driver first, so one that was loaded on top of another goes before it. The
// search starts over each round because the lock is released for the unload, during which the list
// can change. Bus drivers are passed over.
void IoManager::Shutdown() {
  for (;;) {
    PDRIVER_OBJECT driver = nullptr;
    {
      core::LockGuard guard(lock_);
      for (auto it = drivers_.rbegin(); it != drivers_.rend(); ++it) {
        if (it->loaded && !it->bus) {
          driver = it->object.get();
          break;
        }
      }
    }
    if (driver == nullptr) return;
    UnloadDriver(driver);
  }
}

// Makes a driver that has no entry routine and sends every major function to one dispatch routine.
// It counts as loaded at once, and the bus mark keeps it out of Shutdown and out of the trimming
// of unloaded records.
PDRIVER_OBJECT IoManager::CreateBusDriver(std::string_view name, PDRIVER_DISPATCH dispatch) {
  PDRIVER_OBJECT driver;
  {
    core::LockGuard guard(lock_);
    driver = NewDriverLocked(name);
    DriverRecord* record = FindDriverLocked(driver);
    record->loaded = true;
    record->bus = true;
  }
  for (PDRIVER_DISPATCH& entry : driver->MajorFunction) entry = dispatch;
  kernel_.verifier().RegisterOwner(driver, nullptr, "bus " + std::string(name));
  return driver;
}

// ---- IRPs ----

PIRP IoManager::NewIrpMemory(CCHAR stack_size) {
  if (stack_size < 1) return nullptr;
  std::size_t size = sizeof(IRP) + static_cast<std::size_t>(stack_size) * sizeof(IO_STACK_LOCATION);
  auto* irp = static_cast<PIRP>(core::AllocateZeroed(size));
  if (irp == nullptr) return nullptr;
  irp->Size = static_cast<USHORT>(size);
  irp->StackCount = stack_size;
  irp->CurrentLocation = static_cast<CHAR>(stack_size + 1);
  irp->Tail.Overlay.CurrentStackLocation = StackBase(irp) + stack_size;
  return irp;
}

IoManager::IrpRecord& IoManager::NewRecordLocked(PIRP irp, const CallSite& origin) {
  IrpRecord& record = spare_records_.Insert(irps_, irp)->second;
  record.origin = origin;
  return record;
}

// For IRPs whose creator keeps ownership. The record is not marked threaded, so completion does
// not free the IRP: the creator's completion routine has to stop the walk, and the creator later
// calls FreeIrp.
PIRP IoManager::AllocateIrp(CCHAR stack_size, const CallSite& where) {
  PIRP irp = NewIrpMemory(stack_size);
  if (irp == nullptr) return nullptr;
  core::LockGuard guard(lock_);
  NewRecordLocked(irp, where);
  return irp;
}

// Returns an IRP to its freshly allocated state without giving up its memory or its record. Size
// and StackCount are saved first because the clear covers the header and all the stack locations.
void IoManager::ReuseIrp(PIRP irp, NTSTATUS status) {
  CCHAR stack_size = irp->StackCount;
  USHORT size = irp->Size;
  std::memset(static_cast<void*>(irp), 0, size);
  irp->Size = size;
  irp->StackCount = stack_size;
  irp->CurrentLocation = static_cast<CHAR>(stack_size + 1);
  irp->Tail.Overlay.CurrentStackLocation = StackBase(irp) + stack_size;
  irp->IoStatus.Status = status;
  core::LockGuard guard(lock_);
  auto it = irps_.find(irp);
  if (it != irps_.end()) {
    // Without this reset, the next completion of the reused IRP would be reported as a double one.
    it->second.completing = false;
    it->second.completed_at = CallSite(nullptr, 0);
  }
}

// Ends an IRP's life: its token, system buffer and record go at once, while its own memory waits
// in the quarantine. The 257th entry pushes out the oldest, whose address may then be used again.
void IoManager::ReleaseIrpMemoryLocked(PIRP irp) {
  auto it = irps_.find(irp);
  if (it == irps_.end()) return;
  if (it->second.token != 0) kernel_.machine().handles().Remove(it->second.token);
  std::free(it->second.system_buffer);
  spare_records_.Erase(irps_, it);
  quarantine_.push_back(irp);
  if (quarantine_.size() > kQuarantine) {
    std::free(quarantine_.front());
    quarantine_.pop_front();
  }
}

void IoManager::FreeIrp(PIRP irp, const CallSite& where) {
  core::LockGuard guard(lock_);
  if (!irps_.contains(irp)) {
    kernel_.verifier().Report(violation::kIrpMisuse,
                              "IoFreeIrp at " + Where(where) + " of an IRP that is not live");
    return;
  }
  ReleaseIrpMemoryLocked(irp);
}

// Moves the IRP down one location and calls the target driver on the caller's thread. The location
// the sender filled in as "next" becomes the current one, and its major function picks the
// dispatch routine.
NTSTATUS IoManager::CallDriver(PDEVICE_OBJECT device, PIRP irp, const CallSite& where) {
  // Location 1 is the lowest. An IRP built with one location starts at 2, so the first call takes
  // it to 1 and a second call is refused here. The refused IRP is not completed.
  if (irp->CurrentLocation <= 1) {
    kernel_.verifier().Report(violation::kIrpMisuse,
                              "IoCallDriver at " + Where(where) +
                                  " with no stack location left for the device");
    return STATUS_INVALID_PARAMETER;
  }
  --irp->CurrentLocation;
  --irp->Tail.Overlay.CurrentStackLocation;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  stack->DeviceObject = device;
  PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[stack->MajorFunction];
  // What the dispatch routine does is charged to the driver of the target device, not to the
  // driver that sent the request.
  ScopedOwner owner(device->DriverObject);
  return dispatch(device, irp);
}

// Walks from the current location up to the sender, running the completion routines on the way.
// Take two locations with the lower driver completing at 1: the routine in location 1 runs with
// the device of location 2, then the routine in location 2, set by the sender, runs with a null
// device, and the walk ends at 3.
void IoManager::CompleteRequest(PIRP irp, const CallSite& where) {
  bool threaded;
  {
    core::LockGuard guard(lock_);
    auto it = irps_.find(irp);
    if (it == irps_.end()) {
      // Addresses are compared without reading the IRP, so this works for a pointer that is no
      // longer valid. Beyond the quarantine's reach, a late completion is reported as misuse
      // instead.
      if (std::find(quarantine_.begin(), quarantine_.end(), irp) != quarantine_.end()) {
        kernel_.verifier().Report(violation::kDoubleCompletion,
                                  "IoCompleteRequest at " + Where(where) +
                                      " of an IRP that had already completed and been freed");
      } else {
        kernel_.verifier().Report(violation::kIrpMisuse,
                                  "IoCompleteRequest at " + Where(where) +
                                      " of something that is not an IRP in flight");
      }
      return;
    }
    IrpRecord& record = it->second;
    if (record.completing) {
      kernel_.verifier().Report(violation::kDoubleCompletion,
                                "IoCompleteRequest at " + Where(where) +
                                    " of an IRP already completed at " + Where(record.completed_at));
      return;
    }
    // Claims the completion under the lock, so that of two threads completing the same IRP one
    // goes on and the other is reported with the place of the first.
    record.completing = true;
    record.completed_at = where;
    threaded = record.threaded;
  }
  if (irp->IoStatus.Status == STATUS_PENDING) {
    kernel_.verifier().Report(violation::kIrpMisuse,
                              "IoCompleteRequest at " + Where(where) + " with STATUS_PENDING");
  }
  while (irp->CurrentLocation <= irp->StackCount) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
    // Routine, context and control are read before the IRP moves up, because they belong to the
    // location being left.
    PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
    PVOID context = stack->Context;
    UCHAR control = stack->Control;
    ++irp->CurrentLocation;
    ++irp->Tail.Overlay.CurrentStackLocation;
    // The routine was set by the driver of the location above; it gets that driver's device.
    PDEVICE_OBJECT device = irp->CurrentLocation <= irp->StackCount
                                ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                : nullptr;
    NTSTATUS status = irp->IoStatus.Status;
    // A cancelled IRP can match on the cancel flag whatever its status, so a routine registered
    // for cancel alone still runs when the request ends in success.
    bool invoke = routine != nullptr &&
                  ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                   (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                   (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      // The routine may hand the IRP back to its driver (STATUS_MORE_PROCESSING_REQUIRED),
      // which may complete it again on another thread before the routine has returned here.
      {
        core::LockGuard guard(lock_);
        // Has to happen before the call. Cleared afterwards, it would make a legitimate second
        // completion by the driver look like a double one.
        irps_[irp].completing = false;
      }
      NTSTATUS result;
      {
        ScopedOwner owner(device != nullptr ? device->DriverObject : CurrentThreadState().owner);
        result = routine(device, irp, context);
      }
      // The IRP now belongs to the driver again and may already be freed or completed elsewhere,
      // so nothing here may touch it after this point.
      if (result == STATUS_MORE_PROCESSING_REQUIRED) return;
      core::LockGuard guard(lock_);
      IrpRecord& record = irps_[irp];
      // The routine let the walk continue, yet someone completed the IRP while it ran. That other
      // completion owns the walk now, so this one stops rather than finish the IRP twice.
      if (record.completing) {
        kernel_.verifier().Report(violation::kDoubleCompletion,
                                  "an IRP completed again at " + Where(record.completed_at) +
                                      " while its completion at " + Where(where) +
                                      " was still running");
        return;
      }
      record.completing = true;
      record.completed_at = where;
    } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
      IoMarkIrpPending(irp);
    }
  }
  if (threaded) {
    FinishThreaded(irp);
    return;
  }
  kernel_.verifier().Report(violation::kIrpMisuse,
                            "an IRP from IoAllocateIrp completed past its top stack location at " +
                                Where(where) +
                                "; its creator's completion routine must return "
                                "STATUS_MORE_PROCESSING_REQUIRED");
}

// Ends an IRP that the manager itself must free. What the caller needs is moved out of the record
// under the lock, and the callbacks run after it is released, since they may send new requests.
void IoManager::FinishThreaded(PIRP irp) {
  IrpRecord record;
  std::size_t count = 0;
  bool close = false;
  IO_STATUS_BLOCK status = irp->IoStatus;
  {
    // The IRP is gone before anyone hears of its end, so a waiter never sees it in flight.
    core::LockGuard guard(lock_);
    auto it = irps_.find(irp);
    if (it == irps_.end()) return;
    record.finish = std::move(it->second.finish);
    record.file = std::move(it->second.file);
    record.control_done = std::move(it->second.control_done);
    record.waiter = std::move(it->second.waiter);
    // Taking the buffer out of the record keeps ReleaseIrpMemoryLocked from freeing it, because
    // the output span passed to Deliver still points into it.
    record.system_buffer = std::exchange(it->second.system_buffer, nullptr);
    // NT_ERROR lets warnings through, so a partial result reported with a warning status still
    // returns its data.
    if (record.system_buffer != nullptr && !NT_ERROR(status.Status)) {
      // The driver's byte count is capped at what the caller asked for: with Information at 100
      // and an output length of 64, 64 bytes are delivered.
      count = std::min<std::size_t>(status.Information, it->second.output_length);
    }
    // A device control is counted out before its caller hears of it, so that a close the
    // caller makes next finds nothing pending.
    if (record.control_done) close = RequestDoneLocked(*record.file);
    ReleaseIrpMemoryLocked(irp);
  }
  Deliver(record, status, std::span<const std::byte>(record.system_buffer, count), close);
  std::free(std::exchange(record.system_buffer, nullptr));
}

// Hands the outcome to the one party recorded for the request. The output is valid only during the
// call, as FinishThreaded frees the buffer right after. A close that was waiting is queued after
// the callback, so the caller learns of its last request first.
void IoManager::Deliver(IrpRecord& record, const IO_STATUS_BLOCK& status, std::span<const std::byte> output,
                        bool close) {
  if (record.control_done) {
    record.control_done(status.Status, output);
    if (close) QueueClose(record.file);
  } else if (record.waiter) {
    record.waiter->Finish(status.Status);
  } else if (record.finish) {
    record.finish(status, output);
  }
}

// Reports a request that failed before an IRP existed. A device control was already counted on its
// file by SubmitDeviceControl, so it is counted out here too; otherwise a later close would wait
// for it forever.
void IoManager::FinishUnsent(IrpRecord& record, NTSTATUS status) {
  bool close = false;
  if (record.control_done) {
    core::LockGuard guard(lock_);
    close = RequestDoneLocked(*record.file);
  }
  Deliver(record, IO_STATUS_BLOCK{status, 0}, {}, close);
}

// Builds an IRP that is freed on completion, with enough locations for the whole stack above the
// given device. The record is moved from only on success, so after a null return the caller still
// holds its callbacks and buffer.
PIRP IoManager::BuildThreadedIrp(PDEVICE_OBJECT device, UCHAR major, UCHAR minor, IrpRecord&& record) {
  PIRP irp = NewIrpMemory(IoGetAttachedDevice(device)->StackSize);
  if (irp == nullptr) return nullptr;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  record.threaded = true;
  core::LockGuard guard(lock_);
  NewRecordLocked(irp, CallSite()) = std::move(record);
  return irp;
}

// Builds a device control for a driver to send. Completion frees the IRP, so the sender must not
// free it, and the output buffer, event and status block must stay valid until then. Returns null
// for the two direct transfer methods.
PIRP IoManager::BuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID input,
                                            ULONG input_length, PVOID output, ULONG output_length,
                                            bool internal, PKEVENT event,
                                            PIO_STATUS_BLOCK status_block,
                                            const CallSite& where) {
  // The transfer method is held in the low two bits of a control code.
  ULONG method = code & 3;
  if (method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) return nullptr;
  Finish finish = [output, output_length, event, status_block](
                      const IO_STATUS_BLOCK& status, std::span<const std::byte> data) {
    // Results and status are written before the event is set, because a thread woken by the event
    // reads them straight away. For METHOD_NEITHER there is no system buffer, so data is empty and
    // the driver has written to the output itself.
    if (!data.empty() && output != nullptr) {
      std::memcpy(output, data.data(), std::min<std::size_t>(data.size(), output_length));
    }
    if (status_block != nullptr) *status_block = status;
    if (event != nullptr) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
  };
  // The stack is sized for the device as given; IoCallDriver is made to that device.
  PIRP irp = AllocateIrp(device->StackSize, where);
  if (irp == nullptr) return nullptr;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.DeviceIoControl.InputBufferLength = input_length;
  next->Parameters.DeviceIoControl.OutputBufferLength = output_length;
  core::LockGuard guard(lock_);
  IrpRecord& record = irps_[irp];
  record.threaded = true;
  record.finish = std::move(finish);
  if (method == METHOD_BUFFERED) {
    // One buffer serves both directions: 8 bytes in and 32 out give 32 bytes, with the input
    // copied to the front and the rest zero.
    std::size_t size = std::max(input_length, output_length);
    record.system_buffer = static_cast<std::byte*>(core::AllocateZeroed(size));
    if (input_length != 0) std::memcpy(record.system_buffer, input, input_length);
    record.output_length = output_length;
    irp->AssociatedIrp.SystemBuffer = record.system_buffer;
  } else {
    next->Parameters.DeviceIoControl.Type3InputBuffer = input;
    irp->UserBuffer = output;
  }
  irp->UserEvent = event;
  irp->UserIosb = status_block;
  return irp;
}

std::size_t IoManager::irps_in_flight() const {
  core::LockGuard guard(lock_);
  return irps_.size();
}

// Returns 0 for a path that leads nowhere. Deleting a device drops its name, so handles still open
// on a deleted device are not counted either.
std::size_t IoManager::open_handles(std::string_view path) const {
  core::LockGuard guard(lock_);
  auto link = links_.find(LinkForPath(path));
  if (link == links_.end()) return 0;
  auto device = device_names_.find(link->second);
  return device == device_names_.end() ? 0 : static_cast<std::size_t>(device->second->ReferenceCount);
}

// Sends a request to the top of the device's stack and blocks until it completes, returning the
// status from the completion rather than from the dispatch call, which may only say that the
// request is pending.
NTSTATUS IoManager::SendAndWait(PDEVICE_OBJECT device, UCHAR major, UCHAR minor,
                                const std::function<void(IO_STACK_LOCATION&)>& fill) {
  if (!CheckWaitAllowed("a Plug and Play or power request", true, CallSite())) {
    return STATUS_UNSUCCESSFUL;
  }
  // The event and result are shared with the callback, because the completing thread may still be
  // inside Set when this function has returned.
  auto done = std::make_shared<core::Event>(kernel_.clock(), core::Event::Reset::Manual, false,
                                            "I/O manager request");
  auto result = std::make_shared<NTSTATUS>(STATUS_PENDING);
  IrpRecord record;
  record.built_for = "the I/O manager";
  record.finish = [done, result](const IO_STATUS_BLOCK& status, std::span<const std::byte>) {
    *result = status.Status;
    done->Set();
  };
  PIRP irp = BuildThreadedIrp(device, major, minor, std::move(record));
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Plug and Play and system-control requests start out as not supported; a driver that
  // handles one says so.
  irp->IoStatus.Status = major == IRP_MJ_PNP || major == IRP_MJ_SYSTEM_CONTROL ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
  if (fill) fill(*IoGetNextIrpStackLocation(irp));
  // Plug and Play requests to one device go one at a time, through a mutex made on first need.
  // Holding a shared pointer to it lets the release below work even if the request deletes the
  // device and its record.
  std::shared_ptr<core::Mutex> serial;
  if (major == IRP_MJ_PNP) {
    core::LockGuard guard(lock_);
    auto it = devices_.find(device);
    if (it != devices_.end()) {
      if (!it->second.pnp) it->second.pnp = std::make_shared<core::Mutex>(kernel_.clock(), false, "Plug and Play");
      serial = it->second.pnp;
    }
  }
  if (serial) serial->Wait();
  CallDriver(IoGetAttachedDevice(device), irp, CallSite());
  done->Wait();
  if (serial) serial->Release();
  return *result;
}

bool IoManager::PowerIrpStarted(PIRP irp) const {
  core::LockGuard guard(lock_);
  auto it = irps_.find(irp);
  return it != irps_.end() && it->second.power_started;
}

void IoManager::StartNextPowerIrp(PIRP irp) {
  core::LockGuard guard(lock_);
  auto it = irps_.find(irp);
  if (it != irps_.end()) it->second.power_started = true;
}

// ---- Devices and links ----

NTSTATUS IoManager::CreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING name,
                                 DEVICE_TYPE type, ULONG characteristics, bool exclusive,
                                 PDEVICE_OBJECT* device) {
  *device = nullptr;
  std::string folded = name != nullptr ? core::FoldCase(ToUtf8(*name)) : std::string();
  core::LockGuard guard(lock_);
  if (!folded.empty() && device_names_.contains(folded)) return STATUS_OBJECT_NAME_COLLISION;
  auto* object = new DEVICE_OBJECT{};
  if (extension_size != 0) {
    object->DeviceExtension = std::calloc(1, extension_size);
    if (object->DeviceExtension == nullptr) {
      delete object;
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  object->DriverObject = driver;
  object->DeviceType = type;
  object->Characteristics = characteristics;
  object->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
  // A device alone handles a request in one location; attaching it above another raises this.
  object->StackSize = 1;
  object->NextDevice = driver->DeviceObject;
  driver->DeviceObject = object;
  devices_[object] = DeviceRecord{folded, false, nullptr};
  if (!folded.empty()) device_names_[folded] = object;
  *device = object;
  return STATUS_SUCCESS;
}

void IoManager::FreeDeviceLocked(PDEVICE_OBJECT device) {
  devices_.erase(device);
  std::free(device->DeviceExtension);
  delete device;
}

// Unlinks the device and frees its name at once, so no new open finds it and another device may
// take the name. The object stays while handles are open, and is then freed by FinishClose or by
// the failure path of Open.
void IoManager::DeleteDeviceLocked(PDEVICE_OBJECT device) {
  auto it = devices_.find(device);
  if (it == devices_.end() || it->second.deleted) {
    kernel_.verifier().Report(violation::kIrpMisuse, "IoDeleteDevice of a device that is not live");
    return;
  }
  for (PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject; *link; link = &(*link)->NextDevice) {
    if (*link == device) {
      *link = device->NextDevice;
      break;
    }
  }
  if (!it->second.name.empty()) device_names_.erase(it->second.name);
  it->second.deleted = true;
  // A device with handles open goes when the last of them closes.
  if (device->ReferenceCount == 0) FreeDeviceLocked(device);
}

void IoManager::DeleteDevice(PDEVICE_OBJECT device) {
  core::LockGuard guard(lock_);
  DeleteDeviceLocked(device);
}

// Puts source on top of the stack that target belongs to and returns the device directly below it,
// which is where source's driver should pass requests. Returns null when that device is unknown or
// deleted.
PDEVICE_OBJECT IoManager::AttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  core::LockGuard guard(lock_);
  PDEVICE_OBJECT top = IoGetAttachedDevice(target);
  auto it = devices_.find(top);
  if (it == devices_.end() || it->second.deleted) return nullptr;
  top->AttachedDevice = source;
  // One more location is needed for the new layer: above a device with StackSize 1, source gets 2,
  // and BuildThreadedIrp then allocates two.
  source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  return top;
}

// The target name is stored as text and is not checked here; it is resolved at each open, so a
// link may be made before its device exists.
NTSTATUS IoManager::CreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING device) {
  std::string name = LinkName(*link);
  core::LockGuard guard(lock_);
  if (links_.contains(name)) return STATUS_OBJECT_NAME_COLLISION;
  links_[name] = core::FoldCase(ToUtf8(*device));
  return STATUS_SUCCESS;
}

NTSTATUS IoManager::DeleteSymbolicLink(PUNICODE_STRING link) {
  core::LockGuard guard(lock_);
  return links_.erase(LinkName(*link)) != 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// ---- The user-mode entry ----

void IoManager::SendUserRequest(const std::shared_ptr<OpenFile>& file, UCHAR major, IrpRecord&& record,
                                std::span<const std::byte> input, ULONG code) {
  ULONG output_length = record.output_length;
  // Keeps the file object alive while the IRP is in flight, since the stack location holds only a
  // raw pointer to it.
  record.file = file;
  if (major == IRP_MJ_DEVICE_CONTROL) {
    record.system_buffer = static_cast<std::byte*>(core::AllocateZeroed(std::max<std::size_t>(input.size(), output_length)));
    if (record.system_buffer == nullptr) {
      FinishUnsent(record, STATUS_INSUFFICIENT_RESOURCES);
      return;
    }
    if (!input.empty()) std::memcpy(record.system_buffer, input.data(), input.size());
  }
  // Saved here because the record is moved into the IRP's table entry below, where another thread
  // may change it.
  std::byte* system_buffer = record.system_buffer;
  record.built_for = "a user-mode request";
  PIRP irp = BuildThreadedIrp(file->top, major, 0, std::move(record));
  if (irp == nullptr) {
    // The failed build left the record as it was, so the buffer is still owned here.
    std::free(std::exchange(record.system_buffer, nullptr));
    FinishUnsent(record, STATUS_INSUFFICIENT_RESOURCES);
    return;
  }
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->FileObject = &file->object;
  irp->RequestorMode = UserMode;
  if (major == IRP_MJ_DEVICE_CONTROL) {
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(input.size());
    next->Parameters.DeviceIoControl.OutputBufferLength = output_length;
    irp->AssociatedIrp.SystemBuffer = system_buffer;
  }
  ScopedIrql irql(PASSIVE_LEVEL);
  // The driver may complete the request inside this call, which frees the IRP, so nothing may use
  // it afterwards.
  CallDriver(file->top, irp, CallSite());
}

NTSTATUS IoManager::SendUserRequestAndWait(const std::shared_ptr<OpenFile>& file, UCHAR major) {
  auto waiter = std::make_shared<UserWaiter>();
  IrpRecord record;
  record.waiter = waiter;
  SendUserRequest(file, major, std::move(record), {}, 0);
  core::Event* event;
  {
    core::LockGuard guard(waiter->lock);
    // The common case: the request completed during dispatch and no event is needed.
    if (waiter->done) return waiter->status;
    event = &waiter->event.emplace(kernel_.clock(), core::Event::Reset::Manual, false, "user-mode request");
  }
  // The wait is made without the waiter's lock, which Finish must take to set the event. The local
  // shared pointer keeps the event in place meanwhile.
  event->Wait();
  core::LockGuard guard(waiter->lock);
  return waiter->status;
}

// Tells whether the driver can still be sent requests for an open file. A live device says yes; a
// deleted one says yes only until its driver starts to unload. The device must still be in the
// table, which the file's reference ensures.
bool IoManager::DriverServes(PDEVICE_OBJECT device) {
  core::LockGuard guard(lock_);
  if (!devices_[device].deleted) return true;
  DriverRecord* driver = FindDriverLocked(device->DriverObject);
  return driver != nullptr && driver->loaded;
}

// Resolves the path through link and device name, counts the open, then asks the driver. *handle
// stays 0 unless the create succeeds, so no one can use a file the driver has not accepted.
NTSTATUS IoManager::Open(std::string_view path, std::uint32_t* handle) {
  *handle = 0;
  auto file = std::make_shared<OpenFile>();
  {
    core::LockGuard guard(lock_);
    auto link = links_.find(LinkForPath(path));
    if (link == links_.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    auto device = device_names_.find(link->second);
    if (device == device_names_.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    PDEVICE_OBJECT named = device->second;
    if ((named->Flags & DO_EXCLUSIVE) && named->ReferenceCount > 0) return STATUS_ACCESS_DENIED;
    // Counted before the driver sees the open, so that two opens cannot both pass.
    ++named->ReferenceCount;
    file->named = named;
    file->top = IoGetAttachedDevice(named);
    file->object.DeviceObject = named;
  }
  NTSTATUS status = SendUserRequestAndWait(file, IRP_MJ_CREATE);
  if (!NT_SUCCESS(status)) {
    core::LockGuard guard(lock_);
    // A refused create gives its reference back. The device may have been deleted while the driver
    // was deciding, and this may then be the last reference, so it is freed here.
    if (--file->named->ReferenceCount == 0 && devices_[file->named].deleted) {
      FreeDeviceLocked(file->named);
    }
    return status;
  }
  *handle = kernel_.machine().handles().Insert(file);
  return STATUS_SUCCESS;
}

NTSTATUS IoManager::Close(std::uint32_t handle) {
  auto file = kernel_.machine().handles().Lookup<OpenFile>(handle);
  // A close goes on only if its own removal of the handle succeeds, which matters when two threads
  // both pass the lookup.
  if (!file || !kernel_.machine().handles().Remove(handle)) return STATUS_INVALID_HANDLE;
  // A deleted device still hears of its handles' end while its driver is loaded. The cleanup
  // goes at once (it is how the driver learns to complete what the handle left pending); the
  // close, as the file object's last reference goes, only once no request of it is left.
  if (DriverServes(file->named)) {
    SendUserRequestAndWait(file, IRP_MJ_CLEANUP);
    core::LockGuard guard(lock_);
    // Checked after the cleanup and under the lock RequestDoneLocked runs under. If three controls
    // were pending and the cleanup completed two, one remains and its completion sends the close;
    // if all three finished, the close goes out from here.
    if (file->requests > 0) {
      file->close_waiting = true;
      return STATUS_SUCCESS;
    }
  }
  FinishClose(file);
  return STATUS_SUCCESS;
}

// Sends the close if the driver is still there, which is asked again because a queued close can
// run much later. The reference is dropped only after the close has completed, so the device
// exists throughout it.
void IoManager::FinishClose(const std::shared_ptr<OpenFile>& file) {
  if (DriverServes(file->named)) SendUserRequestAndWait(file, IRP_MJ_CLOSE);
  core::LockGuard guard(lock_);
  if (--file->named->ReferenceCount == 0 && devices_[file->named].deleted) {
    FreeDeviceLocked(file->named);
  }
}

// Returns true when the last request ends with a close waiting. Going from 2 to 1 gives false and
// leaves the flag alone; going from 1 to 0 takes the flag and clears it, so the close is not
// queued twice.
bool IoManager::RequestDoneLocked(OpenFile& file) {
  return --file.requests == 0 && std::exchange(file.close_waiting, false);
}

void IoManager::QueueClose(const std::shared_ptr<OpenFile>& file) {
  // The completion may run at DISPATCH_LEVEL, perhaps inside the driver with its locks held;
  // the close is a dispatch call at PASSIVE_LEVEL, so it goes to the worker. It is the I/O
  // manager's own work, which no driver's halt stops.
  ScopedOwner owner(nullptr);
  // The captured shared pointer keeps the file alive until the work item runs, the handle being
  // already gone.
  kernel_.executor().QueueWorkItem([this, file] { FinishClose(file); }, "the close of a handle");
}

// Starts a device control and reports through done, which may be called before this returns: at
// once for a bad handle, an oversized buffer or a driver that has gone, or from within the
// dispatch call when the driver completes immediately.
void IoManager::SubmitDeviceControl(std::uint32_t handle, ULONG code, std::span<const std::byte> input,
                                    ULONG output_length, ControlDone done) {
  auto file = kernel_.machine().handles().Lookup<OpenFile>(handle);
  if (!file) {
    done(STATUS_INVALID_HANDLE, {});
    return;
  }
  if (input.size() > kLargestUserBuffer || output_length > kLargestUserBuffer) {
    done(STATUS_INVALID_PARAMETER, {});
    return;
  }
  if (!DriverServes(file->named)) {
    done(STATUS_DELETE_PENDING, {});
    return;
  }
  {
    core::LockGuard guard(lock_);
    // Counted before sending, because a completion inside the dispatch call counts it out again.
    ++file->requests;
  }
  IrpRecord record;
  record.control_done = std::move(done);
  record.output_length = output_length;
  SendUserRequest(file, IRP_MJ_DEVICE_CONTROL, std::move(record), input, code);
}

// The blocking form of SubmitDeviceControl. On a timeout the request is not cancelled and may
// complete later, so the callback writes to a shared Reply and never to the caller's output.
NTSTATUS IoManager::DeviceIoControl(std::uint32_t handle, ULONG code, std::span<const std::byte> input,
                                    std::span<std::byte> output, ULONG* bytes_returned,
                                    core::Duration timeout) {
  struct Reply {
    explicit Reply(core::Clock& clock) : done(clock, core::Event::Reset::Manual, false, "device control") {}
    core::Event done;
    NTSTATUS status = STATUS_PENDING;
    std::vector<std::byte> output;
  };
  auto reply = std::make_shared<Reply>(kernel_.clock());
  if (bytes_returned != nullptr) *bytes_returned = 0;
  SubmitDeviceControl(handle, code, input, static_cast<ULONG>(output.size()),
                      [reply](NTSTATUS status, std::span<const std::byte> data) {
                        reply->status = status;
                        // A copy is needed because the data lies in the system buffer, which is
                        // freed once the callback returns.
                        reply->output.assign(data.begin(), data.end());
                        reply->done.Set();
                      });
  if (reply->done.Wait(timeout).status != core::WaitStatus::Signaled) return STATUS_IO_TIMEOUT;
  // This fits because the delivered count was already capped at output.size().
  std::copy(reply->output.begin(), reply->output.end(), output.begin());
  if (bytes_returned != nullptr) *bytes_returned = static_cast<ULONG>(reply->output.size());
  return reply->status;
}

// ---- Tokens ----

namespace {
// Records the span but does not own the memory, so whoever registers a buffer must unregister it
// before the memory goes away.
struct RegisteredBuffer {
  std::span<std::byte> bytes;
};
struct IrpName {
  PIRP irp;
};
}  // namespace

std::uint32_t IoManager::RegisterUserBuffer(std::span<std::byte> buffer) {
  return kernel_.machine().handles().Insert(std::make_shared<RegisteredBuffer>(RegisteredBuffer{buffer}));
}

void IoManager::UnregisterUserBuffer(std::uint32_t token) {
  // Tokens share one table with file handles and IRP names, so the typed lookup keeps this from
  // removing an entry of another kind.
  if (kernel_.machine().handles().Lookup<RegisteredBuffer>(token)) {
    kernel_.machine().handles().Remove(token);
  }
}

// Returns the first length bytes of a registered buffer. For a 64-byte buffer, 16 gives a 16-byte
// span, while 65 or an unknown token gives an empty one.
std::span<std::byte> IoManager::ValidateUserBuffer(std::uint32_t token, std::size_t length) const {
  auto buffer = kernel_.machine().handles().Lookup<RegisteredBuffer>(token);
  if (!buffer || buffer->bytes.size() < length) return {};
  return buffer->bytes.first(length);
}

// An IRP gets its token on the first request and the same one after that, until its memory is
// released. Zero means the IRP is not live.
std::uint32_t IoManager::TokenForIrp(PIRP irp) {
  core::LockGuard guard(lock_);
  auto it = irps_.find(irp);
  if (it == irps_.end()) return 0;
  if (it->second.token == 0) {
    it->second.token = kernel_.machine().handles().Insert(std::make_shared<IrpName>(IrpName{irp}));
  }
  return it->second.token;
}

PIRP IoManager::IrpForToken(std::uint32_t token) {
  auto name = kernel_.machine().handles().Lookup<IrpName>(token);
  if (!name) return nullptr;
  core::LockGuard guard(lock_);
  auto it = irps_.find(name->irp);
  // The address alone is not enough, as a new IRP may occupy the memory of an old one. Comparing
  // the token with the one in the live record rejects a name left from the earlier IRP.
  return it != irps_.end() && it->second.token == token ? name->irp : nullptr;
}

}  // namespace velarion::kernel

// ---- io.h ----

using velarion::kernel::Kernel;

// Stores the routine in the next lower location, which the IRP is about to enter, so it must be
// called before IoCallDriver. Control is cleared first, so flags from an earlier use do not
// survive; with no flag set the routine is never invoked.
void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                            BOOLEAN invoke_on_success, BOOLEAN invoke_on_error,
                            BOOLEAN invoke_on_cancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (invoke_on_success) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (invoke_on_error) next->Control |= SL_INVOKE_ON_ERROR;
  if (invoke_on_cancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT device_object, PIRP irp, velarion::kernel::CallSite where) {
  return Kernel::Current().io().CallDriver(device_object, irp, where);
}

void IoCompleteRequest(PIRP irp, CCHAR, velarion::kernel::CallSite where) {
  Kernel::Current().io().CompleteRequest(irp, where);
}

PIRP IoAllocateIrp(CCHAR stack_size, BOOLEAN, velarion::kernel::CallSite where) {
  return Kernel::Current().io().AllocateIrp(stack_size, where);
}

void IoReuseIrp(PIRP irp, NTSTATUS status) { Kernel::Current().io().ReuseIrp(irp, status); }

// An empty span has a null data pointer, so a failed check reaches the driver as null.
PVOID IoValidateUserBuffer(ULONG token, ULONG length) {
  std::span<std::byte> buffer = Kernel::Current().io().ValidateUserBuffer(token, length);
  return buffer.data();
}

ULONG IoTokenForIrp(PIRP irp) { return Kernel::Current().io().TokenForIrp(irp); }

PIRP IoIrpForToken(ULONG token) { return Kernel::Current().io().IrpForToken(token); }

void IoFreeIrp(PIRP irp, velarion::kernel::CallSite where) { Kernel::Current().io().FreeIrp(irp, where); }

PIRP IoBuildDeviceIoControlRequest(ULONG io_control_code, PDEVICE_OBJECT device_object,
                                   PVOID input_buffer, ULONG input_buffer_length,
                                   PVOID output_buffer, ULONG output_buffer_length,
                                   BOOLEAN internal_device_io_control, PKEVENT event,
                                   PIO_STATUS_BLOCK io_status_block, velarion::kernel::CallSite where) {
  return Kernel::Current().io().BuildDeviceIoControlRequest(
      io_control_code, device_object, input_buffer, input_buffer_length, output_buffer,
      output_buffer_length, internal_device_io_control != 0, event, io_status_block, where);
}

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver_object, ULONG device_extension_size,
                        PUNICODE_STRING device_name, DEVICE_TYPE device_type,
                        ULONG device_characteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* device_object) {
  return Kernel::Current().io().CreateDevice(driver_object, device_extension_size, device_name,
                                             device_type, device_characteristics, exclusive != 0,
                                             device_object);
}

void IoDeleteDevice(PDEVICE_OBJECT device_object) { Kernel::Current().io().DeleteDevice(device_object); }

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolic_link_name, PUNICODE_STRING device_name) {
  return Kernel::Current().io().CreateSymbolicLink(symbolic_link_name, device_name);
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolic_link_name) {
  return Kernel::Current().io().DeleteSymbolicLink(symbolic_link_name);
}

// Follows the links to the top of the stack and returns the device itself if nothing is attached.
// It takes no lock, so it can be used by code that already holds lock_.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device_object) {
  while (device_object->AttachedDevice != nullptr) device_object = device_object->AttachedDevice;
  return device_object;
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source_device, PDEVICE_OBJECT target_device) {
  return Kernel::Current().io().AttachDeviceToDeviceStack(source_device, target_device);
}

// Takes the lower device, not the one being removed, and clears only its upward link; stack sizes
// stay as they were.
void IoDetachDevice(PDEVICE_OBJECT target_device) { target_device->AttachedDevice = nullptr; }

// Power requests take the same path as all others.
NTSTATUS PoCallDriver(PDEVICE_OBJECT device_object, PIRP irp, velarion::kernel::CallSite where) {
  return Kernel::Current().io().CallDriver(device_object, irp, where);
}

// Nothing queues power requests, so there is nothing to start; the call is only recorded.
void PoStartNextPowerIrp(PIRP irp) { Kernel::Current().io().StartNextPowerIrp(irp); }
