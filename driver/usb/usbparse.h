#pragma once

// The checks of what the device sends: descriptors and interrupt transfers. Each works on the
// bytes actually received, never on a length the device claims beyond them, and touches no
// kernel service, so that the fuzz targets can drive it directly.

#include "platform/kernel/usb/usb.h"

inline constexpr ULONG kUsbConfigurationReadSize = 1024;
inline constexpr ULONG kUsbStringReadSize = 256;
inline constexpr ULONG kUsbMacStringLength = 30;
inline constexpr ULONG kInterruptMessageWords = 20;

// The loaded modem's configuration: class 2/0/0 is checked by the caller; here 3 interfaces,
// the communications header with bcdCDC 0x0110 and the Ethernet networking descriptor with a
// MAC string index and bit 1 of its statistics byte. Gives the MAC string's index.
bool UsbPhyCheckModemConfiguration(const UCHAR* bytes, ULONG length, UCHAR* mac_index);

// The first language of string descriptor 0.
bool UsbPhyFirstLanguage(const UCHAR* bytes, ULONG length, USHORT* language);

// The 7-byte device address from the MAC string: 14 UTF-16 hexadecimal characters, upper case
// only. An invalid high character gives high nibble 0, an invalid low one makes the byte 0.
bool UsbPhyParseMacString(const UCHAR* bytes, ULONG length, UCHAR address[7]);

// The 20-word message that goes up for one interrupt transfer; false when the transfer is
// dropped (too short for its type, or a header byte other than 0x08).
bool UsbPhyParseInterruptTransfer(const UCHAR* bytes, ULONG length,
                                  USHORT message[kInterruptMessageWords]);

// The good packets of an isochronous transfer joined in order into `out`, returning the bytes
// written. Offsets, lengths and statuses are the lower driver's, so each is checked: a packet is
// taken when its status is not an error (top byte below 0x10), its length is 1 to
// `max_packet_size`, it lies inside the transfer's `transfer_size` bytes and it still fits what
// is left of `capacity`; any other is skipped.
ULONG UsbPhyGatherIsoPackets(const USBD_ISO_PACKET_DESCRIPTOR* packets, ULONG packet_count, const UCHAR* transfer,
                             ULONG transfer_size, ULONG max_packet_size, UCHAR* out, ULONG capacity);
