#pragma once

// The images the loader carries: A' and C of its own, generated at build time from the
// project's synthetic images (velarion-make-images --loader-cxx), and the network drivers' B,
// the same table. The counts include the end record.

#include "records/firmware_tables.h"

extern const FIRMWARE_RECORD g_LoaderFirmwareImageAPrime[];
extern const ULONG g_LoaderFirmwareImageAPrimeCount;
extern const FIRMWARE_RECORD g_LoaderFirmwareImageC[];
extern const ULONG g_LoaderFirmwareImageCCount;

struct LoaderImage {
  const FIRMWARE_RECORD* Records;
  ULONG Count;
};

// By the revision's top four bits: 0x4 A', 0x5 and 0x6 C, anything else B.
LoaderImage LoaderChooseImage(USHORT revision);
