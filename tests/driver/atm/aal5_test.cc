#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "driver/atm/aal5.h"
#include "sim/farend/aal5.h"
#include "sim/farend/crc.h"
#include "tests/driver/atm/atm_test.h"
#include "tests/support/machine_test.h"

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

// The bit-serial register after each prefix of `bytes`: entry n is the register after n bytes.
std::vector<std::uint32_t> BitwisePrefixes(const Bytes& bytes, std::uint32_t crc) {
  std::vector<std::uint32_t> prefixes{crc};
  for (std::uint8_t byte : bytes) prefixes.push_back(crc = BitwiseCrc32(Bytes{byte}, crc));
  return prefixes;
}

// Every length of a frame up to past the MTU, in one call and a cell body at a time, on the
// fold and on the tables alone, against the bit-serial register and the far end's own code.
TEST(Aal5Crc, EveryLengthUpTo1600AgreesOnEveryPathAndWithTheFarEnd) {
  AtmUniGlobalInitialize();
  constexpr std::size_t kLongest = 1600;
  Bytes bytes(kLongest);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 151 + (i >> 8) + 7);
  for (std::uint32_t start : {0xFFFFFFFFu, 0u, 0x89ABCDEFu}) {
    const std::vector<std::uint32_t> expected = BitwisePrefixes(bytes, start);
    for (BOOLEAN folding : {TRUE, FALSE}) {
      AtmUniCrc32SetFolding(folding);
      for (std::size_t length = 0; length <= kLongest; ++length) {
        ASSERT_EQ(AtmUniCrc32Update(bytes.data(), static_cast<ULONG>(length), start), expected[length])
            << "length " << length << " start " << start << " folding " << int{folding};
        ULONG cellwise = start;
        for (std::size_t at = 0; at < length; at += kAtmCellPayloadSize) {
          const std::size_t piece = std::min<std::size_t>(kAtmCellPayloadSize, length - at);
          cellwise = AtmUniCrc32Update(bytes.data() + at, static_cast<ULONG>(piece), cellwise);
        }
        ASSERT_EQ(cellwise, expected[length]) << "cell by cell, length " << length << " folding " << int{folding};
        if (start == 0xFFFFFFFFu && folding) {
          ASSERT_EQ(sim::farend::ComputeAal5Crc32(std::span(bytes.data(), length)), ~expected[length])
              << "far end, length " << length;
        }
      }
    }
  }
  AtmUniCrc32SetFolding(TRUE);
}

// A frame's register run cell by cell, as segmentation and reassembly run it: whole bodies
// through the lanes (one at a time, copied into cells behind a header, copied out of cells) and
// the last piece at the end, on every length to past the MTU, against the bit-serial register;
// the copies hold the very bytes. Also a frame begun on the tables and finished on the fold.
TEST(Aal5Crc, ARunOfCellsAgreesOnEveryLengthAndCopiesTheBytes) {
  AtmUniGlobalInitialize();
  constexpr std::size_t kLongest = 1600;
  Bytes bytes(kLongest);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 73 + (i >> 7) + 5);
  const std::vector<std::uint32_t> expected = BitwisePrefixes(bytes, 0xFFFFFFFFu);
  const UCHAR header[kAtmCellHeaderSize] = {0x00, 0x80, 0x02, 0x30, 0x00};
  constexpr std::size_t kMostCells = kLongest / kAtmCellPayloadSize + 1;
  std::vector<AtmCell> cells(kMostCells);
  Bytes out(kLongest);
  enum class Way { kOneByOne, kIntoCells, kOutOfCells, kTablesThenFold };
  for (BOOLEAN folding : {TRUE, FALSE}) {
    for (Way way : {Way::kOneByOne, Way::kIntoCells, Way::kOutOfCells, Way::kTablesThenFold}) {
      for (std::size_t length = 0; length <= kLongest; ++length) {
        AtmUniCrc32SetFolding(way == Way::kTablesThenFold ? FALSE : folding);
        // Whole bodies before the last piece, which is 1-48 bytes (none for the empty frame).
        const std::size_t whole = length == 0 ? 0 : (length - 1) / kAtmCellPayloadSize;
        const std::size_t body_bytes = whole * kAtmCellPayloadSize;
        AtmUniCrcRun run;
        AtmUniCrcRunStart(&run);
        switch (way) {
          case Way::kOneByOne:
          case Way::kTablesThenFold:
            for (std::size_t n = 0; n < whole; ++n) {
              if (way == Way::kTablesThenFold && n == whole / 2) AtmUniCrc32SetFolding(folding);
              AtmUniCrcRunCell(&run, bytes.data() + n * kAtmCellPayloadSize);
            }
            break;
          case Way::kIntoCells: {
            // Two calls, so the lanes carry over between them.
            const std::size_t first = whole / 3;
            AtmUniCrcRunCopyIntoCells(&run, cells[0].Header, header, bytes.data(), static_cast<ULONG>(first));
            AtmUniCrcRunCopyIntoCells(&run, cells[first].Header, header, bytes.data() + first * kAtmCellPayloadSize,
                                      static_cast<ULONG>(whole - first));
            for (std::size_t n = 0; n < whole; ++n) {
              ASSERT_EQ(0, std::memcmp(cells[n].Header, header, kAtmCellHeaderSize)) << "cell " << n;
              ASSERT_EQ(0, std::memcmp(cells[n].Payload, bytes.data() + n * kAtmCellPayloadSize, kAtmCellPayloadSize))
                  << "cell " << n << " of " << length;
            }
            break;
          }
          case Way::kOutOfCells:
            for (std::size_t n = 0; n < whole; ++n) {
              std::memcpy(cells[n].Payload, bytes.data() + n * kAtmCellPayloadSize, kAtmCellPayloadSize);
            }
            AtmUniCrcRunCopyOutOfCells(&run, out.data(), cells.data(), static_cast<ULONG>(whole));
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + body_bytes, bytes.begin())) << length;
            break;
        }
        ASSERT_EQ(AtmUniCrcRunFinish(&run, bytes.data() + body_bytes, static_cast<ULONG>(length - body_bytes)),
                  expected[length])
            << "length " << length << " way " << int(way) << " folding " << int{folding};
        // Finished, the run starts again from the preset.
        ASSERT_EQ(AtmUniCrcRunFinish(&run, bytes.data(), 9), expected[9]);
      }
    }
  }
  AtmUniCrc32SetFolding(TRUE);
}

// Random bytes of random lengths at every alignment of a 64-byte line, on both paths.
class Aal5CrcRandomTest : public MachineTest {};

TEST_F(Aal5CrcRandomTest, RandomBuffersAtEveryAlignmentAgree) {
  AtmUniGlobalInitialize();
  core::Random& random = machine().random();
  alignas(64) static std::array<std::uint8_t, 64 + 1600> line;
  for (std::size_t alignment = 0; alignment < 64; ++alignment) {
    for (int round = 0; round < 4; ++round) {
      const auto length = static_cast<std::size_t>(random.Below(1601));
      const auto start = static_cast<std::uint32_t>(random.Next());
      for (std::size_t i = 0; i < length; ++i) line[alignment + i] = static_cast<std::uint8_t>(random.Next());
      const Bytes bytes(line.begin() + alignment, line.begin() + alignment + length);
      const std::uint32_t expected = BitwiseCrc32(bytes, start);
      for (BOOLEAN folding : {TRUE, FALSE}) {
        AtmUniCrc32SetFolding(folding);
        EXPECT_EQ(AtmUniCrc32Update(line.data() + alignment, static_cast<ULONG>(length), start), expected)
            << "alignment " << alignment << " length " << length << " folding " << int{folding};
      }
      EXPECT_EQ(sim::farend::ComputeAal5Crc32(bytes), BitwiseCrc32(bytes) ^ 0xFFFFFFFFu)
          << "far end, alignment " << alignment << " length " << length;
    }
  }
  AtmUniCrc32SetFolding(TRUE);
}

// Where the CPU lacks the carry-less multiply, the check at start leaves the fold off, asking
// for it cannot turn it on, and the tables give the same registers.
TEST(Aal5Crc, ACpuWithoutTheFoldFallsBackToTheTables) {
  AtmUniGlobalInitialize();
  const BOOLEAN cpu_folds = AtmUniCrc32CheckCpu(TRUE);
  EXPECT_FALSE(AtmUniCrc32CheckCpu(FALSE));
  EXPECT_FALSE(AtmUniCrc32SetFolding(TRUE));
  Bytes bytes(200);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + 3);
  const std::vector<std::uint32_t> expected = BitwisePrefixes(bytes, 0xFFFFFFFFu);
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    EXPECT_EQ(AtmUniCrc32Update(bytes.data(), static_cast<ULONG>(length), 0xFFFFFFFFu), expected[length]) << length;
  }
  // Asked again, the CPU's own answer comes back.
  EXPECT_EQ(AtmUniCrc32CheckCpu(TRUE), cpu_folds);
  EXPECT_EQ(AtmUniCrc32SetFolding(TRUE), cpu_folds);
}

class Aal5Test : public AtmLayerTest {
 protected:
  void SetUp() override {
    AtmLayerTest::SetUp();
    config_.header.clear();
    ASSERT_NO_FATAL_FAILURE(Start());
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
    AtmUniCrcRunStart(&v->TxCrc);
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
