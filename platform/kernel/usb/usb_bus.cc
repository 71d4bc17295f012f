/*
 * Carries driver URBs to attached device models and returns the answers through completion
 * callbacks. Submit checks a URB under lock_, files a data transfer as pending and calls the model
 * with the lock free; the answer comes back at once or later through the model's Port. Whoever
 * removes the pending entry completes the URB, so an abort, a detach and a late answer cannot
 * complete it twice. Selecting a configuration or interface cancels the transfers on the pipes it
 * replaces. Delayed work runs on a scheduler, and a shared life flag stops guarded work once the
 * bus is being destroyed.
 */
#include "platform/kernel/usb/usb_bus.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/core/reused_nodes.h"

namespace velarion::kernel {

// --- UsbClockScheduler ---

UsbClockScheduler::UsbClockScheduler(core::Clock& clock)
    : clock_(clock), changed_(clock, "usb scheduler") {
  // Started in the constructor's body, when the members that Run uses have been constructed.
  thread_ = clock_.StartThread("usb", [this] { Run(); });
}

// Drops what is still queued: Run looks at stopping_ before it takes an item. An item already
// running is finished first, because Join waits for the thread to return.
UsbClockScheduler::~UsbClockScheduler() {
  {
    core::LockGuard guard(lock_);
    stopping_ = true;
  }
  changed_.NotifyAll();
  thread_.Join();
}

// Queues work under the key (due time, sequence number), so items due at the same instant run in
// the order they were posted: (100, 4) sorts before (100, 5). A negative delay counts as zero.
void UsbClockScheduler::Post(core::Duration delay, std::function<void()> work) {
  core::Instant due = clock_.Now() + std::max(delay, core::Duration::zero());
  {
    core::LockGuard guard(lock_);
    items_.emplace(std::make_pair(due, sequence_++), std::move(work));
  }
  // Sent with lock_ released, since the wait condition in Run takes lock_ itself.
  changed_.NotifyAll();
}

// Takes at most one item per pass and runs it with lock_ free, so the work may itself call Post.
// After an item it looks again without waiting, which runs everything already due back to back.
void UsbClockScheduler::Run() {
  for (;;) {
    std::function<void()> work;
    core::Duration timeout = core::kForever;
    {
      core::LockGuard guard(lock_);
      if (stopping_) return;
      if (!items_.empty()) {
        core::Instant now = clock_.Now();
        auto first = items_.begin();
        if (first->first.first <= now) {
          // Moved out before the erase, which destroys the map's element.
          work = std::move(first->second);
          items_.erase(first);
        } else {
          // An item due at 150 seen at 120 gives a wait of 30. With an empty queue the timeout
          // stays kForever.
          timeout = first->first.first - now;
        }
      }
    }
    if (work) {
      work();
      continue;
    }
    // Wake for anything new (it may be due earlier) or when the first item comes due.
    std::uint64_t seen;
    {
      core::LockGuard guard(lock_);
      seen = sequence_;
    }
    changed_.WaitFor(
        [&] {
          core::LockGuard guard(lock_);
          return stopping_ || sequence_ != seen;
        },
        timeout);
  }
}

// --- Bus records ---

struct UsbBus::Pipe {
  UCHAR endpoint = 0;
  USBD_PIPE_TYPE type = UsbdPipeTypeBulk;
  USHORT max_packet = 0;
  UCHAR interval = 0;
  // Number of the interface whose selection opened the pipe. SelectInterface uses it to find the
  // pipes it has to replace.
  UCHAR interface = 0;
  // Set by a stall on a pipe that is not isochronous. While it is set Submit fails transfers with
  // USBD_STATUS_ENDPOINT_HALTED, until URB_FUNCTION_RESET_PIPE clears it.
  bool halted = false;
};

// A data transfer that has been accepted and not yet completed. The URB belongs to the submitter
// and must stay valid until its completion is called, because the result is written into it.
struct UsbBus::Pending {
  URB* urb = nullptr;
  UsbCompletion completion;
  // Kept as a handle and looked up again when needed, so the entry holds no pointer into the pipe
  // map.
  std::uint64_t pipe = 0;
};

// Holds just the bus and the device's id, and each call looks the id up again. A call made after
// the device has left therefore finds no record and has no effect on another device.
class UsbBus::Port final : public UsbDevicePort {
 public:
  Port(UsbBus& bus, UsbDeviceId device) : bus_(bus), device_(device) {}
  void CompleteTransfer(std::uint64_t id, UsbTransferResult result) override {
    bus_.CompleteFromModel(device_, id, std::move(result));
  }
  void Reenumerate(core::Duration delay) override { bus_.Reenumerate(device_, delay); }
  void Schedule(core::Duration delay, std::function<void()> work) override {
    bus_.ScheduleFor(device_, delay, std::move(work));
  }
  void InjectFault(UCHAR endpoint, UsbFault fault) override {
    bus_.InjectFault(device_, endpoint, fault);
  }

 private:
  UsbBus& bus_;
  const UsbDeviceId device_;
};

// The bus's state for one attached device, owned by devices_ and guarded by lock_. Leave and the
// destructor move it out of the map first and then call the model without the lock.
struct UsbBus::Record {
  struct FaultState {
    UsbFault fault;
    // Counts the transfers that reached this rule, including those it let pass; applied counts
    // those it hit.
    std::uint32_t seen = 0;
    std::uint32_t applied = 0;
  };
  UsbDeviceId id = 0;
  Model model;
  // The model's way back to the bus, freed with the record once the model was told of the
  // detach after it was told of the attach.
  std::unique_ptr<Port> port;
  bool attached = false;  // the model's Attached has returned
  UsbCompletionMode mode = UsbCompletionMode::Inline;
  USB_DEVICE_DESCRIPTOR descriptor{};
  // Empty when the model's descriptor failed validation at attach.
  std::vector<std::uint8_t> configuration;
  // Set by a DeviceGone fault. The record stays in devices_ until the device leaves, but Submit
  // and GetBusInfo already answer USBD_STATUS_DEVICE_GONE.
  bool gone = false;
  // Zero while no configuration is selected.
  std::uint64_t configuration_handle = 0;
  std::map<std::uint64_t, Pipe> pipes;  // by handle
  using PendingMap = std::map<std::uint64_t, Pending>;
  PendingMap pending;  // by transfer id
  // A transfer is pending on nodes of finished ones, as one comes and goes with every frame.
  core::ReusedNodes<PendingMap> spare_pending{16};
  std::map<UCHAR, std::vector<FaultState>> faults;  // by endpoint address

  const Pipe* FindPipe(std::uint64_t handle) const {
    auto it = pipes.find(handle);
    return it == pipes.end() ? nullptr : &it->second;
  }
  // The fault that applies to the next transfer on the endpoint, if any.
  std::optional<UsbFault> TakeFault(UCHAR endpoint) {
    auto it = faults.find(endpoint);
    if (it == faults.end()) return std::nullopt;
    for (FaultState& state : it->second) {
      // Rules are tried in the order they were added, and the first that applies ends the search,
      // so later rules do not count that transfer as seen.
      ++state.seen;
      // With skip 2 and count 1, the first two transfers raise seen to 1 and 2 and pass, the third
      // has seen 3 and is hit, and the fourth passes because applied has reached 1. A count of 0
      // sets no limit.
      if (state.seen > state.fault.skip &&
          (state.fault.count == 0 || state.applied < state.fault.count)) {
        ++state.applied;
        return state.fault;
      }
    }
    return std::nullopt;
  }
};


// An interface setting found in a configuration, with its endpoints. The pointers lead into the
// configuration's bytes, so a choice may be used only while that vector lives unchanged.
struct UsbBus::InterfaceChoice {
  const USB_INTERFACE_DESCRIPTOR* descriptor = nullptr;
  std::vector<const USB_ENDPOINT_DESCRIPTOR*> endpoints;
};

namespace {

using InterfaceChoice = UsbBus::InterfaceChoice;

// Handles given to drivers are plain numbers in pointer form. The bus turns them back with
// HandleValue and compares or looks them up; it does not dereference them.
template <class H>
H MakeHandle(std::uint64_t value) {
  return reinterpret_cast<H>(static_cast<std::uintptr_t>(value));
}
template <class H>
std::uint64_t HandleValue(H handle) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
}

// Periodic bandwidth of an endpoint in kbit/s: one packet every bInterval frames of 1 ms.
ULONG PeriodicBandwidth(USBD_PIPE_TYPE type, USHORT max_packet, UCHAR interval) {
  // Bulk and control endpoints reserve nothing, so they count as 0.
  if (type != UsbdPipeTypeIsochronous && type != UsbdPipeTypeInterrupt) return 0;
  // An isochronous endpoint is charged for every frame whatever its interval: 1023 bytes give 1023
  // * 8 / 1 = 8184. An interrupt endpoint of 64 bytes with interval 8 gives 64. An interval of 0
  // counts as 1, which keeps the division valid.
  ULONG frames = type == UsbdPipeTypeIsochronous ? 1 : std::max<ULONG>(interval, 1);
  return max_packet * 8u / frames;
}

// The mask keeps the two transfer type bits, so an isochronous endpoint's synchronization bits do
// not matter: 0x05 is read as type 1. The type left for the default case is control.
USBD_PIPE_TYPE PipeType(UCHAR attributes) {
  switch (attributes & USB_ENDPOINT_TYPE_MASK) {
    case USB_ENDPOINT_TYPE_ISOCHRONOUS: return UsbdPipeTypeIsochronous;
    case USB_ENDPOINT_TYPE_BULK: return UsbdPipeTypeBulk;
    case USB_ENDPOINT_TYPE_INTERRUPT: return UsbdPipeTypeInterrupt;
    default: return UsbdPipeTypeControl;
  }
}

// The endpoint descriptors of one interface descriptor inside a validated configuration.
std::vector<const USB_ENDPOINT_DESCRIPTOR*> InterfaceEndpoints(
    const std::vector<std::uint8_t>& configuration, const USB_INTERFACE_DESCRIPTOR* interface) {
  std::vector<const USB_ENDPOINT_DESCRIPTOR*> endpoints;
  // The search starts behind the interface descriptor; from its own position the search for the
  // next interface would find this same one.
  const void* position = reinterpret_cast<const UCHAR*>(interface) + interface->bLength;
  auto total = static_cast<ULONG>(configuration.size());
  for (;;) {
    const USB_COMMON_DESCRIPTOR* endpoint = USBD_ParseDescriptors(
        configuration.data(), total, position, USB_ENDPOINT_DESCRIPTOR_TYPE);
    const USB_COMMON_DESCRIPTOR* next_interface = USBD_ParseDescriptors(
        configuration.data(), total, position, USB_INTERFACE_DESCRIPTOR_TYPE);
    // An endpoint belongs to this interface as long as no other interface descriptor comes before
    // it. An alternate setting without endpoints thus gives an empty list, although the parser
    // finds the endpoints of a later setting. Both pointers lie in one buffer, so their order is
    // the order of the descriptors.
    if (endpoint == nullptr || (next_interface != nullptr && next_interface < endpoint)) break;
    endpoints.push_back(reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(endpoint));
    // Steps past the endpoint found. Descriptors of other types in between are passed over by the
    // search for a type.
    position = reinterpret_cast<const UCHAR*>(endpoint) + endpoint->bLength;
  }
  return endpoints;
}


// Gives nothing for an empty configuration, for a number and alternate setting that do not exist
// together, and for a setting with too many endpoints. The selection routines turn each of these
// into an error status.
std::optional<InterfaceChoice> FindInterface(const std::vector<std::uint8_t>& configuration,
                                             UCHAR number, UCHAR alternate) {
  if (configuration.empty()) return std::nullopt;
  const auto* header = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(configuration.data());
  // The three -1 arguments accept any class, subclass and protocol.
  const USB_INTERFACE_DESCRIPTOR* descriptor =
      USBD_ParseConfigurationDescriptorEx(header, header, number, alternate, -1, -1, -1);
  if (descriptor == nullptr) return std::nullopt;
  InterfaceChoice choice{descriptor, InterfaceEndpoints(configuration, descriptor)};
  // FillInterfaceLocked writes one Pipes entry per endpoint without a check of its own and relies
  // on this limit.
  if (choice.endpoints.size() > USBD_MAXIMUM_PIPES_PER_INTERFACE) return std::nullopt;
  return choice;
}

ULONG ChoiceBandwidth(const InterfaceChoice& choice) {
  ULONG sum = 0;
  for (const USB_ENDPOINT_DESCRIPTOR* endpoint : choice.endpoints)
    sum += PeriodicBandwidth(PipeType(endpoint->bmAttributes), endpoint->wMaxPacketSize,
                             endpoint->bInterval);
  return sum;
}

// The transfer buffer length and buffer of the URB forms that carry data.
struct TransferFields {
  // A pointer to the URB's own field, so that callers can write back the number of bytes moved. It
  // is null for functions outside the four listed in FieldsOf.
  ULONG* length;
  PVOID buffer;
};
TransferFields FieldsOf(URB& urb) {
  switch (urb.UrbHeader.Function) {
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
      return {&urb.UrbBulkOrInterruptTransfer.TransferBufferLength,
              urb.UrbBulkOrInterruptTransfer.TransferBuffer};
    case URB_FUNCTION_ISOCH_TRANSFER:
      return {&urb.UrbIsochronousTransfer.TransferBufferLength,
              urb.UrbIsochronousTransfer.TransferBuffer};
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
      return {&urb.UrbControlDescriptorRequest.TransferBufferLength,
              urb.UrbControlDescriptorRequest.TransferBuffer};
    case URB_FUNCTION_VENDOR_DEVICE:
      return {&urb.UrbControlVendorClassRequest.TransferBufferLength,
              urb.UrbControlVendorClassRequest.TransferBuffer};
    default:
      return {nullptr, nullptr};
  }
}

// Reads the flag through the bulk form for isochronous URBs too, which rests on both forms keeping
// TransferFlags at the same place. For pending URBs, Submit has already made the flag agree with
// the endpoint.
bool IsIn(const URB& urb) {
  return (urb.UrbBulkOrInterruptTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
}

// Fills a data URB from the device's answer: IN data copied up to the buffer's length, the
// length field set to the bytes moved.
void FillResult(URB& urb, bool in, const UsbTransferResult& result) {
  TransferFields fields = FieldsOf(urb);
  USBD_STATUS status = result.status;
  if (urb.UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER) {
    _URB_ISOCH_TRANSFER& iso = urb.UrbIsochronousTransfer;
    ULONG total = 0;
    iso.ErrorCount = 0;
    for (ULONG i = 0; i < iso.NumberOfPackets; ++i) {
      USBD_ISO_PACKET_DESCRIPTOR* packet = UsbIsoPacket(iso, i);
      // A packet's room reaches to the next packet's offset, and the last one's to the end of the
      // buffer. Offsets 0, 192 and 384 with a buffer of 576 give each packet 192 bytes.
      ULONG end = i + 1 < iso.NumberOfPackets ? UsbIsoPacket(iso, i + 1)->Offset
                                              : iso.TransferBufferLength;
      // Submit refuses offsets that run backwards or past the buffer, so this unsigned subtraction
      // does not wrap.
      ULONG room = end - packet->Offset;
      packet->Length = 0;
      // If the whole transfer failed, each packet takes its status. If it succeeded but the model
      // answered fewer packets than were asked for, the rest are marked as not accessed.
      if (i >= result.packets.size() || !USBD_SUCCESS(status)) {
        packet->Status = USBD_SUCCESS(status) ? USBD_STATUS_ISO_NOT_ACCESSED_BY_HW : status;
      } else {
        const UsbIsoPacketResult& answer = result.packets[i];
        packet->Status = answer.status;
        if (USBD_SUCCESS(answer.status)) {
          auto n = static_cast<ULONG>(std::min<std::size_t>(room, answer.data.size()));
          if (n > 0) std::memcpy(static_cast<UCHAR*>(iso.TransferBuffer) + packet->Offset,
                                 answer.data.data(), n);
          packet->Length = n;
          // The part that fits is kept and counted although the packet is an error: 200 bytes for
          // a room of 192 leave Length at 192 with an overrun status.
          if (answer.data.size() > room) packet->Status = USBD_STATUS_BUFFER_OVERRUN;
        }
      }
      if (!USBD_SUCCESS(packet->Status)) ++iso.ErrorCount;
      total += packet->Length;
    }
    // Written after the loop, because the last packet's room is worked out from the old value.
    iso.TransferBufferLength = total;
    // Single bad packets show up just in ErrorCount and their own status; the transfer fails as a
    // whole when no packet succeeded.
    if (USBD_SUCCESS(status) && iso.ErrorCount == iso.NumberOfPackets)
      status = USBD_STATUS_ISOCH_REQUEST_FAILED;
  } else if (fields.length != nullptr) {
    // A failed transfer reports 0 bytes moved. A successful OUT transfer keeps the length that was
    // submitted.
    if (!USBD_SUCCESS(status)) {
      *fields.length = 0;
    } else if (in) {
      // A buffer of 64 and an answer of 70 bytes copy 64, set the length to 64 and turn the status
      // into an overrun.
      auto n = static_cast<ULONG>(std::min<std::size_t>(*fields.length, result.data.size()));
      if (n > 0) std::memcpy(fields.buffer, result.data.data(), n);
      if (result.data.size() > *fields.length) status = USBD_STATUS_BUFFER_OVERRUN;
      *fields.length = n;
    }
  }
  urb.UrbHeader.Status = status;
}

// A null buffer is accepted when the length is 0, as nothing is then read or written.
bool ValidBuffer(const TransferFields& fields) {
  return fields.length != nullptr && (*fields.length == 0 || fields.buffer != nullptr);
}

}  // namespace

// --- UsbBus ---

UsbBus::UsbBus(core::Clock& clock, UsbBusOptions options)
    : own_scheduler_(std::make_unique<UsbClockScheduler>(clock)),
      scheduler_(own_scheduler_.get()),
      options_(options) {}

// The scheduler given here is not owned, and it must stay usable as long as the bus is in use.
UsbBus::UsbBus(UsbScheduler& scheduler, UsbBusOptions options)
    : scheduler_(&scheduler), options_(options) {}

UsbBus::~UsbBus() {
  // Work that refers to the bus stops first (a scheduler supplied from outside may outlive
  // the bus); what had not run is dropped, and the models are told they left.
  {
    core::LockGuard guard(life_->lock);
    // Guarded work runs with this lock held, so taking it waits for a running item to end. Items
    // that run later find alive false and leave the bus untouched.
    life_->alive = false;
  }
  own_scheduler_.reset();
  std::vector<std::unique_ptr<Record>> records;
  {
    core::LockGuard guard(lock_);
    // The records are moved out so that Detached is called with lock_ free. A model that uses its
    // port from there finds no device, and the port itself still exists as part of the record.
    for (auto& [id, record] : devices_) records.push_back(std::move(record));
    devices_.clear();
  }
  for (const auto& record : records) record->model->Detached();
}

// Returns the new device's id, or 0 when the device descriptor has the wrong size or type. A bad
// configuration descriptor does not stop the attach.
UsbDeviceId UsbBus::Attach(Model model, UsbCompletionMode mode, const std::vector<UsbArrivalFault>& faults) {
  std::vector<std::uint8_t> device = model->DeviceDescriptor();
  // The size is tested first, so the two header bytes exist when they are read.
  if (device.size() != sizeof(USB_DEVICE_DESCRIPTOR) || device[0] != sizeof(USB_DEVICE_DESCRIPTOR) ||
      device[1] != USB_DEVICE_DESCRIPTOR_TYPE)
    return 0;
  auto record = std::make_unique<Record>();
  std::memcpy(&record->descriptor, device.data(), device.size());
  record->configuration = model->ConfigurationDescriptor();
  // A configuration that does not hold together is kept out; selecting it then fails.
  if (!UsbValidateConfigurationDescriptor(record->configuration.data(),
                                          static_cast<ULONG>(record->configuration.size())))
    record->configuration.clear();
  record->model = model;
  record->mode = mode;
  // Added before the device is visible on the bus, so the very first transfer can already meet a
  // fault.
  for (const UsbArrivalFault& arrival : faults) record->faults[arrival.endpoint].push_back({arrival.fault});
  Port* port;
  UsbDeviceId id;
  std::function<void(UsbDeviceId, bool)> handler;
  {
    core::LockGuard guard(lock_);
    id = next_device_++;
    record->id = id;
    record->port = std::make_unique<Port>(*this, id);
    port = record->port.get();
    // Entered before the model hears of the attach, so port calls made from inside Attached find
    // the device.
    devices_.emplace(id, std::move(record));
    // Copied under the lock and called after it is released, so the handler can call back into the
    // bus.
    handler = arrival_handler_;
  }
  model->Attached(*port);
  {
    core::LockGuard guard(lock_);
    // Looked up again because the device may have left during Attached. In that case Leave has
    // kept the port alive in unattached_ports_, and there is no record to mark.
    auto it = devices_.find(id);
    if (it != devices_.end()) it->second->attached = true;
  }
  if (handler) handler(id, true);
  return id;
}

void UsbBus::Detach(UsbDeviceId device) {
  {
    core::LockGuard guard(lock_);
    // Withdraws a return that Reenumerate has planned. Without this the device would come back
    // after the delay although it was pulled out.
    returning_.erase(device);
  }
  Leave(device);
}

// The ids are gathered first because Leave takes lock_ itself and erases from devices_.
void UsbBus::DetachAll() {
  std::vector<UsbDeviceId> ids;
  {
    core::LockGuard guard(lock_);
    returning_.clear();
    for (auto& [id, record] : devices_) ids.push_back(id);
  }
  for (UsbDeviceId id : ids) Leave(id);
}

// Removes a device for Detach, DetachAll and Reenumerate. A repeated call finds no record and
// returns, so the model is told once. Unlike Detach, it leaves a planned return in place.
void UsbBus::Leave(UsbDeviceId device) {
  std::unique_ptr<Record> record;
  std::vector<Completed> gone;
  std::function<void(UsbDeviceId, bool)> handler;
  {
    core::LockGuard guard(lock_);
    auto it = devices_.find(device);
    if (it == devices_.end()) return;
    // Held locally to the end of the function, which keeps the model reachable for Detached after
    // the map entry is erased.
    record = std::move(it->second);
    devices_.erase(it);
    // Gone before its attach was told to the model, which may then hold the port after its
    // Detached: that port stays for the bus's life.
    if (!record->attached) unattached_ports_.push_back(std::move(record->port));
    gone = CancelLocked(*record, USBD_STATUS_DEVICE_GONE, [](const Pending&) { return true; });
    handler = arrival_handler_;
  }
  // The model hears first, then the cancelled transfers complete, then the arrival handler runs,
  // all with lock_ free.
  record->model->Detached();
  Deliver(record->mode, std::move(gone));
  if (handler) handler(device, false);
}

// The last field tells whether a configuration is selected. A device marked gone by a fault is
// still reported until it leaves.
std::optional<UsbDeviceInfo> UsbBus::Device(UsbDeviceId device) {
  core::LockGuard guard(lock_);
  auto it = devices_.find(device);
  if (it == devices_.end()) return std::nullopt;
  return UsbDeviceInfo{device, it->second->descriptor, it->second->configuration_handle != 0};
}

std::vector<UsbDeviceId> UsbBus::Devices() {
  core::LockGuard guard(lock_);
  std::vector<UsbDeviceId> ids;
  for (auto& [id, record] : devices_) ids.push_back(id);
  return ids;
}

// Attach and Leave work on a copy, so one already under way may still call the former handler
// after this returns.
void UsbBus::SetArrivalHandler(std::function<void(UsbDeviceId, bool)> handler) {
  core::LockGuard guard(lock_);
  arrival_handler_ = std::move(handler);
}

// Submit copies the mode when it starts, so a change takes effect with the next URB. Answers the
// model gives later through its port are deferred in either mode.
void UsbBus::SetCompletionMode(UsbDeviceId device, UsbCompletionMode mode) {
  core::LockGuard guard(lock_);
  auto it = devices_.find(device);
  if (it != devices_.end()) it->second->mode = mode;
}

// Adds the rule behind the endpoint's existing ones, which are tried first. Address 0 is the one
// SubmitControl consults. An unknown device is ignored.
void UsbBus::InjectFault(UsbDeviceId device, UCHAR endpoint, UsbFault fault) {
  core::LockGuard guard(lock_);
  auto it = devices_.find(device);
  if (it != devices_.end()) it->second->faults[endpoint].push_back({fault});
}

// Counts faults when they are taken for a transfer, by kind and endpoint address, across all
// devices.
std::uint64_t UsbBus::FaultsApplied(UsbFault::Kind kind, UCHAR endpoint) {
  core::LockGuard guard(lock_);
  auto it = faults_applied_.find({kind, endpoint});
  return it == faults_applied_.end() ? 0 : it->second;
}

std::uint64_t UsbBus::FaultsApplied(UsbFault::Kind kind) {
  core::LockGuard guard(lock_);
  std::uint64_t applied = 0;
  for (const auto& [key, count] : faults_applied_) applied += key.first == kind ? count : 0;
  return applied;
}

// Bandwidth taken by something outside the attached devices; it enters each later bandwidth sum.
void UsbBus::SetOtherBandwidth(ULONG consumed) {
  core::LockGuard guard(lock_);
  other_bandwidth_ = consumed;
}

// Sums the periodic bandwidth of the whole bus plus what a selection would add; the caller holds
// lock_. With replacing set, that device's pipes are left out, either all of them or those of one
// interface. An isochronous interface going from 1023 to 512 bytes is thus tested with 4096 and
// not with 8184 + 4096.
ULONG UsbBus::ConsumedBandwidthLocked(const Record* replacing, std::optional<UCHAR> interface,
                                      ULONG added) {
  ULONG sum = other_bandwidth_ + added;
  for (auto& [id, record] : devices_) {
    for (auto& [handle, pipe] : record->pipes) {
      // The pipes that a selection in progress replaces do not count.
      if (record.get() == replacing && (!interface || pipe.interface == *interface)) continue;
      sum += PeriodicBandwidth(pipe.type, pipe.max_packet, pipe.interval);
    }
  }
  return sum;
}

// The figures are for the whole bus; the device is needed just to be present. On failure the
// caller's structure is left as it was.
USBD_STATUS UsbBus::GetBusInfo(UsbDeviceId device, USB_BUS_NOTIFICATION& information) {
  core::LockGuard guard(lock_);
  auto it = devices_.find(device);
  if (it == devices_.end() || it->second->gone) return USBD_STATUS_DEVICE_GONE;
  information = {};
  information.TotalBandwidth = options_.total_bandwidth;
  information.ConsumedBandwidth = ConsumedBandwidthLocked(nullptr, std::nullopt, 0);
  return USBD_STATUS_SUCCESS;
}

// Takes the matching transfers out of pending and fills in their URBs, but calls no completion:
// the caller holds lock_ and passes the list to Deliver after releasing it. A model's later answer
// for such a transfer finds no entry and is dropped.
std::vector<UsbBus::Completed> UsbBus::CancelLocked(
    Record& record, USBD_STATUS status, const std::function<bool(const Pending&)>& which) {
  std::vector<Completed> done;
  for (auto it = record.pending.begin(); it != record.pending.end();) {
    if (!which(it->second)) {
      ++it;
      continue;
    }
    // Carries no data, so FillResult sets the lengths to 0 and gives each isochronous packet the
    // same status.
    UsbTransferResult result;
    result.status = status;
    FillResult(*it->second.urb, IsIn(*it->second.urb), result);
    done.push_back({it->second.urb, std::move(it->second.completion)});
    // Taken before the erase, which makes the current iterator invalid.
    auto next = std::next(it);
    record.spare_pending.Erase(record.pending, it);
    it = next;
  }
  return done;
}

// Ends one transfer with the model's answer; the caller holds lock_ and delivers the result once
// it is free.
std::optional<UsbBus::Completed> UsbBus::TakePendingLocked(Record& record, std::uint64_t id,
                                                           const UsbTransferResult& result) {
  auto it = record.pending.find(id);
  // The transfer was cancelled or completed before. Its URB may already be back with the driver,
  // so it is not touched.
  if (it == record.pending.end()) return std::nullopt;
  Pending pending = std::move(it->second);
  record.spare_pending.Erase(record.pending, it);
  auto pipe = record.pipes.find(pending.pipe);
  // A stall stops the pipe for later transfers until it is reset. Isochronous pipes are left
  // running.
  if (pipe != record.pipes.end() && result.status == USBD_STATUS_STALL_PID &&
      pipe->second.type != UsbdPipeTypeIsochronous)
    pipe->second.halted = true;
  FillResult(*pending.urb, IsIn(*pending.urb), result);
  return Completed{pending.urb, std::move(pending.completion)};
}

// Runs completions in list order, at once or in a single posted item. It must be called with lock_
// free, since a completion may submit the next URB. The posted item refers to the list alone and
// not to the bus, so it needs no life check.
void UsbBus::Deliver(UsbCompletionMode mode, std::vector<Completed> done) {
  if (done.empty()) return;
  if (mode == UsbCompletionMode::Inline) {
    for (Completed& item : done) item.completion(*item.urb);
    return;
  }
  scheduler_->Post(core::Duration::zero(), [done = std::move(done)]() mutable {
    for (Completed& item : done) item.completion(*item.urb);
  });
}

void UsbBus::DeliverOne(UsbCompletionMode mode, Completed done) {
  if (mode == UsbCompletionMode::Inline) {
    done.completion(*done.urb);
    return;
  }
  scheduler_->PostCompletion(done.urb, std::move(done.completion));
}

void UsbBus::CompleteFromModel(UsbDeviceId device, std::uint64_t id, UsbTransferResult result) {
  std::optional<Completed> done;
  {
    core::LockGuard guard(lock_);
    auto it = devices_.find(device);
    if (it == devices_.end()) return;
    done = TakePendingLocked(*it->second, id, result);
  }
  // A completion that the model gives later never runs inside the model's call.
  if (done) DeliverOne(UsbCompletionMode::Deferred, std::move(*done));
}

bool UsbBus::Alive(UsbDeviceId device) {
  core::LockGuard guard(lock_);
  return devices_.count(device) != 0;
}

// Runs work on the scheduler unless the bus has gone by then. The life object is shared with the
// posted item, so its lock still exists after the bus. That lock is held during the work, which
// must therefore not destroy the bus: the destructor takes the same lock.
void UsbBus::PostGuarded(core::Duration delay, std::function<void()> work) {
  scheduler_->Post(delay, [life = life_, work = std::move(work)] {
    core::LockGuard guard(life->lock);
    if (life->alive) work();
  });
}

void UsbBus::ScheduleFor(UsbDeviceId device, core::Duration delay, std::function<void()> work) {
  // PostGuarded's guard and the device's check in one routine: a device model schedules
  // something for nearly every transfer.
  scheduler_->Post(delay, [this, life = life_, device, work = std::move(work)] {
    core::LockGuard guard(life->lock);
    // The order matters: Alive reads the bus's members, which may be used only after the life flag
    // was found true.
    if (life->alive && Alive(device)) work();
  });
}

// Makes the device leave and come back after the delay. The model is kept in returning_ because
// its record goes when the device leaves.
void UsbBus::Reenumerate(UsbDeviceId device, core::Duration delay) {
  UsbCompletionMode mode;
  {
    core::LockGuard guard(lock_);
    auto it = devices_.find(device);
    if (it == devices_.end()) return;
    mode = it->second->mode;
    returning_[device] = it->second->model;
  }
  // The model asks from inside one of its own calls; it leaves once that call is over. It comes
  // back only if nobody pulled it out meanwhile: a real device unplugged while it re-enumerates
  // is gone.
  PostGuarded(core::Duration::zero(), [this, device] { Leave(device); });
  // On UsbClockScheduler this runs after the leave even with a delay of 0, as it was posted
  // second. If the model asked twice, the first of these items takes the entry from returning_ and
  // the second finds none, so the device comes back once.
  PostGuarded(delay, [this, device, mode] {
    Model model;
    {
      core::LockGuard guard(lock_);
      auto it = returning_.find(device);
      if (it == returning_.end()) return;
      model = std::move(it->second);
      returning_.erase(it);
    }
    // The device returns as a new record with a new id; its completion mode is carried over.
    Attach(model, mode);
  });
}

// Accepts a URB and reports its outcome through the completion. In Inline mode a result known at
// once is also returned; in Deferred mode the answer is USBD_STATUS_PENDING and the URB holds the
// real status later. A null URB or an empty completion is refused without any callback.
USBD_STATUS UsbBus::Submit(UsbDeviceId device, URB* urb, UsbCompletion completion) {
  if (urb == nullptr || !completion) return USBD_STATUS_INVALID_PARAMETER;
  Model model;
  UsbCompletionMode mode = UsbCompletionMode::Inline;
  std::vector<Completed> done;
  USBD_STATUS status = USBD_STATUS_SUCCESS;
  bool refused = false;
  std::optional<UsbTransferRequest> transfer;
  USHORT function = urb->UrbHeader.Function;
  {
    core::LockGuard guard(lock_);
    auto it = devices_.find(device);
    Record* record = it == devices_.end() ? nullptr : it->second.get();
    if (record == nullptr || record->gone) {
      status = USBD_STATUS_DEVICE_GONE;
    } else {
      // Copied out so that the model can be called after lock_ is released.
      model = record->model;
      mode = record->mode;
      if (function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER ||
          function == URB_FUNCTION_ISOCH_TRANSFER) {
        bool iso = function == URB_FUNCTION_ISOCH_TRANSFER;
        USBD_PIPE_HANDLE handle = iso ? urb->UrbIsochronousTransfer.PipeHandle
                                      : urb->UrbBulkOrInterruptTransfer.PipeHandle;
        std::uint64_t pipe_handle = HandleValue(handle);
        const Pipe* pipe = record->FindPipe(pipe_handle);
        TransferFields fields = FieldsOf(*urb);
        ULONG form = iso ? sizeof(_URB_ISOCH_TRANSFER) : sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
        if (urb->UrbHeader.Length < form || !ValidBuffer(fields)) {
          status = USBD_STATUS_INVALID_PARAMETER;
        } else if (pipe == nullptr) {
          status = USBD_STATUS_INVALID_PIPE_HANDLE;
        } else if (iso != (pipe->type == UsbdPipeTypeIsochronous) ||
                   pipe->type == UsbdPipeTypeControl) {
          status = USBD_STATUS_INVALID_PARAMETER;
        } else {
          UsbTransferRequest request;
          request.endpoint = pipe->endpoint;
          request.type = pipe->type;
          bool in = USB_ENDPOINT_DIRECTION_IN(pipe->endpoint);
          // The endpoint decides the direction; the URB's flag is made to agree with it.
          urb->UrbBulkOrInterruptTransfer.TransferFlags =
              (urb->UrbBulkOrInterruptTransfer.TransferFlags & ~USBD_TRANSFER_DIRECTION_IN) |
              (in ? USBD_TRANSFER_DIRECTION_IN : 0);
          if (iso) {
            _URB_ISOCH_TRANSFER& isoch = urb->UrbIsochronousTransfer;
            ULONG packets = isoch.NumberOfPackets;
            // Isochronous transfers are accepted for IN endpoints, with 1 to 1024 packets, and the
            // URB must be long enough to hold the packet array before it is read.
            if (!in || packets == 0 || packets > 1024 ||
                urb->UrbHeader.Length < GET_ISO_URB_SIZE(packets)) {
              status = USBD_STATUS_INVALID_PARAMETER;
            } else {
              request.iso_packet_lengths.reserve(packets);
              for (ULONG i = 0; i < packets && status == USBD_STATUS_SUCCESS; ++i) {
                ULONG offset = UsbIsoPacket(isoch, i)->Offset;
                ULONG end = i + 1 < packets ? UsbIsoPacket(isoch, i + 1)->Offset
                                            : isoch.TransferBufferLength;
                // Offsets 0, 200 and 100 in a buffer of 300 fail at the second packet, whose room
                // would end at 100 before it starts. FillResult depends on this check.
                if (offset > end || end > isoch.TransferBufferLength)
                  status = USBD_STATUS_INVALID_PARAMETER;
                else
                  request.iso_packet_lengths.push_back(end - offset);
              }
            }
          } else if (in) {
            request.in_length = *fields.length;
          } else {
            request.out = {static_cast<const std::uint8_t*>(fields.buffer), *fields.length};
          }
          if (status == USBD_STATUS_SUCCESS && pipe->halted) status = USBD_STATUS_ENDPOINT_HALTED;
          std::optional<UsbFault> fault;
          // Taken once the transfer has passed the other checks, so refused URBs do not use up a
          // fault's skip or count.
          if (status == USBD_STATUS_SUCCESS) fault = record->TakeFault(pipe->endpoint);
          if (fault) ++faults_applied_[{fault->kind, pipe->endpoint}];
          bool never = false;
          if (fault) {
            switch (fault->kind) {
              case UsbFault::Kind::Stall:
                // An isochronous endpoint has no handshake to stall with: a stall meant for the
                // bulk endpoint an alternate setting had at the same address fails the transfer
                // and leaves the pipe running.
                if (iso) {
                  status = USBD_STATUS_ISOCH_REQUEST_FAILED;
                  break;
                }
                record->pipes[pipe_handle].halted = true;
                status = USBD_STATUS_STALL_PID;
                break;
              case UsbFault::Kind::ErrorStatus:
                status = fault->status;
                break;
              case UsbFault::Kind::DeviceGone:
                // The other pending transfers are collected here and this URB is added behind them
                // further down, so they complete before it.
                record->gone = true;
                done = CancelLocked(*record, USBD_STATUS_DEVICE_GONE,
                                    [](const Pending&) { return true; });
                status = USBD_STATUS_DEVICE_GONE;
                break;
              case UsbFault::Kind::NeverComplete:
                // The transfer is filed as pending but not shown to the model. It waits until an
                // abort, a selection or the device's leaving cancels it.
                never = true;
                break;
              case UsbFault::Kind::RefuseSubmit:
                status = fault->status;
                refused = true;
                break;
              // Has an effect on control replies alone; a transfer on a pipe goes ahead as usual.
              case UsbFault::Kind::ShortReply:
                break;
            }
          }
          if (status == USBD_STATUS_SUCCESS) {
            request.id = next_transfer_++;
            // Filed before the model sees the transfer. The model may answer through its port
            // while still inside Transfer, and an abort on another thread must be able to find it.
            record->spare_pending.Insert(record->pending, request.id)->second =
                Pending{urb, std::move(completion), pipe_handle};
            status = USBD_STATUS_PENDING;
            if (!never) transfer = std::move(request);
          }
        }
      } else if (function == URB_FUNCTION_ABORT_PIPE || function == URB_FUNCTION_RESET_PIPE) {
        std::uint64_t pipe_handle = HandleValue(urb->UrbPipeRequest.PipeHandle);
        auto pipe = record->pipes.find(pipe_handle);
        if (urb->UrbHeader.Length < sizeof(_URB_PIPE_REQUEST)) {
          status = USBD_STATUS_INVALID_PARAMETER;
        } else if (pipe == record->pipes.end()) {
          status = USBD_STATUS_INVALID_PIPE_HANDLE;
        } else if (function == URB_FUNCTION_ABORT_PIPE) {
          // Cancels the transfers of this one pipe. The status stays USBD_STATUS_SUCCESS, which
          // leads to the switch below where the model is told.
          done = CancelLocked(*record, USBD_STATUS_CANCELED,
                              [&](const Pending& p) { return p.pipe == pipe_handle; });
          // Not a transfer here: it just carries the endpoint address to the model call made after
          // the lock is released.
          transfer = UsbTransferRequest{};
          transfer->endpoint = pipe->second.endpoint;
        } else {
          pipe->second.halted = false;
          transfer = UsbTransferRequest{};
          transfer->endpoint = pipe->second.endpoint;
        }
      }
    }
  }
  if (status != USBD_STATUS_SUCCESS && status != USBD_STATUS_PENDING) {
    urb->UrbHeader.Status = status;
    TransferFields fields = FieldsOf(*urb);
    if (fields.length != nullptr) *fields.length = 0;
    if (refused) {
      // A refused submit completes right here in both modes, and the caller gets the fault's
      // status, not USBD_STATUS_PENDING.
      completion(*urb);
      return status;
    }
    // Placed behind any transfers cancelled by a DeviceGone fault, so the URB that met the fault
    // completes last.
    done.push_back({urb, std::move(completion)});
    Deliver(mode, std::move(done));
    return mode == UsbCompletionMode::Inline ? status : USBD_STATUS_PENDING;
  }

  if (status == USBD_STATUS_PENDING) {
    // A data transfer: the URB waits among the pending ones while the model looks at it.
    Deliver(mode, std::move(done));
    // Empty for a NeverComplete fault, where the model is not called.
    if (!transfer) return USBD_STATUS_PENDING;
    std::optional<UsbTransferResult> result = model->Transfer(*transfer);
    // No answer yet: the model finishes the transfer later with CompleteTransfer on its port.
    if (!result) return USBD_STATUS_PENDING;
    std::optional<Completed> now;
    {
      core::LockGuard guard(lock_);
      auto it = devices_.find(device);
      // The entry is looked up again, as the transfer may have been cancelled during the model's
      // call. Then this answer is dropped and the URB, already completed elsewhere, is left alone.
      if (it != devices_.end()) now = TakePendingLocked(*it->second, transfer->id, *result);
    }
    if (!now) return USBD_STATUS_PENDING;
    // Read before delivery, because the completion may reuse or free the URB.
    USBD_STATUS final_status = now->urb->UrbHeader.Status;
    DeliverOne(mode, std::move(*now));
    return mode == UsbCompletionMode::Inline ? final_status : USBD_STATUS_PENDING;
  }

  // Requests the bus answers at once, after asking the model.
  switch (function) {
    case URB_FUNCTION_ABORT_PIPE:
      model->AbortEndpoint(transfer->endpoint);
      break;
    case URB_FUNCTION_RESET_PIPE:
      model->ResetEndpoint(transfer->endpoint);
      break;
    case URB_FUNCTION_SELECT_CONFIGURATION:
      status = SelectConfiguration(device, urb, model, done);
      break;
    case URB_FUNCTION_SELECT_INTERFACE:
      status = SelectInterface(device, urb, model, done);
      break;
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
    case URB_FUNCTION_VENDOR_DEVICE:
      status = SubmitControl(device, urb, model);
      break;
    default:
      status = USBD_STATUS_INVALID_URB_FUNCTION;
      break;
  }
  urb->UrbHeader.Status = status;
  // The transfers that the request cancelled come first in the list, so they have completed when
  // the request itself does.
  done.push_back({urb, std::move(completion)});
  Deliver(mode, std::move(done));
  return mode == UsbCompletionMode::Inline ? status : USBD_STATUS_PENDING;
}

// Answers a descriptor or vendor request on the spot, without a pending entry. It returns the
// status, and Submit writes it into the URB and runs the completion.
USBD_STATUS UsbBus::SubmitControl(UsbDeviceId device, URB* urb, Model model) {
  bool descriptor_request = urb->UrbHeader.Function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  ULONG form = descriptor_request ? sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST)
                                  : sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
  TransferFields fields = FieldsOf(*urb);
  if (urb->UrbHeader.Length < form || !ValidBuffer(fields)) {
    *fields.length = 0;
    return USBD_STATUS_INVALID_PARAMETER;
  }
  std::optional<UsbFault> fault;
  std::vector<std::uint8_t> device_descriptor, configuration;
  {
    core::LockGuard guard(lock_);
    auto it = devices_.find(device);
    if (it == devices_.end()) return USBD_STATUS_DEVICE_GONE;
    fault = it->second->TakeFault(0);
    if (fault) ++faults_applied_[{fault->kind, UCHAR{0}}];
    if (fault && fault->kind == UsbFault::Kind::DeviceGone) it->second->gone = true;
    // Copied under the lock, since the model is asked later with the lock free and the record may
    // leave meanwhile.
    device_descriptor.assign(reinterpret_cast<const std::uint8_t*>(&it->second->descriptor),
                             reinterpret_cast<const std::uint8_t*>(&it->second->descriptor) +
                                 sizeof(USB_DEVICE_DESCRIPTOR));
  }
  // A ShortReply fault lets the request through and shortens its answer further down; the other
  // kinds end it here with no data.
  if (fault && fault->kind != UsbFault::Kind::ShortReply) {
    *fields.length = 0;
    switch (fault->kind) {
      case UsbFault::Kind::Stall: return USBD_STATUS_STALL_PID;
      case UsbFault::Kind::DeviceGone: return USBD_STATUS_DEVICE_GONE;
      // The default pipe answers every request; a transfer that never completes there is an
      // error status after the host controller's time-out.
      case UsbFault::Kind::NeverComplete: return USBD_STATUS_DEV_NOT_RESPONDING;
      default: return fault->status;
    }
  }
  bool in = true;
  UsbTransferResult result;
  if (descriptor_request) {
    _URB_CONTROL_DESCRIPTOR_REQUEST& request = urb->UrbControlDescriptorRequest;
    switch (request.DescriptorType) {
      case USB_DEVICE_DESCRIPTOR_TYPE:
        result.data = device_descriptor;
        break;
      case USB_CONFIGURATION_DESCRIPTOR_TYPE:
        // Comes from the model and not from the record, so a driver can read even a descriptor
        // that failed validation at attach. Indexes other than 0 stall.
        if (request.Index == 0)
          result.data = model->ConfigurationDescriptor();
        else
          result.status = USBD_STATUS_STALL_PID;
        break;
      case USB_STRING_DESCRIPTOR_TYPE:
        if (auto text = model->StringDescriptor(request.Index, request.LanguageId))
          result.data = std::move(*text);
        else
          result.status = USBD_STATUS_STALL_PID;
        break;
      default:
        result.status = USBD_STATUS_STALL_PID;
        break;
    }
    // A descriptor read asks for at most its buffer; what is longer is cut, as on the wire.
    if (result.data.size() > request.TransferBufferLength)
      result.data.resize(request.TransferBufferLength);
  } else {
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& request = urb->UrbControlVendorClassRequest;
    in = (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    // The setup packet's length has 16 bits: a length of 0x10000 would be cut to 0 by the cast
    // below.
    if (request.TransferBufferLength > 0xFFFF) {
      request.TransferBufferLength = 0;
      return USBD_STATUS_INVALID_PARAMETER;
    }
    USB_DEFAULT_PIPE_SETUP_PACKET setup{};
    // The reserved bits are masked to the low five, so a driver can change the recipient but not
    // the direction or the vendor type.
    setup.bmRequestType = static_cast<UCHAR>((in ? BMREQUEST_DEVICE_TO_HOST : BMREQUEST_HOST_TO_DEVICE) |
                                             BMREQUEST_VENDOR | BMREQUEST_TO_DEVICE |
                                             (request.RequestTypeReservedBits & 0x1F));
    setup.bRequest = request.Request;
    setup.wValue = request.Value;
    setup.wIndex = request.Index;
    setup.wLength = static_cast<USHORT>(request.TransferBufferLength);
    std::span<const std::uint8_t> out;
    if (!in) out = {static_cast<const std::uint8_t*>(request.TransferBuffer), request.TransferBufferLength};
    // An answer longer than the buffer is not cut here, unlike a descriptor read: FillResult
    // copies what fits and reports an overrun.
    result = model->ControlTransfer(setup, out);
  }
  // A fault that is still set here is a ShortReply: with reply_length 4, an 18-byte descriptor
  // arrives as 4 bytes.
  if (fault && in && result.data.size() > fault->reply_length) result.data.resize(fault->reply_length);
  FillResult(*urb, in, result);
  // Read back from the URB because FillResult may have turned a success into an overrun.
  return urb->UrbHeader.Status;
}

// Checks the request under lock_, asks the model with the lock free, then takes the lock again to
// swap the pipes. A failure before the swap leaves the old pipes and their transfers as they are
// on the bus. Cancelled transfers are handed back for Submit to deliver.
USBD_STATUS UsbBus::SelectConfiguration(UsbDeviceId device, URB* urb, Model model,
                                        std::vector<Completed>& cancelled) {
  _URB_SELECT_CONFIGURATION& select = urb->UrbSelectConfiguration;
  // The shortest form accepted ends before the first interface record, which is enough for a
  // request to unconfigure.
  if (urb->UrbHeader.Length < offsetof(_URB_SELECT_CONFIGURATION, Interface))
    return USBD_STATUS_INVALID_PARAMETER;
  // A null descriptor unconfigures the device: its transfers are cancelled, its pipes and handle
  // dropped, and the model gets configuration value 0.
  if (select.ConfigurationDescriptor == nullptr) {
    {
      core::LockGuard guard(lock_);
      auto it = devices_.find(device);
      if (it == devices_.end()) return USBD_STATUS_DEVICE_GONE;
      cancelled = CancelLocked(*it->second, USBD_STATUS_CANCELED, [](const Pending&) { return true; });
      it->second->pipes.clear();
      it->second->configuration_handle = 0;
    }
    select.ConfigurationHandle = nullptr;
    return model->SetConfiguration(0);
  }
  // The interface records the driver filled in, each checked to lie inside the URB.
  std::vector<USBD_INTERFACE_INFORMATION*> interfaces;
  auto* base = reinterpret_cast<UCHAR*>(urb);
  ULONG offset = offsetof(_URB_SELECT_CONFIGURATION, Interface);
  while (offset + sizeof(USBD_INTERFACE_INFORMATION) <= urb->UrbHeader.Length) {
    auto* interface = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(base + offset);
    // Records have one fixed size here, so each step moves the offset forward by a known amount.
    // Leftover bytes too few for a record are ignored.
    if (interface->Length != sizeof(USBD_INTERFACE_INFORMATION)) return USBD_STATUS_INVALID_PARAMETER;
    interfaces.push_back(interface);
    offset += interface->Length;
  }
  if (interfaces.empty()) return USBD_STATUS_INVALID_PARAMETER;

  std::vector<InterfaceChoice> choices;
  UCHAR value;
  {
    core::LockGuard guard(lock_);
    auto it = devices_.find(device);
    if (it == devices_.end()) return USBD_STATUS_DEVICE_GONE;
    Record& record = *it->second;
    if (record.configuration.empty()) return USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR;
    // The value comes from the configuration stored at attach; the descriptor in the URB is just
    // tested for null.
    value = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(record.configuration.data())
                ->bConfigurationValue;
    ULONG added = 0;
    for (USBD_INTERFACE_INFORMATION* interface : interfaces) {
      auto choice = FindInterface(record.configuration, interface->InterfaceNumber,
                                  interface->AlternateSetting);
      // One unknown interface or setting refuses the whole request before the model has been asked
      // anything.
      if (!choice) return USBD_STATUS_INVALID_PARAMETER;
      added += ChoiceBandwidth(*choice);
      choices.push_back(std::move(*choice));
    }
    // All of this device's present pipes are left out of the sum, as the selection replaces them.
    // A sum equal to the total still fits.
    if (ConsumedBandwidthLocked(&record, std::nullopt, added) > options_.total_bandwidth)
      return USBD_STATUS_NO_BANDWIDTH;
  }
  USBD_STATUS status = model->SetConfiguration(value);
  for (std::size_t i = 0; i < choices.size() && USBD_SUCCESS(status); ++i)
    status = model->SetInterface(choices[i].descriptor->bInterfaceNumber,
                                 choices[i].descriptor->bAlternateSetting);
  if (!USBD_SUCCESS(status)) return status;

  core::LockGuard guard(lock_);
  // The device may have left while the model was being asked, so the earlier record cannot be
  // used.
  auto it = devices_.find(device);
  if (it == devices_.end()) return USBD_STATUS_DEVICE_GONE;
  Record& record = *it->second;
  // Done before the pipes are cleared, so no pending transfer is left with a handle that no longer
  // exists.
  cancelled = CancelLocked(record, USBD_STATUS_CANCELED, [](const Pending&) { return true; });
  record.pipes.clear();
  // A fresh handle makes the former one stale: SelectInterface accepts only the current value.
  record.configuration_handle = next_handle_++;
  select.ConfigurationHandle = MakeHandle<USBD_CONFIGURATION_HANDLE>(record.configuration_handle);
  for (std::size_t i = 0; i < choices.size(); ++i) FillInterfaceLocked(record, *interfaces[i], choices[i]);
  return USBD_STATUS_SUCCESS;
}

// Opens the setting's pipes and writes their details and handles into the driver's interface
// record. The caller holds lock_ and has already removed the pipes being replaced.
void UsbBus::FillInterfaceLocked(Record& record, USBD_INTERFACE_INFORMATION& interface,
                                 const InterfaceChoice& choice) {
  interface.Class = choice.descriptor->bInterfaceClass;
  interface.SubClass = choice.descriptor->bInterfaceSubClass;
  interface.Protocol = choice.descriptor->bInterfaceProtocol;
  interface.InterfaceHandle = MakeHandle<USBD_INTERFACE_HANDLE>(next_handle_++);
  interface.NumberOfPipes = static_cast<ULONG>(choice.endpoints.size());
  for (std::size_t p = 0; p < choice.endpoints.size(); ++p) {
    const USB_ENDPOINT_DESCRIPTOR& endpoint = *choice.endpoints[p];
    Pipe pipe{endpoint.bEndpointAddress, PipeType(endpoint.bmAttributes), endpoint.wMaxPacketSize,
              endpoint.bInterval, interface.InterfaceNumber};
    // Configurations, interfaces and pipes draw from one counter, so a handle from an earlier
    // selection does not match a new pipe.
    std::uint64_t handle = next_handle_++;
    record.pipes[handle] = pipe;
    USBD_PIPE_INFORMATION& info = interface.Pipes[p];
    info.MaximumPacketSize = pipe.max_packet;
    info.EndpointAddress = pipe.endpoint;
    info.Interval = pipe.interval;
    info.PipeType = pipe.type;
    info.PipeHandle = MakeHandle<USBD_PIPE_HANDLE>(handle);
  }
}

// Switches one interface to another setting while the pipes of the others keep running. It follows
// the same steps as SelectConfiguration: check, ask the model unlocked, then look the device up
// again and swap.
USBD_STATUS UsbBus::SelectInterface(UsbDeviceId device, URB* urb, Model model,
                                    std::vector<Completed>& cancelled) {
  _URB_SELECT_INTERFACE& select = urb->UrbSelectInterface;
  if (urb->UrbHeader.Length < sizeof(_URB_SELECT_INTERFACE) ||
      select.Interface.Length != sizeof(USBD_INTERFACE_INFORMATION))
    return USBD_STATUS_INVALID_PARAMETER;
  USBD_INTERFACE_INFORMATION& interface = select.Interface;
  std::optional<InterfaceChoice> choice;
  {
    core::LockGuard guard(lock_);
    auto it = devices_.find(device);
    if (it == devices_.end()) return USBD_STATUS_DEVICE_GONE;
    Record& record = *it->second;
    // Zero is tested on its own, because a null handle from the driver would otherwise equal the
    // value of an unconfigured device.
    if (record.configuration_handle == 0 ||
        HandleValue(select.ConfigurationHandle) != record.configuration_handle)
      return USBD_STATUS_INVALID_PARAMETER;
    choice = FindInterface(record.configuration, interface.InterfaceNumber, interface.AlternateSetting);
    if (!choice) return USBD_STATUS_INVALID_PARAMETER;
    // Just this interface's present pipes are left out of the sum; the device's other interfaces
    // still count.
    if (ConsumedBandwidthLocked(&record, interface.InterfaceNumber, ChoiceBandwidth(*choice)) >
        options_.total_bandwidth)
      return USBD_STATUS_NO_BANDWIDTH;
  }
  USBD_STATUS status = model->SetInterface(interface.InterfaceNumber, interface.AlternateSetting);
  if (!USBD_SUCCESS(status)) return status;

  core::LockGuard guard(lock_);
  auto it = devices_.find(device);
  if (it == devices_.end()) return USBD_STATUS_DEVICE_GONE;
  Record& record = *it->second;
  UCHAR number = interface.InterfaceNumber;
  std::vector<std::uint64_t> old;
  for (auto& [handle, pipe] : record.pipes)
    if (pipe.interface == number) old.push_back(handle);
  // Matches by the handles gathered above, before they are erased, so transfers on other
  // interfaces stay pending.
  cancelled = CancelLocked(record, USBD_STATUS_CANCELED, [&](const Pending& p) {
    return std::find(old.begin(), old.end(), p.pipe) != old.end();
  });
  for (std::uint64_t handle : old) record.pipes.erase(handle);
  FillInterfaceLocked(record, interface, *choice);
  return USBD_STATUS_SUCCESS;
}

}  // namespace velarion::kernel
