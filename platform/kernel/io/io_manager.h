#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/lock.h"
#include "platform/core/reused_nodes.h"
#include "platform/kernel/call_site.h"
#include "platform/kernel/io/io.h"
#include "platform/kernel/kernel.h"

namespace velarion::kernel {

// The name a driver module exports its entry under; the kernel host looks it up with dlsym.
// Each module maps its own entry (DriverEntry, LanDriverEntry, LoaderDriverEntry) onto it.
inline constexpr const char* kDriverEntrySymbol = "VelarionDriverEntry";
using DriverModuleEntry = NTSTATUS (*)(PDRIVER_OBJECT, PUNICODE_STRING);

// The I/O manager: drivers and their devices, the object names and symbolic links, every IRP
// in flight (so that a second completion, or one of an IRP that is gone, is caught before its
// memory is touched), and the user-mode entry to the devices.
//
// The user-mode entry gives a device's buffered semantics to callers in this process (and, via
// the device socket, to other processes): an open is IRP_MJ_CREATE on the device named by a
// \DosDevices link, refused with STATUS_ACCESS_DENIED while an exclusive device has a handle
// open; a device control carries one system buffer sized for the larger of input and output,
// and the output is copied back only when the status is not an error; a close is
// IRP_MJ_CLEANUP at once, then IRP_MJ_CLOSE once the last request sent on the handle has
// completed (until then the handle still counts as open). A request may stay pending and complete from another
// context; it always completes into the I/O manager's own copy, so a caller that stopped
// waiting is never written to.
class IoManager final : public KernelPart {
 public:
  explicit IoManager(Kernel& kernel);
  ~IoManager() override;
  IoManager(const IoManager&) = delete;
  IoManager& operator=(const IoManager&) = delete;

  // ---- Drivers ----
  // Creates the driver object and runs its entry at PASSIVE_LEVEL. Null, with the entry's
  // status, when the entry fails; what the driver left behind is then reported as at unload.
  PDRIVER_OBJECT LoadDriver(std::string_view name, PDRIVER_INITIALIZE entry, NTSTATUS* status);
  // Calls DriverUnload, then checks: nothing of the driver still queued on the executor, no
  // device left, no pool block left (each a violation, and cleaned up).
  void UnloadDriver(PDRIVER_OBJECT driver) VEL_EXCLUDES(lock_);
  // Unloads every driver still loaded, newest first.
  void Shutdown() override VEL_EXCLUDES(lock_);
  // The drivers on record: the loaded ones, the buses, and the last few unloaded ones (kept so
  // that a late call naming an unloaded driver's object finds a record, not freed memory).
  std::size_t driver_records() const VEL_EXCLUDES(lock_);
  static constexpr std::size_t kUnloadedDriversKept = 8;

  // ---- The user-mode entry ----
  // path: "\\.\Name". The handle is a value from the machine's handle table.
  NTSTATUS Open(std::string_view path, std::uint32_t* handle) VEL_EXCLUDES(lock_);
  NTSTATUS Close(std::uint32_t handle) VEL_EXCLUDES(lock_);
  // done runs exactly once, on whatever thread completes the request (perhaps inside this
  // call), with the final status, the bytes of output copied back (none on an error status)
  // and the information value.
  using ControlDone = std::function<void(NTSTATUS status, std::span<const std::byte> output)>;
  void SubmitDeviceControl(std::uint32_t handle, ULONG code, std::span<const std::byte> input,
                           ULONG output_length, ControlDone done) VEL_EXCLUDES(lock_);
  // Waits up to timeout; a caller that stops waiting gets STATUS_IO_TIMEOUT, and the request
  // completes later into the I/O manager's copy.
  NTSTATUS DeviceIoControl(std::uint32_t handle, ULONG code, std::span<const std::byte> input,
                           std::span<std::byte> output, ULONG* bytes_returned,
                           core::Duration timeout = core::kForever) VEL_EXCLUDES(lock_);

  // ---- 32-bit tokens for records that carry a user buffer or a request handle ----
  // The caller registers its buffer and puts the token in the record; the driver validates it.
  std::uint32_t RegisterUserBuffer(std::span<std::byte> buffer);
  void UnregisterUserBuffer(std::uint32_t token);
  // The registered buffer, or an empty span when the token is not live or the buffer is
  // shorter than length (the driver then fails the request without a transfer).
  std::span<std::byte> ValidateUserBuffer(std::uint32_t token, std::size_t length) const;
  // A token naming an IRP in flight, live until the IRP is freed.
  std::uint32_t TokenForIrp(PIRP irp) VEL_EXCLUDES(lock_);
  PIRP IrpForToken(std::uint32_t token) VEL_EXCLUDES(lock_);

  // ---- Platform buses (see pnp.h) ----
  PDRIVER_OBJECT CreateBusDriver(std::string_view name, PDRIVER_DISPATCH dispatch)
      VEL_EXCLUDES(lock_);
  // Sends a request the I/O manager makes itself (Plug and Play, power) to the top of a
  // device's stack and waits for it without limit. fill sets the request's parameters. The
  // Plug and Play requests of one device run one at a time, as the Plug and Play manager
  // sends them.
  NTSTATUS SendAndWait(PDEVICE_OBJECT device, UCHAR major, UCHAR minor,
                       const std::function<void(IO_STACK_LOCATION&)>& fill) VEL_EXCLUDES(lock_);

  // PoStartNextPowerIrp was called for the IRP while it was in flight (for a bus that checks
  // the power manager's rules).
  bool PowerIrpStarted(PIRP irp) const VEL_EXCLUDES(lock_);
  void StartNextPowerIrp(PIRP irp) VEL_EXCLUDES(lock_);

  std::size_t irps_in_flight() const VEL_EXCLUDES(lock_);
  // The handles open on the device a link names, their close included until it has returned.
  std::size_t open_handles(std::string_view path) const VEL_EXCLUDES(lock_);

  // ---- The calls behind io.h ----
  PIRP AllocateIrp(CCHAR stack_size, const CallSite& where) VEL_EXCLUDES(lock_);
  void ReuseIrp(PIRP irp, NTSTATUS status) VEL_EXCLUDES(lock_);
  void FreeIrp(PIRP irp, const CallSite& where) VEL_EXCLUDES(lock_);
  void CompleteRequest(PIRP irp, const CallSite& where) VEL_EXCLUDES(lock_);
  NTSTATUS CallDriver(PDEVICE_OBJECT device, PIRP irp, const CallSite& where);
  PIRP BuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID input,
                                   ULONG input_length, PVOID output, ULONG output_length,
                                   bool internal, PKEVENT event, PIO_STATUS_BLOCK status_block,
                                   const CallSite& where) VEL_EXCLUDES(lock_);
  NTSTATUS CreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING name,
                        DEVICE_TYPE type, ULONG characteristics, bool exclusive,
                        PDEVICE_OBJECT* device) VEL_EXCLUDES(lock_);
  void DeleteDevice(PDEVICE_OBJECT device) VEL_EXCLUDES(lock_);
  // Null when the top of the target's stack is a device already deleted.
  PDEVICE_OBJECT AttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) VEL_EXCLUDES(lock_);
  NTSTATUS CreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING device) VEL_EXCLUDES(lock_);
  NTSTATUS DeleteSymbolicLink(PUNICODE_STRING link) VEL_EXCLUDES(lock_);

 private:
  // What happens when an IRP the I/O manager built reaches the top of its stack: the status,
  // and the output copied back from the system buffer (empty on an error status).
  using Finish = std::function<void(const IO_STATUS_BLOCK&, std::span<const std::byte>)>;
  struct OpenFile;
  struct UserWaiter;
  struct IrpRecord {
    bool threaded = false;  // built by the I/O manager, which finishes and frees it
    bool completing = false;
    // Places are kept as the caller gave them and put into words only when a fault is
    // reported, since every IRP passes here. The file names are the drivers' string literals,
    // which stay mapped until the kernel is gone.
    CallSite origin;
    const char* built_for = nullptr;  // who asked for a threaded IRP
    CallSite completed_at{nullptr, 0};
    std::byte* system_buffer = nullptr;
    ULONG output_length = 0;
    Finish finish;
    // A user-mode request: the file it was sent on, kept alive until the request completes
    // however long its caller waits, and who hears of its end: the caller of a device control,
    // the thread that waits for a create, cleanup or close.
    std::shared_ptr<OpenFile> file;
    ControlDone control_done;
    std::shared_ptr<UserWaiter> waiter;
    std::uint32_t token = 0;
    bool power_started = false;
  };
  struct DriverRecord {
    std::unique_ptr<DRIVER_OBJECT> object;
    std::unique_ptr<DRIVER_EXTENSION> extension;
    std::u16string name;
    std::string display_name;
    bool loaded = false;
    bool bus = false;
  };
  struct DeviceRecord {
    std::string name;  // folded; empty for an unnamed device
    bool deleted = false;
    std::shared_ptr<core::Mutex> pnp;  // held while a Plug and Play request of the device runs
  };

  // The IRP's memory, zeroed and laid out for stack_size locations; null when there is none.
  static PIRP NewIrpMemory(CCHAR stack_size);
  // The record of an IRP just taken, with every field fresh.
  IrpRecord& NewRecordLocked(PIRP irp, const CallSite& origin) VEL_REQUIRES(lock_);
  // An IRP the I/O manager finishes and frees itself, sized for the top of the device's stack,
  // its next location set to major and minor, with the given record (taken only when the IRP
  // was made).
  PIRP BuildThreadedIrp(PDEVICE_OBJECT device, UCHAR major, UCHAR minor, IrpRecord&& record) VEL_EXCLUDES(lock_);
  void FinishThreaded(PIRP irp) VEL_EXCLUDES(lock_);
  // Tells whoever the record names of the request's end; close: a close waited for this request.
  void Deliver(IrpRecord& record, const IO_STATUS_BLOCK& status, std::span<const std::byte> output, bool close)
      VEL_EXCLUDES(lock_);
  // A request that never reached the driver ends with status.
  void FinishUnsent(IrpRecord& record, NTSTATUS status) VEL_EXCLUDES(lock_);
  void ReleaseIrpMemoryLocked(PIRP irp) VEL_REQUIRES(lock_);
  // Sends a user-mode request of the file to the top of its device's stack, at PASSIVE_LEVEL.
  void SendUserRequest(const std::shared_ptr<OpenFile>& file, UCHAR major, IrpRecord&& record,
                       std::span<const std::byte> input, ULONG code) VEL_EXCLUDES(lock_);
  // A create, cleanup or close, waited for without limit.
  NTSTATUS SendUserRequestAndWait(const std::shared_ptr<OpenFile>& file, UCHAR major)
      VEL_EXCLUDES(lock_);
  // IRP_MJ_CLOSE (while the driver serves the device) and the end of the handle's count.
  void FinishClose(const std::shared_ptr<OpenFile>& file) VEL_EXCLUDES(lock_);
  // A device control of the file completed: true when it was the last and a close waits for
  // it, which QueueClose then sends.
  bool RequestDoneLocked(OpenFile& file) VEL_REQUIRES(lock_);
  void QueueClose(const std::shared_ptr<OpenFile>& file) VEL_EXCLUDES(lock_);
  void FreeDeviceLocked(PDEVICE_OBJECT device) VEL_REQUIRES(lock_);
  // Whether requests on a handle still reach the device's driver: the device is live, or was
  // deleted with handles open while its driver is still loaded.
  bool DriverServes(PDEVICE_OBJECT device) VEL_EXCLUDES(lock_);
  void DeleteDeviceLocked(PDEVICE_OBJECT device) VEL_REQUIRES(lock_);
  DriverRecord* FindDriverLocked(PDRIVER_OBJECT driver) VEL_REQUIRES(lock_);
  PDRIVER_OBJECT NewDriverLocked(std::string_view name) VEL_REQUIRES(lock_);
  // Frees the oldest unloaded drivers past kUnloadedDriversKept that no device names any more,
  // never `newest` (which its caller may still touch); gives back their objects, for the
  // verifier to forget.
  std::vector<const void*> ForgetUnloadedLocked(PDRIVER_OBJECT newest) VEL_REQUIRES(lock_);

  Kernel& kernel_;
  mutable core::Lock lock_;
  using IrpRecords = std::map<PIRP, IrpRecord>;
  IrpRecords irps_ VEL_GUARDED_BY(lock_);
  static constexpr std::size_t kSpareRecords = 64;
  core::ReusedNodes<IrpRecords> spare_records_ VEL_GUARDED_BY(lock_){kSpareRecords};
  // Freed IRPs stay here for a while, oldest first, so that a late second completion finds a
  // record of them instead of freed memory. Only a fault looks one up.
  std::deque<PIRP> quarantine_ VEL_GUARDED_BY(lock_);
  std::vector<DriverRecord> drivers_ VEL_GUARDED_BY(lock_);
  std::map<PDEVICE_OBJECT, DeviceRecord> devices_ VEL_GUARDED_BY(lock_);
  std::map<std::string, PDEVICE_OBJECT> device_names_ VEL_GUARDED_BY(lock_);
  std::map<std::string, std::string> links_ VEL_GUARDED_BY(lock_);
};

}  // namespace velarion::kernel
