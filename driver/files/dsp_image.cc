/*
 * Turns the numbered S-record pieces into a binary image and cuts it into block and page tables of
 * data ready to send. The reader gathers the pieces in one text buffer and decodes them into a
 * temporary image; the parser then locates each entry, charges its bytes to a budget and prepares
 * its data in a separate buffer. Locating and preparing share a read-only view of the image, while
 * tables, counts and status go to the adapter. The tables hold copies, not pointers into the
 * image, so they outlive it until they are freed.
 */
#include "driver/files/dsp_image.h"

#include <cstdio>

#include "driver/files/data_files.h"
#include "driver/files/driver_file.h"
#include "platform/core/byte_order.h"

namespace {

using velarion::core::LoadBe16;
using velarion::core::LoadBe32;

// Characters that are not hexadecimal are not refused: the converter counts them as 0, so "G1"
// reads as 0x01.
ULONG HexByte(const UCHAR* text) { return FwHexToUlong(reinterpret_cast<const CHAR*>(text), 2); }

// The image offset of an address read from the image, when `bytes` from there lie inside it.
bool Translate(const DspImageView& view, ULONG address, ULONG bytes, ULONG* offset) {
  // Tested before the subtraction, since an address below the start would wrap to a huge offset.
  // With start 0x80000, address 0x80010 gives offset 0x10.
  if (address < view.Start) return false;
  ULONG at = address - view.Start;
  // Comparing with the bytes that remain, instead of adding `at` and `bytes`, keeps large values
  // from wrapping past the check.
  if (at > view.Size || bytes > view.Size - at) return false;
  *offset = at;
  return true;
}

// Must agree with the marker rule in FwPrepareDspData, because buffers are sized from it. 66 bytes
// are 22 words, so (22 - 1) / 21 = 1 marker and 67 bytes; with the first word apart the run is 21
// words, needs no marker and stays at 66.
ULONG PreparedLength(ULONG source_length, bool data_memory, bool first_word_apart) {
  if (data_memory) return source_length;
  ULONG run = first_word_apart && source_length >= 3 ? source_length - 3 : source_length;
  ULONG words = run / 3;
  return source_length + (words > 0 ? (words - 1) / 21 : 0);
}

bool Section(const DspImageView& view, ULONG address, ULONG data_offset, USHORT memory_word, ULONG source_length,
             bool first_word_apart, DspSection* section) {
  if (data_offset > view.Size || source_length > view.Size - data_offset) return false;
  bool data_memory = (memory_word & kDspDataMemory) != 0;
  section->Address = address;
  section->MemoryWord = memory_word;
  section->DataOffset = data_offset;
  section->SourceLength = source_length;
  section->FirstWordApart = first_word_apart && !data_memory;
  section->PreparedLength = PreparedLength(source_length, data_memory, section->FirstWordApart);
  // The limit applies after the markers are added: 49500 program bytes are 16500 words with 785
  // markers, so 50285 bytes, and the section is refused.
  return section->PreparedLength <= kDspDataBufferSize;
}

// A section's prepared data in a buffer of its own of its prepared length; null when it cannot
// be allocated.
PUCHAR PreparedBuffer(const DspImageView& view, const DspSection& section) {
  // An empty section still gets one byte, so a null result means only that the allocation failed.
  ULONG size = DspDataBufferSize(section.PreparedLength);
  PUCHAR buffer = DriverFileAllocate(size);
  if (buffer != nullptr) FwPrepareDspData(view, section, buffer, size);
  return buffer;
}

// The image bytes the tables stand for. In an image as the tools lay it out no two entries
// share bytes: the header with the block addresses, each block's 7 header bytes and data (and
// its second section's 6 and data), each page's 6 and data. So the tables may stand for no
// more bytes than the image has; an entry past that (blocks or pages that name the same bytes
// over and over) ends the table as an entry outside the image does. With the buffers sized to
// their data, the tables then hold at most about the image's size (program data grows by one
// byte in 63) plus one byte per empty section.
class ImageBudget {
 public:
  explicit ImageBudget(ULONG image_size) : left_(image_size) {}
  // A refused request charges nothing, and testing first keeps the unsigned remainder from
  // wrapping.
  bool Take(ULONG bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }

 private:
  ULONG left_;
};

}  // namespace

void FwDspPieceName(USHORT revision, ULONG piece, CHAR (&name)[16]) {
  std::snprintf(name, sizeof name, "rtbld%s%c.bnm", DriverFileRevisionVariant(revision),
                static_cast<char>('0' + piece % 10));
}

// `at` stays at or below `text_length`, so the unsigned differences cannot wrap. Image bytes that
// no record covers keep what the caller put there, which is zero for the buffer FwReadDspImage
// passes.
void FwDecodeSRecords(const UCHAR* text, ULONG text_length, UCHAR* image, ULONG image_size, ULONG* start,
                      ULONG* refused) {
  *start = kDspImageDefaultStart;
  *refused = 0;
  bool have_start = false;
  ULONG at = 0;
  while (text_length - at >= 4 && text[at] == 'S') {
    UCHAR type = text[at + 1];
    if (type == '9') return;
    ULONG count = HexByte(text + at + 2);
    // Four characters hold the type and the count, then come two for each counted byte. Count 0x08
    // makes 4 + 16 = 20 characters; in a type 2 record, 3 address bytes and 1 checksum byte leave
    // 4 data bytes.
    ULONG record_chars = 4 + 2 * count;
    if (record_chars > text_length - at) {
      ++*refused;  // the text ends inside the record
      return;
    }
    ULONG address_bytes = type == '2' ? 3 : type == '3' ? 4 : 0;
    // The count covers the address, the data and the checksum.
    if (address_bytes == 0 || count < address_bytes + 1) {
      ++*refused;
    } else {
      ULONG address = FwHexToUlong(reinterpret_cast<const CHAR*>(text + at + 4), 2 * address_bytes);
      ULONG data_bytes = count - address_bytes - 1;
      // The first record with a supported type and a sufficient count fixes the start, even if its
      // data then proves too long for the image. A later record below that address is refused and
      // does not move it.
      if (!have_start) {
        *start = address;
        have_start = true;
      }
      // The order matters: each test makes the subtraction in the next one valid.
      if (address < *start || address - *start > image_size || data_bytes > image_size - (address - *start)) {
        ++*refused;
      } else {
        const UCHAR* data = text + at + 4 + 2 * address_bytes;
        UCHAR* out = image + (address - *start);
        for (ULONG i = 0; i < data_bytes; ++i) out[i] = static_cast<UCHAR>(HexByte(data + 2 * i));
      }
    }
    // Refused records are stepped over as well, so one bad record does not end the decoding.
    at += record_chars;
    // The line end: a carriage return and line feed, or a line feed alone.
    for (int i = 0; i < 2 && at < text_length && (text[at] == '\r' || text[at] == '\n'); ++i) ++at;
  }
}

// The image opens with the page table's address in bytes 0-3, the block count in byte 4, and then
// a 4-byte address for each block.
ULONG FwDspBlockCount(const DspImageView& view) { return view.Size >= 5 ? view.Image[4] : 0; }

ULONG FwDspPageCount(const DspImageView& view) {
  ULONG table;
  if (view.Size < 4 || !Translate(view, LoadBe32(view.Image), 1, &table)) return 0;
  return view.Image[table];
}

bool FwLocateDspBlock(const DspImageView& view, ULONG index, UCHAR* type, DspSection* first, DspSection* second) {
  if (index >= FwDspBlockCount(view) || 5 + 4 * (index + 1) > view.Size) return false;
  ULONG address = LoadBe32(view.Image + 5 + 4 * index);
  ULONG at;
  if (!Translate(view, address, 7, &at)) return false;
  const UCHAR* block = view.Image + at;
  *type = block[0];
  // The block header has the type at byte 0, the memory word at 1 and the data length in bytes at
  // 5.
  if (!Section(view, address, at + 7, LoadBe16(block + 1), LoadBe16(block + 5), false, first)) return false;
  if (*type != 2) return true;
  // The second section follows the first one's data directly. For a block at offset 100 with 30
  // data bytes, its header is at 137 and its data at 143.
  ULONG second_at = at + 7 + first->SourceLength;
  if (second_at > view.Size || view.Size - second_at < 6) return false;
  const UCHAR* header = view.Image + second_at;
  return Section(view, view.Start + second_at, second_at + 6, LoadBe16(header), LoadBe16(header + 4), false, second);
}

bool FwLocateDspPage(const DspImageView& view, ULONG index, DspSection* page) {
  if (index >= FwDspPageCount(view)) return false;
  ULONG table;
  if (!Translate(view, LoadBe32(view.Image), 1, &table)) return false;
  // Pages lie at a fixed stride after the count byte, whatever their length. With the table at
  // offset 256, page 2 is at 256 + 1 + 6144 = 6401.
  ULONG at = table + 1 + kDspPageStride * index;
  if (at > view.Size || view.Size - at < 6) return false;
  const UCHAR* header = view.Image + at;
  USHORT memory_word = LoadBe16(header);
  // Unlike a block's length, this counts words: 100 means 200 bytes of data memory or 300 of
  // program memory.
  ULONG words = LoadBe16(header + 2);
  bool data_memory = (memory_word & kDspDataMemory) != 0;
  if (!Section(view, view.Start + at, at + 6, memory_word, words * (data_memory ? 2 : 3), memory_word == 0, page)) {
    return false;
  }
  page->Unused = LoadBe16(header + 4);
  return true;
}

// The bounds are checked again because the section comes from the caller. An empty section also
// returns 0, so 0 alone does not prove a refusal.
ULONG FwPrepareDspData(const DspImageView& view, const DspSection& section, UCHAR* out, ULONG capacity) {
  if (section.PreparedLength > capacity || section.DataOffset > view.Size ||
      section.SourceLength > view.Size - section.DataOffset) {
    return 0;
  }
  const UCHAR* source = view.Image + section.DataOffset;
  ULONG length = section.SourceLength;
  if (section.MemoryWord & kDspDataMemory) {
    NdisMoveMemory(out, source, length);
    return length;
  }
  ULONG written = 0;
  ULONG at = 0;
  if (section.FirstWordApart && length >= 3) {
    NdisMoveMemory(out, source, 3);
    written = at = 3;
  }
  for (ULONG word = 0; length - at >= 3; ++word, at += 3) {
    // `word` counts from 0 within the run, so the first marker goes before the 22nd word, or
    // before the page's 23rd when its first word was kept apart.
    if (word > 0 && word % 21 == 0) out[written++] = 0xFF;
    NdisMoveMemory(out + written, source + at, 3);
    written += 3;
  }
  // A block whose byte count is not a whole number of words keeps its last bytes as they are.
  NdisMoveMemory(out + written, source + at, length - at);
  return written + (length - at);
}

// Expects empty tables on entry, as buffers from an earlier parse are not freed here.
void FwParseDspImage(ATMUSB_ADAPTER* adapter, const UCHAR* image, ULONG image_size, ULONG start) {
  DspImage& dsp = adapter->Image;
  DspImageView view{image, image_size, start};
  dsp.ImageStart = start;

  ULONG blocks = FwDspBlockCount(view);
  ImageBudget budget(image_size);
  if (!budget.Take(5 + 4 * blocks)) blocks = 0;
  if (blocks > 0) {
    dsp.Blocks = reinterpret_cast<DSP_BLOCK_ENTRY*>(DriverFileAllocate(blocks * sizeof(DSP_BLOCK_ENTRY)));
    // The size is recorded only once the table exists, so after a failed allocation the loop has
    // nothing to fill and the pages are still tried.
    if (dsp.Blocks != nullptr) dsp.BlockTableSize = blocks;
  }
  for (ULONG i = 0; i < dsp.BlockTableSize; ++i) {
    UCHAR type = 0;
    DspSection first{}, second{};
    if (!FwLocateDspBlock(view, i, &type, &first, &second)) break;
    if (!budget.Take(7 + first.SourceLength + (type == 2 ? 6 + second.SourceLength : 0))) break;
    DSP_BLOCK_ENTRY& entry = dsp.Blocks[i];
    entry.Data = PreparedBuffer(view, first);
    if (entry.Data == nullptr) break;
    entry.Type = type;
    entry.Address = first.Address;
    entry.MemoryWord = first.MemoryWord;
    entry.DspAddress = first.MemoryWord & kDspAddressMask;
    entry.Length = first.PreparedLength;
    if (type == 2) {
      entry.SecondData = PreparedBuffer(view, second);
      if (entry.SecondData == nullptr) {
        // This entry is not counted yet, so FwFreeDspImage would not reach its first buffer.
        DriverFileFree(entry.Data, DspDataBufferSize(first.PreparedLength));
        entry = DSP_BLOCK_ENTRY{};
        break;
      }
      entry.SecondAddress = second.Address;
      entry.SecondMemoryWord = second.MemoryWord;
      entry.SecondLength = second.PreparedLength;
    }
    // Raised only when the entry is complete, because the count tells FwFreeDspImage which entries
    // own buffers.
    dsp.BlockCount = i + 1;
  }

  ULONG pages = FwDspPageCount(view);
  if (pages > 0 && !budget.Take(1)) pages = 0;
  if (pages > 0) {
    dsp.Pages = reinterpret_cast<DSP_PAGE_ENTRY*>(DriverFileAllocate(pages * sizeof(DSP_PAGE_ENTRY)));
    if (dsp.Pages != nullptr) dsp.PageTableSize = pages;
  }
  for (ULONG i = 0; i < dsp.PageTableSize; ++i) {
    DspSection page{};
    if (!FwLocateDspPage(view, i, &page)) break;
    if (!budget.Take(6 + page.SourceLength)) break;
    DSP_PAGE_ENTRY& entry = dsp.Pages[i];
    entry.Data = PreparedBuffer(view, page);
    if (entry.Data == nullptr) break;
    entry.Address = page.Address;
    entry.MemoryWord = page.MemoryWord;
    entry.Length = page.PreparedLength;
    entry.Unused = page.Unused;
    dsp.PageCount = i + 1;
  }
}

// Buffer sizes are worked out again from the stored lengths, so those must stay as the parser set
// them. A block without a second section has a null pointer there, which is skipped. Clearing
// pointers and counts leaves a second call nothing to free.
void FwFreeDspImage(ATMUSB_ADAPTER* adapter) {
  DspImage& dsp = adapter->Image;
  for (ULONG i = 0; i < dsp.BlockCount; ++i) {
    DriverFileFree(dsp.Blocks[i].Data, DspDataBufferSize(dsp.Blocks[i].Length));
    DriverFileFree(dsp.Blocks[i].SecondData, DspDataBufferSize(dsp.Blocks[i].SecondLength));
  }
  DriverFileFree(dsp.Blocks, dsp.BlockTableSize * sizeof(DSP_BLOCK_ENTRY));
  for (ULONG i = 0; i < dsp.PageCount; ++i) DriverFileFree(dsp.Pages[i].Data, DspDataBufferSize(dsp.Pages[i].Length));
  DriverFileFree(dsp.Pages, dsp.PageTableSize * sizeof(DSP_PAGE_ENTRY));
  dsp.Blocks = nullptr;
  dsp.BlockCount = dsp.BlockTableSize = 0;
  dsp.Pages = nullptr;
  dsp.PageCount = dsp.PageTableSize = 0;
}

NDIS_STATUS FwReadDspImage(ATMUSB_ADAPTER* adapter, USHORT revision) {
  PUCHAR text = DriverFileAllocate(kDspTextBufferSize);
  if (text == nullptr) return NDIS_STATUS_RESOURCES;
  ULONG used = 0;
  bool complete = true;
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  USHORT naming = revision;
  for (ULONG piece = 0; piece < kDspPieceMax; ++piece) {
    CHAR name[16];
    FwDspPieceName(naming, piece, name);
    DriverFile file;
    NDIS_STATUS opened = DriverFileOpen(name, &file);
    // Only piece 0 can switch the naming, so pieces of the two sets are not mixed.
    if (opened != NDIS_STATUS_SUCCESS && piece == 0 && naming != 0) {
      // Without the revision's own piece 0, the generic pieces are used from 0 on.
      naming = 0;
      FwDspPieceName(naming, piece, name);
      opened = DriverFileOpen(name, &file);
    }
    if (opened != NDIS_STATUS_SUCCESS) {
      complete = false;
      if (piece < kDspRequiredPieces) status = NDIS_STATUS_FAILURE;
      break;
    }
    NDIS_STATUS copied = DriverFileCopy(&file, text + used, kDspTextBufferSize - used);
    // The length has to be read before the close, which resets it to 0.
    if (copied == NDIS_STATUS_SUCCESS) used += file.Length;
    DriverFileClose(&file);
    if (copied != NDIS_STATUS_SUCCESS) {
      complete = false;
      status = NDIS_STATUS_FAILURE;
      break;
    }
  }
  adapter->Image.PieceLength = used;
  if (!complete) adapter->Status |= kAdapterStatusDspPieceMissing;
  if (status == NDIS_STATUS_SUCCESS) {
    if (complete) adapter->Flags |= kAdapterFlagDspImageLoaded;
    ULONG image_size = used + 10;
    PUCHAR image = DriverFileAllocate(image_size);
    if (image == nullptr) {
      status = NDIS_STATUS_RESOURCES;
    } else {
      ULONG start = kDspImageDefaultStart;
      FwDecodeSRecords(text, used, image, image_size, &start, &adapter->Image.RecordsRefused);
      FwParseDspImage(adapter, image, image_size, start);
      DriverFileFree(image, image_size);
    }
  }
  DriverFileFree(text, kDspTextBufferSize);
  return status;
}
