/*
 * Fills in USB request blocks for a driver and walks configuration descriptors, checking each
 * declared length before relying on it. The builders write only their own fields into a caller's
 * URB and send nothing. The walkers share one step, DescriptorEnd, which yields the next offset or
 * 0 for a malformed entry, so a walk moves forward or stops. Creating a select-configuration URB
 * joins both halves: the listed interfaces are checked against the descriptor, then one heap block
 * is allocated and filled, and the list entries are pointed into it.
 */
#include "platform/kernel/usb/usb.h"

#include <cstdlib>
#include <cstring>

namespace {

const UCHAR* Bytes(const void* p) { return static_cast<const UCHAR*>(p); }

// Where the descriptor at offset ends, or 0 when it is malformed (shorter than its header,
// bLength 0 or 1, or running past the end).
ULONG DescriptorEnd(const UCHAR* base, ULONG total, ULONG offset) {
  if (offset + sizeof(USB_COMMON_DESCRIPTOR) > total) return 0;
  ULONG length = base[offset];
  // Ending exactly at the total is allowed: with total 32 and offset 25, length 7 returns 32,
  // while length 8 would reach 33 and returns 0. A good end is at least offset + 2, so 0 cannot be
  // mistaken for one.
  if (length < sizeof(USB_COMMON_DESCRIPTOR) || offset + length > total) return 0;
  return offset + length;
}

// The offset of position inside the buffer, or total when it lies outside.
ULONG OffsetOf(const UCHAR* base, ULONG total, const void* position) {
  const UCHAR* p = Bytes(position);
  // No descriptor starts at total, so callers can use it as the mark for "outside"; the address
  // just past the end gives it too.
  if (p < base || p >= base + total) return total;
  return static_cast<ULONG>(p - base);
}

// Returns 0 for null, a wrong type or a total too small to cover the header itself. It cannot tell
// how large the buffer is, so UsbValidateConfigurationDescriptor compares the total with the
// buffer's length.
ULONG TotalLength(const USB_CONFIGURATION_DESCRIPTOR* configuration) {
  if (configuration == nullptr || configuration->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
      configuration->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE)
    return 0;
  ULONG total = configuration->wTotalLength;
  return total < sizeof(USB_CONFIGURATION_DESCRIPTOR) ? 0 : total;
}

// The number of endpoint descriptors between an interface descriptor and the next interface
// descriptor (or the end), or -1 when the walk meets a malformed descriptor.
LONG CountEndpoints(const UCHAR* base, ULONG total, ULONG interface_offset) {
  ULONG offset = DescriptorEnd(base, total, interface_offset);
  if (offset == 0) return -1;
  LONG count = 0;
  while (offset < total) {
    ULONG end = DescriptorEnd(base, total, offset);
    if (end == 0) return -1;
    UCHAR type = base[offset + 1];
    // An alternate setting has its own interface descriptor, so its endpoints are not added to
    // this one; other types, such as class-specific descriptors, are stepped over.
    if (type == USB_INTERFACE_DESCRIPTOR_TYPE) break;
    if (type == USB_ENDPOINT_DESCRIPTOR_TYPE) {
      if (base[offset] < sizeof(USB_ENDPOINT_DESCRIPTOR)) return -1;
      ++count;
    }
    offset = end;
  }
  return count;
}

}  // namespace

// Fields not assigned here, such as Hdr.Status, keep whatever the URB's memory held; the builders
// below behave the same way.
void UsbBuildGetDescriptorRequest(URB* urb, USHORT length, UCHAR descriptorType,
                                  UCHAR descriptorIndex, USHORT languageId, PVOID transferBuffer,
                                  PVOID transferBufferMdl, ULONG transferBufferLength, PURB link) {
  auto& request = urb->UrbControlDescriptorRequest;
  request.Hdr.Length = length;
  request.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  request.TransferBufferLength = transferBufferLength;
  request.TransferBuffer = transferBuffer;
  request.TransferBufferMDL = transferBufferMdl;
  request.UrbLink = link;
  request.Index = descriptorIndex;
  request.DescriptorType = descriptorType;
  request.LanguageId = languageId;
}

// Only the pointer is stored, so the descriptor must outlive the request's use of it. The
// interface records are left for USBD_CreateConfigurationRequestEx to fill.
void UsbBuildSelectConfigurationRequest(URB* urb, USHORT length,
                                        const USB_CONFIGURATION_DESCRIPTOR* configuration) {
  auto& request = urb->UrbSelectConfiguration;
  request.Hdr.Length = length;
  request.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  request.ConfigurationDescriptor = configuration;
}

void UsbBuildSelectInterfaceRequest(URB* urb, USHORT length,
                                    USBD_CONFIGURATION_HANDLE configurationHandle,
                                    UCHAR interfaceNumber, UCHAR alternateSetting) {
  auto& request = urb->UrbSelectInterface;
  request.Hdr.Length = length;
  request.Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
  request.ConfigurationHandle = configurationHandle;
  // The record's Length covers the full fixed array of pipes; NumberOfPipes and the pipe entries
  // are not set here.
  request.Interface.Length = sizeof(USBD_INTERFACE_INFORMATION);
  request.Interface.InterfaceNumber = interfaceNumber;
  request.Interface.AlternateSetting = alternateSetting;
}

void UsbBuildInterruptOrBulkTransferRequest(URB* urb, USHORT length, USBD_PIPE_HANDLE pipeHandle,
                                            PVOID transferBuffer, PVOID transferBufferMdl,
                                            ULONG transferBufferLength, ULONG transferFlags,
                                            PURB link) {
  auto& request = urb->UrbBulkOrInterruptTransfer;
  request.Hdr.Length = length;
  request.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  request.PipeHandle = pipeHandle;
  request.TransferFlags = transferFlags;
  request.TransferBufferLength = transferBufferLength;
  request.TransferBuffer = transferBuffer;
  request.TransferBufferMDL = transferBufferMdl;
  request.UrbLink = link;
}

void UsbBuildVendorRequest(URB* urb, USHORT function, USHORT length, ULONG transferFlags,
                           UCHAR reservedBits, UCHAR request, USHORT value, USHORT index,
                           PVOID transferBuffer, PVOID transferBufferMdl,
                           ULONG transferBufferLength, PURB link) {
  auto& vendor = urb->UrbControlVendorClassRequest;
  vendor.Hdr.Length = length;
  vendor.Hdr.Function = function;
  vendor.TransferFlags = transferFlags;
  vendor.RequestTypeReservedBits = reservedBits;
  vendor.Request = request;
  vendor.Value = value;
  vendor.Index = index;
  vendor.TransferBuffer = transferBuffer;
  vendor.TransferBufferMDL = transferBufferMdl;
  vendor.TransferBufferLength = transferBufferLength;
  vendor.UrbLink = link;
}

void UsbBuildPipeRequest(URB* urb, USHORT function, USBD_PIPE_HANDLE pipeHandle) {
  auto& request = urb->UrbPipeRequest;
  request.Hdr.Length = sizeof(_URB_PIPE_REQUEST);
  request.Hdr.Function = function;
  request.PipeHandle = pipeHandle;
}

bool UsbValidateConfigurationDescriptor(const void* buffer, ULONG bufferLength) {
  if (buffer == nullptr || bufferLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return false;
  const auto* configuration = static_cast<const USB_CONFIGURATION_DESCRIPTOR*>(buffer);
  ULONG total = TotalLength(configuration);
  if (total == 0 || total > bufferLength) return false;
  const UCHAR* base = Bytes(buffer);
  ULONG offset = 0;
  // The walk must land exactly on total: a configuration of 9 + 9 + 7 + 7 bytes passes with total
  // 32, but total 33 leaves one stray byte, too short for a header, and fails.
  while (offset < total) {
    ULONG end = DescriptorEnd(base, total, offset);
    if (end == 0) return false;
    UCHAR type = base[offset + 1];
    if (type == USB_INTERFACE_DESCRIPTOR_TYPE && base[offset] < sizeof(USB_INTERFACE_DESCRIPTOR))
      return false;
    if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && base[offset] < sizeof(USB_ENDPOINT_DESCRIPTOR))
      return false;
    offset = end;
  }
  return true;
}

const USB_COMMON_DESCRIPTOR* USBD_ParseDescriptors(const void* descriptorBuffer, ULONG totalLength,
                                                   const void* startPosition, LONG descriptorType) {
  if (descriptorBuffer == nullptr) return nullptr;
  const UCHAR* base = Bytes(descriptorBuffer);
  // A start outside the buffer becomes totalLength, so nothing matches and the result is null.
  ULONG start = OffsetOf(base, totalLength, startPosition);
  // Walk from the beginning so that a start position inside a descriptor cannot make the walk
  // read a length byte that is not one.
  ULONG offset = 0;
  while (offset < totalLength) {
    ULONG end = DescriptorEnd(base, totalLength, offset);
    if (end == 0) return nullptr;
    // With start 10, inside an interface descriptor at 9 to 17, that descriptor is passed over and
    // the first candidate is at 18.
    if (offset >= start && base[offset + 1] == descriptorType)
      return reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(base + offset);
    offset = end;
  }
  return nullptr;
}

const USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(
    const USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor, const void* startPosition,
    LONG interfaceNumber, LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass,
    LONG interfaceProtocol) {
  ULONG total = TotalLength(configurationDescriptor);
  if (total == 0) return nullptr;
  const UCHAR* base = Bytes(configurationDescriptor);
  const void* position = startPosition;
  // A descriptor byte is 0 to 255, so -1 cannot clash with a real value.
  auto matches = [](LONG wanted, UCHAR value) { return wanted == -1 || wanted == value; };
  while (const USB_COMMON_DESCRIPTOR* found = USBD_ParseDescriptors(
             base, total, position, USB_INTERFACE_DESCRIPTOR_TYPE)) {
    // The search vouches only for bLength bytes inside the total, so the full size is checked
    // before the later fields are read.
    if (found->bLength < sizeof(USB_INTERFACE_DESCRIPTOR)) return nullptr;
    const auto* interface = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(found);
    if (matches(interfaceNumber, interface->bInterfaceNumber) &&
        matches(alternateSetting, interface->bAlternateSetting) &&
        matches(interfaceClass, interface->bInterfaceClass) &&
        matches(interfaceSubClass, interface->bInterfaceSubClass) &&
        matches(interfaceProtocol, interface->bInterfaceProtocol))
      return interface;
    // After the last descriptor this is base + total, which OffsetOf reports as outside, so the
    // next search returns null and the loop ends.
    position = Bytes(found) + found->bLength;
  }
  return nullptr;
}

PURB USBD_CreateConfigurationRequestEx(const USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor,
                                       USBD_INTERFACE_LIST_ENTRY* interfaceList) {
  ULONG total = TotalLength(configurationDescriptor);
  if (total == 0 || interfaceList == nullptr) return nullptr;
  const UCHAR* base = Bytes(configurationDescriptor);
  ULONG count = 0;
  // The whole list is checked before anything is allocated or written, so a null result leaves the
  // entries' Interface pointers untouched.
  for (USBD_INTERFACE_LIST_ENTRY* entry = interfaceList; entry->InterfaceDescriptor; ++entry) {
    ULONG offset = OffsetOf(base, total, entry->InterfaceDescriptor);
    if (offset == total || DescriptorEnd(base, total, offset) == 0 ||
        base[offset] < sizeof(USB_INTERFACE_DESCRIPTOR) ||
        base[offset + 1] != USB_INTERFACE_DESCRIPTOR_TYPE)
      return nullptr;
    LONG endpoints = CountEndpoints(base, total, offset);
    // The declared endpoint count must equal the count found, and the pipe limit keeps the Pipes
    // index below in bounds.
    if (endpoints < 0 || static_cast<ULONG>(endpoints) > USBD_MAXIMUM_PIPES_PER_INTERFACE ||
        entry->InterfaceDescriptor->bNumEndpoints != endpoints)
      return nullptr;
    ++count;
  }
  if (count == 0) return nullptr;
  // The URB form already holds one record, so three interfaces add two more.
  ULONG size = GET_SELECT_CONFIGURATION_REQUEST_SIZE(count);
  auto* urb = static_cast<URB*>(std::calloc(1, size));
  if (urb == nullptr) return nullptr;
  UsbBuildSelectConfigurationRequest(urb, static_cast<USHORT>(size), configurationDescriptor);
  USBD_INTERFACE_INFORMATION* interface = &urb->UrbSelectConfiguration.Interface;
  for (USBD_INTERFACE_LIST_ENTRY* entry = interfaceList; entry->InterfaceDescriptor; ++entry) {
    const USB_INTERFACE_DESCRIPTOR* descriptor = entry->InterfaceDescriptor;
    interface->Length = sizeof(USBD_INTERFACE_INFORMATION);
    interface->InterfaceNumber = descriptor->bInterfaceNumber;
    interface->AlternateSetting = descriptor->bAlternateSetting;
    interface->NumberOfPipes = descriptor->bNumEndpoints;
    for (ULONG i = 0; i < interface->NumberOfPipes; ++i)
      interface->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    entry->Interface = interface;
    // This steps by interface->Length, so Length has to be set first; after the last entry the
    // address is computed but not used.
    interface = UsbNextInterface(interface);
  }
  return urb;
}

// Pairs with the calloc above, and null is accepted. The list entries' Interface pointers lead
// into this block and must not be used afterwards.
void UsbFreeConfigurationRequest(PURB urb) { std::free(urb); }
