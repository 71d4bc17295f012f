/*
 * Picks a built-in firmware table from a device revision; 0x6123, for example, masks to 0x6000 and
 * gets C.
 */
#include "loader/loader_images.h"

LoaderImage LoaderChooseImage(USHORT revision) {
  switch (revision & 0xF000) {
    case 0x4000:
      return {g_LoaderFirmwareImageAPrime, g_LoaderFirmwareImageAPrimeCount};
    case 0x5000:
    case 0x6000:
      return {g_LoaderFirmwareImageC, g_LoaderFirmwareImageCCount};
    default:
      return {g_UsbFirmwareImageB, g_UsbFirmwareImageBCount};
  }
}
