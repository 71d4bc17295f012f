#pragma once

// CMV messages: the 16-byte commands and replies exchanged with the modem's DSP through its
// mailbox, and their host form. The driver and the utility share this codec, so it depends on
// nothing but the standard library and the core's byte-order helpers.

#include <cstdint>

// The wire form: eight 16-bit words, each little-endian as the DSP keeps it in data memory.
//   word 0  preamble 0x535C
//   word 1  bits 12-15 type, 8-11 subtype, 4-7 direction (1 host to DSP, 0 DSP to host),
//           0-3 zero in a request and 1 in a reply
//   word 2  message index (a tag chosen by the sender)
//   word 3  group characters 0 (high byte) and 1
//   word 4  group characters 2 (high byte) and 3
//   word 5  address of the variable within its group
//   word 6  data bits 31-16
//   word 7  data bits 15-0
struct CMV_MESSAGE {
  std::uint8_t Bytes[16];
};
static_assert(sizeof(CMV_MESSAGE) == 16);

inline constexpr std::uint32_t kCmvMessageWords = 8;

std::uint16_t CmvWord(const CMV_MESSAGE& message, std::uint32_t index);
void CmvSetWord(CMV_MESSAGE& message, std::uint32_t index, std::uint16_t value);

// The host form before encoding and after decoding.
struct CMV_REQUEST {
  std::uint16_t Preamble;
  std::uint16_t Type;
  std::uint16_t Subtype;
  std::uint16_t Direction;
  std::uint16_t Reserved;
  std::uint16_t MessageIndex;
  char Group[4];
  std::uint16_t Address;
  std::uint32_t Data;
};

inline constexpr std::uint16_t kCmvPreamble = 0x535C;
inline constexpr std::uint16_t kCmvDirectionToDsp = 1;
inline constexpr std::uint16_t kCmvDirectionToHost = 0;

inline constexpr std::uint16_t kCmvTypeVariable = 1;  // subtypes 0 read, 1 write; replies 2, 3
inline constexpr std::uint16_t kCmvTypeTest = 4;
inline constexpr std::uint16_t kCmvTypeBoot = 7;  // boot messages of the DSP
inline constexpr std::uint16_t kCmvSubtypeRead = 0;
inline constexpr std::uint16_t kCmvSubtypeWrite = 1;
inline constexpr std::uint16_t kCmvSubtypeBootTestMode = 0;

// The message index the utility (and every program that speaks as it) puts in its requests.
inline constexpr std::uint16_t kCmvUtilityMessageIndex = 0xDCDC;

// A request to the DSP as every sender builds one: the preamble, the direction to the DSP and
// a zero reserved field, with the rest as given. The group is four characters, not a string.
// Every request of the driver, the utility and the tools is built here, so that none of them
// can differ from the others in a field they all mean to fill the same way.
CMV_REQUEST CmvBuildRequest(std::uint16_t type, std::uint16_t subtype, const char group[4], std::uint16_t address,
                            std::uint16_t index, std::uint32_t data = 0);

// Codec results: 0 good, else the OR of every fault found. A non-zero reserved nibble gives
// exactly kCmvErrorReserved and ends the check.
inline constexpr std::uint32_t kCmvOk = 0;
inline constexpr std::uint32_t kCmvErrorReserved = 0x01;
inline constexpr std::uint32_t kCmvErrorPreamble = 0x03;
inline constexpr std::uint32_t kCmvErrorType = 0x05;
inline constexpr std::uint32_t kCmvErrorSubtype = 0x09;
inline constexpr std::uint32_t kCmvErrorDirection = 0x11;
inline constexpr std::uint32_t kCmvErrorGroup = 0x41;

// The DSP's CMV groups in alphabetical order, four characters each.
inline constexpr char kCmvGroupTable[] =
    "ADPTCNTLCODEDIAGDOPTFLAGINFOINTLOPTNPFCLPFRXPFTXPSDMRATERXDASTATTESTTONETXDAUOPT";

// Request to wire form. Words are written as they are reached, so a refused request may be
// partly written: a non-zero reserved field leaves words 1-7 as they were.
std::uint32_t CmvEncode(const CMV_REQUEST& request, CMV_MESSAGE& message);
// Wire form to host form, in the same order. A boot message (type 7) leaves the group as it
// was, since its group field carries nothing.
std::uint32_t CmvDecode(CMV_REQUEST& reply, const CMV_MESSAGE& message);
// Accepts every name: the driver itself sends MASK, which the DSP's table does not list.
bool CmvIsValidGroup(const char name[4]);
