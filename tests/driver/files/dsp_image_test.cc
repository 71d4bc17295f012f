/*
 * Follows the DSP image from S-record text to the bytes written to the modem, and the FPGA
 * bitstream from its file to its download. The preparation and S-record tests call the functions
 * on plain buffers. The others start an adapter through the fixture, which either installs piece
 * files for FwReadDspImage or hands a laid-out image to FwParseDspImage, and then boot or request
 * blocks. RecordingTransport keeps the writes and can delay or fail them. Expected writes come in
 * pairs, a twelve-byte header and then its data, and TakeWrites empties the record between steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "driver/usb/dsp_boot.h"
#include "driver/files/dsp_image.h"
#include "driver/files/fpga_image.h"
#include "platform/core/byte_order.h"
#include "sim/usbmodem/synthetic_images.h"
#include "tests/driver/files/files_test.h"
#include "tests/driver/files/recording_transport.h"

namespace velarion::testing {
namespace {

namespace sim = velarion::sim::usbmodem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Consecutive values make a lost, added or shifted byte visible. They wrap from 255 to 0, so a
// long run also contains 0xFF as ordinary data.
Bytes Sequence(std::size_t n, std::uint8_t first = 1) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// In these tests addresses below 0x4000 hold three-byte program words and those from 0x4000 up
// hold two-byte data words. The sizes of the sequences follow from that.
sim::DspMemoryPiece Piece(USHORT memory_word, Bytes data) { return {memory_word, std::move(data)}; }

// The twelve bytes of an IDMA header, little-endian words.
Bytes Header(std::uint16_t address, std::uint16_t length, std::uint16_t control, std::uint16_t request,
             std::uint16_t last) {
  // Header(0, 3, 0x8000, 0, 1) gives CD AB 00 00 03 00 00 80 00 00 01 00. The length is that of
  // the prepared data, inserted bytes included.
  Bytes bytes;
  for (std::uint16_t word : {std::uint16_t{0xABCD}, address, length, control, request, last}) {
    core::AppendLe16(bytes, word);
  }
  return bytes;
}

// A program run as the DSP takes it: every 64th byte, from the 64th on, must be the 0xFF put
// before each 21st word; without them the run is the image's bytes.
Bytes WithoutInsertedBytes(const Bytes& prepared) {
  // Positions count from the start of the run. 127 prepared bytes lose the one at index 63 and
  // leave 126, which is 42 words. For the page at address 0 the caller must cut off the first
  // three bytes beforehand, or the positions would be off by three.
  Bytes run;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    if (i % 64 == 63) {
      EXPECT_EQ(prepared[i], 0xFF) << "at " << i;
      continue;
    }
    run.push_back(prepared[i]);
  }
  return run;
}

// The timer takes a plain function, which cannot capture the fixture, so the fixture leaves its
// list and clock here for RecordPoll. Both must be set before an adapter can arm the poll.
std::vector<core::Duration>* poll_times = nullptr;
core::Clock* poll_clock = nullptr;
void RecordPoll(PVOID, PVOID, PVOID, PVOID) { poll_times->push_back(poll_clock->Now()); }

// Runs a test's work inside Initialize and keeps the adapter for the steps after it. The line-poll
// timer is real but its callback merely notes the time, so a test can check when a poll was due.
class DspImageTest : public DriverFilesTest {
 protected:
  void SetUp() override {
    DriverFilesTest::SetUp();
    // Starts with no recorded writes and with the default delay and failure settings, so what
    // another test set cannot act here.
    Transport() = RecordingTransport{};
    poll_times = &polls_;
    poll_clock = &clock();
    // The bitstream that FwReadFpgaImage keeps stays with the adapter, and this step frees it when
    // the adapter is halted.
    SetHaltStep([](ATMUSB_INSTANCE* adapter) { FwFreeFpgaImage(adapter); });
  }
  void TearDown() override {
    // Goes before the list pointer is cleared, because a poll that still fired would write through
    // it. It also runs after tests that ended without an adapter.
    RemoveAdapter();
    DriverFilesTest::TearDown();
    poll_times = nullptr;
  }

  // Starts the adapter with its line-poll timer and runs `build` inside Initialize.
  NDIS_STATUS Start(std::function<NDIS_STATUS(ATMUSB_INSTANCE*)> build) {
    return StartAdapter([build](ATMUSB_INSTANCE* adapter, NDIS_HANDLE) {
      // The timer has to exist before the tests request blocks, since each request arms it again.
      NdisMInitializeTimer(&adapter->LinePollTimer, adapter->MiniportAdapterHandle, RecordPoll, adapter);
      adapter->TimersInitialised = TRUE;
      return build(adapter);
    });
  }
  // Starts the adapter with the tables of an image laid out by the test.
  void StartWith(const sim::DspImage& image) {
    // These bytes end with this function, while the tests go on to send pages and blocks. The
    // tables therefore must hold their own prepared data and not point into the image.
    Bytes bytes = sim::DspImageBytes(image);
    // A failed assertion returns from this helper alone. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE so that the test itself stops.
    ASSERT_EQ(Start([&](ATMUSB_INSTANCE* adapter) {
                FwParseDspImage(adapter, bytes.data(), static_cast<ULONG>(bytes.size()), image.start);
                return NDIS_STATUS_SUCCESS;
              }),
              NDIS_STATUS_SUCCESS);
  }
  // The index follows the variant: "9i" and piece 3 give rtbld9i3.bnm, the name FwDspPieceName
  // builds for revision 0x2080.
  void InstallPieces(const std::vector<std::string>& pieces, std::string_view variant = "") {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      WriteDriverFile("rtbld" + std::string(variant) + std::to_string(i) + ".bnm", pieces[i]);
    }
  }
  // Hands over the writes and leaves an empty list, so the next count covers only what follows.
  std::vector<Bytes> TakeWrites() { return std::exchange(Transport().idma_writes, {}); }

  std::vector<core::Duration> polls_;
};

// ---- Data preparation ----

TEST(DspPreparationTest, ProgramWordsGetAByteBeforeEvery21stWord) {
  struct Case {
    std::size_t words;
    bool data_memory;
    bool first_word_apart;
    Bytes expected;  // from the run's bytes 1, 2, 3...
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // 21 words fill 63 bytes and get nothing, because no word follows. 42 words give 63 + 1 + 63 =
  // 127 bytes, and 43 words give 63 + 1 + 63 + 1 + 3 = 131. With the first word apart the count
  // starts behind it: 3 + 63 + 1 + 63 = 130.
  const Case cases[] = {
      {21, false, false, Sequence(63)},
      {42, false, false, cat({Sequence(63), {0xFF}, Sequence(63, 64)})},                       // 127 bytes
      {43, false, false, cat({Sequence(63), {0xFF}, Sequence(63, 64), {0xFF}, Sequence(3, 127)})},  // 131
      {43, false, true, cat({Sequence(3), Sequence(63, 4), {0xFF}, Sequence(63, 67)})},  // word 0 apart
      {64, true, false, Sequence(128)},  // data memory: 2-byte words, unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.words << " words, data " << c.data_memory);
    Bytes image = Sequence(c.words * (c.data_memory ? 2 : 3));
    DspImageView view{image.data(), static_cast<ULONG>(image.size()), 0};
    DspSection section{};
    section.MemoryWord = c.data_memory ? kDspDataMemory : 0;
    section.SourceLength = static_cast<ULONG>(image.size());
    section.FirstWordApart = c.first_word_apart;
    // Filled in by hand here; for a real image FwLocateDspPage and FwLocateDspBlock work it out.
    section.PreparedLength = static_cast<ULONG>(c.expected.size());
    Bytes out(kDspDataBufferSize);
    ASSERT_EQ(FwPrepareDspData(view, section, out.data(), kDspDataBufferSize), c.expected.size());
    // The buffer has the full working size, so it is cut to the prepared part before the
    // comparison.
    out.resize(c.expected.size());
    EXPECT_EQ(out, c.expected);
  }
}

TEST(DspPreparationTest, LocatedSectionsAnnounceThePreparedLengths) {
  sim::DspImage image;
  image.pages = {Piece(0x0000, Sequence(43 * 3)), Piece(0x0400, Sequence(42 * 3)), Piece(0x4000, Sequence(10))};
  // The same 43 words as in the page at address 0, but here the first word is counted in the run,
  // which gives 131 and not 130.
  image.blocks = {{0, Piece(0x0800, Sequence(43 * 3)), std::nullopt}};
  Bytes bytes = sim::DspImageBytes(image);
  DspImageView view{bytes.data(), static_cast<ULONG>(bytes.size()), image.start};
  ASSERT_EQ(FwDspPageCount(view), 3u);
  std::vector<ULONG> lengths;
  for (ULONG i = 0; i < 3; ++i) {
    DspSection page{};
    // The prepared length is already known when a section is located, before a byte is prepared.
    // The IDMA header announces it ahead of the data.
    ASSERT_TRUE(FwLocateDspPage(view, i, &page));
    lengths.push_back(page.PreparedLength);
  }
  // The page at address 0 keeps its first word apart: 3 + 127.
  EXPECT_THAT(lengths, ElementsAre(130, 127, 10));
  UCHAR type;
  DspSection first{}, second{};
  ASSERT_TRUE(FwLocateDspBlock(view, 0, &type, &first, &second));
  EXPECT_EQ(first.PreparedLength, 131u);  // the rule of the page at 0 is for pages only
}

// ---- S-records ----

TEST(SRecordTest, RecordsLandAtTheirOffsetFromTheStart) {
  // Type 2 at 0x080000 (the start), type 3 at 0x080004, a type 1 record (refused, skipped), a
  // record below the start and one past the image (both refused), a line feed alone as line end.
  std::string text =
      "S2080800000102030400\r\n"
      "S3080008000405060700\r\n"
      "S1050000AABB00\r\n"
      "S20607FFFFEEDD00\n"
      "S2060800FE111200\r\n"
      "S2050800071300\r\n"
      "S9030000FC\r\n"
      "S2050800081400\r\n";
  Bytes image(16, 0);
  ULONG start = 0, refused = 0;
  FwDecodeSRecords(reinterpret_cast<const UCHAR*>(text.data()), static_cast<ULONG>(text.size()), image.data(),
                   static_cast<ULONG>(image.size()), &start, &refused);
  EXPECT_EQ(start, 0x80000u);
  // The record behind S9 lies at offset 0x14, past the 16 bytes, and would be a fourth refusal. A
  // count of three thus shows that S9 ends the decoding.
  EXPECT_EQ(refused, 3u);
  // The last accepted record, at 0x080007, puts 0x13 at index 7. It comes after the refused ones,
  // so a refusal does not stop the decoding.
  EXPECT_EQ(image, (Bytes{1, 2, 3, 4, 5, 6, 7, 0x13, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SRecordTest, TextThatEndsInsideARecordIsCountedAndStopsTheDecoding) {
  // The second record announces seven bytes but the text ends after four: three of address and one
  // of data.
  std::string text = "S2080800000102030400\r\nS20708000405";
  Bytes image(16, 0);
  ULONG start = 0, refused = 0;
  FwDecodeSRecords(reinterpret_cast<const UCHAR*>(text.data()), static_cast<ULONG>(text.size()), image.data(),
                   static_cast<ULONG>(image.size()), &start, &refused);
  EXPECT_EQ(refused, 1u);
  EXPECT_EQ(image[3], 4);
  // The lone data byte, 05, would belong here. A record cut short writes nothing, not even the
  // part that was present.
  EXPECT_EQ(image[4], 0);
}

// ---- Reading the pieces ----

TEST_F(DspImageTest, TheSyntheticImageBecomesItsTables) {
  // Ten pieces, so no piece is reported missing and the loaded flag is set.
  sim::DspImage synthetic = sim::MakeDspImage(7, 10);
  InstallPieces(synthetic.pieces);
  ASSERT_EQ(Start([](ATMUSB_INSTANCE* adapter) { return FwReadDspImage(adapter, 0); }), NDIS_STATUS_SUCCESS);
  DspImage& dsp = adapter()->Image;
  EXPECT_EQ(adapter()->Flags & kAdapterFlagDspImageLoaded, kAdapterFlagDspImageLoaded);
  EXPECT_EQ(adapter()->Status, 0u);
  EXPECT_EQ(dsp.ImageStart, synthetic.start);
  EXPECT_EQ(dsp.RecordsRefused, 0u);
  ASSERT_EQ(dsp.PageCount, synthetic.pages.size());
  ASSERT_EQ(dsp.BlockCount, synthetic.blocks.size());
  for (std::size_t i = 0; i < synthetic.pages.size(); ++i) {
    SCOPED_TRACE(i);
    const sim::DspMemoryPiece& page = synthetic.pages[i];
    EXPECT_EQ(dsp.Pages[i].MemoryWord, page.memory_word);
    Bytes prepared(dsp.Pages[i].Data, dsp.Pages[i].Data + dsp.Pages[i].Length);
    if (page.memory_word & kDspDataMemory) {
      EXPECT_EQ(prepared, page.data);
    } else if (page.memory_word == 0) {
      // The word at address 0 is kept apart in front of the run, and the positions of the inserted
      // bytes count from behind it.
      EXPECT_EQ(Bytes(prepared.begin(), prepared.begin() + 3), Bytes(page.data.begin(), page.data.begin() + 3));
      EXPECT_EQ(WithoutInsertedBytes(Bytes(prepared.begin() + 3, prepared.end())),
                Bytes(page.data.begin() + 3, page.data.end()));
    } else {
      EXPECT_EQ(WithoutInsertedBytes(prepared), page.data);
    }
  }
  const sim::DspBlock& two = synthetic.blocks[2];
  EXPECT_EQ(dsp.Blocks[2].Type, 2);
  // A block of type 2 has a second piece with its own data and length.
  EXPECT_EQ(Bytes(dsp.Blocks[2].SecondData, dsp.Blocks[2].SecondData + dsp.Blocks[2].SecondLength), two.second->data);
  EXPECT_EQ(dsp.Blocks[0].DspAddress, synthetic.blocks[0].first.memory_word & kDspAddressMask);
}

TEST_F(DspImageTest, FivePiecesStartButReportTheMissingSixth) {
  // Pieces 0 to 4 are enough to start. A missing sixth sets the status bit and leaves the loaded
  // flag clear, yet the tables are built and can be used.
  InstallPieces(sim::MakeDspImage(3, 5).pieces);
  ASSERT_EQ(Start([](ATMUSB_INSTANCE* adapter) { return FwReadDspImage(adapter, 0); }), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(adapter()->Status & kAdapterStatusDspPieceMissing, kAdapterStatusDspPieceMissing);
  EXPECT_EQ(adapter()->Flags & kAdapterFlagDspImageLoaded, 0u);
  EXPECT_EQ(adapter()->Image.PageCount, 4u);
}

TEST_F(DspImageTest, TheRevisionsPiecesOrTheGenericOnesFromPieceZeroOn) {
  // The two images come from different first arguments, so the first word of a page tells which
  // set was read.
  sim::DspImage own = sim::MakeDspImage(1, 5);
  sim::DspImage generic = sim::MakeDspImage(2, 5);
  InstallPieces(generic.pieces);
  InstallPieces(own.pieces, "9i");
  // Gives an empty result when the second page is not there, so the comparison fails without a
  // read past the table.
  auto first_page_word = [&] {
    const DspImage& dsp = adapter()->Image;
    return dsp.PageCount > 1 ? Bytes(dsp.Pages[1].Data, dsp.Pages[1].Data + 3) : Bytes{};
  };
  ASSERT_EQ(Start([](ATMUSB_INSTANCE* adapter) { return FwReadDspImage(adapter, 0x2080); }), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(first_page_word(), Bytes(own.pages[1].data.begin(), own.pages[1].data.begin() + 3));
  RemoveAdapter();

  // Without its own piece 0 the revision takes every piece from the generic name, even where
  // its own later pieces exist.
  core::Drive::Resolved resolved;
  ASSERT_EQ(machine().drive().Resolve(machine().os().drivers_directory() + "\\rtbld9i0.bnm", resolved), ERROR_SUCCESS);
  // Takes away piece 0 alone. The revision's pieces 1 to 4 stay in the folder and must be ignored.
  std::filesystem::remove(resolved.host);
  ASSERT_EQ(Start([](ATMUSB_INSTANCE* adapter) { return FwReadDspImage(adapter, 0x2080); }), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(first_page_word(), Bytes(generic.pages[1].data.begin(), generic.pages[1].data.begin() + 3));
  EXPECT_EQ(adapter()->Image.RecordsRefused, 0u);
}

TEST_F(DspImageTest, AMissingRequiredPieceOrOneTooLargeFailsInitialize) {
  std::vector<std::string> pieces = sim::MakeDspImage(4, 5).pieces;
  InstallPieces({pieces[0], pieces[1], pieces[2]});
  ULONG status_word = 0;
  auto read = [&](ATMUSB_INSTANCE* adapter) {
    NDIS_STATUS status = FwReadDspImage(adapter, 0);
    // Noted inside Initialize, because a failed start leaves no adapter to ask afterwards.
    status_word = adapter->Status;
    return status;
  };
  EXPECT_EQ(Start(read), NDIS_STATUS_FAILURE);
  EXPECT_EQ(status_word, kAdapterStatusDspPieceMissing);

  // All five present, but together beyond the 2 MB text buffer.
  InstallPieces({pieces[0], pieces[1], pieces[2], pieces[3], std::string(kDspTextBufferSize, 'S')});
  EXPECT_EQ(Start(read), NDIS_STATUS_FAILURE);
  EXPECT_EQ(status_word, kAdapterStatusDspPieceMissing);
  EXPECT_EQ(adapter(), nullptr);
}

// Addresses inside the image are outside input: what lies outside the image, or would not fit a
// data buffer, ends its table there and the rest of the image is still used.
TEST_F(DspImageTest, TablesStopAtTheFirstPieceOutsideItsBounds) {
  sim::DspImage image;
  image.pages = {Piece(0x4000, Sequence(20)), Piece(0x4100, Sequence(20))};
  // The second block is one byte larger than a data buffer and ends the table. The third would fit
  // but is not reached, so one block remains.
  image.blocks = {{0, Piece(0x4200, Sequence(100)), std::nullopt},
                  {0, Piece(0x4300, Bytes(kDspDataBufferSize + 1)), std::nullopt},
                  {0, Piece(0x4400, Sequence(10)), std::nullopt}};
  Bytes bytes = sim::DspImageBytes(image);
  // The second page claims more words than the image holds.
  std::size_t table = core::LoadBe32(bytes.data()) - image.start;
  // Skips the table's count byte and the first entry; the word count sits two bytes into the
  // second entry.
  core::StoreBe16(&bytes[table + 1 + kDspPageStride + 2], 0xFFFF);
  ASSERT_EQ(Start([&](ATMUSB_INSTANCE* adapter) {
              FwParseDspImage(adapter, bytes.data(), static_cast<ULONG>(bytes.size()), image.start);
              return NDIS_STATUS_SUCCESS;
            }),
            NDIS_STATUS_SUCCESS);
  EXPECT_EQ(adapter()->Image.BlockCount, 1u);
  EXPECT_EQ(adapter()->Image.PageCount, 1u);
  RemoveAdapter();

  // A page table address below the image start gives no pages.
  core::StoreBe32(bytes.data(), image.start - 1);
  ASSERT_EQ(Start([&](ATMUSB_INSTANCE* adapter) {
              FwParseDspImage(adapter, bytes.data(), static_cast<ULONG>(bytes.size()), image.start);
              return NDIS_STATUS_SUCCESS;
            }),
            NDIS_STATUS_SUCCESS);
  EXPECT_EQ(adapter()->Image.PageCount, 0u);
  // With no pages the boot still succeeds and sends the final header. No word was held back, so no
  // data follows it.
  EXPECT_EQ(DspIdmaBoot(adapter()), STATUS_SUCCESS);
  EXPECT_THAT(TakeWrites(), ElementsAre(Header(0, 3, 0x8000, 0, 1)));
}

// A crafted image whose 255 block addresses all name the same block of 1000 bytes: the tables
// stand for no more bytes than the image has, so one block is built, not 255 buffers of data.
TEST_F(DspImageTest, BlocksThatNameTheSameBytesTakeNoMoreThanTheImageHolds) {
  sim::DspImage image;
  image.blocks = {{0, Piece(0x4200, Sequence(1000)), std::nullopt}};
  Bytes bytes = sim::DspImageBytes(image);
  // The image opens with four bytes of page table address and one byte of block count. The block
  // addresses start at offset 5, four bytes each.
  std::uint32_t block = core::LoadBe32(&bytes[5]);
  std::uint32_t page_table = core::LoadBe32(bytes.data());
  // Room for 255 addresses, each the first block's: the bytes behind the table move down.
  Bytes crafted(bytes.begin(), bytes.begin() + 5);
  crafted[4] = 255;
  // 254 addresses are added to the one already there, so what lies behind them moves by 1016
  // bytes, and the addresses that point there must grow by as much.
  const std::uint32_t shift = 4 * 254;
  for (int i = 0; i < 255; ++i) {
    crafted.resize(crafted.size() + 4);
    core::StoreBe32(&crafted[crafted.size() - 4], block + shift);
  }
  // Offset 9 is the first byte behind the single original address. It lands at 5 + 255 * 4 = 1025,
  // which is 9 + 1016.
  crafted.insert(crafted.end(), bytes.begin() + 9, bytes.end());
  core::StoreBe32(crafted.data(), page_table + shift);
  ASSERT_EQ(Start([&](ATMUSB_INSTANCE* adapter) {
              FwParseDspImage(adapter, crafted.data(), static_cast<ULONG>(crafted.size()), image.start);
              return NDIS_STATUS_SUCCESS;
            }),
            NDIS_STATUS_SUCCESS);
  const DspImage& dsp = adapter()->Image;
  ASSERT_EQ(dsp.BlockCount, 1u);
  EXPECT_EQ(Bytes(dsp.Blocks[0].Data, dsp.Blocks[0].Data + dsp.Blocks[0].Length), Sequence(1000));
  // The first block is sent whole when the DSP asks for it; the 255th is not there.
  EXPECT_EQ(DspSendSwapPage(adapter(), 1, 0), STATUS_SUCCESS);
  // Requests number blocks from 1, so 1 means Blocks[0]. The number is checked against the blocks
  // actually built, not against the 255 the image claims.
  EXPECT_EQ(DspSendSwapPage(adapter(), 255, 0), STATUS_INVALID_PARAMETER);
}

// ---- The IDMA boot ----

TEST_F(DspImageTest, TheBootSendsEveryPageAndHoldsBackTheWordAtAddressZero) {
  sim::DspImage image;
  // The page at address 0 stands in the middle on purpose: its first word must still go last,
  // behind the page that follows it.
  image.pages = {Piece(0x0400, Sequence(42 * 3)), Piece(0x0000, Sequence(43 * 3, 100)), Piece(0x4000, Sequence(8))};
  ASSERT_NO_FATAL_FAILURE(StartWith(image));
  ASSERT_EQ(DspIdmaBoot(adapter()), STATUS_SUCCESS);
  std::vector<Bytes> writes = TakeWrites();
  // Three pages with a header and data each, then the final header and the word held back.
  ASSERT_EQ(writes.size(), 8u);
  EXPECT_EQ(writes[0], Header(0x0400, 127, 0x8000, 0, 0));
  EXPECT_EQ(writes[1].size(), 127u);
  // The page at 0 goes as address 1 from its fourth byte on: the run of 42 words.
  EXPECT_EQ(writes[2], Header(0x0001, 127, 0x8000, 0, 0));
  EXPECT_EQ(WithoutInsertedBytes(writes[3]), Sequence(42 * 3, 103));
  EXPECT_EQ(writes[4], Header(0x4000, 8, 0x8000, 0, 0));
  EXPECT_EQ(writes[5], Sequence(8));
  EXPECT_EQ(writes[6], Header(0x0000, 3, 0x8000, 0, 1));
  // The first word of that page, the bytes 100 to 102. The rest of it, from 103 on, went out under
  // address 1.
  EXPECT_EQ(writes[7], Sequence(3, 100));
}

TEST_F(DspImageTest, TheBootTimeIsKeptInUnitsOf4096TimesOneHundredNanoseconds) {
  sim::DspImage image;
  // Four pages make eight writes, and the final header with its word makes ten.
  image.pages = {Piece(0x0000, Sequence(30)), Piece(0x4000, Sequence(8)), Piece(0x4100, Sequence(8)),
                 Piece(0x4200, Sequence(8))};
  ASSERT_NO_FATAL_FAILURE(StartWith(image));
  // Ten writes of 7 ms: 700000 x 100 ns >> 12 = 170.
  Transport().write_time = 7ms;
  ASSERT_EQ(DspIdmaBoot(adapter()), STATUS_SUCCESS);
  EXPECT_EQ(TakeWrites().size(), 10u);
  EXPECT_EQ(DspGetBootTime(adapter()), 170);
  EXPECT_EQ(adapter()->Status & kAdapterStatusLowBandwidth, 0u) << "the first boot never sets it";

  // The same 170 units now set the bit, and 146 clears it below, so the low-bandwidth mark lies
  // between these two.
  ASSERT_EQ(DspIdmaBoot(adapter()), STATUS_SUCCESS);
  EXPECT_EQ(adapter()->Status & kAdapterStatusLowBandwidth, kAdapterStatusLowBandwidth);

  Transport().write_time = 6ms;  // 600000 >> 12 = 146: fast enough again
  ASSERT_EQ(DspIdmaBoot(adapter()), STATUS_SUCCESS);
  EXPECT_EQ(DspGetBootTime(adapter()), 146);
  EXPECT_EQ(adapter()->Status & kAdapterStatusLowBandwidth, 0u);

  Transport().write_time = 20ms;  // saturates
  ASSERT_EQ(DspIdmaBoot(adapter()), STATUS_SUCCESS);
  // Ten writes of 20 ms are 2000000 units, and shifted by 12 that is 488, more than the limit of
  // 255.
  EXPECT_EQ(DspGetBootTime(adapter()), 255);
}

// Only the low words are subtracted. When the high words differ the result is 255 outright, even
// for the 512 units here, which would otherwise round down to 0. In the second pair 16383 >> 12
// gives 3: the remainder is dropped.
TEST(DspBootTimeTest, ReadingsWhoseHighWordsDifferGive255) {
  LARGE_INTEGER start, end;
  start.QuadPart = 0x1FFFFFF00;
  end.QuadPart = 0x200000100;  // 512 units of 100 ns later, across the high word
  EXPECT_EQ(DspBootTimeUnits(start, end), 255);
  start.QuadPart = 0x200000000;
  end.QuadPart = 0x200000000 + 4096 * 3 + 4095;
  EXPECT_EQ(DspBootTimeUnits(start, end), 3);
}

TEST_F(DspImageTest, AFailedWriteEndsTheBoot) {
  sim::DspImage image;
  image.pages = {Piece(0x4000, Sequence(8)), Piece(0x4100, Sequence(8))};
  ASSERT_NO_FATAL_FAILURE(StartWith(image));
  // Writes count from 0, so this fails the data of the first page. The failed write is recorded
  // too, which makes two, and the second page is not started.
  Transport().fail_write = 1;
  EXPECT_EQ(DspIdmaBoot(adapter()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(TakeWrites().size(), 2u);
  // A boot that did not finish leaves no time.
  EXPECT_EQ(DspGetBootTime(adapter()), 0);
  // A write that came back with an error is over, so there is nothing to wait for.
  EXPECT_EQ(Transport().drain_waits, 0);

  // A write still in flight after its wait: the boot waits for the pipe before it returns.
  Transport().fail_write = 0;
  Transport().failure = 2;
  EXPECT_EQ(DspIdmaBoot(adapter()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(TakeWrites().size(), 1u);
  EXPECT_EQ(Transport().drain_waits, 1);
}

// ---- Requested blocks ----

TEST_F(DspImageTest, ARequestedBlockGoesInPiecesOf8192Bytes) {
  sim::DspImage image;
  // One block of each type, to show where the last header word is set: not at all for type 0, in
  // the single header for type 1, and in the second of two headers for type 2.
  image.blocks = {{0, Piece(0x4800, Sequence(20000)), std::nullopt},
                  {1, Piece(0x4000, Sequence(8192)), std::nullopt},
                  {2, Piece(0x0100, Sequence(42 * 3)), Piece(0x5000, Sequence(6))}};
  ASSERT_NO_FATAL_FAILURE(StartWith(image));
  auto sizes = [](const std::vector<Bytes>& writes) {
    std::vector<std::size_t> n;
    for (const Bytes& w : writes) n.push_back(w.size());
    return n;
  };

  EXPECT_EQ(DspSendSwapPage(adapter(), 1, 0x44), STATUS_SUCCESS);
  std::vector<Bytes> writes = TakeWrites();
  // One header covers the whole block: it gives the full 20000 bytes, not the size of a write. The
  // request bits 0x44 appear twice, joined with 0x8000 and alone.
  EXPECT_EQ(writes[0], Header(0x4800, 20000, 0x8044, 0x44, 0));
  // 20000 = 8192 + 8192 + 3616.
  EXPECT_THAT(sizes(writes), ElementsAre(12, 8192, 8192, 3616));
  Bytes sent;
  for (std::size_t i = 1; i < writes.size(); ++i) sent.insert(sent.end(), writes[i].begin(), writes[i].end());
  EXPECT_EQ(sent, Sequence(20000));

  EXPECT_EQ(DspSendSwapPage(adapter(), 2, 0x04), STATUS_SUCCESS);
  writes = TakeWrites();
  EXPECT_EQ(writes[0], Header(0x4000, 8192, 0x8004, 0x04, 1));  // type 1 ends with word 5 set
  // A block of exactly 8192 bytes is followed by an empty write, where the 20000-byte one ended
  // with a short write.
  EXPECT_THAT(sizes(writes), ElementsAre(12, 8192, 0));

  EXPECT_EQ(DspSendSwapPage(adapter(), 3, 0x40), STATUS_SUCCESS);
  writes = TakeWrites();
  // The second piece has its own header, and the two pairs go out in order within one request.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0], Header(0x0100, 127, 0x8040, 0x40, 0));
  EXPECT_EQ(writes[2], Header(0x5000, 6, 0x8040, 0x40, 1));
  EXPECT_EQ(writes[3], Sequence(6));
}

TEST_F(DspImageTest, ARefusedRequestSendsNothingButEveryRequestRearmsThePoll) {
  sim::DspImage image;
  image.blocks = {{0, Piece(0x4800, Sequence(10)), std::nullopt}};
  ASSERT_NO_FATAL_FAILURE(StartWith(image));
  struct Case {
    ULONG block;
    ULONG bits;
    NTSTATUS status;
  };
  // There is one block, so 0 and 2 lie on either side of the range. 0x101 and 0x144 would pass if
  // the high bits were cut off, which must not happen. No bits at all is a valid request.
  const Case cases[] = {{0, 0x04, STATUS_INVALID_PARAMETER},
                        {2, 0x04, STATUS_INVALID_PARAMETER},
                        {1, 0x01, STATUS_INVALID_PARAMETER},
                        {0x101, 0x04, STATUS_INVALID_PARAMETER},  // not block 1 in its low byte
                        {1, 0x144, STATUS_INVALID_PARAMETER},
                        {1, 0x00, STATUS_SUCCESS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.block << " " << c.bits);
    // Set beforehand so the check below proves that the call clears it, for refused requests too.
    adapter()->Image.PageTransfer = 1;
    polls_.clear();
    core::Duration asked = clock().Now();
    EXPECT_EQ(DspSendSwapPage(adapter(), c.block, c.bits), c.status);
    EXPECT_EQ(TakeWrites().size(), c.status == STATUS_SUCCESS ? 2u : 0u);
    EXPECT_EQ(adapter()->Image.PageTransfer, 0);
    // Runs past the 500 ms at which the poll is due. Finding one entry shows that the poll was
    // armed once and does not repeat within this time.
    RunFor(600ms);
    ASSERT_EQ(polls_.size(), 1u);
    EXPECT_EQ(polls_[0] - asked, 500ms);
  }
  // Once the driver is stopping the poll stays cancelled.
  g_Driver.Stopped = 1;
  polls_.clear();
  // The same request succeeded and armed the poll in the last case, so the difference comes from
  // the stop flag.
  DspSendSwapPage(adapter(), 1, 0);
  RunFor(600ms);
  EXPECT_TRUE(polls_.empty());
}

// ---- FPGA ----

TEST_F(DspImageTest, TheFpgaBitstreamIsKeptAndDownloadedForItsRevisions) {
  Bytes fpga = sim::MakeFpgaImage(5);
  WriteDriverFile("fpga.bin", fpga);
  struct Case {
    USHORT revision;
    bool read;
  };
  // The file is there in each case. Revision 0x4000 does not look for it, so it sets neither the
  // found flag nor the missing status.
  for (Case c : {Case{0x0000, true}, Case{0x2081, true}, Case{0x4000, false}}) {
    SCOPED_TRACE(c.revision);
    // The transport outlives the adapters of this loop, so a download from the case before has to
    // be dropped first.
    Transport().fpga_downloads.clear();
    ASSERT_EQ(Start([&](ATMUSB_INSTANCE* adapter) {
                FwReadFpgaImage(adapter, c.revision);
                return NDIS_STATUS_SUCCESS;
              }),
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(adapter()->Status, 0u);
    if (c.read) {
      EXPECT_EQ(adapter()->Flags, kAdapterFlagFpgaFound);
      EXPECT_THAT(Transport().fpga_downloads, ElementsAre(fpga));
      // The bitstream is downloaded and also stays in memory with its length.
      EXPECT_EQ(Bytes(adapter()->Image.FpgaImage, adapter()->Image.FpgaImage + adapter()->Image.FpgaLength), fpga);
    } else {
      EXPECT_EQ(adapter()->Flags, 0u);
      EXPECT_TRUE(Transport().fpga_downloads.empty());
    }
    RemoveAdapter();
  }
}

TEST_F(DspImageTest, AMissingOrOverLongBitstreamIsReportedAndNotSent) {
  auto read = [](ATMUSB_INSTANCE* adapter) {
    FwReadFpgaImage(adapter, 0x2000);
    return NDIS_STATUS_SUCCESS;
  };
  ASSERT_EQ(Start(read), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(adapter()->Status, kAdapterStatusFpgaMissing);
  EXPECT_EQ(adapter()->Flags, 0u);
  RemoveAdapter();

  // One byte more than the buffer holds. The file exists, so the found flag is set together with
  // the missing status; nothing is kept and nothing is downloaded.
  WriteDriverFile("fpga.bin", sim::MakeFpgaImage(5, kFpgaBufferSize + 1));
  ASSERT_EQ(Start(read), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(adapter()->Status, kAdapterStatusFpgaMissing);
  EXPECT_EQ(adapter()->Flags, kAdapterFlagFpgaFound);
  EXPECT_EQ(adapter()->Image.FpgaImage, nullptr);
  EXPECT_TRUE(Transport().fpga_downloads.empty());
}

}  // namespace
}  // namespace velarion::testing
