#pragma once

// The host CMV engine and the CMV readers: one routine that turns a CMV given as text into a
// CMV message, carries it to the driver in user request 208 and decodes the reply, and one
// reader per quantity the modem model stores, with the writers and sequences of the spectrum
// test, the self test and the version texts.

#include <cstdint>
#include <string>

#include "platform/win32/windows.h"

// The text form of one CMV: the address (decimal digits), the value (hexadecimal digits, empty
// for reads), the group's four letters, and a field the engine does not read.
struct CmvRequest {
  std::string address;
  std::string value;
  std::string group;
  std::string unused;
};

// What the engine reports. The two free texts are the caller's; the engine leaves them alone.
struct CmvResult {
  std::string text;
  std::string valueText;  // "0x%.8x", set on success only
  std::uint32_t value = 0;  // 0 on every failure
  std::string note;
  std::string message;
  int status = 0;
};

// Engine statuses beyond the device operations' codes.
inline constexpr int kCmvNotDecoded = 102;

// command: "cr" (read) or "cw" (write).
void CvlSendCmv(const char* command, const CmvRequest& request, CmvResult* result);

// ---- Readers: the engine's status, or 5 for a tone outside the reader's range ----
int CvlReadDspCodeVersion(DWORD* version);
int CvlReadLineRates(DWORD* rates);
int CvlReadTransmitLineRate(DWORD* rate);
int CvlReadReceiveLineRate(DWORD* rate);
int CvlReadModemStatus(DWORD* status);
int CvlReadLinkStatus(DWORD* state);
int CvlReadADSLStandard(DWORD* standard);
int CvlReadUserSelectedAdslStandard(DWORD* standard);
int CvlReadTrellisEncoding(DWORD* trellis);
int CvlReadFramingMode(DWORD* framing);
int CvlReadDSInterleaveDepth(DWORD* depth);
int CvlReadUSInterleaveDepth(DWORD* depth);
int CvlReadNearEndCorrectedBlocks(DWORD* blocks);
int CvlReadInterleavedReceivedCells(DWORD* cells);
int CvlReadFastReceivedCells(DWORD* cells);
int CvlReadInterleavedTransmittedCells(DWORD* cells);
int CvlReadFastTransmittedCells(DWORD* cells);
int CvlReadNearEndSNRMargin(float* margin);
int CvlReadNearEndAttenuation(float* attenuation);
int CvlReadFarEndAttenuation(float* attenuation);
// Written only on success.
int CvlReadDSConnectionType(DWORD* type);
int CvlReadUSConnectionType(DWORD* type);
int CvlReadCOVendorID_Auto(DWORD* vendor);
int CvlReadUpstreamTone(int tone, DWORD* bits);
int CvlReadDownstreamTone(int tone, DWORD* bits, float* snr, float* gain);
int CvlReadDownstreamToneWide(int tone, DWORD* bits, float* snr, float* gain);

// ---- Tests and writers ----
// failed: 1 when the modem's status shows a fault after the restart, 0 when it does not.
int CvlModemSelfTest(DWORD* failed);
int CvlTestSpectrumStart();
// The test-signal word (value << 24 | flag << 16 | bin << 8 | mode, bytes each) as "cw TEST 0".
int CvlWriteTestSignal(int mode, int bin, int flag, int value);
int CvlTestSpectrumStop();
// 200 this library, 201 the driver, 202 the USB controller, 203 the DSP code, 204 the code
// revision; any other code "SW Code Invalid!".
std::string CvlGetVersionString(int code);

namespace velarion::utility {

// The engine's last step: the driver's answer to user request 208 (the 264-byte form as it
// came back) into the result's status, value and texts.
void DecodeCmvAnswer(const BYTE (&form)[264], CmvResult* result);

// A version word as CvlGetVersionString shows the controller's and the DSP code's (hexadecimal).
std::string VersionWordText(DWORD version);

}  // namespace velarion::utility
