#pragma once

// Kernel devices opened by name ("\\.\Name") and driven with DeviceIoControl. A device is
// reached through the kernel of this process when there is one and its owner registered it
// (in_process_devices.h: tests, the kernel host itself), else through the kernel host's device
// socket in the machine's run/ folder (device_client.h). Opens, requests and closes keep the
// I/O manager's semantics: an exclusive device refuses a second handle, a request may stay
// pending and complete later, and the output is copied back only when the request did not
// fail.

#include <cstdint>

#include "platform/win32/win32_types.h"

inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;

// The record an overlapped request completes into. Internal holds the final NTSTATUS
// (STATUS_PENDING while the request runs) and InternalHigh the bytes copied back.
struct OVERLAPPED {
  DWORD Internal;
  DWORD InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// A name that starts with "\\.\" opens a device; any other name is a file on the drive.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE template_file);
// With an OVERLAPPED record on a handle opened with FILE_FLAG_OVERLAPPED: TRUE when the request
// was done at once; FALSE with ERROR_IO_PENDING when it runs on, its event set (and the record
// filled) when it completes. The buffers and the record must live until then. Without one the
// call waits for the completion.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD input_length, LPVOID output,
                     DWORD output_length, LPDWORD bytes_returned, LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait);

namespace velarion::win32 {

// Whether a name is a device's ("\\.\Name").
bool IsDevicePath(LPCSTR name);

// A record that names a buffer for the driver to read or write directly carries a 32-bit
// token in place of its address. With the kernel in this process the token is its I/O
// manager's; else it is this process's own, and a request to the kernel host's device whose
// input holds it (at a 4-byte boundary) carries the buffer's bytes across and back.
DWORD RegisterDeviceBuffer(LPVOID buffer, DWORD length);
void UnregisterDeviceBuffer(DWORD token);

}  // namespace velarion::win32
