#pragma once

// The microcontroller firmware images that the drivers carry: arrays of 22-byte records, each
// image ended by a record of type 1. The network drivers and the loader download such arrays,
// and the simulated modem's synthetic images are made of them, so the record is defined here
// once; the drivers' own tables are in firmware_tables.h.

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
