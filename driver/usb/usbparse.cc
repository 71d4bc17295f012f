#include "driver/usb/usbparse.h"

#include <cstring>

using velarion::core::LoadLe16;

namespace {

constexpr USHORT kCdcVersion = 0x0110;
constexpr UCHAR kInterruptHeaderByte = 0x08;
constexpr ULONG kInterruptTypeEnd = 10;
constexpr ULONG kSwapPageMessageEnd = 12;
constexpr ULONG kWordsMessageEnd = 26;
constexpr USHORT kSwapPageType = 1;
constexpr USHORT kMessageLengthWord = 20;

int HexDigit(USHORT character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return -1;
}

}  // namespace

bool UsbPhyCheckModemConfiguration(const UCHAR* bytes, ULONG length, UCHAR* mac_index) {
  if (length < sizeof(USB_CONFIGURATION_DESCRIPTOR) || length > kUsbConfigurationReadSize) return false;
  // A configuration longer than what was read cannot be checked in full: the helpers that
  // walk it trust wTotalLength, so it must lie inside the bytes received.
  ULONG total = LoadLe16(bytes + 2);
  if (bytes[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE || total > length) return false;
  if (!UsbValidateConfigurationDescriptor(bytes, total)) return false;
  if (bytes[4] != 3) return false;
  bool header = false;
  UCHAR index = 0;
  bool networking = false;
  for (ULONG at = 0; at + 2 <= total;) {
    ULONG size = bytes[at];
    if (size < 2 || at + size > total) return false;
    if (bytes[at + 1] == USB_CS_INTERFACE_DESCRIPTOR_TYPE && size >= 3) {
      UCHAR subtype = bytes[at + 2];
      if (subtype == USB_CDC_HEADER_SUBTYPE && size == sizeof(USB_CDC_HEADER_DESCRIPTOR)) {
        header = LoadLe16(bytes + at + 3) == kCdcVersion;
      } else if (subtype == USB_CDC_ETHERNET_NETWORKING_SUBTYPE &&
                 size == sizeof(USB_CDC_ETHERNET_DESCRIPTOR)) {
        index = bytes[at + 3];
        networking = index != 0 && (bytes[at + 4] & 0x02) != 0;
      }
    }
    at += size;
  }
  if (!header || !networking) return false;
  *mac_index = index;
  return true;
}

bool UsbPhyFirstLanguage(const UCHAR* bytes, ULONG length, USHORT* language) {
  if (length < 4 || bytes[0] < 4 || bytes[0] > length || bytes[1] != USB_STRING_DESCRIPTOR_TYPE)
    return false;
  *language = LoadLe16(bytes + 2);
  return true;
}

bool UsbPhyParseMacString(const UCHAR* bytes, ULONG length, UCHAR address[7]) {
  if (length < kUsbMacStringLength || bytes[0] != kUsbMacStringLength ||
      bytes[1] != USB_STRING_DESCRIPTOR_TYPE)
    return false;
  for (ULONG i = 0; i < 7; ++i) {
    int high = HexDigit(LoadLe16(bytes + 2 + 4 * i));
    int low = HexDigit(LoadLe16(bytes + 4 + 4 * i));
    if (low < 0) {
      address[i] = 0;
    } else {
      address[i] = static_cast<UCHAR>(((high < 0 ? 0 : high) << 4) | low);
    }
  }
  return true;
}

bool UsbPhyParseInterruptTransfer(const UCHAR* bytes, ULONG length,
                                  USHORT message[kInterruptMessageWords]) {
  // The type is read only from a transfer that holds it, and the value or the eight words
  // only from one that holds them all.
  if (length < kInterruptTypeEnd || bytes[0] != kInterruptHeaderByte) return false;
  USHORT type = LoadLe16(bytes + 8);
  ULONG words = type == kSwapPageType ? 1 : 8;
  if (length < (type == kSwapPageType ? kSwapPageMessageEnd : kWordsMessageEnd)) return false;
  std::memset(message, 0, kInterruptMessageWords * sizeof(USHORT));
  message[0] = type;
  for (ULONG i = 0; i < words; ++i) message[1 + i] = LoadLe16(bytes + 10 + 2 * i);
  message[9] = kMessageLengthWord;
  return true;
}

ULONG UsbPhyGatherIsoPackets(const USBD_ISO_PACKET_DESCRIPTOR* packets, ULONG packet_count, const UCHAR* transfer,
                             ULONG transfer_size, ULONG max_packet_size, UCHAR* out, ULONG capacity) {
  ULONG written = 0;
  for (ULONG i = 0; i < packet_count; ++i) {
    const USBD_ISO_PACKET_DESCRIPTOR& packet = packets[i];
    if ((static_cast<ULONG>(packet.Status) >> 24) >= 0x10 || packet.Length == 0) continue;
    // Each sum is taken as a difference against the room left, so that an offset or length near
    // the top of the range cannot wrap it back inside the buffer.
    if (packet.Length > max_packet_size || packet.Length > transfer_size ||
        packet.Offset > transfer_size - packet.Length || packet.Length > capacity - written)
      continue;
    std::memcpy(out + written, transfer + packet.Offset, packet.Length);
    written += packet.Length;
  }
  return written;
}
