#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "driver/atm/aal5.h"
#include "sim/farend/aal5.h"
#include "sim/farend/crc.h"
#include "tests/driver/atm/atm_test.h"

namespace velarion::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The CRC-32 register bit by bit, straight from the generator.
std::uint32_t BitwiseCrc32(const Bytes& bytes, std::uint32_t crc = 0xFFFFFFFF) {
  for (std::uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      bool feedback = ((crc >> 31) ^ (byte >> bit)) & 1;
      crc <<= 1;
      if (feedback) crc ^= 0x04C11DB7;
    }
  }
  return crc;
}

TEST(Aal5Crc, CheckValueAndEveryLengthAgreeWithTheBitwiseRegister) {
  AtmUniGlobalInitialize();
  const std::string_view check = "123456789";
  EXPECT_EQ(~AtmUniCrc32Update(reinterpret_cast<const UCHAR*>(check.data()), 9, 0xFFFFFFFF), 0xFC891918u);
  // Every length up to a cell body, from every start value class: the eight-byte steps and the
  // byte tail must give the byte-wise register.
  Bytes bytes(48);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // Both with the carry-less-multiply fold (where the CPU has it) and with the table alone.
  for (BOOLEAN folding : {TRUE, FALSE}) {
    AtmUniCrc32SetFolding(folding);
    for (std::uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u}) {
      for (ULONG length = 0; length <= 48; ++length) {
        Bytes part(bytes.begin(), bytes.begin() + length);
        EXPECT_EQ(AtmUniCrc32Update(bytes.data(), length, start), BitwiseCrc32(part, start))
            << length << " folding " << int{folding};
      }
    }
  }
  AtmUniCrc32SetFolding(TRUE);
}

class Aal5Test : public AtmLayerTest {
 protected:
  void SetUp() override {
    AtmLayerTest::SetUp();
    config_.header.clear();
    Start();
  }

  // Segments header and data as the send path does, into a buffer of `capacity` bytes with
  // guard bytes behind it.
  Bytes Segment(const Bytes& header, const Bytes& data, UCHAR uu = 0, UCHAR cpi = 0,
                std::size_t capacity = 1749, bool* overflow = nullptr) {
    Bytes buffer(capacity + 64, 0xEE);
    AtmUniVc* v = vc();
    NdisAcquireSpinLock(&v->Lock);
    v->Uu = uu;
    v->Cpi = cpi;
    v->TxCrc = kAal5CrcInitial;
    v->TxCellFree = 0;
    v->TxCellHeader = nullptr;
    AtmUniCellCursor cursor{buffer.data(), buffer.data() + capacity, FALSE};
    auto cpcs = static_cast<USHORT>(header.size() + data.size());
    USHORT written = AtmUniSegmentData(v, &cursor, header.data(), static_cast<ULONG>(header.size()), FALSE, 0);
    written += AtmUniSegmentData(v, &cursor, data.data(), static_cast<ULONG>(data.size()), TRUE, cpcs);
    NdisReleaseSpinLock(&v->Lock);
    for (std::size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "written past the end";
    if (overflow != nullptr) *overflow = cursor.Overflow;
    if (!cursor.Overflow) {
      EXPECT_EQ(written, cursor.Next - buffer.data());
    }
    buffer.resize(cursor.Next - buffer.data());
    return buffer;
  }

  static Bytes Payloads(const Bytes& cells) {
    Bytes pdu;
    for (std::size_t at = 0; at + 53 <= cells.size(); at += 53) pdu.insert(pdu.end(), cells.begin() + at + 5, cells.begin() + at + 53);
    return pdu;
  }
};

TEST_F(Aal5Test, EmptyFrameIsOneCellOfZerosAndTheTrailer) {
  Bytes cells = Segment({}, {});
  ASSERT_EQ(cells.size(), 53u);
  EXPECT_EQ(Bytes(cells.begin(), cells.begin() + 5), (Bytes{0x00, 0x80, 0x02, 0x32, 0x00}));
  Bytes body(cells.begin() + 5, cells.begin() + 49);
  EXPECT_EQ(body, Bytes(44, 0));  // 40 pad bytes, UU, CPI and the length 0
  std::uint32_t crc = ~BitwiseCrc32(Bytes(44, 0));
  EXPECT_EQ(Bytes(cells.begin() + 49, cells.end()),
            (Bytes{std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)}));
  EXPECT_EQ(BitwiseCrc32(Payloads(cells)), kAal5CrcResidue);
}

// Frame sizes around the cell boundaries, with and without an encapsulation header, checked
// against the far end's own AAL5 code.
TEST_F(Aal5Test, CellCountsAndPdusMatchTheIndependentCode) {
  struct Case {
    std::size_t header, data, cells;
  } cases[] = {{0, 40, 1}, {0, 41, 2}, {0, 88, 2}, {0, 89, 3}, {4, 36, 1}, {4, 37, 2},
               {10, 1516, 32}, {4, 1522, 32}, {4, 44, 2}, {0, 1526, 32}};
  for (const Case& c : cases) {
    Bytes header(c.header), data(c.data);
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(0xA0 + i);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + c.data);
    Bytes cells = Segment(header, data, 0x5A, 0x00);
    ASSERT_EQ(cells.size(), c.cells * 53) << c.header << "+" << c.data;
    for (std::size_t n = 0; n < c.cells; ++n) {
      UCHAR byte3 = cells[n * 53 + 3];
      EXPECT_EQ(byte3, n + 1 == c.cells ? 0x32 : 0x30) << "cell " << n << " of " << c.data;
    }
    sim::farend::Aal5Frame frame;
    frame.data = header;
    frame.data.insert(frame.data.end(), data.begin(), data.end());
    frame.uu = 0x5A;
    EXPECT_EQ(Payloads(cells), sim::farend::BuildCpcsPdu(frame)) << c.header << "+" << c.data;
  }
}

TEST_F(Aal5Test, WritesStopAtTheBufferCapacity) {
  bool overflow = false;
  Bytes cells = Segment({1, 2, 3, 4}, Bytes(200, 0x55), 0, 0, 2 * 53, &overflow);
  EXPECT_TRUE(overflow);
  EXPECT_LE(cells.size(), 2 * 53u);
}

}  // namespace
}  // namespace velarion::testing
