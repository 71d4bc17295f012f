#pragma once

// The control device's byte layouts, shared by the driver and the utility's client: the control
// codes and function numbers, the 132-byte request record with a view per function, the
// 264-byte user request form and its command numbers and status values. Every integer in a
// record is little-endian and unaligned, so each is a byte-order field; the structs have no
// padding and their sizes are asserted.

#include <cstddef>
#include <cstdint>

#include "platform/core/byte_order.h"

namespace control_records {

using velarion::core::Le16;
using velarion::core::Le32;

// The name a program opens the control device by.
inline constexpr char kControlDevicePath[] = "\\\\.\\CvlUsbAdsl";

// ---- Control codes ----
// The function number is the code's function field (bits 2-15) minus 0x1000; the device type,
// access and method fields are not looked at. The driver's own codes use device type 0x8555,
// buffered, any access; the utility sends the user request as 0x80004028 too.
inline constexpr std::uint32_t kFunctionBase = 0x1000;
constexpr std::uint32_t ControlFunction(std::uint32_t code) { return ((code >> 2) & 0x3FFF) - kFunctionBase; }
constexpr std::uint32_t ControlCode(std::uint32_t function) { return 0x85554000u + 4 * function; }

inline constexpr std::uint32_t IOCTL_USBADSL_GET_DRIVER_INFO = ControlCode(0);
inline constexpr std::uint32_t IOCTL_USBADSL_GET_VC_INFO = ControlCode(2);
inline constexpr std::uint32_t IOCTL_USBADSL_GET_SM_CMV = ControlCode(3);
inline constexpr std::uint32_t IOCTL_USBADSL_RESERVED4 = ControlCode(4);
inline constexpr std::uint32_t IOCTL_USBADSL_DSP_WORD = ControlCode(5);
inline constexpr std::uint32_t IOCTL_USBADSL_RESERVED6 = ControlCode(6);
inline constexpr std::uint32_t IOCTL_USBADSL_RESET = ControlCode(7);
inline constexpr std::uint32_t IOCTL_USBADSL_GET_LINE_STATE = ControlCode(9);
inline constexpr std::uint32_t IOCTL_USBADSL_USER_REQUEST = ControlCode(10);
inline constexpr std::uint32_t IOCTL_USBADSL_USER_REQUEST_UTILITY = 0x80004028;
inline constexpr std::uint32_t IOCTL_USBADSL_CONTROL_TRANSFER = ControlCode(11);
inline constexpr std::uint32_t kFunctionCount = 12;
inline constexpr std::uint32_t kUserRequestFunction = 10;
static_assert(ControlFunction(IOCTL_USBADSL_USER_REQUEST_UTILITY) == kUserRequestFunction);

// ---- The 132-byte request record ----
inline constexpr std::uint32_t kRecordSize = 132;
// Byte 4 of every output record.
inline constexpr std::uint32_t kResultSuccess = 0;
inline constexpr std::uint32_t kResultFailure = 0xC0000001;

// Subfunctions (bytes 0-3 of the input) of functions 2, 5 and 11.
inline constexpr std::uint32_t kVcListSubfunction = 1;
inline constexpr std::uint32_t kVcStatisticsSubfunction = 2;
inline constexpr std::uint32_t kDspReadSubfunction = 1;
inline constexpr std::uint32_t kDspWriteSubfunction = 2;
inline constexpr std::uint32_t kTransferInSubfunction = 1;
inline constexpr std::uint32_t kTransferOutSubfunction = 2;

struct REQUEST_RECORD {
  Le32 Subfunction;
  Le32 Result;
  std::uint8_t Data[124];
};

// Function 0, output.
struct DRIVER_INFO_RECORD {
  Le32 Subfunction;
  Le32 Result;
  Le32 Version;
  Le32 ResultWord11;
  Le32 DeviceRevision;
  std::uint8_t Unused[112];
};

// Function 2, subfunction 1, output.
inline constexpr std::uint32_t kVcListCapacity = 10;
struct VC_LIST_RECORD {
  Le32 Subfunction;
  Le32 Result;
  Le32 Keys[kVcListCapacity];
  Le16 Count;
  std::uint8_t Unused[82];
};

// Function 2, subfunction 2: the key (VPI << 16 | VCI) in, the 12 statistics words out, the
// first of which is the key again.
inline constexpr std::uint32_t kVcStatisticsWords = 12;
struct VC_STATISTICS_RECORD {
  Le32 Subfunction;
  Le32 Result;
  Le32 Words[kVcStatisticsWords];
  std::uint8_t Unused[76];
};

// Function 3, output: the line state machine's 21 result words and their count. Word 19 is the
// line's rate word, downstream in the high half and upstream in the low, in units of 32 kbit/s.
inline constexpr std::uint32_t kSmCmvWords = 21;
inline constexpr std::uint32_t kSmRateWord = 19;
struct SM_CMV_RECORD {
  Le32 Subfunction;
  Le32 Result;
  Le32 Words[kSmCmvWords];
  std::uint8_t Unused[36];
  Le16 Count;
  std::uint8_t Unused2[2];
};

// Function 5: the address in, the value in (write) or out (read).
struct DSP_WORD_RECORD {
  Le32 Subfunction;
  Le32 Result;
  Le32 Address;
  Le16 Value;
  std::uint8_t Unused[118];
};

// Function 9, output.
struct LINE_STATE_RECORD {
  Le32 Subfunction;
  Le32 Result;
  Le32 State;
  std::uint8_t Unused[120];
};

// Function 11, input: a vendor request on the modem's default pipe. The buffer is a 32-bit
// token for a buffer the caller registered with the I/O manager, never an address.
struct CONTROL_TRANSFER_RECORD {
  Le32 Subfunction;
  Le32 Result;
  Le16 Argument;   // wIndex
  Le16 Operation;  // wValue
  Le32 Length;     // the low 16 bits are used
  Le32 Buffer;
  std::uint8_t Unused[112];
};

// Function 11's input as the utility fills it: the length as a 16-bit value followed by two
// bytes left blank, which the driver's 32-bit view above reads as the high half it ignores.
struct CONTROL_TRANSFER_REQUEST {
  Le32 Subfunction;
  std::uint8_t Blank4[4];
  Le16 Argument;
  Le16 Operation;
  Le16 Length;
  std::uint8_t LengthBlank[2];
  Le32 Buffer;
  std::uint8_t Unused[112];
};

static_assert(sizeof(CONTROL_TRANSFER_REQUEST) == kRecordSize &&
              offsetof(CONTROL_TRANSFER_REQUEST, Length) == offsetof(CONTROL_TRANSFER_RECORD, Length) &&
              offsetof(CONTROL_TRANSFER_REQUEST, Buffer) == offsetof(CONTROL_TRANSFER_RECORD, Buffer));
static_assert(sizeof(REQUEST_RECORD) == kRecordSize && sizeof(DRIVER_INFO_RECORD) == kRecordSize &&
              sizeof(VC_LIST_RECORD) == kRecordSize && sizeof(VC_STATISTICS_RECORD) == kRecordSize &&
              sizeof(SM_CMV_RECORD) == kRecordSize && sizeof(DSP_WORD_RECORD) == kRecordSize &&
              sizeof(LINE_STATE_RECORD) == kRecordSize && sizeof(CONTROL_TRANSFER_RECORD) == kRecordSize);
static_assert(offsetof(VC_LIST_RECORD, Count) == 48 && offsetof(SM_CMV_RECORD, Count) == 128 &&
              offsetof(DSP_WORD_RECORD, Value) == 12 && offsetof(CONTROL_TRANSFER_RECORD, Buffer) == 16);

// ---- The 264-byte user request form (function 10) ----
// The same buffer goes in and comes out. Bytes 15-106 carry the arguments and results; the
// offsets below are within Data.
inline constexpr std::uint32_t kUserBufferSize = 264;
struct USER_IOCTL_BUFFER {
  std::uint8_t Unused0[5];
  Le32 Command;
  std::uint8_t Unused9[6];
  std::uint8_t Data[92];
  std::uint8_t Unused107[141];
  Le32 RequestHandle;  // a 32-bit token the driver writes in its own copy
  std::uint8_t Unused252[8];
  Le32 Status;
};
static_assert(sizeof(USER_IOCTL_BUFFER) == kUserBufferSize);
static_assert(offsetof(USER_IOCTL_BUFFER, Command) == 5 && offsetof(USER_IOCTL_BUFFER, Data) == 15 &&
              offsetof(USER_IOCTL_BUFFER, RequestHandle) == 248 && offsetof(USER_IOCTL_BUFFER, Status) == 260);

inline constexpr std::uint32_t kUserArgument = 0;         // byte 15: first argument or result
inline constexpr std::uint32_t kUserSecondArgument = 4;   // byte 19
inline constexpr std::uint32_t kUserDebugLevel = 8;       // byte 23
inline constexpr std::uint32_t kUserOamVpi = 68;          // byte 83
inline constexpr std::uint32_t kUserOamVci = 72;          // byte 87
inline constexpr std::uint32_t kUserCmvBytes = 16;        // bytes 15-30 for command 208
inline constexpr std::uint32_t kUserStationAddressBytes = 7;
inline constexpr std::uint32_t kUserOamCounterWords = 17;
inline constexpr std::uint32_t kUserStatisticsBytes = 92;

// Command numbers (bytes 5-8).
inline constexpr std::uint32_t kUserAppendConfigCmv = 30;
inline constexpr std::uint32_t kUserClearConfigCmvs = 31;
inline constexpr std::uint32_t kUserReadOamCounters = 60;
inline constexpr std::uint32_t kUserClearOamCounters = 61;
inline constexpr std::uint32_t kUserF5EndToEndLoopback = 62;
inline constexpr std::uint32_t kUserF5SegmentLoopback = 63;
inline constexpr std::uint32_t kUserF4EndToEndLoopback = 64;
inline constexpr std::uint32_t kUserF4SegmentLoopback = 65;
inline constexpr std::uint32_t kUserCmv = 208;
inline constexpr std::uint32_t kUserHardReset = 209;
inline constexpr std::uint32_t kUserReadDspWord = 210;
inline constexpr std::uint32_t kUserWriteDspWord = 211;
inline constexpr std::uint32_t kUserReadRequestFlags = 212;
inline constexpr std::uint32_t kUserWriteRequestFlags = 213;
inline constexpr std::uint32_t kUserModemCommand = 214;
inline constexpr std::uint32_t kUserVendorOut = 217;
inline constexpr std::uint32_t kUserReadPollPeriod = 218;
inline constexpr std::uint32_t kUserWritePollPeriod = 219;
inline constexpr std::uint32_t kUserReadAdapterFlags = 220;
inline constexpr std::uint32_t kUserWriteAdapterFlags = 221;
inline constexpr std::uint32_t kUserReadStatusWord = 222;
inline constexpr std::uint32_t kUserWriteStatusWord = 223;
inline constexpr std::uint32_t kUserReadStationAddress = 233;
inline constexpr std::uint32_t kUserReadLastFailedStatus = 234;
inline constexpr std::uint32_t kUserWriteLastFailedStatus = 235;
inline constexpr std::uint32_t kUserReadStatistics = 236;
inline constexpr std::uint32_t kUserClearVcCounters = 237;
inline constexpr std::uint32_t kUserReadDebugModule = 1024;
inline constexpr std::uint32_t kUserReadDebugLevel = 1026;
inline constexpr std::uint32_t kUserWriteDebugModule = 1280;
inline constexpr std::uint32_t kUserWriteDebugLevel = 1282;

// Status values (bytes 260-263).
inline constexpr std::uint32_t kUserStatusDone = 0;
inline constexpr std::uint32_t kUserStatusCmvFailed = 7;
inline constexpr std::uint32_t kUserStatusRefused = 18;
inline constexpr std::uint32_t kUserStatusBusy = 21;
// What the utility presets before sending: it stays when the driver's answer is not copied back.
inline constexpr std::uint32_t kUserStatusUnanswered = 220;
// The driver's own copy while a CMV waits for its reply.
inline constexpr std::uint32_t kUserStatusPending = 259;

}  // namespace control_records
