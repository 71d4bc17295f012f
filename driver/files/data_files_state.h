#pragma once

// The adapter's record of the data files read at initialisation: the configuration file's flag
// word and the entries of the CMV text file.

#include "platform/kernel/kernel_types.h"

// Configuration flags (line 6 of cvldsl.cfg; 0 without the file or the line).
inline constexpr ULONG kConfigFlagPppoeStatisticsOnly = 0x01;  // Ethernet adapter only
inline constexpr ULONG kConfigFlagInfoEntries = 0x02;
inline constexpr ULONG kConfigFlagOamFilterMask = 0x0C;
inline constexpr ULONG kConfigFlagOamFilterShift = 2;
inline constexpr ULONG kConfigFlagBootChoiceMask = 0x60;
inline constexpr ULONG kConfigBootIdma = 0x00;
inline constexpr ULONG kConfigBootIdmaUnlessGroup6 = 0x20;
inline constexpr ULONG kConfigBootNoIdma = 0x40;
inline constexpr ULONG kConfigBootRegistry = 0x60;

inline constexpr ULONG kCmvFileEntryMax = 22;

// One "CW" line of the CMV text file: a configuration CMV write.
struct CMV_FILE_ENTRY {
  CHAR Group[5];  // four letters A-Z and a terminating zero
  ULONG Address;
  ULONG Value;
};

// One "MW" line: a DSP memory write made at the DSP's start (the low 16 bits of the value).
struct CMV_MEMORY_WRITE_ENTRY {
  ULONG Address;
  ULONG Value;
};

struct DriverDataFiles {
  ULONG ConfigFlags;
  ULONG FileLength;  // of the CMV text file read
  CMV_FILE_ENTRY CmvEntries[kCmvFileEntryMax];
  ULONG CmvEntryCount;
  CMV_MEMORY_WRITE_ENTRY MemoryWrites[kCmvFileEntryMax];
  ULONG MemoryWriteCount;
};
