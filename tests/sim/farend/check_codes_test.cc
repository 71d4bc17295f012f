// The far end's check codes and byte layouts, against values computed outside this code.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sim/farend/aal5.h"
#include "sim/farend/cell.h"
#include "sim/farend/crc.h"
#include "sim/farend/oam.h"

namespace velarion::sim::farend {
namespace {

std::vector<std::uint8_t> TextBytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(CheckCodes, Aal5Crc32MatchesTheStandardCheckValue) {
  EXPECT_EQ(ComputeAal5Crc32(TextBytes("123456789")), 0xFC891918u);
  // Fed in pieces, the register carries over.
  Aal5Crc32 crc;
  crc.Update(TextBytes("1234"));
  crc.Update(TextBytes("56789"));
  EXPECT_EQ(crc.Value(), 0xFC891918u);
}

TEST(CheckCodes, Aal5Crc32OfAFrameAsLongAsTheMtu) {
  // 1500 bytes (7i + 3 mod 256); the value was worked with a separate bit-serial routine. The
  // pieces' lengths put the eight-byte steps at every alignment.
  std::vector<std::uint8_t> frame(1500);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + 3);
  EXPECT_EQ(ComputeAal5Crc32(frame), 0x2FC7F1FEu);
  Aal5Crc32 crc;
  std::span<const std::uint8_t> rest(frame);
  for (std::size_t piece : {3u, 13u, 500u, 1u, 983u}) {
    crc.Update(rest.first(piece));
    rest = rest.subspan(piece);
  }
  ASSERT_TRUE(rest.empty());
  EXPECT_EQ(crc.Value(), 0x2FC7F1FEu);
}

// Whichever code the far end's register runs on, its own tables agree with it on every length
// past a frame of the MTU, and with the check value.
TEST(CheckCodes, Aal5Crc32TablesAgreeWithTheRegisterOnEveryLength) {
  EXPECT_EQ(~UpdateAal5Crc32ByTables(0xFFFFFFFF, TextBytes("123456789")), 0xFC891918u);
  std::vector<std::uint8_t> frame(1600);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 131 + (i >> 7));
  for (std::size_t length = 0; length <= frame.size(); ++length) {
    const std::span<const std::uint8_t> part(frame.data(), length);
    ASSERT_EQ(ComputeAal5Crc32(part), ~UpdateAal5Crc32ByTables(0xFFFFFFFF, part)) << "length " << length;
  }
}

TEST(CheckCodes, Crc10MatchesTheCatalogueCheckValue) {
  // CRC-10/ATM (generator 0x233, preset 0, no reflection): check value 0x199.
  EXPECT_EQ(ComputeCrc10(TextBytes("123456789"), 72), 0x199u);
}

TEST(CheckCodes, HecOfKnownHeaders) {
  // Header 00 00 00 01: with a zero preset the three leading zero bytes leave the register 0,
  // so the remainder is that of x^8 divided by x^8 + x^2 + x + 1, which is x^2 + x + 1 = 0x07;
  // XOR the coset 0x55 gives 0x52 (the HEC of the I.432 idle cell).
  EXPECT_EQ(ComputeHec(std::array<std::uint8_t, 4>{0x00, 0x00, 0x00, 0x01}), 0x52);
  // VPI 8 VCI 35, last cell of a frame, and not last: worked with a separate bitwise routine.
  EXPECT_EQ(ComputeHec(std::array<std::uint8_t, 4>{0x00, 0x80, 0x02, 0x32}), 0xEA);
  EXPECT_EQ(ComputeHec(std::array<std::uint8_t, 4>{0x00, 0x80, 0x02, 0x30}), 0xE4);
}

TEST(CellHeaderLayout, FieldsLandWhereTheUniPutsThem) {
  CellHeader header{.gfc = 0xA, .vpi = 0xBC, .vci = 0x1234, .pti = 5, .clp = true};
  std::array<std::uint8_t, kCellHeaderSize> bytes{};
  WriteCellHeader(header, bytes);
  EXPECT_EQ(bytes[0], 0xAB);
  EXPECT_EQ(bytes[1], 0xC1);
  EXPECT_EQ(bytes[2], 0x23);
  EXPECT_EQ(bytes[3], 0x4B);  // VCI low nibble 4, PTI 101, CLP 1
  EXPECT_TRUE(HecIsValid(bytes));
  EXPECT_EQ(ReadCellHeader(bytes), header);
  bytes[2] ^= 0x10;
  EXPECT_FALSE(HecIsValid(bytes));

  EXPECT_THROW(WriteCellHeader({.gfc = 16}, bytes), std::invalid_argument);
  EXPECT_THROW(WriteCellHeader({.pti = 8}, bytes), std::invalid_argument);
}

TEST(Aal5Layout, HandBuiltOneCellFrame) {
  // "ABC" with UU 0x12 on VPI 8 VCI 35: 3 data bytes, 37 pad bytes, trailer 12 00 00 03 and
  // the CRC-32, worked out with a reflected library CRC over bit-reversed bytes.
  std::vector<std::uint8_t> expected = {0x00, 0x80, 0x02, 0x32, 0xEA, 'A', 'B', 'C'};
  expected.resize(kCellHeaderSize + 40, 0);
  for (std::uint8_t byte : {0x12, 0x00, 0x00, 0x03, 0xFA, 0x4C, 0x1C, 0xDB}) {
    expected.push_back(byte);
  }
  const std::vector<Cell> cells =
      SegmentCpcsPdu(BuildCpcsPdu({.data = TextBytes("ABC"), .uu = 0x12}), {.vpi = 8, .vci = 35});
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(cells[0].begin(), cells[0].end()), expected);
}

TEST(Aal5Layout, EmptyFrameIsFortyZerosAndTheTrailer) {
  const std::vector<std::uint8_t> pdu = BuildCpcsPdu({});
  ASSERT_EQ(pdu.size(), 48u);
  std::vector<std::uint8_t> expected(44, 0);
  // The CRC-32 of 44 zero bytes, worked out as above.
  for (std::uint8_t byte : {0x38, 0x66, 0x24, 0xC1}) expected.push_back(byte);
  EXPECT_EQ(pdu, expected);
}

TEST(OamLayout, PayloadEndsInItsOwnCrc10) {
  for (std::uint8_t function : {kOamAis, kOamRdi, kOamContinuityCheck, kOamLoopback}) {
    const OamPayload payload = MakeOamPayload(function);
    EXPECT_EQ(payload[0], function);
    EXPECT_EQ(payload[1], kOamUnused);
    EXPECT_EQ(payload[45], kOamUnused);
    EXPECT_EQ(payload[46] & 0xFC, 0) << "reserved bits";
    // The whole 384 bits divide by the generator: an independent property of a good CRC.
    EXPECT_EQ(ComputeCrc10(payload, 384), 0u);
    EXPECT_TRUE(OamCrc10IsValid(payload));
    OamPayload broken = payload;
    broken[20] ^= 0x04;
    EXPECT_FALSE(OamCrc10IsValid(broken));
  }
}

TEST(OamLayout, LoopbackAndActivationFields) {
  OamId source{};
  source[15] = 0x77;
  const OamPayload loopback = MakeLoopbackPayload(true, 0x01020304, kOamIdAllOnes, source);
  EXPECT_EQ(loopback[0], 0x18);
  EXPECT_EQ(loopback[1], 0x01);
  EXPECT_EQ((std::array<std::uint8_t, 4>{loopback[2], loopback[3], loopback[4], loopback[5]}),
            (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(loopback[6], 0xFF);
  EXPECT_EQ(loopback[21], 0xFF);
  EXPECT_EQ(loopback[37], 0x77);
  EXPECT_EQ(loopback[38], 0x6A);
  EXPECT_TRUE(OamCrc10IsValid(loopback));

  const OamPayload activate = MakeActivationPayload(kOamActivate, OamDirection::Both, 9);
  EXPECT_EQ(activate[0], 0x81);
  EXPECT_EQ(activate[1], 7);
  EXPECT_EQ(MakeActivationPayload(kOamDeactivate, OamDirection::AToB, 0)[1], 21);
  EXPECT_TRUE(OamCrc10IsValid(activate));
}

}  // namespace
}  // namespace velarion::sim::farend
