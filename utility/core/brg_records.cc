/*
 * Turns the modem's payload bytes into records and a typed command line into a CMV message,
 * without any input or output of its own. The decoders check the payload's size before they write,
 * so a false result leaves the record untouched. A command is split into words, its numbers are
 * parsed under fixed limits, and the result goes through CmvBuildRequest and CmvEncode. The
 * refusal reasons and the probe check serve the protocol and discovery code.
 */
#include "utility/core/brg_records.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

using velarion::core::LoadBe16;
using velarion::core::LoadBe32;

namespace {

// High byte first: 01 02 03 gives 0x010203, or 66051.
std::uint32_t LoadBe24(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

// The size of the field decides how many bytes are read, N - 1, and the last place always gets the
// terminator. Resizing a record's text field therefore changes what is taken from the payload.
template <std::size_t N>
void CopyText(char (&field)[N], const std::uint8_t* bytes) {
  std::memcpy(field, bytes, N - 1);
  field[N - 1] = '\0';
}

}  // namespace

bool BrgDecodeStatus(std::span<const std::uint8_t> payload, BRG_STATUS& record) {
  if (payload.size() < kBrgStatusShort) return false;
  std::uint8_t bridge_state = payload[1];
  // Only the showtime state needs the long form, because the counters below are read in that state
  // alone.
  if (bridge_state == kBridgeStateShowtime && payload.size() < kBrgStatusLong) return false;
  std::uint8_t flags = payload[0];
  record.FailureCode = 0;
  // The highest set bit among 0 to 4 wins: flags of 0x0A have bits 1 and 3 set and give code 4.
  // With none set the code stays 0.
  for (int bit = 4; bit >= 0; --bit) {
    if (flags & (1u << bit)) {
      record.FailureCode = bit + 1;
      break;
    }
  }
  // The value is inverted: 1 means that bit 5 is not set.
  record.Flag5Clear = (flags & 0x20) == 0 ? 1 : 0;
  switch (bridge_state) {
    case 3: record.State = 0; break;
    case 6: record.State = 1; break;
    case 7: record.State = 2; break;
    case 8: record.State = 3; break;
    case 9: record.State = 4; break;
    case 10: record.State = 5; break;
    default: record.State = 6; break;
  }
  record.SecondaryState = 0;
  // Filled only while bit 6 is clear. The numbering differs from State: here 7 gives 1 and 6 gives
  // 2.
  if ((flags & 0x40) == 0) {
    if (bridge_state == 7) record.SecondaryState = 1;
    if (bridge_state == 6) record.SecondaryState = 2;
    if (bridge_state == 8) record.SecondaryState = 3;
  }
  // In other states the counters and lock fields keep what the record held before, so they count
  // only in showtime.
  if (bridge_state != kBridgeStateShowtime) return true;

  std::uint32_t up = LoadBe32(&payload[2]);
  record.UpDays = up / 86400;
  // For 100000 seconds the four fields come out as 1 day, 3 hours, 46 minutes and 40 seconds.
  record.UpHours = up / 3600 % 24;
  record.UpMinutes = up / 60 % 60;
  record.UpSeconds = up % 60;
  record.CellsReceived = LoadBe24(&payload[6]);
  record.CellsSent = LoadBe24(&payload[9]);
  for (int i = 0; i < 3; ++i) record.Values[i] = LoadBe16(&payload[12 + 2 * i]);
  // The record's numbering skips 2: a byte of 2 becomes 3, and anything above it becomes 4.
  switch (payload[18]) {
    case 0: record.LockState = 0; break;
    case 1: record.LockState = 1; break;
    case 2: record.LockState = 3; break;
    default: record.LockState = 4; break;
  }
  // Bytes 19 and 20 are taken as a value only when the lock byte is 2.
  record.LockValue = payload[18] == 2 ? LoadBe16(&payload[19]) : 0;
  // The modem sends the six trailing bytes in this order; the record keeps them so.
  const std::size_t order[6] = {21, 22, 27, 28, 25, 26};
  for (int i = 0; i < 6; ++i) record.Trailing[i] = payload[order[i]];
  return true;
}

bool BrgDecodeConfiguration(std::span<const std::uint8_t> payload, BRG_CONFIGURATION& record) {
  if (payload.size() < kBrgConfigurationSize) return false;
  record.Vpi = payload[0];
  record.Vci = LoadBe16(&payload[1]);
  // Read as a signed byte, so 0xFF comes out as -1; AutoConfig below is treated the same way.
  record.Encapsulation = static_cast<std::int8_t>(payload[3]);
  record.Setting4 = payload[4];
  // Drops the top bit, which CvlBRGWriteParameter keeps when it writes this byte back.
  record.Standard = payload[5] & 0x7F;
  std::memcpy(record.Version, &payload[7], 4);
  std::memcpy(record.SecondVersion, &payload[11], 4);
  std::memcpy(record.Value15, &payload[15], 4);
  record.AutoConfig = static_cast<std::int8_t>(payload[19]);
  record.Setting20 = payload[20];
  std::memcpy(record.Value22, &payload[22], 4);
  std::memcpy(record.Value26, &payload[26], 4);
  record.Setting40 = payload[40];
  return true;
}

bool BrgDecodeModemInfo(std::span<const std::uint8_t> payload, BRG_MODEM_INFO& record) {
  if (payload.size() < kBrgModemInfoSize) return false;
  const std::uint8_t* p = payload.data();
  CopyText(record.Model, p);
  CopyText(record.SerialNumber, p + 12);
  CopyText(record.Text44, p + 44);
  CopyText(record.Text48, p + 48);
  CopyText(record.Text60, p + 60);
  CopyText(record.Text72, p + 72);
  CopyText(record.Text77, p + 77);
  record.Code = static_cast<std::int8_t>(p[83]);
  CopyText(record.Text84, p + 84);
  record.Byte116 = p[116];
  std::memcpy(record.Bytes56, p + 56, 4);
  std::memcpy(record.MacAddress, p + 117, 6);
  // This compares the unsigned byte, so values from 0x80 up also give 2 although Code holds them
  // as negative numbers.
  record.CodeVariant = p[83] >= 16 ? 2 : 0;
  return true;
}

bool BrgDecodeParameterBlock(std::span<const std::uint8_t> payload, BRG_PARAMETER_BLOCK& record) {
  if (payload.size() < kBrgParameterBlockSize) return false;
  BrgDecodeConfiguration(payload, record);
  std::size_t count = payload[64];
  // Keeps the loop inside the record's tone arrays. The payload is long enough for any count,
  // since even 255 entries would end at byte 829 of 1024.
  if (count > kBrgMaxTones) count = kBrgMaxTones;
  record.ToneCount = static_cast<std::uint16_t>(count);
  for (std::size_t i = 0; i < count; ++i) {
    // An entry takes three bytes, an index and a 16-bit value with the high byte first, so entry 2
    // starts at byte 71.
    const std::uint8_t* entry = &payload[65 + 3 * i];
    record.ToneIndex[i] = entry[0];
    record.ToneValue[i] = LoadBe16(entry + 1);
  }
  return true;
}

// Sub-code 4 has no reason of its own and falls to 6 with the unknown ones.
int BrgRefusalReason(std::uint8_t sub_code) {
  switch (sub_code) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    case 5: return 5;
    default: return 6;
  }
}

namespace {

std::vector<std::string> SplitWords(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text; *p != '\0'; ++p) {
    // The cast is needed because isspace is undefined for negative values, which a plain char
    // above 0x7F can have.
    if (std::isspace(static_cast<unsigned char>(*p))) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += *p;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is above every base in use, so the digit test in ParseDigits also refuses characters that
  // are no digits.
  return 99;
}

// Digits in the base, all of the text, the value kept below the limit.
bool ParseDigits(const std::string& digits, int base, std::uint64_t limit, std::uint64_t& value) {
  if (digits.empty()) return false;
  value = 0;
  for (char c : digits) {
    int digit = DigitValue(c);
    if (digit >= base) return false;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Testing after each digit stops the number before it can overflow 64 bits, however long the
    // text is.
    if (value > limit) return false;
  }
  return true;
}

// The address the way "%i" reads it: a sign, then 0x hexadecimal, 0 octal or decimal. As a
// signed number it must lie in 0..0xFFFF, so "-1" is refused rather than taken as 65535.
bool ParseAddress(const std::string& text, std::uint16_t& address) {
  std::string rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.erase(0, 1);
  }
  // "10" is read as 10, "010" as 8 and "0x10" as 16. A lone "0" stays decimal, and "0x" with
  // nothing behind it is refused as empty.
  int base = 10;
  if (rest.size() > 1 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    base = 16;
    rest.erase(0, 2);
  } else if (rest.size() > 1 && rest[0] == '0') {
    base = 8;
    rest.erase(0, 1);
  }
  std::uint64_t value = 0;
  if (!ParseDigits(rest, base, 0xFFFF, value)) return false;
  // "-0" still passes, as 0.
  if (negative && value != 0) return false;
  address = static_cast<std::uint16_t>(value);
  return true;
}

// Always hexadecimal, with or without the prefix: "10" is 16. A sign is refused, unlike in
// ParseAddress.
bool ParseData(const std::string& text, std::uint32_t& data) {
  std::string rest = text;
  if (rest.size() > 1 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) rest.erase(0, 2);
  std::uint64_t value = 0;
  if (!ParseDigits(rest, 16, 0xFFFFFFFF, value)) return false;
  data = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

// Accepts an operation, a four-letter group and optionally an address and data, in either case:
// "cw abcd 0x10 ff" is a write to group ABCD at address 16 with data 255.
int BrgParseCmvText(const char* text, CMV_MESSAGE& message) {
  if (text == nullptr) return kBrgBadArgument;
  std::vector<std::string> words = SplitWords(text);
  // A word longer than its field would be cut and the rest read as the next field, so a
  // five-letter group would become a group and an address: refuse it instead.
  if (words.size() < 2 || words.size() > 4 || words[0].size() > 3 || words[1].size() != 4) return kBrgBadArgument;
  std::string operation = words[0];
  for (char& c : operation) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // rfind at position 0 is a prefix test, so a third character behind CW or CR is accepted and
  // ignored.
  bool write = operation.rfind("CW", 0) == 0;
  if (!write && operation.rfind("CR", 0) != 0) return kBrgBadArgument;

  char group[4];
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(words[1][i])));
    if (c < 'A' || c > 'Z') return kBrgBadArgument;
    group[i] = c;
  }
  // Words left out count as zero, so a write without a data word writes 0.
  std::uint16_t address = 0;
  std::uint32_t data = 0;
  if (words.size() > 2 && !ParseAddress(words[2], address)) return kBrgBadArgument;
  if (words.size() > 3 && !ParseData(words[3], data)) return kBrgBadArgument;

  CMV_REQUEST request = CmvBuildRequest(kCmvTypeVariable, write ? kCmvSubtypeWrite : kCmvSubtypeRead, group, address,
                                        kCmvUtilityMessageIndex, data);
  return CmvEncode(request, message) == kCmvOk ? kBrgOk : kBrgBadArgument;
}

// An answer starts with the host's own address, followed by the modem's. All ones there is how our
// own probe looks, and all zeros is no usable address.
bool BrgIsProbeAnswer(std::span<const std::uint8_t> datagram, const std::uint8_t host_mac[6]) {
  if (datagram.size() < 2 * kBrgMacLength) return false;
  if (std::memcmp(datagram.data(), host_mac, kBrgMacLength) != 0) return false;
  bool all_ones = true, all_zero = true;
  for (std::size_t i = kBrgMacLength; i < 2 * kBrgMacLength; ++i) {
    all_ones = all_ones && datagram[i] == 0xFF;
    all_zero = all_zero && datagram[i] == 0;
  }
  return !all_ones && !all_zero;
}
