#pragma once

// The download sequence of a blank controller, the same in the network drivers and the loader:
// each of them sends its 0xA0 memory writes its own way, so the sequence takes the write as an
// argument and stays header-only (the loader links nothing of the drivers).

#include <algorithm>
#include <cstring>

#include "platform/kernel/kernel_types.h"
#include "records/firmware_record.h"

inline constexpr UCHAR kFirmwareLoadRequest = 0xA0;
inline constexpr USHORT kCpucsAddress = 0x7F92;  // 1 holds the controller's CPU, 0 lets it run

// write(address, data, length) sends one memory write and returns its status. The caller has
// written CPUCS := 1 once before it chose the image; this writes it again, then the records in
// order while they are data, stopping at the first that fails, then CPUCS := 0 whatever
// happened, so that the controller runs again and leaves the bus or not. Returns the status of
// that last write.
template <class Write>
NTSTATUS WriteCpucs(Write write, UCHAR value) {
  return write(kCpucsAddress, &value, 1);
}

template <class Write>
NTSTATUS DownloadFirmwareImage(const FIRMWARE_RECORD* records, ULONG count, Write write) {
  WriteCpucs(write, 1);
  for (ULONG i = 0; i < count && records[i].Type == FIRMWARE_RECORD_DATA; ++i) {
    // The write gets a copy: a lower driver may hold the buffer as writable.
    UCHAR data[sizeof(records[i].Data)];
    ULONG length = std::min<ULONG>(records[i].Length, sizeof(data));
    std::memcpy(data, records[i].Data, length);
    if (!NT_SUCCESS(write(records[i].Address.value(), data, length))) break;
  }
  return WriteCpucs(write, 0);
}
