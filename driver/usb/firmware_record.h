#pragma once

// The microcontroller firmware images that the drivers carry: arrays of 22-byte records, each
// image ended by a record of type 1. The tables are generated at build time from the project's
// own synthetic images (velarion-make-images --cxx).

#include "platform/core/byte_order.h"
#include "platform/core/win_types.h"

struct FIRMWARE_RECORD {
  UCHAR Length;  // data bytes, 0-16
  UCHAR Padding0;
  velarion::core::Le16 Address;  // load address in the controller's memory
  UCHAR Type;                    // 0 data, 1 end of image
  UCHAR Data[16];
  UCHAR Padding1;
};
static_assert(sizeof(FIRMWARE_RECORD) == 22);
inline constexpr UCHAR FIRMWARE_RECORD_DATA = 0;
inline constexpr UCHAR FIRMWARE_RECORD_END = 1;

// Image A (for a controller whose bcdDevice has bit 0x4000) and image B; the counts include
// the end record.
extern const FIRMWARE_RECORD g_UsbFirmwareImageA[];
extern const ULONG g_UsbFirmwareImageACount;
extern const FIRMWARE_RECORD g_UsbFirmwareImageB[];
extern const ULONG g_UsbFirmwareImageBCount;
