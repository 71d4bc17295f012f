/*
 * Reads and writes modem variables by turning a textual group, address and value into one CMV
 * message, sending it to the driver inside a user form and decoding the form that comes back.
 * CvlSendCmv does this work, Read and Write wrap it, and the public readers add a fixed group and
 * address, often with a mask, shift or scale on the returned word. Engine statuses pass up through
 * these layers unchanged. The self test and spectrum sequences chain mode changes, link restarts
 * and CMVs, and stop at the first step that fails.
 */
#include "utility/core/cmv_engine.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/core/byte_order.h"
#include "records/cmv.h"
#include "records/control_records.h"
#include "utility/core/control_client.h"
#include "utility/core/driver_config.h"

namespace {

using namespace control_records;

// The format must hold exactly one conversion for an unsigned 32-bit value; text beyond 63
// characters is cut.
std::string Formatted(const char* format, std::uint32_t value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Whole decimal text of at most 16 bits (an empty text is 0).
bool ReadAddress(const std::string& text, std::uint16_t* address) {
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps the sum at or below 655359, so the 32-bit value cannot wrap
    // however long the text is.
    if (value > 0xFFFF) return false;
  }
  *address = static_cast<std::uint16_t>(value);
  return true;
}

// Whole hexadecimal text of at most 32 bits (an empty text is 0).
bool ReadValue(const std::string& text, std::uint32_t* data) {
  std::uint64_t value = 0;
  for (char c : text) {
    // A "0x" prefix is refused here, since x is not a hexadecimal digit; callers pass bare digits
    // such as "1f".
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFu) return false;
  }
  *data = static_cast<std::uint32_t>(value);
  return true;
}

// Zeroing the value here is what lets the readers copy result.value without looking at the status
// first. valueText is left alone.
void Fail(CmvResult* result, int status, std::string message) {
  result->value = 0;
  result->status = status;
  result->message = std::move(message);
}

// One "cr" of a group and address: the engine's status, the value in *value (0 on failure).
int Read(const char* group, const std::string& address, DWORD* value) {
  CmvRequest request{address, "", group, ""};
  CmvResult result;
  CvlSendCmv("cr", request, &result);
  *value = result.value;
  return result.status;
}

// A read whose value is converted; on failure the value is 0 and so is every conversion of it.
template <class Convert>
int ReadAs(const char* group, const char* address, DWORD* out, Convert convert) {
  // The conversion runs on failure too, so it must map 0 to 0, as the masks, shifts and
  // multiplications passed in do.
  std::uint32_t value = 0;
  int status = Read(group, address, &value);
  *out = convert(value);
  return status;
}

int Write(const char* group, const std::string& address, const std::string& value) {
  CmvRequest request{address, value, group, ""};
  CmvResult result;
  CvlSendCmv("cw", request, &result);
  return result.status;
}

// A read that follows another CMV of the same reader. The driver answers busy until the poll
// after it completed the previous CMV, so a later step waits as the model's wrappers do;
// failing the whole reader there would fail it on every call.
int ReadFollowing(const char* group, const std::string& address, DWORD* value) {
  int status = Read(group, address, value);
  // Five attempts at most, with 100 ms between them, so a busy driver costs up to 400 ms of sleep.
  // Any status other than busy, success included, ends the loop at once.
  for (int call = 1; call < 5 && status == kCvlDriverBusy; ++call) {
    Sleep(100);
    status = Read(group, address, value);
  }
  return status;
}

// Only the low byte counts, in unsigned half-decibel steps: 0x1F is 31 and gives 15.5.
int ReadHalfDecibels(const char* group, const char* address, float* decibels) {
  std::uint32_t value = 0;
  int status = Read(group, address, &value);
  *decibels = static_cast<float>(value & 0xFF) * 0.5f;
  return status;
}


// The word is converted in place and stored only after a successful read, so on failure the
// caller's value stays, unlike with the ReadAs readers.
int ReadConnectionType(const char* address, DWORD* type) {
  std::uint32_t value = 0;
  int status = Read("CODE", address, &value);
  if (status == kCvlSuccess) {
    CvlDecodeConnectionType(&value);
    *type = value;
  }
  return status;
}

// Unpacks one tone word: bits 0-3 are the bit count, 4-12 the gain's fraction in 512ths, 13-15 its
// whole part, 16-23 the SNR's fraction in 256ths and 24-31 its whole part. For example, 0x1E802808
// gives 8 bits, SNR 30.5 and gain 1.25. A tone outside first..287 returns before any output is
// written.
int ReadDownstreamToneIn(int first, int tone, DWORD* bits, float* snr, float* gain) {
  if (tone < first || tone > 287) return kCvlOutOfRange;
  std::uint32_t value = 0;
  int status = Read("TONE", std::to_string(tone), &value);
  *bits = value & 0xF;
  // A tone that carries no bits reports zero SNR and gain whatever the rest of the word holds; a
  // failed read, whose value is 0, ends up here as well.
  if (*bits != 0) {
    *snr = static_cast<float>((value >> 24) & 0xFF) + static_cast<float>((value >> 16) & 0xFF) / 256.0f;
    *gain = static_cast<float>((value >> 4) & 0x1FF) / 512.0f + static_cast<float>((value >> 13) & 7);
  } else {
    *snr = 0.0f;
    *gain = 0.0f;
  }
  return status;
}

}  // namespace

// Any command other than exactly "cw", null included, is sent as a read. The texts are checked
// before the driver is contacted, and each failure sets the status and message through Fail.
void CvlSendCmv(const char* command, const CmvRequest& request, CmvResult* result) {
  velarion::utility::UserForm form;
  velarion::utility::BlankUserForm(form, kUserCmv);
  std::uint16_t subtype = command != nullptr && std::strcmp(command, "cw") == 0 ? kCmvSubtypeWrite : kCmvSubtypeRead;
  char group[4];
  // The group always fills four characters: a longer name is cut and a shorter one padded with
  // zero bytes.
  for (std::size_t i = 0; i < 4; ++i) {
    char c = i < request.group.size() ? request.group[i] : '\0';
    group[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::uint16_t address = 0;
  std::uint32_t value = 0;
  if (!ReadAddress(request.address, &address)) return Fail(result, kCvlRequestFailed, " Error: incorrect Offset!!");
  if (!ReadValue(request.value, &value)) return Fail(result, kCvlRequestFailed, " Error: incorrect value!!");
  CMV_REQUEST record = CmvBuildRequest(kCmvTypeVariable, subtype, group, address, kCmvUtilityMessageIndex, value);
  CMV_MESSAGE message{};
  if (CmvEncode(record, message) != kCmvOk) {
    return Fail(result, kCvlRequestFailed, " *** ERROR : CMV ENCODE Failure. \n");
  }
  BYTE* data = form.bytes + offsetof(USER_IOCTL_BUFFER, Data);
  std::memcpy(data, message.Bytes, sizeof message.Bytes);
  long long status = velarion::utility::SendUserForm(form);
  if (status < 0) return Fail(result, kCvlRequestFailed, "IOCTL ERROR!!");
  // The answer is taken from the same form that carried the request.
  velarion::utility::DecodeCmvAnswer(form.bytes, result);
}

namespace velarion::utility {

// Without prefix or padding: 0x0000012A becomes "12a".
std::string VersionWordText(DWORD version) { return Formatted("%x", version); }

// The status word is judged before the data, because only a finished request has a reply to
// decode. Busy gets a status of its own, which ReadFollowing relies on to tell a retry from a real
// failure.
void DecodeCmvAnswer(const BYTE (&form)[264], CmvResult* result) {
  std::uint32_t word = core::LoadLe32(form + offsetof(USER_IOCTL_BUFFER, Status));
  if (word == kUserStatusBusy) {
    return Fail(result, kCvlDriverBusy, Formatted("There was a Pending CMV! - Status <0x%.8x>\n", word));
  }
  if (word != kUserStatusDone) return Fail(result, kCvlDriverFailed, Formatted("CMV send failure - Status <0x%.8x>\n", word));
  // The reply's group and address are not compared with the request's.
  CMV_MESSAGE reply;
  std::memcpy(reply.Bytes, form + offsetof(USER_IOCTL_BUFFER, Data), sizeof reply.Bytes);
  CMV_REQUEST record{};
  if (CmvDecode(record, reply) != kCmvOk) return Fail(result, kCmvNotDecoded, "Error: Could not decode ...\n");
  result->value = record.Data;
  result->valueText = Formatted("0x%.8x", record.Data);
  result->message = " CMV SUCCESS ";
  result->status = kCvlSuccess;
}

}  // namespace velarion::utility

int CvlReadDspCodeVersion(DWORD* version) { return Read("INFO", "10", version); }
int CvlReadLineRates(DWORD* rates) { return Read("RATE", "0", rates); }

// The rate word holds two rates in units of 32, transmit in the low half and receive in the high
// half: 0x00FA0020 gives 32 * 32 = 1024 here and 250 * 32 = 8000 in CvlReadReceiveLineRate.
int CvlReadTransmitLineRate(DWORD* rate) {
  return ReadAs("RATE", "0", rate, [](DWORD v) { return (v & 0xFFFF) * 32; });
}
int CvlReadReceiveLineRate(DWORD* rate) {
  return ReadAs("RATE", "0", rate, [](DWORD v) { return (v >> 16) * 32; });
}
int CvlReadModemStatus(DWORD* status) { return Read("STAT", "0", status); }
int CvlReadLinkStatus(DWORD* state) {
  return ReadAs("STAT", "0", state, [](DWORD v) { return (v >> 8) & 0xF; });
}
// The mask keeps bits 0-11 and bit 14 of the same status word that CvlReadLinkStatus takes bits
// 8-11 from.
int CvlReadADSLStandard(DWORD* standard) {
  return ReadAs("STAT", "0", standard, [](DWORD v) { return v & 0x4FFF; });
}
int CvlReadUserSelectedAdslStandard(DWORD* standard) {
  return ReadAs("OPTN", "4", standard, [](DWORD v) { return v & 0xFF; });
}
int CvlReadTrellisEncoding(DWORD* trellis) {
  return ReadAs("OPTN", "0", trellis, [](DWORD v) { return (v >> 1) & 1; });
}
int CvlReadFramingMode(DWORD* framing) {
  return ReadAs("OPTN", "2", framing, [](DWORD v) { return (v >> 24) & 3; });
}

int CvlReadDSInterleaveDepth(DWORD* depth) { return Read("INTL", "0", depth); }
int CvlReadUSInterleaveDepth(DWORD* depth) { return Read("INTL", "1", depth); }
int CvlReadNearEndCorrectedBlocks(DWORD* blocks) { return Read("DIAG", "53", blocks); }
int CvlReadInterleavedReceivedCells(DWORD* cells) { return Read("DIAG", "5", cells); }
int CvlReadFastReceivedCells(DWORD* cells) { return Read("DIAG", "6", cells); }
int CvlReadInterleavedTransmittedCells(DWORD* cells) { return Read("DIAG", "35", cells); }
int CvlReadFastTransmittedCells(DWORD* cells) { return Read("DIAG", "36", cells); }
int CvlReadNearEndSNRMargin(float* margin) { return ReadHalfDecibels("DIAG", "27", margin); }
int CvlReadNearEndAttenuation(float* attenuation) { return ReadHalfDecibels("DIAG", "23", attenuation); }
int CvlReadFarEndAttenuation(float* attenuation) { return ReadHalfDecibels("DIAG", "47", attenuation); }
int CvlReadDSConnectionType(DWORD* type) { return ReadConnectionType("0", type); }
int CvlReadUSConnectionType(DWORD* type) { return ReadConnectionType("1", type); }

// Picks the vendor's source by the masked modem status: 0x200 means one whole word at INFO 14,
// anything else two words at INFO 19 and 20. The output is 0 on every failure.
int CvlReadCOVendorID_Auto(DWORD* vendor) {
  *vendor = 0;
  DWORD status_word = 0;
  int status = CvlReadModemStatus(&status_word);
  if (status != kCvlSuccess) return status;
  if ((status_word & 0x4FFF) == 0x200) return ReadFollowing("INFO", "14", vendor);
  DWORD high = 0;
  DWORD low = 0;
  // The low half of the first word and the high half of the second are joined: 0x00004142 and
  // 0x43440000 give 0x41424344.
  if ((status = ReadFollowing("INFO", "19", &high)) != kCvlSuccess) return status;
  if ((status = ReadFollowing("INFO", "20", &low)) != kCvlSuccess) return status;
  *vendor = ((high & 0xFFFF) << 16) | (low >> 16);
  return kCvlSuccess;
}

int CvlReadUpstreamTone(int tone, DWORD* bits) {
  if (tone < 0 || tone > 30) return kCvlOutOfRange;
  // The temporary string lives until the whole call expression ends, so its c_str() stays valid
  // during the read.
  return ReadAs("TONE", std::to_string(tone).c_str(), bits, [](DWORD v) { return v & 0xF; });
}

int CvlReadDownstreamTone(int tone, DWORD* bits, float* snr, float* gain) {
  return ReadDownstreamToneIn(63, tone, bits, snr, gain);
}

int CvlReadDownstreamToneWide(int tone, DWORD* bits, float* snr, float* gain) {
  return ReadDownstreamToneIn(31, tone, bits, snr, gain);
}

// *failed is written only when both the restart and the status read succeed; any of the status
// word's low four bits sets it to 1.
int CvlModemSelfTest(DWORD* failed) {
  int status = CvlRestartLink();
  if (status != kCvlSuccess) return status;
  std::uint32_t value = 0;
  if ((status = CvlReadModemStatus(&value)) != kCvlSuccess) return status;
  *failed = (value & 0xF) != 0 ? 1 : 0;
  return kCvlSuccess;
}

// The order is driver mode 4, restart, then the CNTL write, with a pause after each of the first
// two steps. CvlTestSpectrumStop is the counterpart that sets the mode back to 0.
int CvlTestSpectrumStart() {
  int status = CvlSetDriverMode(4);
  if (status != kCvlSuccess) return status;
  Sleep(40);
  if ((status = CvlRestartLink()) != kCvlSuccess) return status;
  Sleep(205);
  return Write("CNTL", "0", "4");
}

int CvlWriteTestSignal(int mode, int bin, int flag, int value) {
  // Each field keeps its low byte; value needs no mask because the shift drops its upper bits.
  // Mode 2, bin 64, flag 1 and value 16 give 0x10014002, sent as "10014002", the unprefixed form
  // ReadValue accepts.
  std::uint32_t word = (static_cast<std::uint32_t>(value) << 24) | ((static_cast<std::uint32_t>(flag) & 0xFF) << 16) |
                       ((static_cast<std::uint32_t>(bin) & 0xFF) << 8) | (static_cast<std::uint32_t>(mode) & 0xFF);
  return Write("TEST", "0", Formatted("%x", word));
}

int CvlTestSpectrumStop() {
  int status = CvlSetDriverMode(0);
  if (status != kCvlSuccess) return status;
  return CvlRestartLink();
}

// Codes 202 and 203 ask the device and give an empty string when that read fails.
std::string CvlGetVersionString(int code) {
  // A temporary configuration object: it identifies the system and asks the driver anew.
  auto config = std::make_unique<DriverConfig>();
  switch (code) {
    case 200: return "2.6.1.31";
    case 201: return config->GetDriverVersionString();
    case 202: {
      DWORD version = 0;
      return CvlReadUsbControllerVersion(&version) == kCvlSuccess ? velarion::utility::VersionWordText(version) : std::string();
    }
    case 203: {
      DWORD version = 0;
      return CvlReadDspCodeVersion(&version) == kCvlSuccess ? velarion::utility::VersionWordText(version) : std::string();
    }
    case 204: return config->GetCodeVersionString();
    default: return "SW Code Invalid!";
  }
}
