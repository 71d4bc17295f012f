#pragma once

// The USB driver interface that the drivers and the loader are written against: descriptors,
// URBs and their builders, USBD status values, the configuration helpers and the internal
// device controls. URBs are in-process kernel structures passed from a driver to the bus, so
// they hold native pointers; descriptors are wire formats and are packed byte structs.

#include <cstddef>
#include <cstdint>

#include "platform/core/byte_order.h"
#include "platform/core/win_types.h"

using USBD_STATUS = LONG;

// USBD status values. The top two bits give the class: 00 success, 01 pending, 10 an error
// that leaves the endpoint usable, 11 an error that halts it (the drivers' "error class").
inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0x00000000;
inline constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;
inline constexpr USBD_STATUS USBD_STATUS_CRC = static_cast<LONG>(0xC0000001);
inline constexpr USBD_STATUS USBD_STATUS_BTSTUFF = static_cast<LONG>(0xC0000002);
inline constexpr USBD_STATUS USBD_STATUS_DATA_TOGGLE_MISMATCH = static_cast<LONG>(0xC0000003);
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = static_cast<LONG>(0xC0000004);
inline constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = static_cast<LONG>(0xC0000005);
inline constexpr USBD_STATUS USBD_STATUS_DATA_OVERRUN = static_cast<LONG>(0xC0000008);
inline constexpr USBD_STATUS USBD_STATUS_DATA_UNDERRUN = static_cast<LONG>(0xC0000009);
inline constexpr USBD_STATUS USBD_STATUS_BUFFER_OVERRUN = static_cast<LONG>(0xC000000C);
inline constexpr USBD_STATUS USBD_STATUS_ENDPOINT_HALTED = static_cast<LONG>(0xC0000030);
inline constexpr USBD_STATUS USBD_STATUS_ISO_NOT_ACCESSED_BY_HW = static_cast<LONG>(0xC0020000);
inline constexpr USBD_STATUS USBD_STATUS_ISOCH_REQUEST_FAILED = static_cast<LONG>(0xC0000B00);
inline constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = static_cast<LONG>(0xC0007000);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = static_cast<LONG>(0xC0010000);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = static_cast<LONG>(0x80000200);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = static_cast<LONG>(0x80000300);
inline constexpr USBD_STATUS USBD_STATUS_ERROR_BUSY = static_cast<LONG>(0x80000400);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = static_cast<LONG>(0x80000600);
inline constexpr USBD_STATUS USBD_STATUS_NO_BANDWIDTH = static_cast<LONG>(0x80000700);
inline constexpr USBD_STATUS USBD_STATUS_BAD_START_FRAME = static_cast<LONG>(0xC0000A00);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR =
    static_cast<LONG>(0x80000F00);

constexpr bool USBD_SUCCESS(USBD_STATUS status) { return status >= 0; }
constexpr bool USBD_PENDING(USBD_STATUS status) {
  return (static_cast<ULONG>(status) >> 30) == 1;
}
constexpr bool USBD_ERROR(USBD_STATUS status) { return status < 0; }
// The class of errors that halt the endpoint (0xC0000000 and above).
constexpr bool USBD_HALTED(USBD_STATUS status) {
  return (static_cast<ULONG>(status) >> 30) == 3;
}

// Internal device controls of the USB stack (FILE_DEVICE_USB, METHOD_NEITHER).
inline constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = 0x220003;
inline constexpr ULONG IOCTL_INTERNAL_USB_GET_BUS_INFO = 0x220423;

// --- Descriptors (USB 2.0 chapter 9; CDC 1.1 section 5.2.3 for the functional ones) ---

inline constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 0x01;
inline constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 0x02;
inline constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 0x03;
inline constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 0x04;
inline constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 0x05;
inline constexpr UCHAR USB_CS_INTERFACE_DESCRIPTOR_TYPE = 0x24;
inline constexpr UCHAR USB_CDC_HEADER_SUBTYPE = 0x00;
inline constexpr UCHAR USB_CDC_ETHERNET_NETWORKING_SUBTYPE = 0x0F;

inline constexpr UCHAR USB_ENDPOINT_DIRECTION_MASK = 0x80;
inline constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 0x03;
inline constexpr UCHAR USB_ENDPOINT_TYPE_CONTROL = 0x00;
inline constexpr UCHAR USB_ENDPOINT_TYPE_ISOCHRONOUS = 0x01;
inline constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 0x02;
inline constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 0x03;
constexpr bool USB_ENDPOINT_DIRECTION_IN(UCHAR address) {
  return (address & USB_ENDPOINT_DIRECTION_MASK) != 0;
}

struct USB_COMMON_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
};
static_assert(sizeof(USB_COMMON_DESCRIPTOR) == 2);

struct USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  velarion::core::Le16 bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  velarion::core::Le16 idVendor;
  velarion::core::Le16 idProduct;
  velarion::core::Le16 bcdDevice;
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
};
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);

struct USB_CONFIGURATION_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  velarion::core::Le16 wTotalLength;
  UCHAR bNumInterfaces;
  UCHAR bConfigurationValue;
  UCHAR iConfiguration;
  UCHAR bmAttributes;
  UCHAR MaxPower;
};
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);

struct USB_INTERFACE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bInterfaceNumber;
  UCHAR bAlternateSetting;
  UCHAR bNumEndpoints;
  UCHAR bInterfaceClass;
  UCHAR bInterfaceSubClass;
  UCHAR bInterfaceProtocol;
  UCHAR iInterface;
};
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);

struct USB_ENDPOINT_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bEndpointAddress;
  UCHAR bmAttributes;
  velarion::core::Le16 wMaxPacketSize;
  UCHAR bInterval;
};
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

// A string descriptor: its header and the first UTF-16 code unit; the rest follow up to
// bLength.
struct USB_STRING_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  velarion::core::Le16 bString[1];
};
static_assert(sizeof(USB_STRING_DESCRIPTOR) == 4);

struct USB_CDC_HEADER_DESCRIPTOR {
  UCHAR bFunctionLength;
  UCHAR bDescriptorType;
  UCHAR bDescriptorSubtype;
  velarion::core::Le16 bcdCDC;
};
static_assert(sizeof(USB_CDC_HEADER_DESCRIPTOR) == 5);

// The Ethernet networking functional descriptor in the 12-byte form the modem presents (no
// power-filter count).
struct USB_CDC_ETHERNET_DESCRIPTOR {
  UCHAR bFunctionLength;
  UCHAR bDescriptorType;
  UCHAR bDescriptorSubtype;
  UCHAR iMACAddress;
  velarion::core::Le32 bmEthernetStatistics;
  velarion::core::Le16 wMaxSegmentSize;
  velarion::core::Le16 wNumberMCFilters;
};
static_assert(sizeof(USB_CDC_ETHERNET_DESCRIPTOR) == 12);

// The setup packet of a control transfer (USB 2.0 section 9.3).
struct USB_DEFAULT_PIPE_SETUP_PACKET {
  UCHAR bmRequestType;
  UCHAR bRequest;
  velarion::core::Le16 wValue;
  velarion::core::Le16 wIndex;
  velarion::core::Le16 wLength;
};
static_assert(sizeof(USB_DEFAULT_PIPE_SETUP_PACKET) == 8);

inline constexpr UCHAR BMREQUEST_HOST_TO_DEVICE = 0x00;
inline constexpr UCHAR BMREQUEST_DEVICE_TO_HOST = 0x80;
inline constexpr UCHAR BMREQUEST_VENDOR = 0x40;
inline constexpr UCHAR BMREQUEST_TO_DEVICE = 0x00;

// --- Handles and pipe information ---

// Handles the bus hands out for a configuration, an interface and a pipe. They carry a
// number the bus checks when they come back and are never dereferenced.
VEL_DECLARE_HANDLE(USBD_CONFIGURATION_HANDLE);
VEL_DECLARE_HANDLE(USBD_INTERFACE_HANDLE);
VEL_DECLARE_HANDLE(USBD_PIPE_HANDLE);

enum USBD_PIPE_TYPE : ULONG {
  UsbdPipeTypeControl = 0,
  UsbdPipeTypeIsochronous = 1,
  UsbdPipeTypeBulk = 2,
  UsbdPipeTypeInterrupt = 3,
};

inline constexpr ULONG USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 4096;
// The most endpoints an interface of ours may have; a descriptor with more is refused.
inline constexpr ULONG USBD_MAXIMUM_PIPES_PER_INTERFACE = 16;

struct USBD_PIPE_INFORMATION {
  USHORT MaximumPacketSize;
  UCHAR EndpointAddress;
  UCHAR Interval;
  USBD_PIPE_TYPE PipeType;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG MaximumTransferSize;  // set by the driver before selecting
  ULONG PipeFlags;
};

struct USBD_INTERFACE_INFORMATION {
  USHORT Length;  // of this record
  UCHAR InterfaceNumber;
  UCHAR AlternateSetting;
  UCHAR Class;
  UCHAR SubClass;
  UCHAR Protocol;
  UCHAR Reserved;
  USBD_INTERFACE_HANDLE InterfaceHandle;
  ULONG NumberOfPipes;
  USBD_PIPE_INFORMATION Pipes[USBD_MAXIMUM_PIPES_PER_INTERFACE];
};
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION*;

struct USBD_INTERFACE_LIST_ENTRY {
  const USB_INTERFACE_DESCRIPTOR* InterfaceDescriptor;  // null ends the list
  PUSBD_INTERFACE_INFORMATION Interface;                // filled by the request builder
};

// --- URBs ---

inline constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
inline constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
inline constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
inline constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
inline constexpr USHORT URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
inline constexpr USHORT URB_FUNCTION_RESET_PIPE = 0x001E;

inline constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0;
inline constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 1;
inline constexpr ULONG USBD_SHORT_TRANSFER_OK = 2;
inline constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 4;

union URB;
using PURB = URB*;

struct _URB_HEADER {
  USHORT Length;  // of the whole URB, checked by the bus against the function's form
  USHORT Function;
  USBD_STATUS Status;
  PVOID UsbdDeviceHandle;
  ULONG UsbdFlags;
};

struct _URB_SELECT_CONFIGURATION {
  _URB_HEADER Hdr;
  const USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor;  // null unconfigures
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  // The first interface; the others follow it in the same block, each Interface.Length long.
  USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_SELECT_INTERFACE {
  _URB_HEADER Hdr;
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_PIPE_REQUEST {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG Reserved;
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;  // in: the buffer's size; out: the bytes moved
  PVOID TransferBuffer;
  PVOID TransferBufferMDL;
  PURB UrbLink;
};

struct USBD_ISO_PACKET_DESCRIPTOR {
  ULONG Offset;  // in: where the packet starts in the transfer buffer
  ULONG Length;  // out: the bytes received into the packet
  USBD_STATUS Status;
};

struct _URB_ISOCH_TRANSFER {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PVOID TransferBufferMDL;
  PURB UrbLink;
  ULONG StartFrame;
  ULONG NumberOfPackets;
  ULONG ErrorCount;
  // The first packet; NumberOfPackets of them follow from here (GET_ISO_URB_SIZE).
  USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

struct _URB_CONTROL_DESCRIPTOR_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved0;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PVOID TransferBufferMDL;
  PURB UrbLink;
  USHORT Reserved1;
  UCHAR Index;
  UCHAR DescriptorType;
  USHORT LanguageId;
  USHORT Reserved2;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PVOID TransferBufferMDL;
  PURB UrbLink;
  UCHAR RequestTypeReservedBits;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Reserved1;
};

union URB {
  _URB_HEADER UrbHeader;
  _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
  _URB_SELECT_INTERFACE UrbSelectInterface;
  _URB_PIPE_REQUEST UrbPipeRequest;
  _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
  _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
  _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
  _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
};

// The size of an isochronous URB of n packets (n at least 1).
constexpr ULONG GET_ISO_URB_SIZE(ULONG packets) {
  return static_cast<ULONG>(sizeof(_URB_ISOCH_TRANSFER) +
                            (packets - 1) * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
}
// Packet i of an isochronous URB; the packets lie one after the other from IsoPacket.
inline USBD_ISO_PACKET_DESCRIPTOR* UsbIsoPacket(_URB_ISOCH_TRANSFER& urb, ULONG index) {
  return &urb.IsoPacket[0] + index;
}
// The size of a select-configuration URB that carries the given number of interfaces.
constexpr ULONG GET_SELECT_CONFIGURATION_REQUEST_SIZE(ULONG interfaces) {
  return static_cast<ULONG>(sizeof(_URB_SELECT_CONFIGURATION) +
                            (interfaces > 0 ? interfaces - 1 : 0) *
                                sizeof(USBD_INTERFACE_INFORMATION));
}

// --- URB builders ---

void UsbBuildGetDescriptorRequest(URB* urb, USHORT length, UCHAR descriptorType,
                                  UCHAR descriptorIndex, USHORT languageId, PVOID transferBuffer,
                                  PVOID transferBufferMdl, ULONG transferBufferLength, PURB link);
// With a null descriptor the request unconfigures the device.
void UsbBuildSelectConfigurationRequest(URB* urb, USHORT length,
                                        const USB_CONFIGURATION_DESCRIPTOR* configuration);
void UsbBuildSelectInterfaceRequest(URB* urb, USHORT length,
                                    USBD_CONFIGURATION_HANDLE configurationHandle,
                                    UCHAR interfaceNumber, UCHAR alternateSetting);
void UsbBuildInterruptOrBulkTransferRequest(URB* urb, USHORT length, USBD_PIPE_HANDLE pipeHandle,
                                            PVOID transferBuffer, PVOID transferBufferMdl,
                                            ULONG transferBufferLength, ULONG transferFlags,
                                            PURB link);
void UsbBuildVendorRequest(URB* urb, USHORT function, USHORT length, ULONG transferFlags,
                           UCHAR reservedBits, UCHAR request, USHORT value, USHORT index,
                           PVOID transferBuffer, PVOID transferBufferMdl,
                           ULONG transferBufferLength, PURB link);
// Abort or reset (function URB_FUNCTION_ABORT_PIPE or URB_FUNCTION_RESET_PIPE) of one pipe.
void UsbBuildPipeRequest(URB* urb, USHORT function, USBD_PIPE_HANDLE pipeHandle);

// --- Configuration descriptor helpers ---
//
// Every walk stays inside the configuration descriptor's wTotalLength: a descriptor shorter
// than its header, one with bLength 0, or one running past the end stops the walk and is
// never read. The caller must hold wTotalLength bytes; UsbValidateConfigurationDescriptor
// checks a buffer of known size before the other helpers look inside.

// True when the buffer holds a well-formed configuration descriptor of wTotalLength bytes
// (at most bufferLength) whose interface and endpoint descriptors have their full sizes.
bool UsbValidateConfigurationDescriptor(const void* buffer, ULONG bufferLength);

// The next descriptor of the given type at or after startPosition, inside the total length;
// null when there is none or the walk meets a malformed descriptor.
const USB_COMMON_DESCRIPTOR* USBD_ParseDescriptors(const void* descriptorBuffer, ULONG totalLength,
                                                   const void* startPosition, LONG descriptorType);

// The first interface descriptor at or after startPosition matching every argument that is
// not -1.
const USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(
    const USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor, const void* startPosition,
    LONG interfaceNumber, LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass,
    LONG interfaceProtocol);

// Builds a select-configuration URB for the interfaces of the list (ended by a null
// descriptor) and points each entry's Interface at its record inside the URB. Null when an
// interface is malformed or has more endpoints than fit. The URB is zeroed heap memory, not
// the executive's pool: like the parsers above it is a descriptor helper that needs no running
// kernel (the descriptor tests and fuzz target call it bare), and its one owner gives it back
// with UsbFreeConfigurationRequest, never with ExFreePool.
PURB USBD_CreateConfigurationRequestEx(const USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor,
                                       USBD_INTERFACE_LIST_ENTRY* interfaceList);
void UsbFreeConfigurationRequest(PURB urb);

// The interface record that follows another inside a select-configuration URB.
inline USBD_INTERFACE_INFORMATION* UsbNextInterface(USBD_INTERFACE_INFORMATION* interface) {
  return reinterpret_cast<USBD_INTERFACE_INFORMATION*>(reinterpret_cast<UCHAR*>(interface) +
                                                       interface->Length);
}

// --- Bus information (IOCTL_INTERNAL_USB_GET_BUS_INFO) ---

struct USB_BUS_NOTIFICATION {
  ULONG NotificationType;
  ULONG TotalBandwidth;     // kbit/s the bus offers to periodic transfers
  ULONG ConsumedBandwidth;  // kbit/s reserved by the selected periodic endpoints
  ULONG ControllerNameLength;
};
