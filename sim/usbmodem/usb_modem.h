#pragma once

// The simulated USB ADSL modem as the drivers and the loader see it: a blank microcontroller
// that takes its firmware by vendor request 0xA0 and re-enumerates as the modem, then the
// modem's five pipes, its vendor operations, its DSP with the CMV mailbox, and cells while in
// showtime.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/lock.h"
#include "platform/core/random.h"
#include "platform/kernel/usb/usb_bus.h"
#include "sim/usbmodem/dsp.h"
#include "sim/usbmodem/synthetic_images.h"

namespace velarion::sim::usbmodem {

// Endpoints of the loaded modem.
inline constexpr UCHAR kInterruptEndpoint = 0x83;  // interface 0: DSP messages
inline constexpr UCHAR kIdmaEndpoint = 0x02;       // interface 1, first: DSP pages
inline constexpr UCHAR kBulkOutEndpoint = 0x01;    // interface 1, second: cells out
inline constexpr UCHAR kBulkInEndpoint = 0x81;     // interface 2 alternate 0: cells in
inline constexpr UCHAR kIsoInEndpoint = 0x81;      // interface 2 alternates 1-8: cells in
inline constexpr std::size_t kCellSize = 53;
// Isochronous packet size of interface 2's alternate settings 1-8.
inline constexpr std::array<USHORT, 8> kIsoPacketSizes = {159, 265, 424, 530, 636, 795, 901, 1007};

inline constexpr USHORT kCpucsAddress = 0x7F92;
inline constexpr UCHAR kFirmwareLoadRequest = 0xA0;

struct UsbModemOptions {
  // The blank controller's identity; bcdDevice chooses the image the drivers send.
  USHORT blank_vendor = 0x17A4;
  USHORT blank_product = 0x4400;
  USHORT blank_bcd_device = 0x4000;
  // The blank controller's protocol byte; anything but FF makes it a device no driver knows.
  UCHAR blank_protocol = 0xFF;
  // Start as the loaded modem with this identity, as after a download.
  std::optional<FirmwareIdentity> loaded;
  // How long the controller stays off the bus after its CPU is released.
  core::Duration reenumerate_delay = std::chrono::milliseconds(400);
  // The 7-byte device address of the MAC string; drawn from the seed when not given.
  std::optional<std::array<std::uint8_t, 7>> address;
  // The EEPROM's serial number and model name, 12 bytes each at 96, padded with `fill`; an
  // empty serial number is drawn from the seed.
  std::string serial;
  std::string model = "TVX274470";
  char fill = '\0';
  // Vendor request 18 with value 2000 restarts the modem: it leaves the bus and comes back
  // after this long, so that the driver's fresh adapter reads its settings again.
  core::Duration restart_delay = std::chrono::milliseconds(2000);
  // How many of the newest entries each list of UsbModemSeen keeps at least (at most twice as
  // many), so that a modem left running for days stays flat.
  std::size_t record_limit = std::size_t{1} << 16;
};

// The value of vendor request 18 that restarts the modem.
inline constexpr USHORT kRestartRequestValue = 2000;

// What the modem saw, for tests: each list keeps the newest entries (UsbModemOptions::
// record_limit), the fpga bytes the last bitstream, and the counts count every one.
struct UsbModemSeen {
  struct VendorRequest {
    bool in;
    UCHAR request;
    USHORT value;
    USHORT index;
    std::size_t length;
    bool operator==(const VendorRequest&) const = default;
  };
  struct IdmaHeader {
    std::array<std::uint16_t, 6> words;
    std::size_t data_bytes = 0;  // received after it
  };
  std::vector<VendorRequest> vendor_requests;
  std::size_t firmware_bytes = 0;  // written by 0xA0 outside CPUCS
  std::vector<std::uint8_t> cpucs;  // every value written to CPUCS, in order
  std::size_t bad_images = 0;      // releases that found no valid image
  std::vector<std::uint8_t> fpga;  // the last bitstream as received
  std::size_t fpga_loads = 0;      // end requests with a valid bitstream
  std::size_t fpga_bad = 0;        // end requests with an invalid one
  std::vector<std::uint16_t> commands;  // modem commands (operation 3)
  std::vector<IdmaHeader> idma;
  std::size_t idma_errors = 0;
  std::size_t boots = 0;
  std::vector<CmvWords> cmvs;  // messages written into the mailbox
  std::vector<std::vector<std::uint8_t>> interrupts;  // interrupt transfers delivered
  std::size_t cells_out = 0;
  std::size_t out_bytes_dropped = 0;  // cell data outside showtime or not whole cells
  std::size_t cells_in = 0;
  std::vector<std::uint16_t> user_values;  // operation 18
  std::vector<UCHAR> pipe_resets;  // endpoints, in the order their pipes were reset
  std::vector<std::pair<UCHAR, UCHAR>> alternates;  // (interface, alternate) as selected
  std::size_t iso_transfers = 0;  // isochronous transfers completed
  std::size_t iso_packets_failed = 0;  // packets failed on purpose (FailIsoPackets), their cells lost
};

class UsbModem final : public kernel::UsbDeviceModel, private DspContext {
 public:
  explicit UsbModem(UsbModemOptions options = {},
                    std::unique_ptr<DspBehaviour> dsp = std::make_unique<BootingDsp>());
  ~UsbModem() override;

  // --- test control surface ---
  bool loaded();
  std::array<std::uint8_t, 7> address();
  // The bcdDevice the loaded modem presents from its next enumeration.
  void SetBcdDevice(USHORT bcd_device);
  void SetDsp(std::unique_ptr<DspBehaviour> dsp);
  // A fault on one of the modem's pipes (0 for the default pipe); false while detached.
  bool InjectFault(UCHAR endpoint, kernel::UsbFault fault);
  // Puts the line in or out of showtime, as a line model would.
  void ForceShowtime(bool showtime);
  // Whether the line is in showtime, read under the modem's lock: a test thread may ask it while
  // the driver's threads work, and what they did before the modem saw showtime is then visible.
  bool InShowtime();
  // Cells that the line delivers to the host on bulk in or isochronous in while in showtime. Bytes
  // that are not whole cells (a transfer the far end queued raw) go to the host as one transfer
  // (or packet) of their own, after the cells before them, and never shift the cells behind.
  void QueueReceiveCells(const std::vector<std::uint8_t>& cells);
  // Cells received on bulk out in showtime.
  std::vector<std::uint8_t> TakeSentCells();
  // The same into cells, whose old bytes go and whose room the modem keeps for the next ones:
  // a caller that takes them all the time then allocates nothing.
  void TakeSentCells(std::vector<std::uint8_t>& cells);
  // Called, with the modem's lock held, each time cells arrive on bulk out in showtime; the
  // listener may only note it (set an event) and take the cells later. Empty detaches it.
  void SetCellsSentListener(std::function<void()> listener);
  // An interrupt transfer of exactly these bytes, well formed or not, as the next message.
  void QueueRawInterrupt(const std::vector<std::uint8_t>& bytes);
  // The next isochronous transfer that carries cells fails these packets (by index) with
  // USBD_STATUS_CRC; their cells are lost.
  void FailIsoPackets(const std::vector<std::size_t>& packets);
  std::uint16_t DspWord(std::uint16_t address);
  std::vector<std::uint8_t> Eeprom();
  UsbModemSeen seen();
  // Sets UsbModemOptions::record_limit anew.
  void SetRecordLimit(std::size_t limit);

  // --- kernel::UsbDeviceModel ---
  void Attached(kernel::UsbDevicePort& port) override;
  void Detached() override;
  std::vector<std::uint8_t> DeviceDescriptor() override;
  std::vector<std::uint8_t> ConfigurationDescriptor() override;
  std::optional<std::vector<std::uint8_t>> StringDescriptor(UCHAR index, USHORT language) override;
  kernel::UsbTransferResult ControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                                            std::span<const std::uint8_t> out) override;
  USBD_STATUS SetConfiguration(UCHAR value) override;
  USBD_STATUS SetInterface(UCHAR interface, UCHAR alternate) override;
  std::optional<kernel::UsbTransferResult> Transfer(const kernel::UsbTransferRequest& request) override;
  void AbortEndpoint(UCHAR endpoint) override;
  void ResetEndpoint(UCHAR endpoint) override;

 private:
  // DspContext, called with lock_ held (from behaviour calls the modem makes).
  void SendInterrupt(std::uint16_t type, std::span<const std::uint16_t> words,
                     core::Duration delay) override VEL_REQUIRES(lock_);
  std::uint16_t ReadWord(std::uint16_t address) override VEL_REQUIRES(lock_);
  void WriteWord(std::uint16_t address, std::uint16_t value) override VEL_REQUIRES(lock_);
  core::Random& random() override VEL_REQUIRES(lock_) { return random_; }
  void SetShowtime(bool showtime) override VEL_REQUIRES(lock_);

  kernel::UsbTransferResult BlankControl(const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                                         std::span<const std::uint8_t> out) VEL_REQUIRES(lock_);
  kernel::UsbTransferResult VendorOperation(const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                                            std::span<const std::uint8_t> out) VEL_REQUIRES(lock_);
  void ModemCommand(std::uint16_t command) VEL_REQUIRES(lock_);
  void Boot(bool idma) VEL_REQUIRES(lock_);
  void ResetDsp() VEL_REQUIRES(lock_);
  void IdmaWrite(std::span<const std::uint8_t> data) VEL_REQUIRES(lock_);
  void DeliverInterrupts() VEL_REQUIRES(lock_);
  void DeliverBulkIn() VEL_REQUIRES(lock_);
  std::optional<kernel::UsbTransferResult> IsoTransfer(const kernel::UsbTransferRequest& request) VEL_REQUIRES(lock_);
  std::vector<std::uint8_t> TakeCells(std::size_t room) VEL_REQUIRES(lock_);

  core::Lock lock_;
  const UsbModemOptions options_;
  core::Clock& clock_;
  core::Random random_ VEL_GUARDED_BY(lock_);
  std::unique_ptr<DspBehaviour> dsp_ VEL_GUARDED_BY(lock_);
  kernel::UsbDevicePort* port_ VEL_GUARDED_BY(lock_) = nullptr;

  // The microcontroller.
  std::optional<FirmwareIdentity> identity_ VEL_GUARDED_BY(lock_);  // set once loaded
  std::optional<USHORT> bcd_override_ VEL_GUARDED_BY(lock_);
  std::vector<std::uint8_t> memory_ VEL_GUARDED_BY(lock_);
  bool cpu_held_ VEL_GUARDED_BY(lock_) = false;
  bool written_while_held_ VEL_GUARDED_BY(lock_) = false;
  std::array<std::uint8_t, 7> address_ VEL_GUARDED_BY(lock_){};
  std::vector<std::uint8_t> eeprom_ VEL_GUARDED_BY(lock_);

  // The DSP.
  std::vector<std::uint16_t> dsp_memory_ VEL_GUARDED_BY(lock_);
  std::uint64_t dsp_run_ VEL_GUARDED_BY(lock_) = 0;  // counts resets; scheduled messages of an older run are dropped
  bool booted_ VEL_GUARDED_BY(lock_) = false;
  bool showtime_ VEL_GUARDED_BY(lock_) = false;
  // IDMA stream position: the bytes still owed to the last header, or an optional held-back
  // word after the final header.
  std::size_t idma_remaining_ VEL_GUARDED_BY(lock_) = 0;
  bool idma_after_final_ VEL_GUARDED_BY(lock_) = false;

  // Transfers waiting for the device, by endpoint.
  std::deque<std::uint64_t> interrupt_waiting_ VEL_GUARDED_BY(lock_);
  std::deque<std::vector<std::uint8_t>> interrupt_queue_ VEL_GUARDED_BY(lock_);
  std::deque<std::pair<std::uint64_t, ULONG>> bulk_in_waiting_ VEL_GUARDED_BY(lock_);
  // An isochronous transfer taken and not yet completed, with the room of each of its packets.
  struct IsoWaiting {
    std::uint64_t id = 0;
    std::vector<ULONG> lengths;
  };
  std::vector<IsoWaiting> iso_waiting_ VEL_GUARDED_BY(lock_);
  // The lengths of a completed transfer, whose room the next one uses again.
  std::vector<ULONG> iso_spare_lengths_ VEL_GUARDED_BY(lock_);
  core::Instant iso_busy_until_ VEL_GUARDED_BY(lock_){0};  // end of the frames already taken
  // Cells from the line, waiting for the driver's receive transfers, from receive_head_ on:
  // a vector, so that a transfer takes its cells as one copy.
  std::vector<std::uint8_t> receive_cells_ VEL_GUARDED_BY(lock_);
  std::size_t receive_head_ VEL_GUARDED_BY(lock_) = 0;
  // Raw transfers, each due once the cells stream has given `at` bytes in all.
  struct RawTransfer {
    std::uint64_t at = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::deque<RawTransfer> receive_raw_ VEL_GUARDED_BY(lock_);
  std::uint64_t receive_queued_ VEL_GUARDED_BY(lock_) = 0;  // cell bytes ever queued
  std::uint64_t receive_taken_ VEL_GUARDED_BY(lock_) = 0;   // and taken
  // What the next receive transfer or packet of `room` bytes carries.
  std::vector<std::uint8_t> TakeReceive(std::size_t room) VEL_REQUIRES(lock_);
  bool ReceiveWaiting() VEL_REQUIRES(lock_);
  std::vector<std::uint8_t> sent_cells_ VEL_GUARDED_BY(lock_);
  std::function<void()> cells_sent_listener_ VEL_GUARDED_BY(lock_);
  UCHAR interface2_alternate_ VEL_GUARDED_BY(lock_) = 0;
  std::vector<std::size_t> failing_iso_packets_ VEL_GUARDED_BY(lock_);

  UsbModemSeen seen_ VEL_GUARDED_BY(lock_);
  std::size_t record_limit_ VEL_GUARDED_BY(lock_);
  // The last FPGA request was the end of a bitstream.
  bool fpga_ended_ VEL_GUARDED_BY(lock_) = false;
};

}  // namespace velarion::sim::usbmodem
