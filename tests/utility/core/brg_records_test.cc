// The protocol's records decoded from hand-built payloads, the refusal table and the CMV text.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "utility/core/brg_records.h"

namespace {

// Checks how the client turns protocol bytes into records, and command text into CMV words.
// ShowtimeStatus builds a full 29-byte status in bridge state 8, which the status tests decode as
// it is, patch by offset or shorten; the other tests build their own input. The decoders return
// false for payloads that are too short, while the CMV parser returns a result code, so the tests
// check that result before they look at the fields.
std::vector<std::uint8_t> ShowtimeStatus() {
  std::vector<std::uint8_t> p(29, 0);
  p[0] = 0x05;                          // failure bits 0 and 2, bits 5 and 6 clear
  p[1] = 8;
  p[2] = 0x00, p[3] = 0x01, p[4] = 0x51, p[5] = 0x8F;  // 86415 s: 1 day, 0 h, 0 min, 15 s
  p[6] = 0x01, p[7] = 0x02, p[8] = 0x03;
  p[9] = 0x0A, p[10] = 0x0B, p[11] = 0x0C;
  p[12] = 0x11, p[13] = 0x22, p[14] = 0x33, p[15] = 0x44, p[16] = 0x55, p[17] = 0x66;
  p[18] = 2, p[19] = 0xBE, p[20] = 0xEF;
  for (int i = 21; i < 29; ++i) p[i] = static_cast<std::uint8_t>(0xA0 + i);
  return p;
}

// Reads the struct as raw memory, because its layout is the wire format: the length sits at
// offsets 17 and 18, high byte first. Padding before it, or a length kept in little-endian order,
// would break this.
TEST(BrgRecords, HeaderLayout) {
  BRG_HEADER header{};
  header.PayloadLength = 0x0123;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&header);
  EXPECT_EQ(bytes[17], 0x01);
  EXPECT_EQ(bytes[18], 0x23);
}

TEST(BrgRecords, ShowtimeStatusDecodesEveryField) {
  BRG_STATUS status;
  ASSERT_TRUE(BrgDecodeStatus(ShowtimeStatus(), status));
  // The code is the number of the highest set bit among bits 0 to 4, counted from one: 0x05 has
  // bits 0 and 2 set, so bit 2 gives 3. The table below agrees, with 0x1F giving 5.
  EXPECT_EQ(status.FailureCode, 3);
  EXPECT_EQ(status.Flag5Clear, 1);
  EXPECT_EQ(status.SecondaryState, 3);
  EXPECT_EQ(status.State, 3);
  EXPECT_EQ(status.UpDays, 1u);
  EXPECT_EQ(status.UpHours, 0u);
  EXPECT_EQ(status.UpMinutes, 0u);
  EXPECT_EQ(status.UpSeconds, 15u);
  EXPECT_EQ(status.CellsReceived, 0x010203u);
  EXPECT_EQ(status.CellsSent, 0x0A0B0Cu);
  EXPECT_EQ(status.Values[0], 0x1122);
  EXPECT_EQ(status.Values[2], 0x5566);
  EXPECT_EQ(status.LockState, 3);
  EXPECT_EQ(status.LockValue, 0xBEEF);
  // The trailing bytes arrive in the order 21, 22, 27, 28, 25, 26.
  const std::uint8_t trailing[6] = {0xB5, 0xB6, 0xBB, 0xBC, 0xB9, 0xBA};
  // Each source byte is 0xA0 plus its offset, so 0xB5 came from offset 21 and 0xBB from offset 27.
  // Offsets 23 and 24 appear nowhere in the result.
  EXPECT_EQ(std::memcmp(status.Trailing, trailing, 6), 0);
}

// The length needed depends on the bridge state: two bytes are enough in state 6, but state 8
// needs all 29. The values 77 and 99 are sentinels which show that a rejected payload leaves the
// caller's record as it was.
TEST(BrgRecords, StatusTable) {
  struct Case {
    std::uint8_t flags, bridge, lock;
    int failure, flag5_clear, secondary, state, lock_state;
  };
  const Case cases[] = {
      {0x00, 3, 0, 0, 1, 0, 0, 0},   {0x01, 6, 0, 1, 1, 2, 1, 0},  {0x10, 7, 0, 5, 1, 1, 2, 0},
      {0x1F, 8, 0, 5, 1, 3, 3, 0},   {0x20, 8, 1, 0, 0, 3, 3, 1},  {0x40, 8, 2, 0, 1, 0, 3, 3},
      {0x08, 8, 7, 4, 1, 3, 3, 4},   {0x02, 9, 0, 2, 1, 0, 4, 0},  {0x00, 10, 0, 0, 1, 0, 5, 0},
      {0x00, 0, 0, 0, 1, 0, 6, 0},   {0x60, 42, 0, 0, 0, 0, 6, 0},
  };
  // Each case starts from the full payload, so bytes 2 to 28 hold nonzero data even in states
  // where the decoder has to ignore them. Bit 6 matters in state 8: flags 0x40 turn the secondary
  // state from 3 to 0, while State stays 3.
  for (const Case& c : cases) {
    std::vector<std::uint8_t> payload = ShowtimeStatus();
    payload[0] = c.flags;
    payload[1] = c.bridge;
    payload[18] = c.lock;
    BRG_STATUS status;
    ASSERT_TRUE(BrgDecodeStatus(payload, status));
    SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " bridge " << int(c.bridge));
    EXPECT_EQ(status.FailureCode, c.failure);
    EXPECT_EQ(status.Flag5Clear, c.flag5_clear);
    EXPECT_EQ(status.SecondaryState, c.secondary);
    EXPECT_EQ(status.State, c.state);
    // Bytes 2-28 count only in bridge state 8.
    EXPECT_EQ(status.LockState, c.bridge == 8 ? c.lock_state : 0);
    EXPECT_EQ(status.CellsReceived, c.bridge == 8 ? 0x010203u : 0u);
    EXPECT_EQ(status.UpSeconds, c.bridge == 8 ? 15u : 0u);
  }
}

TEST(BrgRecords, ShortPayloadsDecodeNothing) {
  BRG_STATUS status;
  status.State = 77;
  std::vector<std::uint8_t> idle = {0x01, 6};
  EXPECT_TRUE(BrgDecodeStatus(idle, status));
  std::vector<std::uint8_t> showtime = ShowtimeStatus();
  showtime.resize(28);
  // Set again because the successful decode above may have overwritten it.
  status.State = 77;
  EXPECT_FALSE(BrgDecodeStatus(showtime, status));
  EXPECT_EQ(status.State, 77);
  EXPECT_FALSE(BrgDecodeStatus(std::vector<std::uint8_t>{0}, status));

  BRG_CONFIGURATION configuration;
  configuration.Vpi = 99;
  EXPECT_FALSE(BrgDecodeConfiguration(std::vector<std::uint8_t>(40, 1), configuration));
  EXPECT_EQ(configuration.Vpi, 99);
  BRG_MODEM_INFO info;
  EXPECT_FALSE(BrgDecodeModemInfo(std::vector<std::uint8_t>(122, 'x'), info));
  EXPECT_EQ(info.Model[0], '\0');
  BRG_PARAMETER_BLOCK block;
  EXPECT_FALSE(BrgDecodeParameterBlock(std::vector<std::uint8_t>(1023, 1), block));
  EXPECT_EQ(block.Vpi, 0);
}

TEST(BrgRecords, ConfigurationAndParameterBlock) {
  std::vector<std::uint8_t> p(1024, 0);
  p[0] = 8, p[1] = 0x01, p[2] = 0x23, p[3] = 0xFF, p[4] = 0x44, p[5] = 0x83;
  const std::uint8_t versions[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Fills offsets 7 to 14, two versions of four bytes each: Version[3] is offset 10 and
  // SecondVersion[0] is offset 11.
  std::memcpy(&p[7], versions, 8);
  p[19] = 0xFE, p[20] = 0xF0, p[40] = 0x77;
  p[64] = 70;  // more entries than the record holds
  for (int i = 0; i < 70; ++i) {
    p[65 + 3 * i] = static_cast<std::uint8_t>(i);
    p[66 + 3 * i] = 0x12;
    p[67 + 3 * i] = static_cast<std::uint8_t>(i);
  }
  BRG_PARAMETER_BLOCK block;
  ASSERT_TRUE(BrgDecodeParameterBlock(p, block));
  EXPECT_EQ(block.Vpi, 8);
  EXPECT_EQ(block.Vci, 0x0123);
  // This byte is signed, so 0xFF reads as -1, and 0xFE at offset 19 likewise as -2. Offset 20 is
  // unsigned and keeps 0xF0.
  EXPECT_EQ(block.Encapsulation, -1);
  EXPECT_EQ(block.Setting4, 0x44);
  // Bit 7 is not part of the standard: 0x83 decodes to 3.
  EXPECT_EQ(block.Standard, 3);
  EXPECT_EQ(block.Version[3], 4);
  EXPECT_EQ(block.SecondVersion[0], 5);
  EXPECT_EQ(block.AutoConfig, -2);
  EXPECT_EQ(block.Setting20, 0xF0u);
  EXPECT_EQ(block.Setting40, 0x77);
  // The count is cut from 70 to the record's 64 entries, so the last index kept is 63. Entries
  // take three bytes from offset 65, an index and then a big-endian value: entry 5 starts at
  // offset 80 and holds 5, 0x12, 0x05.
  EXPECT_EQ(block.ToneCount, 64);
  EXPECT_EQ(block.ToneIndex[63], 63);
  EXPECT_EQ(block.ToneValue[5], 0x1205);
}

TEST(BrgRecords, ModemInfoTextsAndCodeVariant) {
  std::vector<std::uint8_t> p(123, 0);
  std::memcpy(&p[0], "TVX4471     X", 12);  // twelve bytes, then the serial's first
  std::memcpy(&p[12], "0NACN1120001", 12);
  const std::uint8_t mac[6] = {0x02, 0x10, 0x20, 0xAC, 0x00, 0x4D};
  std::memcpy(&p[117], mac, 6);
  // The code is widened as a signed byte, so 0x90 becomes 144 - 256 = -112. The variant has to
  // treat it as unsigned all the same: 0x90 gives 2 like 0x10, though as a signed number it lies
  // below 0x0F.
  for (auto [code, variant, widened] : {std::tuple{0x0F, 0, 15}, {0x10, 2, 16}, {0x90, 2, -112}}) {
    p[83] = static_cast<std::uint8_t>(code);
    BRG_MODEM_INFO info;
    ASSERT_TRUE(BrgDecodeModemInfo(p, info));
    // The padding spaces are kept. The payload has no zero between model and serial number, so the
    // decoder has to end the text itself after twelve bytes.
    EXPECT_STREQ(info.Model, "TVX4471     ");
    EXPECT_STREQ(info.SerialNumber, "0NACN1120001");
    EXPECT_EQ(std::memcmp(info.MacAddress, mac, 6), 0);
    EXPECT_EQ(info.CodeVariant, variant) << code;
    EXPECT_EQ(info.Code, widened);
  }
}

// Sub-codes 0 to 3 give their value plus one and 5 gives 5; the others tested, 4 among them, share
// reason 6.
TEST(BrgRecords, RefusalReasons) {
  const int expected[] = {1, 2, 3, 4, 6, 5, 6, 6};
  for (int sub_code = 0; sub_code < 8; ++sub_code) EXPECT_EQ(BrgRefusalReason(static_cast<std::uint8_t>(sub_code)), expected[sub_code]);
  EXPECT_EQ(BrgRefusalReason(255), 6);
}

TEST(BrgRecords, CmvTextIsEncodedAsTheDspReadsIt) {
  CMV_MESSAGE message{};
  ASSERT_EQ(BrgParseCmvText("cr diag 27", message), kBrgOk);
  // Words little-endian: preamble, type 1 subtype 0 direction 1, index 0xDCDC, "DI", "AG", 27.
  const std::uint8_t read[16] = {0x5C, 0x53, 0x10, 0x10, 0xDC, 0xDC, 'I', 'D', 'G', 'A', 27, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(message.Bytes, read, 16), 0);
  // Command, name and hex digits are accepted in either case. The 32-bit value is stored high word
  // first with each word little-endian, so DEADbeef becomes AD DE EF BE.
  ASSERT_EQ(BrgParseCmvText("CW test 0x10 DEADbeef", message), kBrgOk);
  const std::uint8_t write[16] = {0x5C, 0x53, 0x10, 0x11, 0xDC, 0xDC, 'E', 'T', 'T', 'S', 0x10, 0, 0xAD, 0xDE, 0xEF, 0xBE};
  EXPECT_EQ(std::memcmp(message.Bytes, write, 16), 0);
}

// Numbers follow C notation: 017 is octal 15, and 08 fails because 8 is no octal digit. A missing
// address means 0, and 65535 is the largest accepted. The name needs exactly four letters, one
// extra character may follow "cr", and nine data digits are too many.
TEST(BrgRecords, CmvTextTable) {
  struct Case {
    const char* text;
    int result;
    std::uint16_t address;
  };
  const Case cases[] = {
      {"cr rate", kBrgOk, 0},          {"cr tone 287", kBrgOk, 287},    {"cr info 017", kBrgOk, 15},
      {"cr stat 0xFFFF", kBrgOk, 0xFFFF}, {"crx diag 1", kBrgOk, 1},    {"cr diag 65535", kBrgOk, 65535},
      {"cr dia 27", kBrgBadArgument, 0},  {"cr diagx 27", kBrgBadArgument, 0}, {"cr di4g 27", kBrgBadArgument, 0},
      {"cr diag 65536", kBrgBadArgument, 0}, {"cr diag -1", kBrgBadArgument, 0}, {"cx diag 1", kBrgBadArgument, 0},
      {"crxx diag 1", kBrgBadArgument, 0}, {"cr diag 12z", kBrgBadArgument, 0}, {"cw test 0 123456789", kBrgBadArgument, 0},
      {"cr diag 08", kBrgBadArgument, 0}, {"", kBrgBadArgument, 0}, {"cr", kBrgBadArgument, 0},
  };
  for (const Case& c : cases) {
    CMV_MESSAGE message{};
    EXPECT_EQ(BrgParseCmvText(c.text, message), c.result) << c.text;
    if (c.result == kBrgOk) {
      EXPECT_EQ(CmvWord(message, 5), c.address) << c.text;
    }
  }
}

// An answer begins with the host's own MAC address, followed by the modem's. A sender of all 0xFF
// or all zeros is rejected, as are another host's address and anything shorter than twelve bytes.
TEST(BrgRecords, ProbeAnswers) {
  const std::uint8_t host[6] = {0, 0x1B, 0x21, 1, 2, 3};
  std::vector<std::uint8_t> answer = {0, 0x1B, 0x21, 1, 2, 3, 0x02, 0x10, 0x20, 0xAC, 0, 0x4D};
  EXPECT_TRUE(BrgIsProbeAnswer(answer, host));
  std::vector<std::uint8_t> echo = answer;
  std::fill(echo.begin() + 6, echo.end(), 0xFF);
  EXPECT_FALSE(BrgIsProbeAnswer(echo, host));
  std::vector<std::uint8_t> zero = answer;
  std::fill(zero.begin() + 6, zero.end(), 0);
  EXPECT_FALSE(BrgIsProbeAnswer(zero, host));
  std::vector<std::uint8_t> other_host = answer;
  other_host[5] = 4;
  EXPECT_FALSE(BrgIsProbeAnswer(other_host, host));
  EXPECT_FALSE(BrgIsProbeAnswer(std::span(answer).first(11), host));
}

}  // namespace
