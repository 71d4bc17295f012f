#pragma once

// The Ethernet modem's UDP protocol: the 20-byte frame header, the opcodes, the answer records
// of the operations and the decoders that fill them from an answer's payload. Everything here
// is a pure function of bytes, so the transaction, the simulated modem's tests and the fuzz
// targets all meet the same code. Multi-byte fields on the wire are big-endian.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/core/byte_order.h"
#include "records/cmv.h"

// ---- Wire constants ----
inline constexpr std::uint16_t kBrgPort = 3456;
inline constexpr char kBrgGroup[] = "234.1.4.9";
inline constexpr std::size_t kBrgHeaderSize = 20;
inline constexpr std::size_t kBrgMaxPayload = 1024;
inline constexpr std::size_t kBrgMaxDatagram = kBrgHeaderSize + kBrgMaxPayload;  // 1044
inline constexpr std::size_t kBrgMacLength = 6;

// Header status byte: a request, and the two kinds of answer.
inline constexpr std::uint8_t kBrgStatusRequest = 255;
inline constexpr std::uint8_t kBrgStatusAcknowledged = 1;
inline constexpr std::uint8_t kBrgStatusRefused = 2;

// Opcodes (byte 13) and their sub-codes (byte 15).
inline constexpr std::uint8_t kBrgOpRead = 2;           // sub-codes 5 settings, 6 identity
inline constexpr std::uint8_t kBrgSubSettings = 5;
inline constexpr std::uint8_t kBrgSubIdentity = 6;
inline constexpr std::uint8_t kBrgOpLock = 3;           // 0 lock, 1 unlock, 2 lock with a value
inline constexpr std::uint8_t kBrgOpBridge = 4;         // test mode, memory read, restart
inline constexpr std::uint8_t kBrgSubTestModeOn = 0;
inline constexpr std::uint8_t kBrgSubTestModeOff = 1;
inline constexpr std::uint8_t kBrgSubMemoryRead = 4;
inline constexpr std::uint8_t kBrgSubRestart = 5;
inline constexpr std::uint8_t kBrgOpDspShowtime = 5;    // DSP memory while the line is up
inline constexpr std::uint8_t kBrgOpDspIdle = 10;       // DSP memory while the line is idle
inline constexpr std::uint8_t kBrgSubDspRead = 1;
inline constexpr std::uint8_t kBrgSubDspWrite = 2;
inline constexpr std::uint8_t kBrgOpStatus = 7;
inline constexpr std::uint8_t kBrgOpIdmaRestart = 9;    // 0 off, 1 on
inline constexpr std::uint8_t kBrgOpFlashBegin = 240;
inline constexpr std::uint8_t kBrgOpFlashData = 241;    // 241 header, 240 data, 242 last data
inline constexpr std::uint8_t kBrgSubFlashBegin = 255;
inline constexpr std::uint8_t kBrgSubFlashHeader = 241;
inline constexpr std::uint8_t kBrgSubFlashPacket = 240;
inline constexpr std::uint8_t kBrgSubFlashLastPacket = 242;
inline constexpr std::uint8_t kBrgOpFlashEnd = 242;
inline constexpr std::uint8_t kBrgSubFlashEnd = 241;
inline constexpr std::uint8_t kBrgOpParameterWrite = 244;  // 1 begin, 2 the block
inline constexpr std::uint8_t kBrgSubParameterBegin = 1;
inline constexpr std::uint8_t kBrgSubParameterBlock = 2;

// Bridge states of the status answer's byte 1.
inline constexpr std::uint8_t kBridgeStateIdle = 6;
inline constexpr std::uint8_t kBridgeStateTraining = 7;
inline constexpr std::uint8_t kBridgeStateShowtime = 8;

// The parameter block in the modem's memory.
inline constexpr std::uint16_t kBrgParameterBlockAddress = 36864;
inline constexpr std::size_t kBrgParameterBlockSize = 1024;

// DSP mailbox words as the DSP-memory opcodes address them.
inline constexpr std::uint16_t kBrgMailboxMessage = 0x7FCE;
inline constexpr std::uint16_t kBrgMailboxMessageFlag = 0x7FD6;
inline constexpr std::uint16_t kBrgMailboxReply = 0x7FD7;
inline constexpr std::uint16_t kBrgMailboxReplyFlag = 0x7FDF;

// ---- Result codes of every operation ----
inline constexpr int kBrgOk = 0;
inline constexpr int kBrgCmvIncomplete = 2;
inline constexpr int kBrgBadArgument = 5;
inline constexpr int kBrgSocketFailure = 7;
inline constexpr int kBrgNoAnswer = 8;
inline constexpr int kBrgReceiveError = 9;
inline constexpr int kBrgImageRefused = 14;
// Results of the image header check alone; the upgrade reports both as kBrgImageRefused.
inline constexpr int kBrgImageWrongVersion = 15;
inline constexpr int kBrgImageChecksumMismatch = 16;

// The frame header, the first 20 bytes of every datagram in both directions.
struct BRG_HEADER {
  std::uint8_t HostMac[6];   // the PC adapter's address; copied back in an answer
  std::uint8_t ModemMac[6];  // the addressed modem
  std::uint8_t Version;      // 1 in a request
  std::uint8_t Opcode;
  std::uint8_t Status;       // 255 request, 1 acknowledged, 2 refused
  std::uint8_t SubCode;      // the refusal reason's source in a refusal
  std::uint8_t Extra;        // the packet number of a firmware data packet
  velarion::core::Be16 PayloadLength;
  std::uint8_t Sequence;
};
static_assert(sizeof(BRG_HEADER) == kBrgHeaderSize);
static_assert(offsetof(BRG_HEADER, Opcode) == 13 && offsetof(BRG_HEADER, PayloadLength) == 17);

// ---- Answer records ----
// Every operation's record begins with these two fields.
struct BRG_ANSWER {
  std::int32_t Refused = 0;  // 1 when the modem refused
  std::int32_t Reason = 0;   // 1 to 6, meaningful only when refused
};

// Status request (opcode 7).
struct BRG_STATUS : BRG_ANSWER {
  std::int32_t FailureCode = 0;     // 0, or 1 to 5 for the highest set bit of flags 0-4
  std::int32_t Flag5Clear = 0;      // 1 when flag bit 5 is clear
  std::int32_t SecondaryState = 0;
  std::int32_t State = 0;           // bridge state 3 -> 0, 6 -> 1, ... 10 -> 5, other 6
  std::uint32_t UpDays = 0, UpHours = 0, UpMinutes = 0, UpSeconds = 0;
  std::uint32_t CellsReceived = 0;
  std::uint32_t CellsSent = 0;
  std::uint16_t Values[3] = {};
  std::int32_t LockState = 0;       // 0 locked, 1 unlocked, 3 locked with a value, 4 other
  std::uint16_t LockValue = 0;      // carried only; the model never keeps or shows it
  std::uint8_t Trailing[6] = {};
};

// Settings read (opcode 2, sub-code 5); also bytes 0-40 of the parameter block.
struct BRG_CONFIGURATION : BRG_ANSWER {
  std::uint8_t Vpi = 0;
  std::uint16_t Vci = 0;
  std::int32_t Encapsulation = 0;
  std::uint8_t Setting4 = 0;
  std::uint8_t Standard = 0;        // low 7 bits of byte 5
  std::uint8_t Version[4] = {};
  std::uint8_t SecondVersion[4] = {};
  std::uint8_t Value15[4] = {};
  std::int32_t AutoConfig = 0;
  std::uint32_t Setting20 = 0;
  std::uint8_t Value22[4] = {};
  std::uint8_t Value26[4] = {};
  std::uint8_t Setting40 = 0;
};

// Identity read (opcode 2, sub-code 6). Each text gets a terminating zero after its bytes.
struct BRG_MODEM_INFO : BRG_ANSWER {
  char Model[13] = {};
  char SerialNumber[33] = {};
  char Text44[5] = {};
  char Text48[9] = {};
  char Text60[13] = {};
  char Text72[6] = {};
  char Text77[7] = {};
  std::int32_t Code = 0;            // byte 83, signed
  char Text84[33] = {};
  std::uint8_t Byte116 = 0;
  std::uint8_t Bytes56[4] = {};
  std::uint8_t MacAddress[6] = {};
  std::int32_t CodeVariant = 0;     // 2 when byte 83 read unsigned is 16 or more
};

// The parameter block as read from the modem (opcode 4, sub-code 4).
inline constexpr std::size_t kBrgMaxTones = 64;
struct BRG_PARAMETER_BLOCK : BRG_CONFIGURATION {
  std::uint16_t ToneCount = 0;
  std::uint8_t ToneIndex[kBrgMaxTones] = {};
  std::uint16_t ToneValue[kBrgMaxTones] = {};
};

// The payload bytes each decoder needs: anything shorter is a receive error, nothing decoded.
inline constexpr std::size_t kBrgStatusShort = 2;
inline constexpr std::size_t kBrgStatusLong = 29;  // in bridge state 8
inline constexpr std::size_t kBrgConfigurationSize = 41;
inline constexpr std::size_t kBrgModemInfoSize = 123;
inline constexpr std::size_t kBrgFlagReadSize = 4;
inline constexpr std::size_t kBrgReplyReadSize = 18;

// Each returns false, leaving the record as it was, when the payload is too short.
bool BrgDecodeStatus(std::span<const std::uint8_t> payload, BRG_STATUS& record);
bool BrgDecodeConfiguration(std::span<const std::uint8_t> payload, BRG_CONFIGURATION& record);
bool BrgDecodeModemInfo(std::span<const std::uint8_t> payload, BRG_MODEM_INFO& record);
bool BrgDecodeParameterBlock(std::span<const std::uint8_t> payload, BRG_PARAMETER_BLOCK& record);

// The refusal reason for an answer's sub-code: 0 -> 1, 1 -> 2, 2 -> 3, 3 -> 4, 5 -> 5, else 6.
int BrgRefusalReason(std::uint8_t sub_code);

// ---- CMV text ----
// "cr diag 27", "cw test 0 1f": operation (CR or CW), a group of four letters, the address
// (decimal, 0x hexadecimal or 0 octal, 0..0xFFFF) and the data value (hexadecimal). Missing
// address and value count as 0. Returns kBrgOk or kBrgBadArgument.
int BrgParseCmvText(const char* text, CMV_MESSAGE& message);

// ---- Probe ----
// A probe answer: at least 12 bytes, bytes 0-5 the host MAC, and a modem MAC in bytes 6-11
// that is neither the broadcast nor the null address.
bool BrgIsProbeAnswer(std::span<const std::uint8_t> datagram, const std::uint8_t host_mac[6]);
