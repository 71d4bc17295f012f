#pragma once

// The USB bus: devices attach to it as models (the simulated modem now, a host backend later),
// drivers reach them with URBs. The URB path is one plain call, UsbBus::Submit, so that it
// serves the I/O manager's physical device objects and tests alike.
//
// Completions run on a UsbScheduler: by default a thread of the bus registered with the
// machine clock, later the kernel's executor. A device model that answers later, or that
// needs time to pass (a boot, a re-enumeration), schedules its work there too, so virtual
// time moves only when the bus and its devices have nothing left to do now.

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/lock.h"
#include "platform/kernel/usb/usb.h"

namespace velarion::kernel {

// Called exactly once per submitted URB, with its status and lengths filled in.
using UsbCompletion = std::function<void(URB& urb)>;

// Runs work after a delay on the machine clock, in due-time order; ties in posting order.
class UsbScheduler {
 public:
  virtual ~UsbScheduler() = default;
  virtual void Post(core::Duration delay, std::function<void()> work) = 0;
  // completion(*urb) as work posted now. A scheduler that keeps its items may keep the
  // completion as it is, where wrapping it would allocate for every transfer.
  virtual void PostCompletion(URB* urb, UsbCompletion completion) {
    Post(core::Duration::zero(),
         [urb, completion = std::move(completion)] { completion(*urb); });
  }
};

// The default scheduler: one thread registered with the clock.
class UsbClockScheduler final : public UsbScheduler {
 public:
  explicit UsbClockScheduler(core::Clock& clock);
  ~UsbClockScheduler() override;
  void Post(core::Duration delay, std::function<void()> work) override VEL_EXCLUDES(lock_);

 private:
  struct Item {
    core::Instant due;
    std::uint64_t sequence;
    std::function<void()> work;
  };
  void Run();
  core::Clock& clock_;
  core::Condition changed_;
  core::Lock lock_;
  std::multimap<std::pair<core::Instant, std::uint64_t>, std::function<void()>> items_
      VEL_GUARDED_BY(lock_);
  std::uint64_t sequence_ VEL_GUARDED_BY(lock_) = 0;
  bool stopping_ VEL_GUARDED_BY(lock_) = false;
  core::Clock::Thread thread_;
};

// A fault injected on one pipe of a device (endpoint 0 is the default pipe).
struct UsbFault {
  enum class Kind {
    Stall,          // USBD_STATUS_STALL_PID; the pipe stays halted until it is reset (isochronous:
                    // USBD_STATUS_ISOCH_REQUEST_FAILED, the pipe not halted)
    ErrorStatus,    // the transfer completes with `status`
    DeviceGone,     // the device stops answering: everything completes USBD_STATUS_DEVICE_GONE
    NeverComplete,  // the transfer stays pending until the pipe is aborted
    RefuseSubmit,   // Submit refuses the URB with `status`, completing it at once
    ShortReply,     // default pipe only: an IN request answers at most `reply_length` bytes
  };
  Kind kind = Kind::Stall;
  USBD_STATUS status = USBD_STATUS_STALL_PID;
  std::uint32_t skip = 0;   // transfers on the pipe that pass before the fault applies
  std::uint32_t count = 1;  // transfers it applies to; 0 for every one from then on
  std::uint32_t reply_length = 0;  // ShortReply
};

// A transfer on a non-default endpoint, as the bus hands it to a device model.
struct UsbTransferRequest {
  std::uint64_t id = 0;
  UCHAR endpoint = 0;  // address, direction bit included
  USBD_PIPE_TYPE type = UsbdPipeTypeBulk;
  std::span<const std::uint8_t> out;  // OUT data; valid only during the call
  ULONG in_length = 0;                // IN: the most bytes the host takes
  std::vector<ULONG> iso_packet_lengths;  // isochronous IN: the room of each packet
};

struct UsbIsoPacketResult {
  USBD_STATUS status = USBD_STATUS_SUCCESS;
  std::vector<std::uint8_t> data;
};

// A fault a device carries on one of its pipes from the moment it arrives (UsbBus::Attach).
struct UsbArrivalFault {
  UCHAR endpoint = 0;
  UsbFault fault;
};

// What a device answers to a transfer or a control request.
struct UsbTransferResult {
  USBD_STATUS status = USBD_STATUS_SUCCESS;
  std::vector<std::uint8_t> data;  // IN data; the bus copies at most what the host asked for
  std::vector<UsbIsoPacketResult> packets;  // isochronous IN, one per requested packet
};

// What a device model may call on the bus while it is attached. Calls after its detachment
// are ignored, so scheduled work of a device that left does no harm.
class UsbDevicePort {
 public:
  virtual ~UsbDevicePort() = default;
  // Completes a transfer the model left pending; ignored when it was aborted meanwhile.
  virtual void CompleteTransfer(std::uint64_t id, UsbTransferResult result) = 0;
  // The device leaves the bus now and comes back after the delay as a new device, whose
  // descriptors the bus reads afresh.
  virtual void Reenumerate(core::Duration delay) = 0;
  virtual void Schedule(core::Duration delay, std::function<void()> work) = 0;
  // Test control of a simulated device: a fault on one of its own pipes.
  virtual void InjectFault(UCHAR endpoint, UsbFault fault) = 0;
};

// A USB device as the bus sees it. The bus never holds its own lock while it calls a model,
// and a model may call its port from any of these calls.
class UsbDeviceModel {
 public:
  virtual ~UsbDeviceModel() = default;
  virtual void Attached(UsbDevicePort& port) = 0;
  virtual void Detached() = 0;
  virtual std::vector<std::uint8_t> DeviceDescriptor() = 0;
  // The device's one configuration with everything that follows it (wTotalLength bytes).
  virtual std::vector<std::uint8_t> ConfigurationDescriptor() = 0;
  virtual std::optional<std::vector<std::uint8_t>> StringDescriptor(UCHAR index,
                                                                    USHORT language) = 0;
  // A request on the default pipe other than the standard ones the bus handles itself.
  virtual UsbTransferResult ControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                                            std::span<const std::uint8_t> out) = 0;
  // 0 unconfigures.
  virtual USBD_STATUS SetConfiguration(UCHAR value) = 0;
  virtual USBD_STATUS SetInterface(UCHAR interface, UCHAR alternate) = 0;
  // A result now, or nothing: the model completes the transfer later through its port.
  virtual std::optional<UsbTransferResult> Transfer(const UsbTransferRequest& request) = 0;
  // Forget the pending transfers of the endpoint (the bus has cancelled them).
  virtual void AbortEndpoint(UCHAR endpoint) = 0;
  virtual void ResetEndpoint(UCHAR endpoint) = 0;
};

using UsbDeviceId = std::uint32_t;

// Where a device's completions run: inside Submit when the answer is known at once, or always
// later on the scheduler (as a real host controller's would).
enum class UsbCompletionMode { Inline, Deferred };

struct UsbDeviceInfo {
  UsbDeviceId id = 0;
  USB_DEVICE_DESCRIPTOR descriptor{};
  bool configured = false;
};

struct UsbBusOptions {
  // Periodic bandwidth of a full-speed bus, in the kbit/s the bus information reports.
  ULONG total_bandwidth = 12000;
};

class UsbBus {
 public:
  // An interface descriptor of the device with its endpoints (internal to the bus).
  struct InterfaceChoice;
  // With its own scheduler thread on the clock, or on a scheduler supplied by the kernel.
  explicit UsbBus(core::Clock& clock, UsbBusOptions options = {});
  UsbBus(UsbScheduler& scheduler, UsbBusOptions options = {});
  ~UsbBus();
  UsbBus(const UsbBus&) = delete;
  UsbBus& operator=(const UsbBus&) = delete;

  // Enumerates the model (reads its device descriptor); 0 when that descriptor is malformed.
  // `faults` are on the device's pipes from its arrival, before any driver can send it a
  // transfer (as InjectFault, which can only come after the arrival has been announced).
  UsbDeviceId Attach(std::shared_ptr<UsbDeviceModel> model, UsbCompletionMode mode = UsbCompletionMode::Inline,
                     const std::vector<UsbArrivalFault>& faults = {}) VEL_EXCLUDES(lock_);
  // The device leaves the bus: its transfers complete with USBD_STATUS_DEVICE_GONE. A device
  // pulled out while it re-enumerates (its departure under way, or off the bus until it comes
  // back) does not come back.
  void Detach(UsbDeviceId device) VEL_EXCLUDES(lock_);
  // Every device leaves, as if each cable were pulled: those between the two halves of a
  // re-enumeration too, which then never come back.
  void DetachAll() VEL_EXCLUDES(lock_);
  std::optional<UsbDeviceInfo> Device(UsbDeviceId device) VEL_EXCLUDES(lock_);
  std::vector<UsbDeviceId> Devices() VEL_EXCLUDES(lock_);
  // Told of every arrival (true) and departure (false), on the thread that caused it.
  void SetArrivalHandler(std::function<void(UsbDeviceId, bool arrived)> handler)
      VEL_EXCLUDES(lock_);
  void SetCompletionMode(UsbDeviceId device, UsbCompletionMode mode) VEL_EXCLUDES(lock_);

  // Sends a URB to the device. Returns USBD_STATUS_PENDING when the completion will come
  // later, else the final status; the completion is called exactly once in both cases. A null
  // URB or completion is refused with USBD_STATUS_INVALID_PARAMETER and no call.
  USBD_STATUS Submit(UsbDeviceId device, URB* urb, UsbCompletion completion) VEL_EXCLUDES(lock_);
  // IOCTL_INTERNAL_USB_GET_BUS_INFO.
  USBD_STATUS GetBusInfo(UsbDeviceId device, USB_BUS_NOTIFICATION& information)
      VEL_EXCLUDES(lock_);

  void InjectFault(UsbDeviceId device, UCHAR endpoint, UsbFault fault) VEL_EXCLUDES(lock_);
  // How many transfers an injected fault of `kind` has hit so far, on every device there has
  // been: a fault waits for the pipe's next transfer, which may come long after it was put in.
  std::uint64_t FaultsApplied(UsbFault::Kind kind) VEL_EXCLUDES(lock_);
  // The same for the faults put in on one endpoint (0 for the default pipe).
  std::uint64_t FaultsApplied(UsbFault::Kind kind, UCHAR endpoint) VEL_EXCLUDES(lock_);
  // Bandwidth taken by devices the bus does not model.
  void SetOtherBandwidth(ULONG consumed) VEL_EXCLUDES(lock_);
  UsbScheduler& scheduler() { return *scheduler_; }

 private:
  struct Pipe;
  struct Pending;
  struct Record;
  class Port;
  void FillInterfaceLocked(Record& record, USBD_INTERFACE_INFORMATION& interface,
                           const InterfaceChoice& choice) VEL_REQUIRES(lock_);
  // A URB whose result is filled in and whose completion is still to be called.
  struct Completed {
    URB* urb;
    UsbCompletion completion;
  };
  using Model = std::shared_ptr<UsbDeviceModel>;

  USBD_STATUS SubmitControl(UsbDeviceId device, URB* urb, Model model) VEL_EXCLUDES(lock_);
  USBD_STATUS SelectConfiguration(UsbDeviceId device, URB* urb, Model model,
                                  std::vector<Completed>& cancelled) VEL_EXCLUDES(lock_);
  USBD_STATUS SelectInterface(UsbDeviceId device, URB* urb, Model model,
                              std::vector<Completed>& cancelled) VEL_EXCLUDES(lock_);
  // Takes a pending transfer out and fills its URB from the result; nothing when it is no
  // longer pending.
  std::optional<Completed> TakePendingLocked(Record& record, std::uint64_t id,
                                             const UsbTransferResult& result) VEL_REQUIRES(lock_);
  std::vector<Completed> CancelLocked(Record& record, USBD_STATUS status,
                                      const std::function<bool(const Pending&)>& which)
      VEL_REQUIRES(lock_);
  void CompleteFromModel(UsbDeviceId device, std::uint64_t id, UsbTransferResult result)
      VEL_EXCLUDES(lock_);
  void Reenumerate(UsbDeviceId device, core::Duration delay) VEL_EXCLUDES(lock_);
  // The device's departure, as a pulled cable and a re-enumeration both begin.
  void Leave(UsbDeviceId device) VEL_EXCLUDES(lock_);
  void ScheduleFor(UsbDeviceId device, core::Duration delay, std::function<void()> work);
  bool Alive(UsbDeviceId device) VEL_EXCLUDES(lock_);
  void Deliver(UsbCompletionMode mode, std::vector<Completed> done);
  void DeliverOne(UsbCompletionMode mode, Completed done);
  ULONG ConsumedBandwidthLocked(const Record* replacing, std::optional<UCHAR> interface,
                                ULONG added) VEL_REQUIRES(lock_);

  // Posts work that refers to the bus: it is skipped once the bus is being destroyed, and the
  // destructor waits for one that is running.
  void PostGuarded(core::Duration delay, std::function<void()> work);
  struct Life {
    core::Lock lock;
    bool alive VEL_GUARDED_BY(lock) = true;
  };
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
  std::unique_ptr<UsbClockScheduler> own_scheduler_;
  UsbScheduler* scheduler_;
  const UsbBusOptions options_;
  core::Lock lock_;
  std::map<UsbDeviceId, std::unique_ptr<Record>> devices_ VEL_GUARDED_BY(lock_);
  // Devices that re-enumerate, by the id they leave with, until they come back as a new one.
  std::map<UsbDeviceId, Model> returning_ VEL_GUARDED_BY(lock_);
  std::vector<std::unique_ptr<Port>> unattached_ports_ VEL_GUARDED_BY(lock_);
  UsbDeviceId next_device_ VEL_GUARDED_BY(lock_) = 1;
  std::uint64_t next_handle_ VEL_GUARDED_BY(lock_) = 1;
  std::uint64_t next_transfer_ VEL_GUARDED_BY(lock_) = 1;
  ULONG other_bandwidth_ VEL_GUARDED_BY(lock_) = 0;
  std::function<void(UsbDeviceId, bool)> arrival_handler_ VEL_GUARDED_BY(lock_);
  // By kind and endpoint.
  std::map<std::pair<UsbFault::Kind, UCHAR>, std::uint64_t> faults_applied_ VEL_GUARDED_BY(lock_);
};

}  // namespace velarion::kernel
