#pragma once

// The client of the network driver's control device (\\.\CvlUsbAdsl): the one request
// primitive every device operation uses, the presence probe of the modem factory, and the thin
// operations that fill a driver request, send it and turn the answer into a small result code.
// The operations keep no state; each opens the device, sends one request and closes it.

#include <cstdint>
#include <span>
#include <string>

#include "platform/win32/windows.h"

// Result codes of the device operations.
inline constexpr int kCvlSuccess = 0;
inline constexpr int kCvlDriverFailed = 2;     // the driver answered with a failure
inline constexpr int kCvlRequestFailed = 3;    // no device, refused, or no completion in time
inline constexpr int kCvlDriverBusy = 4;       // another user CMV was in progress (CMV engine)
inline constexpr int kCvlOutOfRange = 5;       // an argument outside the accepted range
inline constexpr int kCvlUnsupportedKind = 6;  // the installed driver's kind does not have it

// How long the primitive waits for a request before it gives the caller -1.
inline constexpr DWORD kCvlRequestWaitMs = 2000;

// The OAM counter block the driver copies for command 60: the 17 32-bit counters of its
// loopback record, in the driver's order.
inline constexpr std::size_t kCvlOamCounterWords = 17;
struct CVL_OAM_COUNTERS {
  DWORD Words[kCvlOamCounterWords];
};
// Byte offsets within the block of the end-to-end loopback counters the model reads.
inline constexpr std::size_t kCvlOamF4EndToEndSent = 24;
inline constexpr std::size_t kCvlOamF4EndToEndReceived = 40;
inline constexpr std::size_t kCvlOamF5EndToEndSent = 32;
inline constexpr std::size_t kCvlOamF5EndToEndReceived = 48;

// The line state machine's 21 result words (function 3).
inline constexpr std::size_t kCvlSmCmvWords = 21;
struct CVL_SM_CMV_BLOCK {
  DWORD Words[kCvlSmCmvWords];
};

inline constexpr std::size_t kCvlStatisticsBytes = 92;
inline constexpr std::size_t kCvlMacAddressBytes = 8;

// Kinds of OAM loopback for CvlSendOamLoopback.
enum CvlOamLoopbackKind : int {
  kCvlF4Segment = 0,
  kCvlF4EndToEnd = 1,
  kCvlF5Segment = 2,
  kCvlF5EndToEnd = 3,
};

// ---- Primitive and probe ----
// -1 when the device did not open, the request failed or did not complete within 2000 ms;
// otherwise the bytes returned. A request still running at 2000 ms keeps its own copies of the
// buffers until the driver completes it, so the caller's buffers are free when this returns.
int CvlUsbDeviceIoControl(DWORD code, LPVOID input, DWORD input_length, LPVOID output, DWORD output_length);
// 1 when the control device opens, else 0.
int CvlUsbModemPresent();

// ---- User requests ----
int CvlSendOamLoopback(int kind);
int CvlSendF4SegmentLoopback();
int CvlSendF4EndToEndLoopback();
int CvlSendF5SegmentLoopback();
int CvlSendF5EndToEndLoopback();
int CvlResetOAMCounters();
// Written only on success.
int CvlReadOAMCounters(CVL_OAM_COUNTERS* counters);
int CvlRestartLink();
int CvlSetDriverMode(DWORD mode);
int CvlQuietModeOn();
int CvlQuietModeOff();
int CvlSendVendorRequest18();
// address: 8 bytes, zeroed on failure; text grows by "%02x " per byte on success only.
int CvlReadMacAddress(BYTE* address, std::string* text);
// 0 on failure.
int CvlReadLastFailedStatusWord(DWORD* word);
int CvlReadLastFailedStatusDetails(DWORD* code, BYTE* detail1, BYTE* detail2, BYTE* detail3);
int CvlReadModemLastFailedStatus(DWORD* code);
// 92 bytes, written only on success.
int CvlGetDriverStats(BYTE* stats);

// ---- 132-byte requests ----
int CvlGetDriverSMCMV(CVL_SM_CMV_BLOCK* block);
int CvlReadUsbControllerVersion(DWORD* version);
int CvlReadEeprom(WORD address, WORD length, BYTE* buffer);

// Replaces word with its connection class (0 interleaved, 1 or 2 fast); always 0.
int CvlDecodeConnectionType(DWORD* word);

namespace velarion::utility {

// A 132-byte request the utility's way: both records blank-filled first, input set by the
// caller, 132/132 bytes. 0 with the output filled, 2 on the driver's failure word, 3 when the
// request failed. transfer, when not empty, is the buffer function 11 names by token at
// input bytes 16-19: the primitive keeps its own copy and copies it back on success.
int SendRecord(DWORD code, const BYTE (&input)[132], BYTE (&output)[132], std::span<BYTE> transfer = {});
// A blank 132-byte record with its subfunction set.
void BlankRecord(BYTE (&record)[132], DWORD subfunction);

// A user request (function 10, 264 bytes in and out) with its status preset to 220: the status
// the driver left at byte 260, or -1 when the request failed on its way.
struct UserForm {
  BYTE bytes[264];
};
void BlankUserForm(UserForm& form, DWORD command);
long long SendUserForm(UserForm& form);

// How many requests that ran past their wait still hold their buffers (for tests).
std::size_t DeferredRequestCount();

}  // namespace velarion::utility
