/*
 * Simulates a USB ADSL modem at the level of descriptors, control requests and endpoint transfers.
 * While identity_ is empty, control requests go to the firmware loader; once a valid image is
 * released they go to the modem's vendor operations, which read and write DSP memory and EEPROM
 * and reset or boot the DSP. Queued interrupt messages and received cells are matched with waiting
 * host transfers whenever either side grows, and completed through port_. Public entry points take
 * lock_ and the private helpers expect it held, as do the calls into the DSP behaviour. Work
 * scheduled on the port takes the lock again when it runs.
 */
#include "sim/usbmodem/usb_modem.h"

#include <algorithm>
#include <cstring>

#include "platform/core/machine.h"
#include "platform/core/record.h"

namespace velarion::sim::usbmodem {

using kernel::UsbTransferRequest;
using kernel::UsbTransferResult;

namespace {

// CPUCS at 0x7F92 lies beyond these 0x4000 bytes, so a register write can never land in the
// firmware image.
constexpr std::size_t kControllerMemory = 0x4000;
// Must stay equal to the range of the 0x3FFF mask in ReadWord and WriteWord, which index
// dsp_memory_ with no other check.
constexpr std::size_t kDspWords = 0x4000;
constexpr std::size_t kEepromSize = 256;
constexpr std::size_t kEepromDeviceId = 0x10;
constexpr std::size_t kEepromSerialAndModel = 96;
constexpr USHORT kLanguage = 0x0409;
constexpr UCHAR kMacStringIndex = 4;

UsbTransferResult Stall() {
  UsbTransferResult result;
  result.status = USBD_STATUS_STALL_PID;
  return result;
}

// Low byte first, the order USB descriptors use: 1514 (0x05EA) becomes EA 05.
void Put16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutInterface(std::vector<std::uint8_t>& bytes, UCHAR number, UCHAR alternate, UCHAR endpoints,
                  UCHAR cls, UCHAR subclass) {
  bytes.insert(bytes.end(), {9, USB_INTERFACE_DESCRIPTOR_TYPE, number, alternate, endpoints, cls,
                             subclass, 0, 0});
}

void PutEndpoint(std::vector<std::uint8_t>& bytes, UCHAR address, UCHAR type, USHORT max_packet,
                 UCHAR interval) {
  bytes.insert(bytes.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, address, type});
  Put16(bytes, max_packet);
  bytes.push_back(interval);
}

// The length byte counts itself, the type and two bytes a character, so 8 characters give 18. It
// is a single byte, which limits text to 126 characters.
std::vector<std::uint8_t> StringOf(const std::string& text) {
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(2 + 2 * text.size()),
                                     USB_STRING_DESCRIPTOR_TYPE};
  // The cast to an unsigned byte keeps a character above 0x7F from being sign-extended to 0xFFxx.
  for (char c : text) Put16(bytes, static_cast<std::uint8_t>(c));
  return bytes;
}

// A swap-page message is 8 + 2 + 2 = 12 bytes; other types are 8 + 2 + 16 = 26. Words the caller
// did not give are sent as zero, and surplus ones are ignored.
std::vector<std::uint8_t> InterruptTransfer(std::uint16_t type, std::span<const std::uint16_t> words) {
  // Header of 8 bytes (the first 0x08), the type, then the value or the eight words.
  std::vector<std::uint8_t> bytes(8, 0);
  bytes[0] = 0x08;
  Put16(bytes, type);
  std::size_t count = type == kInterruptSwapPage ? 1 : 8;
  for (std::size_t i = 0; i < count; ++i) Put16(bytes, i < words.size() ? words[i] : 0);
  return bytes;
}

}  // namespace

// Random values are drawn in a fixed order: address, EEPROM device ID, serial number. Giving an
// address or a serial number in the options skips its draws, which shifts the values drawn after
// it.
UsbModem::UsbModem(UsbModemOptions options, std::unique_ptr<DspBehaviour> dsp)
    : options_(options),
      clock_(core::Machine::Current().clock()),
      random_(core::Machine::Current().random().Fork("usbmodem")),
      dsp_(std::move(dsp)) {
  core::LockGuard guard(lock_);
  // At least 1, because IdmaWrite uses seen_.idma.back() after recording a header, and a limit of
  // zero could leave that list empty.
  record_limit_ = std::max<std::size_t>(options_.record_limit, 1);
  // With a loaded identity the modem starts past the firmware download, but its DSP is still not
  // booted.
  identity_ = options_.loaded;
  memory_.assign(kControllerMemory, 0);
  dsp_memory_.assign(kDspWords, 0);
  if (options_.address) {
    address_ = *options_.address;
  } else {
    address_[0] = 0x00;
    for (std::size_t i = 1; i < address_.size(); ++i) address_[i] = static_cast<std::uint8_t>(random_.Next());
  }
  // The EEPROM: a 5-byte device ID at 0x10; a 12-character serial number and a 12-character
  // model name at 96; the rest erased.
  eeprom_.assign(kEepromSize, 0xFF);
  for (std::size_t i = 0; i < 5; ++i) eeprom_[kEepromDeviceId + i] = static_cast<std::uint8_t>(random_.Next());
  std::string serial = options_.serial;
  if (serial.empty()) {
    serial = "VS";
    // The two letters and ten digits make exactly the 12 characters of the field, so the resize
    // below leaves a drawn serial number unchanged.
    for (int i = 0; i < 10; ++i) serial += static_cast<char>('0' + random_.Below(10));
  }
  std::string model = options_.model;
  // Pads short text with the fill character and cuts long text, so that both 12-byte copies below
  // read within their strings.
  serial.resize(12, options_.fill);
  model.resize(12, options_.fill);
  std::memcpy(&eeprom_[kEepromSerialAndModel], serial.data(), 12);
  std::memcpy(&eeprom_[kEepromSerialAndModel + 12], model.data(), 12);
}

UsbModem::~UsbModem() = default;

// --- control surface ---

bool UsbModem::loaded() {
  core::LockGuard guard(lock_);
  return identity_.has_value();
}

bool UsbModem::InShowtime() {
  core::LockGuard guard(lock_);
  return showtime_;
}

std::array<std::uint8_t, 7> UsbModem::address() {
  core::LockGuard guard(lock_);
  return address_;
}

// Read when the device descriptor is next built, and only for a loaded modem; the blank controller
// keeps blank_bcd_device.
void UsbModem::SetBcdDevice(USHORT bcd_device) {
  core::LockGuard guard(lock_);
  bcd_override_ = bcd_device;
}

// The new behaviour is not told the present state: it gets no Reset or Booted call until the next
// command or IDMA boot causes one.
void UsbModem::SetDsp(std::unique_ptr<DspBehaviour> dsp) {
  core::LockGuard guard(lock_);
  dsp_ = std::move(dsp);
}

bool UsbModem::InjectFault(UCHAR endpoint, kernel::UsbFault fault) {
  core::LockGuard guard(lock_);
  if (port_ == nullptr) return false;
  port_->InjectFault(endpoint, fault);
  return true;
}

void UsbModem::ForceShowtime(bool showtime) {
  core::LockGuard guard(lock_);
  SetShowtime(showtime);
}

// Entering showtime completes bulk transfers that were already waiting for queued cells. Leaving
// it completes nothing, since DeliverBulkIn stops at once, and the cells stay queued.
void UsbModem::SetShowtime(bool showtime) {
  showtime_ = showtime;
  DeliverBulkIn();
}

void UsbModem::QueueReceiveCells(const std::vector<std::uint8_t>& cells) {
  core::LockGuard guard(lock_);
  if (cells.size() % kCellSize != 0) {
    // The position is the count of cell bytes queued so far. After two cells it is 106, so these
    // bytes become due once 106 cell bytes were taken. They do not count in receive_queued_
    // themselves, which keeps later positions on cell boundaries.
    receive_raw_.push_back({receive_queued_, cells});
  } else {
    receive_cells_.insert(receive_cells_.end(), cells.begin(), cells.end());
    receive_queued_ += cells.size();
  }
  DeliverBulkIn();
}

std::vector<std::uint8_t> UsbModem::TakeSentCells() {
  std::vector<std::uint8_t> cells;
  TakeSentCells(cells);
  return cells;
}

void UsbModem::TakeSentCells(std::vector<std::uint8_t>& cells) {
  cells.clear();
  core::LockGuard guard(lock_);
  // The swap gives the caller the cells and leaves its emptied buffer, with the capacity it had,
  // to collect the next ones.
  cells.swap(sent_cells_);
}

void UsbModem::SetCellsSentListener(std::function<void()> listener) {
  core::LockGuard guard(lock_);
  cells_sent_listener_ = std::move(listener);
}

// The message waits behind those already queued, and a DSP reset discards it if no transfer has
// taken it by then.
void UsbModem::QueueRawInterrupt(const std::vector<std::uint8_t>& bytes) {
  core::LockGuard guard(lock_);
  interrupt_queue_.push_back(bytes);
  DeliverInterrupts();
}

void UsbModem::FailIsoPackets(const std::vector<std::size_t>& packets) {
  core::LockGuard guard(lock_);
  // Replaces an earlier list that has not been used yet; the two are not merged.
  failing_iso_packets_ = packets;
}

std::uint16_t UsbModem::DspWord(std::uint16_t address) {
  core::LockGuard guard(lock_);
  return ReadWord(address);
}

std::vector<std::uint8_t> UsbModem::Eeprom() {
  core::LockGuard guard(lock_);
  return eeprom_;
}

UsbModemSeen UsbModem::seen() {
  core::LockGuard guard(lock_);
  return seen_;
}

void UsbModem::SetRecordLimit(std::size_t limit) {
  core::LockGuard guard(lock_);
  record_limit_ = std::max<std::size_t>(limit, 1);
}

// --- descriptors ---

void UsbModem::Attached(kernel::UsbDevicePort& port) {
  core::LockGuard guard(lock_);
  port_ = &port;
}

// Waiting transfers are forgotten without being completed. Scheduled isochronous work then finds
// no entry and does nothing, while queued interrupts, cells and the DSP state are kept.
void UsbModem::Detached() {
  core::LockGuard guard(lock_);
  port_ = nullptr;
  interrupt_waiting_.clear();
  bulk_in_waiting_.clear();
  iso_waiting_.clear();
}

// The presence of identity_ alone decides which of the two devices the host sees, so it has to be
// set before the port re-enumerates.
std::vector<std::uint8_t> UsbModem::DeviceDescriptor() {
  core::LockGuard guard(lock_);
  USHORT vendor = options_.blank_vendor, product = options_.blank_product;
  USHORT bcd = options_.blank_bcd_device;
  UCHAR cls = 0xFF, subclass = 0xFF, protocol = options_.blank_protocol;
  if (identity_) {
    vendor = identity_->vendor;
    product = identity_->product;
    bcd = bcd_override_.value_or(identity_->bcd_device);
    cls = 2;
    subclass = 0;
    protocol = 0;
  }
  std::vector<std::uint8_t> bytes = {18, USB_DEVICE_DESCRIPTOR_TYPE, 0x10, 0x01, cls, subclass, protocol, 64};
  Put16(bytes, vendor);
  Put16(bytes, product);
  Put16(bytes, bcd);
  // The serial number index is 0 for the blank controller because StringDescriptor refuses string
  // 3 until an identity is loaded.
  bytes.insert(bytes.end(), {1, 2, static_cast<std::uint8_t>(identity_ ? 3 : 0), 1});
  return bytes;
}

// The total length at bytes 2 and 3 starts as zero and is filled in last. The blank controller
// comes to 9 + 9 = 18 bytes, the loaded modem to 9 + 33 + 46 + 144 = 232. The interface count in
// the header must match the interfaces appended below it.
std::vector<std::uint8_t> UsbModem::ConfigurationDescriptor() {
  core::LockGuard guard(lock_);
  std::vector<std::uint8_t> bytes = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0,
                                     static_cast<std::uint8_t>(identity_ ? 3 : 1), 1, 0, 0x80, 250};
  if (!identity_) {
    // The blank controller: one vendor interface with no pipes of its own.
    PutInterface(bytes, 0, 0, 0, 0xFF, 0xFF);
  } else {
    // Interface 0: the communications interface with its functional descriptors (CDC 1.1
    // header, Ethernet networking) and the DSP's interrupt pipe.
    PutInterface(bytes, 0, 0, 1, 2, 7);
    bytes.insert(bytes.end(), {5, USB_CS_INTERFACE_DESCRIPTOR_TYPE, USB_CDC_HEADER_SUBTYPE, 0x10, 0x01});
    bytes.insert(bytes.end(), {12, USB_CS_INTERFACE_DESCRIPTOR_TYPE, USB_CDC_ETHERNET_NETWORKING_SUBTYPE,
                               kMacStringIndex, 0x02, 0, 0, 0});
    Put16(bytes, 1514);
    Put16(bytes, 0);
    PutEndpoint(bytes, kInterruptEndpoint, USB_ENDPOINT_TYPE_INTERRUPT, 32, 1);
    // Interface 1: the IDMA pipe first, then the cell pipe, in both alternate settings.
    for (UCHAR alternate = 0; alternate < 2; ++alternate) {
      PutInterface(bytes, 1, alternate, 2, 10, 0);
      PutEndpoint(bytes, kIdmaEndpoint, USB_ENDPOINT_TYPE_BULK, 64, 0);
      PutEndpoint(bytes, kBulkOutEndpoint, USB_ENDPOINT_TYPE_BULK, 64, 0);
    }
    // Interface 2: cells in, bulk in alternate 0 and isochronous at rising rates in 1-8.
    PutInterface(bytes, 2, 0, 1, 10, 0);
    PutEndpoint(bytes, kBulkInEndpoint, USB_ENDPOINT_TYPE_BULK, 64, 0);
    for (UCHAR alternate = 1; alternate <= kIsoPacketSizes.size(); ++alternate) {
      PutInterface(bytes, 2, alternate, 1, 10, 0);
      // Alternate n takes entry n - 1. Each size is a whole number of 53-byte cells, from 3 cells
      // (159) to 19 (1007), so a full packet splits no cell.
      PutEndpoint(bytes, kIsoInEndpoint, USB_ENDPOINT_TYPE_ISOCHRONOUS, kIsoPacketSizes[alternate - 1], 1);
    }
  }
  core::StoreLe16(&bytes[2], static_cast<std::uint16_t>(bytes.size()));
  return bytes;
}

std::optional<std::vector<std::uint8_t>> UsbModem::StringDescriptor(UCHAR index, USHORT language) {
  core::LockGuard guard(lock_);
  // Answered before the language check, because the host reads index 0 to learn which languages
  // exist.
  if (index == 0) return std::vector<std::uint8_t>{4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
  if (language != kLanguage) return std::nullopt;
  switch (index) {
    case 1: return StringOf("Velarion");
    case 2: return StringOf(identity_ ? "ADSL USB Modem" : "ADSL USB Modem Loader");
    case 3:
      if (!identity_) return std::nullopt;
      // Taken from the EEPROM as it is now, so a write by operation 22 shows in the next read. All
      // 12 characters are sent, padding included.
      return StringOf(std::string(reinterpret_cast<const char*>(&eeprom_[kEepromSerialAndModel]), 12));
    case kMacStringIndex: {
      if (!identity_) return std::nullopt;
      static const char kHex[] = "0123456789ABCDEF";
      std::string text;
      // High digit first: byte 0x3A gives "3A", and the 7 address bytes give 14 characters.
      for (std::uint8_t byte : address_) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
      }
      return StringOf(text);
    }
    default: return std::nullopt;
  }
}

// --- default pipe ---

UsbTransferResult UsbModem::ControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                                            std::span<const std::uint8_t> out) {
  core::LockGuard guard(lock_);
  bool in = (setup.bmRequestType & BMREQUEST_DEVICE_TO_HOST) != 0;
  // Recorded before any check, so refused requests appear too. The length is the one asked for on
  // IN and the bytes actually sent on OUT.
  core::RecordIn(seen_.vendor_requests,
                 {in, setup.bRequest, setup.wValue, setup.wIndex, in ? setup.wLength.value() : out.size()},
                 record_limit_);
  // Bits 5 and 6 of bmRequestType hold the request type; standard and class requests that reach
  // this point are stalled.
  if ((setup.bmRequestType & 0x60) != BMREQUEST_VENDOR) return Stall();
  if (!identity_) return BlankControl(setup, out);
  return VendorOperation(setup, out);
}

// A download is a sequence: write 1 to CPUCS to hold the CPU, write the image in pieces, then
// write 0 to release it. A piece sent outside the hold is stalled.
UsbTransferResult UsbModem::BlankControl(const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                                         std::span<const std::uint8_t> out) {
  bool in = (setup.bmRequestType & BMREQUEST_DEVICE_TO_HOST) != 0;
  if (setup.bRequest != kFirmwareLoadRequest || in) return Stall();
  USHORT address = setup.wValue;
  // Tested before the RAM check, which would refuse this address as out of range.
  if (address == kCpucsAddress) {
    if (out.size() != 1) return Stall();
    core::RecordIn(seen_.cpucs, out[0], record_limit_);
    bool hold = (out[0] & 1) != 0;
    if (hold) {
      cpu_held_ = true;
    } else if (cpu_held_) {
      cpu_held_ = false;
      // The CPU runs what was loaded: a good image renumerates as the modem it names; anything
      // else leaves the controller blank, and its boot ROM brings it back as it was.
      std::optional<FirmwareIdentity> identity = IdentityOfImage(memory_);
      if (!identity) ++seen_.bad_images;
      // A hold and release with nothing written in between does not take the device off the bus.
      // After a write it re-enumerates even for a bad image, with identity_ left empty.
      if (written_while_held_ && port_ != nullptr) {
        identity_ = identity;
        port_->Reenumerate(options_.reenumerate_delay);
      }
      written_while_held_ = false;
    }
    return {};
  }
  // Memory is written only while the CPU is held, inside the controller's RAM.
  if (!cpu_held_ || address + out.size() > memory_.size()) return Stall();
  std::copy(out.begin(), out.end(), memory_.begin() + address);
  seen_.firmware_bytes += out.size();
  written_while_held_ = true;
  return {};
}

UsbTransferResult UsbModem::VendorOperation(const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                                            std::span<const std::uint8_t> out) {
  bool in = (setup.bmRequestType & BMREQUEST_DEVICE_TO_HOST) != 0;
  // bRequest tells the direction: 1 for IN, 0 for OUT.
  if (setup.bRequest != (in ? 1 : 0)) return Stall();
  USHORT operation = setup.wValue, argument = setup.wIndex, length = setup.wLength;
  // Bit 0x4000 of wIndex selects data memory and the low 14 bits are the word address: 0x4123
  // means word 0x123. Operations 22 and 23 use the whole wIndex as a byte offset instead.
  bool data_address = (argument & 0x4000) != 0;
  std::uint16_t word_address = argument & 0x3FFF;
  UsbTransferResult result;
  switch (operation) {
    case 0:
    case 7:
      if (!in) return Stall();
      return result;
    case 1:  // write a block of DSP data memory
      // Everything is checked before the first word is written, so a refused block changes nothing
      // and an accepted one never wraps round to word 0.
      if (in || !data_address || out.size() % 2 != 0 || word_address + out.size() / 2 > kDspWords)
        return Stall();
      for (std::size_t i = 0; i < out.size() / 2; ++i)
        WriteWord(static_cast<std::uint16_t>(word_address + i), core::LoadLe16(&out[2 * i]));
      // Only a block that starts at the mailbox and carries all eight words posts a message; a
      // single word written by operation 4 does not. The words are already in DSP memory when the
      // behaviour is called, so it can read them there too.
      if (word_address == kMailboxAddress && out.size() >= 16) {
        CmvWords message;
        for (std::size_t i = 0; i < 8; ++i) message[i] = core::LoadLe16(&out[2 * i]);
        core::RecordIn(seen_.cmvs, message, record_limit_);
        // Only a running DSP reads its mailbox.
        if (booted_) dsp_->CmvPosted(*this, message);
      }
      return result;
    case 3:
      if (in || !out.empty() || argument < 2 || argument > 8) return Stall();
      ModemCommand(argument);
      return result;
    case 4:
      if (in || !data_address || out.size() != 2) return Stall();
      WriteWord(word_address, core::LoadLe16(out.data()));
      return result;
    case 5:
      if (!in || !data_address || length != 2) return Stall();
      Put16(result.data, ReadWord(word_address));
      return result;
    case 14:  // FPGA bitstream: pieces of up to 64 bytes, then the end
      if (in || argument > 1 || out.size() > 64 || (argument == 1 && !out.empty())) return Stall();
      if (argument == 0) {
        // The first piece after an end begins the next bitstream.
        if (fpga_ended_) seen_.fpga.clear();
        fpga_ended_ = false;
        seen_.fpga.insert(seen_.fpga.end(), out.begin(), out.end());
      } else {
        fpga_ended_ = true;
        if (FpgaImageIsValid(seen_.fpga)) {
          ++seen_.fpga_loads;
        } else {
          ++seen_.fpga_bad;
        }
      }
      return result;
    case 18:
      if (in || !out.empty()) return Stall();
      core::RecordIn(seen_.user_values, argument, record_limit_);
      // identity_ is kept, so the device comes back as the loaded modem and needs no new download.
      if (argument == kRestartRequestValue && port_ != nullptr) port_->Reenumerate(options_.restart_delay);
      return result;
    case 19:
      if (!in || length != 4) return Stall();
      result.data.resize(4);
      // identity_ is set here, because ControlTransfer sends requests to a blank controller
      // elsewhere.
      core::StoreLe32(result.data.data(), identity_->version);
      return result;
    case 22:
      if (in || out.size() != 1 || argument >= eeprom_.size()) return Stall();
      eeprom_[argument] = out[0];
      return result;
    case 23:
      // The sum is done in int, so two 16-bit values cannot wrap. Offset 250 with length 6 reads
      // up to the last byte; length 7 stalls.
      if (!in || argument + length > eeprom_.size()) return Stall();
      result.data.assign(eeprom_.begin() + argument, eeprom_.begin() + argument + length);
      return result;
    default:
      return Stall();
  }
}

// VendorOperation lets through only 2 to 8, and each of them is recorded, including those that do
// nothing here.
void UsbModem::ModemCommand(std::uint16_t command) {
  core::RecordIn(seen_.commands, command, record_limit_);
  switch (command) {
    case 3:  // hard reset
      ResetDsp();
      break;
    case 4:  // start the DSP from its own memory
      Boot(false);
      break;
    case 5:
    case 6:
    case 7:  // hold the DSP in reset; the IDMA boot then loads it
      ResetDsp();
      break;
    default:  // 2 (after a poll) and 8 (release) change nothing the host can see
      break;
  }
}

// The run number goes up first, so messages scheduled earlier are dropped when they fall due, and
// the behaviour is called last, so what it sends belongs to the new run. A half-received IDMA
// block is abandoned. DSP memory, queued cells and waiting host transfers are left alone.
void UsbModem::ResetDsp() {
  ++dsp_run_;
  booted_ = false;
  showtime_ = false;
  idma_remaining_ = 0;
  idma_after_final_ = false;
  interrupt_queue_.clear();
  dsp_->Reset(*this);
}

void UsbModem::Boot(bool idma) {
  // Raised before Booted is called, so that messages the behaviour sends from there carry the new
  // run and are not dropped.
  ++dsp_run_;
  booted_ = true;
  ++seen_.boots;
  dsp_->Booted(*this, idma);
}

// --- DSP context ---

std::uint16_t UsbModem::ReadWord(std::uint16_t address) { return dsp_memory_[address & 0x3FFF]; }

void UsbModem::WriteWord(std::uint16_t address, std::uint16_t value) {
  dsp_memory_[address & 0x3FFF] = value;
}

// The message is built at once, so later changes to the caller's words do not alter it. Without a
// port it is discarded, not kept for a later attach.
void UsbModem::SendInterrupt(std::uint16_t type, std::span<const std::uint16_t> words,
                             core::Duration delay) {
  if (port_ == nullptr) return;
  std::vector<std::uint8_t> message = InterruptTransfer(type, words);
  std::uint64_t run = dsp_run_;
  port_->Schedule(delay, [this, run, message] {
    core::LockGuard guard(lock_);
    // A reset or boot since the call makes this message stale; the host must not see it from the
    // new run.
    if (run != dsp_run_) return;
    interrupt_queue_.push_back(message);
    DeliverInterrupts();
  });
}

// --- pipes ---

USBD_STATUS UsbModem::SetConfiguration(UCHAR value) {
  core::LockGuard guard(lock_);
  if (value == 0) interface2_alternate_ = 0;
  return USBD_STATUS_SUCCESS;
}

USBD_STATUS UsbModem::SetInterface(UCHAR interface, UCHAR alternate) {
  core::LockGuard guard(lock_);
  core::RecordIn(seen_.alternates, {interface, alternate}, record_limit_);
  if (interface == 2) interface2_alternate_ = alternate;
  return USBD_STATUS_SUCCESS;
}

// A returned result completes the transfer at once; nullopt leaves it pending until
// CompleteTransfer is called with its id. If data is already queued, that call comes before this
// method returns.
std::optional<UsbTransferResult> UsbModem::Transfer(const UsbTransferRequest& request) {
  core::LockGuard guard(lock_);
  switch (request.endpoint) {
    case kInterruptEndpoint:
      interrupt_waiting_.push_back(request.id);
      DeliverInterrupts();
      return std::nullopt;
    case kIdmaEndpoint:
      IdmaWrite(request.out);
      return UsbTransferResult{};
    case kBulkOutEndpoint:
      // A write is taken whole or dropped whole: 106 bytes are two cells, while 100 bytes are all
      // counted as dropped. The host sees success either way.
      if (showtime_ && request.out.size() % kCellSize == 0) {
        sent_cells_.insert(sent_cells_.end(), request.out.begin(), request.out.end());
        seen_.cells_out += request.out.size() / kCellSize;
        if (cells_sent_listener_) cells_sent_listener_();
      } else {
        seen_.out_bytes_dropped += request.out.size();
      }
      return UsbTransferResult{};
    case kBulkInEndpoint:  // also the isochronous endpoint, by the alternate setting
      // Both kinds of pipe share address 0x81, so the request's type has to tell them apart.
      if (request.type == UsbdPipeTypeIsochronous) return IsoTransfer(request);
      bulk_in_waiting_.emplace_back(request.id, request.in_length);
      DeliverBulkIn();
      return std::nullopt;
    default:
      return Stall();
  }
}

// Pairs the oldest message with the oldest waiting transfer, one to one, until either queue is
// empty. It is called after each addition to a queue, so neither has to poll the other.
void UsbModem::DeliverInterrupts() {
  while (port_ != nullptr && !interrupt_waiting_.empty() && !interrupt_queue_.empty()) {
    UsbTransferResult result;
    result.data = std::move(interrupt_queue_.front());
    interrupt_queue_.pop_front();
    // The data is recorded before it is moved into the completed transfer, which leaves it empty
    // here.
    core::RecordIn(seen_.interrupts, result.data, record_limit_);
    std::uint64_t id = interrupt_waiting_.front();
    interrupt_waiting_.pop_front();
    port_->CompleteTransfer(id, std::move(result));
  }
}

bool UsbModem::ReceiveWaiting() {
  // Only whole cells are ever added or taken, so the bytes from receive_head_ on are always a
  // multiple of 53.
  return receive_cells_.size() - receive_head_ >= kCellSize ||
         (!receive_raw_.empty() && receive_raw_.front().at == receive_taken_);
}

std::vector<std::uint8_t> UsbModem::TakeReceive(std::size_t room) {
  if (receive_raw_.empty()) return TakeCells(room);
  RawTransfer& raw = receive_raw_.front();
  // Stops at the next raw transfer's position even if there is room for more. With one raw
  // transfer due at 106 and 53 bytes taken, a transfer of any size gets at most one cell, and the
  // raw bytes follow in a transfer of their own. receive_taken_ therefore never passes raw.at.
  if (raw.at > receive_taken_) return TakeCells(std::min<std::uint64_t>(room, raw.at - receive_taken_));
  std::vector<std::uint8_t> bytes = std::move(raw.bytes);
  receive_raw_.pop_front();
  // Bytes of a raw transfer that do not fit are lost; they are not carried over to the next one.
  if (bytes.size() > room) bytes.resize(room);
  return bytes;
}

std::vector<std::uint8_t> UsbModem::TakeCells(std::size_t room) {
  // Rounds down to whole cells: room for 64 bytes takes one cell, room for 159 takes three, and
  // less than 53 takes none.
  std::size_t cells = std::min(room / kCellSize, (receive_cells_.size() - receive_head_) / kCellSize);
  const auto first = receive_cells_.begin() + static_cast<std::ptrdiff_t>(receive_head_);
  std::vector<std::uint8_t> bytes(first, first + static_cast<std::ptrdiff_t>(cells * kCellSize));
  receive_head_ += bytes.size();
  receive_taken_ += bytes.size();
  if (receive_head_ == receive_cells_.size()) {
    receive_cells_.clear();
    receive_head_ = 0;
  } else if (receive_head_ >= 64 * 1024 && 2 * receive_head_ >= receive_cells_.size()) {
    receive_cells_.erase(receive_cells_.begin(), receive_cells_.begin() + static_cast<std::ptrdiff_t>(receive_head_));
    receive_head_ = 0;
  }
  seen_.cells_in += cells;
  return bytes;
}

// A transfer completes as soon as anything is due, with as many cells as fit; it does not wait to
// be filled.
void UsbModem::DeliverBulkIn() {
  while (port_ != nullptr && showtime_ && !bulk_in_waiting_.empty() && ReceiveWaiting()) {
    auto [id, room] = bulk_in_waiting_.front();
    bulk_in_waiting_.pop_front();
    UsbTransferResult result;
    result.data = TakeReceive(room);
    port_->CompleteTransfer(id, std::move(result));
  }
}

std::optional<UsbTransferResult> UsbModem::IsoTransfer(const UsbTransferRequest& request) {
  if (port_ == nullptr) return Stall();
  // One packet a frame of 1 ms, after the frames the earlier transfers took.
  core::Instant now = clock_.Now();
  // Transfers follow each other without overlap. If the earlier ones last until 108 ms and now is
  // 100 ms, ten packets occupy 108 to 118 ms and the work is scheduled 18 ms ahead.
  core::Instant start = std::max(now, iso_busy_until_);
  iso_busy_until_ = start + std::chrono::milliseconds(request.iso_packet_lengths.size());
  IsoWaiting waiting{request.id, std::move(iso_spare_lengths_)};
  waiting.lengths.assign(request.iso_packet_lengths.begin(), request.iso_packet_lengths.end());
  iso_waiting_.push_back(std::move(waiting));
  std::uint64_t id = request.id;
  // The work holds no more than fits in the function itself, so scheduling it allocates nothing.
  port_->Schedule(iso_busy_until_ - now, [this, id] {
    core::LockGuard guard(lock_);
    // Looked up by id because an abort or a detach may have removed the transfer since it was
    // scheduled; it is then dropped without completion.
    auto it = std::find_if(iso_waiting_.begin(), iso_waiting_.end(),
                           [id](const IsoWaiting& waiting) { return waiting.id == id; });
    if (it == iso_waiting_.end() || port_ == nullptr) return;
    std::vector<ULONG> lengths = std::move(it->lengths);
    iso_waiting_.erase(it);
    UsbTransferResult result;
    result.packets.reserve(lengths.size());
    bool carried = false;
    // Cells are taken when the transfer ends, not when it was submitted, so cells that arrived
    // meanwhile are included and showtime is judged at this moment.
    for (ULONG room : lengths) {
      kernel::UsbIsoPacketResult packet;
      // Most packets of a quiet line are empty: they take nothing, so they need no look.
      if (showtime_ && ReceiveWaiting()) packet.data = TakeReceive(room);
      carried = carried || !packet.data.empty();
      result.packets.push_back(std::move(packet));
    }
    // The list waits for a transfer that carries something, so idle transfers do not use it up.
    // Failed packets lose cells already taken from the queue and counted in cells_in. Indexes past
    // the last packet are skipped and go with the list.
    if (carried) {
      for (std::size_t index : failing_iso_packets_) {
        if (index >= result.packets.size()) continue;
        result.packets[index].status = USBD_STATUS_CRC;
        result.packets[index].data.clear();
        ++seen_.iso_packets_failed;
      }
      failing_iso_packets_.clear();
    }
    ++seen_.iso_transfers;
    iso_spare_lengths_ = std::move(lengths);
    port_->CompleteTransfer(id, std::move(result));
  });
  return std::nullopt;
}

// The transfers are removed without completion, while queued messages and cells stay for the next
// ones. iso_busy_until_ does not move back, so later isochronous transfers still start after the
// aborted frames.
void UsbModem::AbortEndpoint(UCHAR endpoint) {
  core::LockGuard guard(lock_);
  if (endpoint == kInterruptEndpoint) interrupt_waiting_.clear();
  if (endpoint == kBulkInEndpoint) {
    bulk_in_waiting_.clear();
    iso_waiting_.clear();
  }
}

void UsbModem::ResetEndpoint(UCHAR endpoint) {
  core::LockGuard guard(lock_);
  core::RecordIn(seen_.pipe_resets, endpoint, record_limit_);
}

void UsbModem::IdmaWrite(std::span<const std::uint8_t> data) {
  // A header is 12 bytes starting with 0xABCD; the data it announces may come in several
  // writes (an empty write ends a block of whole pieces). After the final header a 3-byte
  // write is the word the boot held back.
  if (idma_remaining_ > 0) {
    // Owed data is handled before any header check, so data that looks like a header is not parsed
    // as one. With 100 bytes owed, writes of 64 and 36 finish the block; 64 and 40 count an error,
    // and the next write is expected to be a header.
    if (data.size() > idma_remaining_) {
      ++seen_.idma_errors;
      idma_remaining_ = 0;
      return;
    }
    idma_remaining_ -= data.size();
    seen_.idma.back().data_bytes += data.size();
    return;
  }
  if (data.empty()) return;
  // The held-back word is optional and accepted once; a 12-byte header may come in its place.
  if (idma_after_final_ && data.size() == 3) {
    idma_after_final_ = false;
    seen_.idma.back().data_bytes += 3;
    return;
  }
  if (data.size() != 12 || core::LoadLe16(data.data()) != 0xABCD) {
    ++seen_.idma_errors;
    return;
  }
  UsbModemSeen::IdmaHeader header;
  for (std::size_t i = 0; i < 6; ++i) header.words[i] = core::LoadLe16(&data[2 * i]);
  core::RecordIn(seen_.idma, header, record_limit_);
  // This header announces 3 bytes, but they are not put in idma_remaining_, since that would make
  // the next write count as data even if it is a header. The DSP boots on the header itself,
  // before the held-back word arrives.
  bool final_header = header.words[1] == 0 && header.words[2] == 3 && header.words[4] == 0 &&
                      header.words[5] == 1;
  if (final_header) {
    idma_after_final_ = true;
    Boot(true);
  } else {
    idma_after_final_ = false;
    // Word 2 is the byte count of the block; if it is zero, the next write is read as a header
    // again.
    idma_remaining_ = header.words[2];
  }
}

}  // namespace velarion::sim::usbmodem
