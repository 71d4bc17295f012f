/*
 * Turns modem operations into BrgRequest exchanges, and line readings into CMV exchanges through
 * the DSP mailbox. A reader passes a command text to CvlBRGSendCMV, which checks the bridge state,
 * writes the message, polls for the reply and hands back 32 bits for the reader to convert.
 * Outcomes come on two channels: the result code tells whether the exchange worked, and Refused in
 * the answer record whether it was turned down, so kBrgOk alone does not mean that a value
 * arrived. The delay and number of polls come from the shared BrgState, with fixed defaults when
 * there is none.
 */
#include "utility/core/brg_operations.h"

#include <cstdio>
#include <cstring>

#include "platform/core/byte_order.h"
#include "platform/win32/synch.h"

namespace {

// For commands that send no payload and expect none back; only the answer record reaches the
// caller, and the datagram buffer ends with the call.
int Simple(int socket, int modem_index, std::uint8_t opcode, std::uint8_t sub_code, BRG_ANSWER& answer) {
  std::uint8_t buffer[kBrgMaxDatagram];
  return BrgRequest(socket, modem_index, opcode, sub_code, 0, nullptr, 0, 0, 0, buffer, answer);
}

// Milliseconds; 200 when there is no session state to take the delay from.
void PollDelay() { Sleep(BrgState() != nullptr ? BrgState()->PollDelay : 200); }

// One DSP-memory access of the exchange; `needed` answer payload bytes for a read.
int DspAccess(int socket, int modem_index, std::uint8_t opcode, std::uint8_t sub_code, const std::uint8_t* payload,
              std::size_t length, std::size_t needed, std::uint8_t* answer, BRG_ANSWER& record,
              const std::uint8_t** data) {
  // The arrived size is not passed on, so a caller must ask in `needed` for at least as many bytes
  // as it will index in data.
  std::size_t size = 0;
  return BrgRequest(socket, modem_index, opcode, sub_code, 0, payload, length, static_cast<std::uint16_t>(length),
                    needed, answer, record, data, &size);
}

}  // namespace

// Only the low byte of on counts: 1 switches test mode on, but 256 switches it off.
int CvlSetEthBridgeTestMode(int socket, int modem_index, int on, BRG_ANSWER& answer) {
  return Simple(socket, modem_index, kBrgOpBridge, (on & 0xFF) != 0 ? kBrgSubTestModeOn : kBrgSubTestModeOff, answer);
}

int CvlBRGSendRestart(int socket, int modem_index, BRG_ANSWER& answer) {
  return Simple(socket, modem_index, kBrgOpBridge, kBrgSubRestart, answer);
}

// Test mode must be requested before the restart. Only a failed exchange stops the sequence; a
// refusal comes with kBrgOk, so the restart is still sent, with the same answer record.
int CvlBRGRestartModem(int socket, int modem_index, BRG_ANSWER& answer) {
  int result = CvlSetEthBridgeTestMode(socket, modem_index, 1, answer);
  if (result != kBrgOk) return result;
  return CvlBRGSendRestart(socket, modem_index, answer);
}

int CvlBRGSetLock(int socket, int modem_index, int action, std::uint16_t value, BRG_ANSWER& answer) {
  // The datagram always carries the two value bytes; only a lock with a value says so.
  std::uint8_t payload[2] = {0, 0};
  // Action 2 with value 0x1234 sends 12 34 and length 2; any other action ignores value and sends
  // 00 00 with length 0.
  std::uint16_t length = 0;
  if (action == 2) {
    velarion::core::StoreBe16(payload, value);
    length = 2;
  }
  std::uint8_t buffer[kBrgMaxDatagram];
  return BrgRequest(socket, modem_index, kBrgOpLock, static_cast<std::uint8_t>(action), 0, payload, 2, length, 0,
                    buffer, answer);
}

int CvlIDMABootAutoRestartOnOff(int socket, int modem_index, int on, BRG_ANSWER& answer) {
  // Unlike the test-mode switch, this takes exactly 0 or 1. Anything else returns before a
  // datagram is sent, with answer untouched.
  if (on != 0 && on != 1) return kBrgBadArgument;
  return Simple(socket, modem_index, kBrgOpIdmaRestart, static_cast<std::uint8_t>(on), answer);
}

int CvlReadBRGStatus(int socket, int modem_index, BRG_STATUS& status) {
  status = BRG_STATUS{};
  const std::uint8_t payload[2] = {0xAB, 0xCD};
  std::uint8_t buffer[kBrgMaxDatagram];
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  int result = BrgRequest(socket, modem_index, kBrgOpStatus, 0, 0, payload, 2, 2, kBrgStatusShort, buffer, status,
                          &data, &size);
  // A refusal leaves here with kBrgOk, and the status fields beyond the answer part keep their
  // defaults.
  if (result != kBrgOk || status.Refused) return result;
  // Decoded into a second record, so that a payload that fails to decode leaves no half-filled
  // fields in the caller's status.
  BRG_STATUS decoded;
  if (!BrgDecodeStatus({data, size}, decoded)) {
    status.Refused = 0;
    return kBrgReceiveError;
  }
  status = decoded;
  return kBrgOk;
}

namespace {

// A read whose acknowledgement carries a record: refused and reason first, then the decoded
// payload when the modem did not refuse.
template <class Record>
int ReadRecord(int socket, int modem_index, std::uint8_t sub_code, std::size_t size,
               bool (*decode)(std::span<const std::uint8_t>, Record&), Record& record) {
  std::uint8_t buffer[kBrgMaxDatagram];
  const std::uint8_t* data = nullptr;
  std::size_t arrived = 0;
  BRG_ANSWER answer;
  int result = BrgRequest(socket, modem_index, kBrgOpRead, sub_code, 0, nullptr, 0, 0, size, buffer, answer, &data,
                          &arrived);
  // A failed exchange leaves the caller's record as it was.
  if (result != kBrgOk) return result;
  // Assigns only the answer part of the record. After a refusal its other fields still hold
  // whatever the caller had in them, so they may be used only when Refused is clear.
  static_cast<BRG_ANSWER&>(record) = answer;
  if (!answer.Refused) decode({data, arrived}, record);
  return kBrgOk;
}

}  // namespace

int CvlReadBRGConfiguration(int socket, int modem_index, BRG_CONFIGURATION& configuration) {
  return ReadRecord(socket, modem_index, kBrgSubSettings, kBrgConfigurationSize, BrgDecodeConfiguration, configuration);
}

int CvlReadBRGModemInfo(int socket, int modem_index, BRG_MODEM_INFO& info) {
  return ReadRecord(socket, modem_index, kBrgSubIdentity, kBrgModemInfoSize, BrgDecodeModemInfo, info);
}

int CvlBRGParseCMV(const char* text, CMV_MESSAGE& message) { return BrgParseCmvText(text, message); }

// Runs in a fixed order: status, flag clearing, message, polling, reply, comparison with the
// request. value is written only at the very end, so after a refusal or an error it still holds
// what the caller put there.
int CvlBRGSendCMV(int socket, int modem_index, const char* text, std::uint32_t& value, BRG_ANSWER& answer) {
  std::uint8_t buffer[kBrgMaxDatagram];
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  const std::uint8_t status_payload[2] = {0xAB, 0xCD};
  int result = BrgRequest(socket, modem_index, kBrgOpStatus, 0, 0, status_payload, 2, 2, kBrgStatusShort, buffer,
                          answer, &data, &size);
  if (result != kBrgOk) return result;
  std::uint8_t bridge_state = answer.Refused ? 0 : data[1];
  // The DSP is accessed only in these two states. For any other the function makes up a refusal
  // itself, reason 3 with kBrgOk, so that callers treat it like one from the modem.
  if (bridge_state != kBridgeStateIdle && bridge_state != kBridgeStateShowtime) {
    answer.Refused = 1;
    answer.Reason = 3;
    return kBrgOk;
  }
  // The state picks the opcode once, and each DSP access below uses it.
  std::uint8_t opcode = bridge_state == kBridgeStateIdle ? kBrgOpDspIdle : kBrgOpDspShowtime;
  PollDelay();

  CMV_MESSAGE message{};
  // The text is parsed after the status exchange, so a bad one costs a request and a delay, but
  // nothing has been written to the mailbox yet.
  if (CvlBRGParseCMV(text, message) != kBrgOk) return kBrgBadArgument;
  // The mailbox image: the eight words big-endian, then the doorbell.
  std::uint8_t image[18];
  for (std::uint32_t i = 0; i < kCmvMessageWords; ++i) velarion::core::StoreBe16(&image[2 * i], CmvWord(message, i));
  image[16] = 0x00;
  image[17] = 0x01;

  // Sized for the largest write: 2 address bytes and the 18-byte image. A longer entry in the
  // table below needs a larger array.
  std::uint8_t payload[20];
  auto write = [&](std::uint16_t address, const std::uint8_t* words, std::size_t count) {
    velarion::core::StoreBe16(payload, address);
    std::memcpy(payload + 2, words, count);
    return DspAccess(socket, modem_index, opcode, kBrgSubDspWrite, payload, 2 + count, 0, buffer, answer, &data);
  };
  const std::uint8_t zero[2] = {0, 0};
  // The order matters: both flags are cleared before the message goes out, so that a flag left set
  // by an earlier exchange cannot announce a reply to this one.
  const struct {
    std::uint16_t address;
    const std::uint8_t* words;
    std::size_t count;
  } writes[] = {{kBrgMailboxMessageFlag, zero, 2}, {kBrgMailboxReplyFlag, zero, 2}, {kBrgMailboxMessage, image, 18}};
  for (const auto& step : writes) {
    result = write(step.address, step.words, step.count);
    if (result != kBrgOk || answer.Refused) return result;
    PollDelay();
  }

  std::uint8_t reply[16];
  bool have_reply = false;
  // Both reads start with a big-endian address. The flag's, 7F DF, lies eight above the reply's,
  // 7F D7, as many as the message has words.
  const std::uint8_t flag_read[4] = {0x7F, 0xDF, 0x00, 0x00};
  std::uint8_t reply_read[20] = {0x7F, 0xD7, 0x00, 0x00};
  // Behind the address the read repeats the mailbox image with its first word zero: words 1 to 7
  // fill bytes 4 to 17, and 00 01 closes the 20 bytes.
  std::memcpy(reply_read + 4, image + 2, 14);
  reply_read[18] = 0x00;
  reply_read[19] = 0x01;
  // An unanswered poll waits twice, so the defaults give up after 4 polls and at least 1.6 seconds
  // of delay. A count of 0 ends as incomplete without polling.
  std::uint32_t polls = BrgState() != nullptr ? BrgState()->PollCount : 4;
  for (std::uint32_t poll = 0; poll < polls && !have_reply; ++poll) {
    result = DspAccess(socket, modem_index, opcode, kBrgSubDspRead, flag_read, sizeof(flag_read), kBrgFlagReadSize,
                       buffer, answer, &data);
    if (result != kBrgOk || answer.Refused) return result;
    PollDelay();
    // The words begin two bytes into the answer, so a flag word of 0x0001 has its 1 in data[3].
    if (data[3] == 1) {
      result = DspAccess(socket, modem_index, opcode, kBrgSubDspRead, reply_read, sizeof(reply_read),
                         kBrgReplyReadSize, buffer, answer, &data);
      if (result != kBrgOk || answer.Refused) return result;
      std::memcpy(reply, data + 2, sizeof(reply));
      have_reply = true;
    }
    // Also runs once the reply is in, which keeps a pause between this exchange and the caller's
    // next one.
    PollDelay();
  }
  if (!have_reply) return kBrgCmvIncomplete;

  CMV_MESSAGE reply_message{};
  for (std::uint32_t i = 0; i < kCmvMessageWords; ++i) CmvSetWord(reply_message, i, velarion::core::LoadBe16(&reply[2 * i]));
  // A reply for another group or address answers an older message.
  for (std::uint32_t word : {3u, 4u, 5u}) {
    if (CmvWord(reply_message, word) != CmvWord(message, word)) return kBrgCmvIncomplete;
  }
  CMV_REQUEST decoded{};
  // An undecodable reply is an incomplete exchange, to be tried again, not a value of 0.
  if (CmvDecode(decoded, reply_message) != kCmvOk) return kBrgCmvIncomplete;
  value = decoded.Data;
  return kBrgOk;
}

namespace {

// A reader: the exchange, then the conversion when the modem answered and did not refuse.
template <class Convert>
int Read(int socket, int modem_index, const char* text, BRG_ANSWER& answer, Convert convert) {
  std::uint32_t value = 0;
  int result = CvlBRGSendCMV(socket, modem_index, text, value, answer);
  // Both conditions are needed: a refusal also returns kBrgOk, and converting then would replace
  // the reader's preset output with a value that never came.
  if (result == kBrgOk && !answer.Refused) convert(value);
  return result;
}

int ReadValue(int socket, int modem_index, const char* text, std::uint32_t& out, BRG_ANSWER& answer) {
  out = 0;
  return Read(socket, modem_index, text, answer, [&](std::uint32_t value) { out = value; });
}

int ReadHalfDecibels(int socket, int modem_index, const char* text, float& out, BRG_ANSWER& answer) {
  out = 0;
  // The low byte counts half decibels and the rest is ignored: 0x19 is 25, so 12.5. The largest
  // result is 127.5.
  return Read(socket, modem_index, text, answer, [&](std::uint32_t value) { out = static_cast<float>(value & 0xFF) * 0.5f; });
}

// snr and gain may be null for callers that want only the bits. BrgToneValue takes references,
// hence the locals in the conversion.
int ReadTone(int socket, int modem_index, int tone, std::uint32_t& bits, float* snr, float* gain, BRG_ANSWER& answer) {
  bits = 0;
  if (snr != nullptr) *snr = 0;
  if (gain != nullptr) *gain = 0;
  char text[32];
  std::snprintf(text, sizeof(text), "cr tone %d", tone);
  return Read(socket, modem_index, text, answer, [&](std::uint32_t value) {
    float tone_snr = 0, tone_gain = 0;
    BrgToneValue(value, bits, tone_snr, tone_gain);
    if (snr != nullptr) *snr = tone_snr;
    if (gain != nullptr) *gain = tone_gain;
  });
}

}  // namespace

// Byte 1 decides first: 0x02000100 gives 0 whatever byte 3 holds. With byte 1 above 1, byte 3
// chooses: 0x01000400 gives 1 and 0x02000400 gives 2.
std::uint32_t BrgConnectionType(std::uint32_t value) {
  std::uint32_t byte1 = (value >> 8) & 0xFF, byte3 = value >> 24;
  if (byte1 <= 1) return 0;
  return byte3 <= 1 ? 1 : 2;
}

// Unpacks three fields: bits 0-3 the bit count, bits 4-15 the gain with 9 fraction bits, bits
// 16-31 the SNR with 8. So 0x26802008 gives 8 bits, SNR 38.5 and gain 1.0. A tone with no bits
// reports 0 for all three, whatever the other fields hold.
void BrgToneValue(std::uint32_t value, std::uint32_t& bits, float& snr, float& gain) {
  bits = value & 0xF;
  snr = 0;
  gain = 0;
  if (bits == 0) return;
  snr = static_cast<float>(value >> 24) + static_cast<float>((value >> 16) & 0xFF) / 256.0f;
  std::uint32_t g = (value >> 4) & 0xFFF;
  gain = static_cast<float>(g >> 9) + static_cast<float>(g & 0x1FF) / 512.0f;
}

int CvlReadBRGLineRate(int socket, int modem_index, std::uint32_t& downstream, std::uint32_t& upstream,
                       BRG_ANSWER& answer) {
  downstream = 0;
  upstream = 0;
  return Read(socket, modem_index, "cr rate 0", answer, [&](std::uint32_t value) {
    // Both rates are in steps of 32, downstream from the upper half and upstream from the lowest
    // byte: 0x00FE0020 gives 8128 and 1024. Bits 8-15 are ignored.
    downstream = (value >> 16) * 32;
    upstream = (value & 0xFF) * 32;
  });
}

int CvlReadBRGDSInterleaveDepth(int socket, int modem_index, std::uint32_t& depth, BRG_ANSWER& answer) {
  return ReadValue(socket, modem_index, "cr intl 0", depth, answer);
}
int CvlReadBRGUSInterleaveDepth(int socket, int modem_index, std::uint32_t& depth, BRG_ANSWER& answer) {
  return ReadValue(socket, modem_index, "cr intl 1", depth, answer);
}
int CvlReadBRGNearEndSNRMargin(int socket, int modem_index, float& margin, BRG_ANSWER& answer) {
  return ReadHalfDecibels(socket, modem_index, "cr diag 27", margin, answer);
}
int CvlReadBRGNearEndAttenuation(int socket, int modem_index, float& attenuation, BRG_ANSWER& answer) {
  return ReadHalfDecibels(socket, modem_index, "cr diag 23", attenuation, answer);
}
int CvlReadBRGFarEndAttenuation(int socket, int modem_index, float& attenuation, BRG_ANSWER& answer) {
  return ReadHalfDecibels(socket, modem_index, "cr diag 47", attenuation, answer);
}
// Sets bad to 1 when any of bits 4, 5, 10 or 11 is set: 0x400 gives 1, 0x40 gives 0.
int CvlReadBRGDelineation(int socket, int modem_index, std::uint32_t& bad, BRG_ANSWER& answer) {
  bad = 0;
  return Read(socket, modem_index, "cr diag 2", answer,
              [&](std::uint32_t value) { bad = (value & 0x30) != 0 || (value & 0xC00) != 0 ? 1 : 0; });
}
int CvlReadBRGATMCellsDropped_INTRL(int socket, int modem_index, std::uint32_t& cells, BRG_ANSWER& answer) {
  return ReadValue(socket, modem_index, "cr diag 3", cells, answer);
}
int CvlReadBRGATMCellsDropped_FAST(int socket, int modem_index, std::uint32_t& cells, BRG_ANSWER& answer) {
  return ReadValue(socket, modem_index, "cr diag 4", cells, answer);
}
int CvlReadBRGDSConnectionType(int socket, int modem_index, std::uint32_t& type, BRG_ANSWER& answer) {
  type = 0;
  return Read(socket, modem_index, "cr code 0", answer, [&](std::uint32_t value) { type = BrgConnectionType(value); });
}
int CvlReadBRGUSConnectionType(int socket, int modem_index, std::uint32_t& type, BRG_ANSWER& answer) {
  type = 0;
  return Read(socket, modem_index, "cr code 1", answer, [&](std::uint32_t value) { type = BrgConnectionType(value); });
}
int CvlReadBRGFramingMode(int socket, int modem_index, std::uint32_t& mode, BRG_ANSWER& answer) {
  mode = 0;
  // Bits 24 and 25 only, so the mode is 0 to 3.
  return Read(socket, modem_index, "cr optn 2", answer, [&](std::uint32_t value) { mode = (value >> 24) & 3; });
}
int CvlReadBRGTrellisEncoding(int socket, int modem_index, std::uint32_t& trellis, BRG_ANSWER& answer) {
  trellis = 0;
  // Bit 1 alone: a value of 2 gives 1, a value of 1 gives 0.
  return Read(socket, modem_index, "cr optn 0", answer, [&](std::uint32_t value) { trellis = (value >> 1) & 1; });
}
int CvlReadBRGNearEndCorrectedBlocks(int socket, int modem_index, std::uint32_t& blocks, BRG_ANSWER& answer) {
  return ReadValue(socket, modem_index, "cr diag 53", blocks, answer);
}
int CvlReadBRGNearEndUncorrectedBlocks(int socket, int modem_index, std::uint32_t& blocks, BRG_ANSWER& answer) {
  return ReadValue(socket, modem_index, "cr diag 54", blocks, answer);
}
int CvlReadBRGFarEndUncorrectedBlocks(int socket, int modem_index, std::uint32_t& blocks, BRG_ANSWER& answer) {
  return ReadValue(socket, modem_index, "cr diag 58", blocks, answer);
}

int CvlReadBRGUpstreamTone(int socket, int modem_index, int tone, std::uint32_t& bits, BRG_ANSWER& answer) {
  bits = 0;
  // A tone out of range returns before anything is sent, with bits already 0 and answer untouched.
  if (tone < 0 || tone > 30) return kBrgBadArgument;
  return ReadTone(socket, modem_index, tone, bits, nullptr, nullptr, answer);
}
int CvlReadBRGDownstreamTone(int socket, int modem_index, int tone, std::uint32_t& bits, float& snr, float& gain,
                             BRG_ANSWER& answer) {
  bits = 0, snr = 0, gain = 0;
  if (tone < 63 || tone > 287) return kBrgBadArgument;
  return ReadTone(socket, modem_index, tone, bits, &snr, &gain, answer);
}
// Differs from CvlReadBRGDownstreamTone only in its lower limit, 31 instead of 63; from 63 up both
// send the same command.
int CvlReadBRGDownstreamToneWide(int socket, int modem_index, int tone, std::uint32_t& bits, float& snr,
                                 float& gain, BRG_ANSWER& answer) {
  bits = 0, snr = 0, gain = 0;
  if (tone < 31 || tone > 287) return kBrgBadArgument;
  return ReadTone(socket, modem_index, tone, bits, &snr, &gain, answer);
}

int CvlReadBRGADSLStandard(int socket, int modem_index, std::uint32_t& standard, BRG_ANSWER& answer) {
  standard = 0x0200;
  std::uint32_t value = 0;
  int result = CvlBRGSendCMV(socket, modem_index, "cr stat 0", value, answer);
  if (result != kBrgOk || answer.Refused) return result;
  // The mask drops bits 12, 13 and 15 and the upper half, so 0x9210 counts as 0x0210. Bit 14
  // separates 0x0210 from 0x4210 but makes no difference to 0x0200. The low four bits stay in, so
  // a value with one of them set matches no case and returns as incomplete, with standard still
  // 0x0200.
  switch (value & 0x4FFF) {
    case 0x0200:
    case 0x4200: standard = 0x0200; return kBrgOk;
    case 0x0210: standard = 0x0210; return kBrgOk;
    case 0x4210: standard = 0x4210; return kBrgOk;
    default: return kBrgCmvIncomplete;
  }
}

int CvlBRGModemSelfTest(int socket, int modem_index, std::uint32_t& failed, BRG_ANSWER& answer) {
  // Looks at the low four bits of the same value that the standard is read from: 0x0210 passes,
  // 0x0213 sets failed to 1.
  return Read(socket, modem_index, "cr stat 0", answer, [&](std::uint32_t value) { failed = (value & 0xF) != 0 ? 1 : 0; });
}

// The standard decides where the identifier is read, so it is fetched first, and any failure or
// refusal there ends the call with vendor 0.
int CvlReadBRGCOVendorID_Auto(int socket, int modem_index, std::uint32_t& vendor, BRG_ANSWER& answer) {
  vendor = 0;
  std::uint32_t standard = 0;
  int result = CvlReadBRGADSLStandard(socket, modem_index, standard, answer);
  if (result != kBrgOk || answer.Refused) return result;
  std::uint32_t value = 0;
  if (standard == 0x0200) {
    result = CvlBRGSendCMV(socket, modem_index, "cr info 14", value, answer);
    if (result == kBrgOk && !answer.Refused) vendor = value;
    return result;
  }
  std::uint32_t high = 0;
  result = CvlBRGSendCMV(socket, modem_index, "cr info 19", high, answer);
  if (result != kBrgOk || answer.Refused) return result;
  result = CvlBRGSendCMV(socket, modem_index, "cr info 20", value, answer);
  // Joins the low half of the first word to the high half of the second: 0x12345678 and 0x9ABCDEF0
  // give 0x56789ABC. vendor is set only after both reads succeed, never from one half.
  if (result == kBrgOk && !answer.Refused) vendor = (high & 0xFFFF) << 16 | value >> 16;
  return result;
}

// Packs the low byte of each argument, a lowest: 1, 2, 3, 4 become 0x04030201, sent as "cw test 0
// 4030201". The casts come before the shifts so that a d of 128 or more does not reach the sign
// bit of an int. The reply's data is dropped; success shows in the result and the answer record.
int CvlBRGSetTestSignal(int socket, int modem_index, int a, int b, int c, int d, BRG_ANSWER& answer) {
  std::uint32_t value = static_cast<std::uint32_t>(a & 0xFF) | static_cast<std::uint32_t>(b & 0xFF) << 8 |
                        static_cast<std::uint32_t>(c & 0xFF) << 16 | static_cast<std::uint32_t>(d & 0xFF) << 24;
  char text[32];
  std::snprintf(text, sizeof(text), "cw test 0 %x", value);
  std::uint32_t ignored = 0;
  return CvlBRGSendCMV(socket, modem_index, text, ignored, answer);
}
