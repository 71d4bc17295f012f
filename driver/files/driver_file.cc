/*
 * Opens, copies and closes drivers-folder files through NDIS, and hands out the zeroed buffers
 * that receive them. A caller opens a file, copies it whole into a buffer with room for the length
 * found at opening, then closes it; the DriverFile record carries handle and length between these
 * steps.
 */
#include "driver/files/driver_file.h"

namespace {

constexpr ULONG kTagCvln = velarion::kernel::PoolTag("CVLn");
constexpr ULONG kNameMax = 64;

}  // namespace

NDIS_STATUS DriverFileOpen(const char* name, DriverFile* file) {
  file->Handle = nullptr;
  file->Length = 0;
  WCHAR wide[kNameMax];
  ULONG length = 0;
  while (name[length] != '\0') {
    // One place is kept for the terminating zero, so 63 characters is the longest name accepted.
    if (length + 1 >= kNameMax) return NDIS_STATUS_FILE_NOT_FOUND;
    wide[length] = static_cast<WCHAR>(static_cast<UCHAR>(name[length]));
    ++length;
  }
  wide[length] = 0;
  // Both lengths are in bytes and the first leaves out the terminating zero: "fpga.bin" gives 16
  // and 128.
  NDIS_STRING file_name{static_cast<USHORT>(length * 2), static_cast<USHORT>(kNameMax * 2), wide};
  NDIS_PHYSICAL_ADDRESS highest;
  highest.QuadPart = -1;
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  NdisOpenFile(&status, &file->Handle, &file->Length, &file_name, highest);
  if (status != NDIS_STATUS_SUCCESS) {
    file->Handle = nullptr;
    file->Length = 0;
  }
  return status;
}

NDIS_STATUS DriverFileCopy(DriverFile* file, UCHAR* destination, ULONG capacity) {
  if (file->Length > capacity) return NDIS_STATUS_BUFFER_TOO_SHORT;
  // An empty file succeeds without being mapped.
  if (file->Length == 0) return NDIS_STATUS_SUCCESS;
  PVOID mapped = nullptr;
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  NdisMapFile(&status, &mapped, file->Handle);
  if (status != NDIS_STATUS_SUCCESS || mapped == nullptr) return NDIS_STATUS_FAILURE;
  NdisMoveMemory(destination, mapped, file->Length);
  NdisUnmapFile(file->Handle);
  return NDIS_STATUS_SUCCESS;
}

void DriverFileClose(DriverFile* file) {
  if (file->Handle != nullptr) NdisCloseFile(file->Handle);
  file->Handle = nullptr;
  file->Length = 0;
}

PUCHAR DriverFileAllocate(ULONG length) {
  PVOID buffer = nullptr;
  if (length == 0 || NdisAllocateMemoryWithTag(&buffer, length, kTagCvln) != NDIS_STATUS_SUCCESS) return nullptr;
  NdisZeroMemory(buffer, length);
  return static_cast<PUCHAR>(buffer);
}

// `length` must be the allocated size, as it bounds the clearing too.
void DriverFileFree(PVOID buffer, ULONG length) {
  if (buffer == nullptr) return;
  NdisZeroMemory(buffer, length);
  NdisFreeMemory(buffer, length, 0);
}

