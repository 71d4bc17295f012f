#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/lock.h"
#include "platform/kernel/ndis/ndis.h"
#include "platform/kernel/io/pnp.h"

namespace velarion::kernel {

class Kernel;
struct NdisAdapter;
struct NdisDriverBlock;
class NdisObjects;

// What sits above a WAN miniport (NDISWAN, wan_wrapper.h). It sees each status indication
// before the host records it and may write into its buffer, as NDISWAN writes its link context
// into a line-up; and it takes each WAN receive, refusing one whose link context names none of
// its links.
class NdisWanProtocol {
 public:
  virtual ~NdisWanProtocol() = default;
  virtual void IndicateStatus(NDIS_STATUS status, std::span<std::byte> buffer) = 0;
  virtual NDIS_STATUS IndicateReceive(NDIS_HANDLE link_context, std::span<const std::byte> data) = 0;
  virtual void IndicateReceiveComplete(NDIS_HANDLE link_context) = 0;
};

// What sits above an 802.3 miniport (a protocol's binding): it sees each status indication, each
// received frame (header, lookahead and the frame's size, with the miniport's context, which it
// may hand to NdisHost::TransferData while the indication lasts) and each receive-complete. It
// may send from inside an indication. The binding is pluggable, so that another backend could
// take the place of the host's own stack.
class NdisEthernetProtocol {
 public:
  virtual ~NdisEthernetProtocol() = default;
  virtual void IndicateStatus(NDIS_STATUS status, std::span<const std::byte> buffer) = 0;
  virtual void IndicateReceive(NDIS_HANDLE receive_context, std::span<const std::byte> header,
                               std::span<const std::byte> lookahead, UINT packet_size) = 0;
  virtual void IndicateReceiveComplete() = 0;
};

// The host that plays NDIS and the Plug and Play manager towards one miniport driver: it loads
// the driver (whose DriverEntry registers through the wrapper, which takes over the driver
// object's AddDevice, Plug and Play and power entries), puts a PDO of its own bus under it (the
// adapter's FDO is NDIS's), and turns the device's life into the miniport's calls:
//
// - IRP_MN_START_DEVICE: Initialize with the host's medium array, at PASSIVE_LEVEL;
// - IRP_MN_STOP_DEVICE, and IRP_MN_REMOVE_DEVICE of a running adapter: Halt;
// - IRP_MN_SET_POWER: OID_PNP_SET_POWER (before the IRP goes down for a lower power, after it
//   came back for D0), when the miniport answered OID_PNP_CAPABILITIES with success;
// - after the removal of the driver's last device, whether orderly or by surprise, the driver
//   is unloaded, as Windows does; a stop keeps it loaded until its start. A device that
//   arrives while the driver is unloaded loads it again first (SetUnloadWhenUnused(false)
//   keeps it loaded, for the cases that assume a driver that stays).
//
// Sends, queries and sets go to the miniport at DISPATCH_LEVEL (power sets at PASSIVE_LEVEL),
// with the adapter as the owner of whatever they queue; after Halt returns, the verifier treats
// any callback of the adapter as a violation. What the miniport indicates and completes is
// recorded for the tests.
//
// A process has one host at a time (the NDIS calls take no host argument); it is current from
// its construction to its destruction, which removes the device and unloads the driver.
class NdisHost {
 public:
  explicit NdisHost(Kernel& kernel);
  ~NdisHost();
  NdisHost(const NdisHost&) = delete;
  NdisHost& operator=(const NdisHost&) = delete;

  static NdisHost* CurrentOrNull();

  // ---- Set-up, before the device arrives ----
  void SetMediumArray(std::vector<NDIS_MEDIUM> mediums) { mediums_ = std::move(mediums); }
  // The adapter's driver key, "HKEY_LOCAL_MACHINE\..." (by default the first network adapter
  // of the network class).
  void SetDriverKey(std::string key) { driver_key_ = std::move(key); }
  const std::string& driver_key() const { return driver_key_; }
  // Whether a receive indication is followed by the miniport's TransferData for the whole
  // frame (as a protocol that wants more than the lookahead does).
  void SetTransferOnReceive(bool transfer) { transfer_on_receive_ = transfer; }
  void SetUnloadWhenUnused(bool unload) { unload_when_unused_ = unload; }
  // The layer above a WAN miniport; null detaches it.
  void SetWanProtocol(NdisWanProtocol* protocol) VEL_EXCLUDES(lock_);
  // The layer above an 802.3 miniport; null detaches it.
  void SetEthernetProtocol(NdisEthernetProtocol* protocol) VEL_EXCLUDES(lock_);
  // How many sends, receives and status indications are kept for reading (at least one of each);
  // past it the oldest go, so that a long-running host does not grow without end.
  void SetRecordLimit(std::size_t limit) VEL_EXCLUDES(lock_);

  // ---- The driver and its device ----
  // Runs the entry; the driver must register one miniport.
  NTSTATUS LoadDriver(std::string_view name, PDRIVER_INITIALIZE entry);
  bool driver_loaded() const { return driver_ != nullptr; }
  int unloads() const { return unloads_; }
  // A new PDO, AddDevice and the start; a failed start removes the device again (and unloads
  // the driver when it was its only one). Returns the start's status.
  NTSTATUS AddDevice();
  // The same for a PDO of another bus (the USB bus's), which stays that bus's: the host only
  // presents it and, once it is removed, forgets it (ForgetDevice).
  NTSTATUS PresentDevice(PDEVICE_OBJECT pdo);
  // Called after the other bus removed the PDO: unloads the driver when it was its last device.
  void ForgetDevice(PDEVICE_OBJECT pdo);
  // The current device's Plug and Play and power (whichever bus it came from). A restart that
  // fails removes the device as a failed first start does.
  NTSTATUS StopDevice();
  NTSTATUS RestartDevice();
  NTSTATUS SetPower(DEVICE_POWER_STATE state);
  // The host bus's device goes: orderly (query-remove and remove) or unplugged (surprise).
  NTSTATUS RemoveDevice(Removal how);
  // Unplug and plug in again: a surprise removal, then a new device (with a fresh DriverEntry
  // when the removal unloaded the driver).
  NTSTATUS Replug();
  // The system shuts down: the registered shutdown handler runs.
  void Shutdown();

  // The last Initialize's results.
  NDIS_STATUS initialize_status() const { return initialize_status_; }
  UINT selected_medium() const { return selected_medium_; }
  bool adapter_running() const;
  NDIS_HANDLE adapter_context() const;
  bool wan() const;

  // ---- Requests and sends ----
  NDIS_STATUS Query(NDIS_OID oid, std::span<std::byte> buffer, ULONG* bytes_written, ULONG* bytes_needed);
  NDIS_STATUS Set(NDIS_OID oid, std::span<const std::byte> buffer, ULONG* bytes_read, ULONG* bytes_needed);
  // A WAN frame for a link, in a packet with the padding the miniport asked for (queried with
  // OID_WAN_GET_INFO at start). id: the send's number, counted from the host's first send; it
  // is the send's index in sends() until the record limit drops the first records.
  NDIS_STATUS SendWan(NDIS_HANDLE link, std::span<const std::byte> frame, std::size_t* id = nullptr);
  // An 802.3 frame in a packet of one buffer.
  NDIS_STATUS Send(std::span<const std::byte> frame, std::size_t* id = nullptr);
  // One buffer of a chosen chain: its bytes, or (without an address) only its length.
  struct BufferPiece {
    std::vector<std::byte> bytes;
    bool addressed = true;
  };
  // An 802.3 packet of the chain as given (an empty chain is a packet without buffers).
  NDIS_STATUS SendChain(const std::vector<BufferPiece>& chain, std::size_t* id = nullptr);
  // The miniport's TransferData for a receive context it indicated, into one buffer of `length`
  // bytes; `out` gets what it copied.
  NDIS_STATUS TransferData(NDIS_HANDLE receive_context, UINT offset, UINT length, std::vector<std::byte>* out);

  // ---- What the miniport reported ----
  struct StatusIndication {
    NDIS_STATUS status;
    std::vector<std::byte> buffer;
    bool complete;  // an NdisMIndicateStatusComplete (status and buffer empty)
  };
  struct SendRecord {
    NDIS_STATUS returned;
    bool completed = false;  // by NdisMSendComplete or NdisMWanSendComplete
    NDIS_STATUS completion = NDIS_STATUS_PENDING;
  };
  struct Receive {
    NDIS_HANDLE link;                 // the WAN link context; null for 802.3
    std::vector<std::byte> header;    // 802.3: the header given
    std::vector<std::byte> data;      // WAN: the frame; 802.3: the lookahead
    UINT packet_size = 0;
    std::vector<std::byte> transferred;  // what TransferData gave (SetTransferOnReceive)
    NDIS_STATUS transfer_status = NDIS_STATUS_SUCCESS;
    bool complete = false;            // a receive-complete indication
  };
  std::vector<StatusIndication> status_indications() const VEL_EXCLUDES(lock_);
  // The kept records, oldest first (at most the record limit of sends and of receives).
  std::vector<SendRecord> sends() const VEL_EXCLUDES(lock_);
  std::vector<Receive> receives() const VEL_EXCLUDES(lock_);
  // The record of the send numbered id, or none once the record limit dropped it.
  std::optional<SendRecord> send(std::size_t id) const VEL_EXCLUDES(lock_);

  // ---- Behind the NDIS calls (ndis.cc) ----
  Kernel& kernel() { return kernel_; }
  NdisDriverBlock* driver_block() { return driver_.get(); }
  NdisObjects& objects() { return *objects_; }
  // NdisMInitializeWrapper: the driver's block, made for the driver being loaded.
  NdisDriverBlock* BeginWrapper(PDRIVER_OBJECT driver);
  // The running or halted adapter named by a miniport handle, or null (and a violation).
  NdisAdapter* FindAdapter(NDIS_HANDLE handle, std::string_view call);
  void RecordStatus(NdisAdapter& adapter, NDIS_STATUS status, std::span<const std::byte> buffer, bool complete)
      VEL_EXCLUDES(lock_);
  // NdisMIndicateStatus: the WAN protocol first, then the record.
  void IndicateStatus(NdisAdapter& adapter, NDIS_STATUS status, std::span<std::byte> buffer) VEL_EXCLUDES(lock_);
  NDIS_STATUS IndicateWanReceive(NDIS_HANDLE link_context, std::span<const std::byte> data) VEL_EXCLUDES(lock_);
  void IndicateWanReceiveComplete(NDIS_HANDLE link_context) VEL_EXCLUDES(lock_);
  void CompleteSend(const void* packet, NDIS_STATUS status, std::string_view call) VEL_EXCLUDES(lock_);
  void RecordReceive(Receive receive) VEL_EXCLUDES(lock_);
  void IndicateEthReceive(NdisAdapter& adapter, NDIS_HANDLE receive_context, std::span<const std::byte> header,
                          std::span<const std::byte> lookahead, UINT packet_size);
  void IndicateEthReceiveComplete();
  // The FDO's Plug and Play and power dispatch and AddDevice that the wrapper installs.
  NTSTATUS DispatchPnp(NdisAdapter& adapter, PIRP irp);
  NTSTATUS DispatchPower(NdisAdapter& adapter, PIRP irp);
  NTSTATUS AddDeviceFor(PDEVICE_OBJECT pdo);

 private:
  struct SentPacket;
  NdisAdapter* CurrentAdapter() const VEL_EXCLUDES(adapters_lock_);
  PDEVICE_OBJECT CurrentDevice() const;
  NTSTATUS EnsureLoaded();
  NDIS_STATUS CallInitialize(NdisAdapter& adapter);
  void CallHalt(NdisAdapter& adapter);
  NDIS_STATUS Request(bool set, NDIS_OID oid, PVOID buffer, ULONG length, ULONG* done, ULONG* needed,
                      KIRQL irql);
  void UnloadIfUnused(bool forced = false);
  void RemoveDeviceThatDidNotStart();
  // Forgets the driver's block; observers on other threads find no adapter from then on.
  void DropDriverBlock() VEL_EXCLUDES(adapters_lock_);
  NdisWanProtocol* wan_protocol() const VEL_EXCLUDES(lock_);
  NdisEthernetProtocol* ethernet_protocol() const VEL_EXCLUDES(lock_);
  NDIS_STATUS SendPacket(NdisAdapter* adapter, std::unique_ptr<SentPacket> sent, std::size_t* id);
  std::size_t AddSend(std::unique_ptr<SentPacket> packet, NDIS_STATUS returned) VEL_EXCLUDES(lock_);
  void FinishSend(std::size_t id, const void* packet, NDIS_STATUS status) VEL_EXCLUDES(lock_);
  // Forgets a packet kept beyond its record; false if it is not one.
  bool DropOutstandingLocked(const void* packet) VEL_REQUIRES(lock_);
  static void ReleaseBytes(SentPacket& sent);

  Kernel& kernel_;
  NdisHost* previous_;
  std::vector<NDIS_MEDIUM> mediums_{NdisMediumWan};
  std::string driver_key_ =
      "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\"
      "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000";
  bool transfer_on_receive_ = false;
  PDRIVER_OBJECT bus_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  // The driver's NDIS state; kept until the driver unloads, with every adapter it had, so that
  // a late callback of a halted adapter still finds it.
  std::unique_ptr<NdisDriverBlock> driver_;
  PDRIVER_OBJECT loading_ = nullptr;
  // What LoadDriver was given, for a reload when a device arrives after an unload.
  std::string driver_name_;
  PDRIVER_INITIALIZE driver_entry_ = nullptr;
  bool unload_when_unused_ = true;
  // The device of another bus that was presented last, while it is there.
  PDEVICE_OBJECT outside_pdo_ = nullptr;
  std::unique_ptr<NdisObjects> objects_;
  int unloads_ = 0;
  NDIS_STATUS initialize_status_ = NDIS_STATUS_FAILURE;
  UINT selected_medium_ = 0;
  NDIS_WAN_INFO wan_info_{};

  // The adapter list's changes against observers on other threads (adapter_running and the
  // like, polled while a Plug and Play thread adds adapters).
  mutable core::Lock adapters_lock_;
  mutable core::Lock lock_;
  std::deque<StatusIndication> statuses_ VEL_GUARDED_BY(lock_);
  std::size_t record_limit_ VEL_GUARDED_BY(lock_) = 4096;
  // sends_[i] is the record of packets_[i], send number sends_dropped_ + i.
  std::deque<SendRecord> sends_ VEL_GUARDED_BY(lock_);
  std::deque<std::unique_ptr<SentPacket>> packets_ VEL_GUARDED_BY(lock_);
  std::size_t sends_dropped_ VEL_GUARDED_BY(lock_) = 0;
  // Packets whose record went while the miniport still held them, kept until they complete.
  std::vector<std::unique_ptr<SentPacket>> outstanding_ VEL_GUARDED_BY(lock_);
  std::deque<Receive> receives_ VEL_GUARDED_BY(lock_);
  NdisWanProtocol* wan_protocol_ VEL_GUARDED_BY(lock_) = nullptr;
  NdisEthernetProtocol* ethernet_protocol_ VEL_GUARDED_BY(lock_) = nullptr;
};

}  // namespace velarion::kernel
