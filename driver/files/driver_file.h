#pragma once

// Reading the data files of the machine's drivers folder through NDIS, and the zeroed buffers
// they are copied into.

#include "platform/kernel/ndis/ndis.h"
#include "records/cmv_file_name.h"

struct DriverFile {
  NDIS_HANDLE Handle;
  UINT Length;
};

// Opens a file of the drivers folder by its ASCII name (at most 63 characters).
NDIS_STATUS DriverFileOpen(const char* name, DriverFile* file);
// Copies the whole file to `destination`. NDIS_STATUS_BUFFER_TOO_SHORT (nothing copied) when
// the file is longer than `capacity`; NDIS_STATUS_FAILURE when it cannot be mapped.
NDIS_STATUS DriverFileCopy(DriverFile* file, UCHAR* destination, ULONG capacity);
void DriverFileClose(DriverFile* file);

// Buffers of the data-file modules, tag CVLn, zeroed when taken and again before they are freed.
PUCHAR DriverFileAllocate(ULONG length);
void DriverFileFree(PVOID buffer, ULONG length);

