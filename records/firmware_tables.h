#pragma once

// The microcontroller firmware images that the network drivers carry, the loader carrying the
// same B. The tables are generated at build time from the project's own synthetic images
// (velarion-make-images --cxx) into the library velarion_firmware_tables.

#include "records/firmware_record.h"

// Image A (for a controller whose bcdDevice has bit 0x4000) and image B; the counts include
// the end record.
extern const FIRMWARE_RECORD g_UsbFirmwareImageA[];
extern const ULONG g_UsbFirmwareImageACount;
extern const FIRMWARE_RECORD g_UsbFirmwareImageB[];
extern const ULONG g_UsbFirmwareImageBCount;
