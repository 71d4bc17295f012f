#include "tests/driver/line/direct_wire.h"

#include <cstring>

#include "driver/usb/dsp_boot.h"
#include "driver/files/dsp_image.h"
#include "driver/line/line_poll.h"
#include "driver/usb/devspec.h"
#include "driver/usb/usbphy.h"
#include "platform/core/byte_order.h"
#include "platform/kernel/executive.h"
#include "platform/kernel/irql.h"

namespace velarion::testing {

DirectModemWire* g_wire = nullptr;

namespace {
constexpr ULONG kRecordTag = kernel::PoolTag("CVLu");
}  // namespace

// ---- The wire ----

DirectModemWire::~DirectModemWire() { Detach(); }

void DirectModemWire::Attach(ATMUSB_INSTANCE* adapter) {
  {
    core::LockGuard guard(lock_);
    adapter_ = adapter;
  }
  modem_.Attached(*this);
  SubmitInterruptRead();
}

void DirectModemWire::Detach() {
  {
    core::LockGuard guard(lock_);
    if (adapter_ == nullptr) return;
    adapter_ = nullptr;
  }
  modem_.Detached();
}

DirectModemWire::Seen DirectModemWire::seen() {
  core::LockGuard guard(lock_);
  return seen_;
}

void DirectModemWire::Record(const std::function<void(Seen&)>& change) {
  core::LockGuard guard(lock_);
  change(seen_);
}

void DirectModemWire::RecordIdmaHeader(USHORT address, USHORT length, USHORT request_bits, USHORT last) {
  core::LockGuard guard(lock_);
  if (adapter_ == nullptr) return;
  if (request_bits == 0) {
    if (address == 0 && length == 3 && last == 1) ++seen_.idma_boots;
    return;
  }
  const DspImage& image = adapter_->Image;
  for (ULONG i = 0; i < image.BlockCount; ++i) {
    if ((image.Blocks[i].MemoryWord & (kDspAddressMask | kDspDataMemory)) == address) {
      seen_.swap_pages.emplace_back(i + 1, request_bits);
      return;
    }
  }
}

USBD_STATUS DirectModemWire::Vendor(bool in, USHORT operation, USHORT argument, std::vector<std::uint8_t>& data) {
  USB_DEFAULT_PIPE_SETUP_PACKET setup{};
  setup.bmRequestType = static_cast<UCHAR>(BMREQUEST_VENDOR | (in ? BMREQUEST_DEVICE_TO_HOST : 0));
  setup.bRequest = in ? 1 : 0;
  setup.wValue = operation;
  setup.wIndex = argument;
  setup.wLength = static_cast<USHORT>(data.size());
  kernel::UsbTransferResult result = modem_.ControlTransfer(setup, in ? std::span<const std::uint8_t>() : data);
  if (in) data = result.data;
  return result.status;
}

void DirectModemWire::SubmitInterruptRead() {
  kernel::UsbTransferRequest request;
  {
    core::LockGuard guard(lock_);
    if (adapter_ == nullptr) return;
    request.id = next_id_++;
  }
  request.endpoint = sim::usbmodem::kInterruptEndpoint;
  request.type = UsbdPipeTypeInterrupt;
  request.in_length = 64;
  modem_.Transfer(request);
}

void DirectModemWire::CompleteTransfer(std::uint64_t, kernel::UsbTransferResult result) {
  // The modem completes under its own lock; the hand-over runs as a completion routine would,
  // at dispatch level, and then the read is submitted again.
  kernel::ScopedOwner owner(nullptr);
  std::vector<std::uint8_t> data = std::move(result.data);
  kernel_.executor().QueueDpc([this, data] { Deliver(data); }, "interrupt completion");
}

void DirectModemWire::Deliver(std::vector<std::uint8_t> data) {
  {
    core::LockGuard guard(lock_);
    if (adapter_ == nullptr || data.size() < 10) return;
    auto* record = static_cast<InterruptMessageRecord*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(InterruptMessageRecord), kRecordTag));
    auto* words = static_cast<USHORT*>(ExAllocatePoolWithTag(NonPagedPool, 40, kRecordTag));
    std::memset(record, 0, sizeof *record);
    std::memset(words, 0, 40);
    for (std::size_t i = 0; i < 20 && 8 + 2 * i + 1 < data.size(); ++i) words[i] = core::LoadLe16(&data[8 + 2 * i]);
    record->Message = words;
    record->WordCount = 20;
    AtmUsbInterruptDataCallback(adapter_, record);
  }
  SubmitInterruptRead();
}

void DirectModemWire::Schedule(core::Duration delay, std::function<void()> work) {
  // The modem's own timing belongs to no driver.
  kernel::ScopedOwner owner(nullptr);
  const void* key;
  {
    core::LockGuard guard(lock_);
    timers_.push_back(std::make_unique<char>());
    key = timers_.back().get();
  }
  kernel_.executor().SetTimer(key, delay, std::move(work), "modem");
}

}  // namespace velarion::testing

// ---- The driver's calls below the line module, over the wire ----

using velarion::testing::g_wire;

namespace {

void VendorOut(USHORT operation, USHORT argument, const UCHAR* bytes, std::size_t length) {
  std::vector<std::uint8_t> data(bytes, bytes + length);
  g_wire->Vendor(false, operation, argument, data);
}

constexpr USHORT kDataMemory = 0x4000;

}  // namespace

void DevSpecWriteDspWord(ATMUSB_ADAPTER*, USHORT address, USHORT value) {
  UCHAR bytes[2];
  velarion::core::StoreLe16(bytes, value);
  VendorOut(4, address | kDataMemory, bytes, 2);
}

void DevSpecWriteDspBlock(ATMUSB_ADAPTER*, USHORT address, const UCHAR* bytes, USHORT length) {
  VendorOut(1, address | kDataMemory, bytes, length);
}

void DevSpecSendCommand(ATMUSB_ADAPTER*, USHORT command) { VendorOut(3, command, nullptr, 0); }

void DspSetReset(ATMUSB_ADAPTER* adapter, BOOLEAN hold) {
  if (hold) {
    DevSpecSendCommand(adapter, adapter->IDMABoot ? 6 : 5);
    KeStallExecutionProcessor(200);
    DevSpecSendCommand(adapter, 7);
  } else {
    KeStallExecutionProcessor(200);
    DevSpecSendCommand(adapter, 8);
  }
}

void UsbPhySetIsoRate(UsbPhy*, ULONG line_rate_kbps) {
  g_wire->Record([&](velarion::testing::DirectModemWire::Seen& seen) { seen.iso_rates.push_back(line_rate_kbps); });
}

void UsbPhyRefreshPipes(UsbPhy*) {
  g_wire->Record([](velarion::testing::DirectModemWire::Seen& seen) { ++seen.pipe_refreshes; });
}

// The wire keeps its one interrupt read out by itself; a hard reset has nothing to replace.
void UsbPhyRestartInterrupt(UsbPhy*) {}

// The image module's boot and page sender run as they are; their IDMA writes end here. A boot
// ends with its final header (address 0, length 3, word 5 set, no request bits); a requested
// block's first header carries its request bits and the memory word of the block it starts.
NTSTATUS UsbPhyIdmaWrite(UsbPhy*, UsbBufferRecord* buffer) {
  if (buffer->Length != sizeof(IDMA_HEADER)) return STATUS_SUCCESS;
  IDMA_HEADER header;
  std::memcpy(&header, buffer->Data, sizeof header);
  if (header.Signature != kIdmaSignature) return STATUS_SUCCESS;
  g_wire->RecordIdmaHeader(header.Address, header.Length, header.PageRequest, header.Last);
  return STATUS_SUCCESS;
}

void UsbPhyIdmaWaitForWrites(UsbPhy*) {}
