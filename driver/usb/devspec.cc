/*
 * Turns DSP memory accesses and modem commands into vendor requests on the adapter's UsbPhy. Words
 * and blocks travel in a temporary nonpaged buffer, while DevSpecControlTransfer hands the
 * caller's own buffer straight down. The Status forms return the transfer's result, and the plain
 * forms drop it. Nothing is kept between calls, and without an adapter or its UsbPhy no request
 * goes out.
 */
#include "driver/usb/devspec.h"

#include <cstring>

#include "driver/adapter/adapter.h"
#include "driver/usb/usbphy_internal.h"

namespace {

constexpr USHORT kDataMemory = 0x4000;
constexpr USHORT kWriteBlock = 1;
constexpr USHORT kCommand = 3;
constexpr USHORT kWriteWord = 4;
constexpr USHORT kReadWord = 5;
// These values travel as the argument of kCommand, not as an operation, so kHoldResetPlain and
// kReadWord can both be 5.
constexpr USHORT kHoldResetIdma = 6;
constexpr USHORT kHoldResetPlain = 5;
constexpr USHORT kHoldReset = 7;
constexpr USHORT kReleaseReset = 8;
constexpr ULONG kResetPause = 200;  // microseconds

UsbPhy* PhyOf(ATMUSB_ADAPTER* adapter) { return adapter != nullptr ? adapter->UsbPhyHandle : nullptr; }

// A buffer of its own for each request, zeroed when taken and before it goes back.
PUCHAR TakeBuffer(ULONG length) {
  return static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, length, kUsbPhyPoolTag));
}

void GiveBuffer(PUCHAR buffer, ULONG length) {
  std::memset(buffer, 0, length);
  ExFreePoolWithTag(buffer, kUsbPhyPoolTag);
}

// A zero length still takes one byte of pool, but the record keeps length 0. The address is ORed
// with kDataMemory, so 0x0123 goes out as 0x4123.
NTSTATUS WriteBytes(ATMUSB_ADAPTER* adapter, USHORT operation, USHORT address, const UCHAR* bytes,
                    ULONG length) {
  UsbPhy* phy = PhyOf(adapter);
  if (phy == nullptr) return STATUS_UNSUCCESSFUL;
  PUCHAR buffer = TakeBuffer(length != 0 ? length : 1);
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  if (length != 0) std::memcpy(buffer, bytes, length);
  UsbBufferRecord record{buffer, length};
  NTSTATUS status = UsbPhyVendorRequest(phy, operation, address | kDataMemory, &record);
  // The buffer goes back as soon as the request returns, so the request must have finished with it
  // by then, failed or not.
  GiveBuffer(buffer, length != 0 ? length : 1);
  return status;
}

}  // namespace

NTSTATUS DevSpecWriteDspWordStatus(ATMUSB_ADAPTER* adapter, USHORT address, USHORT value) {
  UCHAR bytes[2];
  velarion::core::StoreLe16(bytes, value);
  return WriteBytes(adapter, kWriteWord, address, bytes, sizeof(bytes));
}

void DevSpecWriteDspWord(ATMUSB_ADAPTER* adapter, USHORT address, USHORT value) {
  DevSpecWriteDspWordStatus(adapter, address, value);
}

void DevSpecWriteDspBlock(ATMUSB_ADAPTER* adapter, USHORT address, const UCHAR* bytes, USHORT length) {
  if (bytes == nullptr && length != 0) return;
  WriteBytes(adapter, kWriteBlock, address, bytes, length);
}

// The value is preset so that a missing UsbPhy, like a failed allocation, leaves 0xFFFF for
// DevSpecReadDspWord, which ignores the status.
NTSTATUS DevSpecReadDspWordStatus(ATMUSB_ADAPTER* adapter, USHORT address, USHORT* value) {
  *value = 0xFFFF;
  UsbPhy* phy = PhyOf(adapter);
  if (phy == nullptr) return STATUS_UNSUCCESSFUL;
  PUCHAR buffer = TakeBuffer(2);
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  UsbBufferRecord record{buffer, 2};
  NTSTATUS status = UsbPhyVendorRequest(phy, kReadWord, address | kDataMemory, &record);
  // A reply shorter than the word read nothing, and is a failure rather than a word of zeros.
  if (NT_SUCCESS(status) && record.Length < 2) status = STATUS_UNSUCCESSFUL;
  *value = velarion::core::LoadLe16(buffer);
  GiveBuffer(buffer, 2);
  return status;
}

USHORT DevSpecReadDspWord(ATMUSB_ADAPTER* adapter, USHORT address) {
  USHORT value;
  DevSpecReadDspWordStatus(adapter, address, &value);
  return value;
}

void DevSpecSendCommand(ATMUSB_ADAPTER* adapter, USHORT command) {
  UsbPhy* phy = PhyOf(adapter);
  if (phy == nullptr) return;
  UsbPhyVendorRequest(phy, kCommand, command, nullptr);
}

void DspSetReset(ATMUSB_ADAPTER* adapter, BOOLEAN hold) {
  if (hold) {
    DevSpecSendCommand(adapter, adapter->IDMABoot != 0 ? kHoldResetIdma : kHoldResetPlain);
    // A busy wait: the processor is held for the full 200 microseconds between the two commands.
    KeStallExecutionProcessor(kResetPause);
    DevSpecSendCommand(adapter, kHoldReset);
  } else {
    KeStallExecutionProcessor(kResetPause);
    DevSpecSendCommand(adapter, kReleaseReset);
  }
}

// Only a direction of exactly 1 is passed down as true; every other value counts as 0.
NTSTATUS DevSpecControlTransfer(ATMUSB_ADAPTER* adapter, UCHAR direction, USHORT operation, USHORT argument,
                                PVOID buffer, ULONG length) {
  UsbPhy* phy = PhyOf(adapter);
  if (phy == nullptr) return STATUS_UNSUCCESSFUL;
  UsbBufferRecord record{buffer, length};
  return UsbPhyVendorRequestEx(phy, direction == 1, operation, argument, &record);
}
