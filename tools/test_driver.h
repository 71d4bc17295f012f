#pragma once

// The control codes of the kernel host's test driver, which stands in until the real drivers
// arrive. Its device \Device\VelarionTest (opened as "\\.\VelarionTest") is exclusive.

#include "platform/kernel/io/io.h"

namespace velarion::test_driver {

inline constexpr const char* kDevicePath = "\\\\.\\VelarionTest";
// Output: each input byte plus one, completed at once.
inline constexpr ULONG IOCTL_VELTEST_ECHO = CTL_CODE(0x8555, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Input: a u32 delay in milliseconds. Stays pending until a timer of that delay fires; the
// timer queues a work item that fills the output with 0x5A and completes the request. One
// such request at a time: another meanwhile fails with STATUS_DEVICE_BUSY.
inline constexpr ULONG IOCTL_VELTEST_PEND = CTL_CODE(0x8555, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);

}  // namespace velarion::test_driver
