/*
 * Converts between device-independent bitmap bytes and drawing surfaces, and loads numbered bitmap
 * resources as handles. DecodeDib does the actual reading; DecodeBmpFile checks the file form,
 * joins its header, colour table and rows into one block and passes that on. In the other
 * direction EncodeDib writes 24-bit rows, bottom row first, and EncodeBmpFile puts a file header
 * before them. Decoders return null for data they refuse and give the reason through an optional
 * string.
 */
#include "platform/resources/bitmap_resource.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/resources/resources.h"

namespace velarion::resources {
namespace {

constexpr std::uint32_t kUncompressed = 0;
// Also bounds the arithmetic below: 16384 pixels of 32 bits make a 65536-byte row, and 16384 such
// rows come to 1 GiB, which fits even a 32-bit size.
constexpr int kMaxSide = 16384;

// Returns the null surface itself, so a check can report and leave in one statement. The string is
// written only on refusal, and callers may pass null for it.
std::shared_ptr<gdi::Surface> Refuse(std::string* error, const char* reason) {
  if (error) *error = std::string("bitmap refused: ") + reason;
  return nullptr;
}

// The colour table's entries: none above 8 bits a pixel, else as many as the header says or
// the depth's whole table; nothing when the header asks for more than the depth can index.
std::optional<std::size_t> PaletteEntries(const DibHeader& header) {
  unsigned bits = header.bit_count;
  if (bits > 8) return 0;
  std::uint32_t used = header.colours_used;
  std::size_t most = std::size_t{1} << bits;
  // At 4 bits a pixel, a count of 0 means all 16 entries, 10 means 10, and 17 is refused.
  std::size_t entries = used == 0 ? most : used;
  if (entries > most) return std::nullopt;
  return entries;
}

}  // namespace

std::shared_ptr<gdi::Surface> DecodeDib(std::span<const BYTE> dib, std::string* error) {
  if (dib.size() < sizeof(DibHeader)) return Refuse(error, "shorter than its header");
  DibHeader header;
  std::memcpy(&header, dib.data(), sizeof header);
  std::uint32_t header_size = header.size;
  // A longer header than DibHeader is accepted and its extra fields are skipped, since the colour
  // table is looked for after the size the header states.
  if (header_size < sizeof(DibHeader) || header_size > dib.size()) return Refuse(error, "bad header size");
  std::int32_t width = static_cast<std::int32_t>(header.width.value());
  std::int32_t height = static_cast<std::int32_t>(header.height.value());
  bool top_down = height < 0;
  // Widened before negating, because the lowest 32-bit height has no positive counterpart in 32
  // bits.
  long long rows = top_down ? -static_cast<long long>(height) : height;
  if (width <= 0 || rows == 0 || width > kMaxSide || rows > kMaxSide) return Refuse(error, "bad size");
  if (header.planes != 1) return Refuse(error, "more than one plane");
  if (header.compression != kUncompressed) return Refuse(error, "compressed");
  unsigned bits = header.bit_count;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return Refuse(error, "unsupported depth");

  std::optional<std::size_t> entries = PaletteEntries(header);
  if (!entries) return Refuse(error, "colour table larger than the depth allows");
  std::size_t palette_size = *entries;
  std::size_t palette_at = header_size;
  // Divides the bytes left rather than multiplying the count, so the test cannot overflow; the
  // header check above keeps the subtraction from going below zero.
  if ((dib.size() - palette_at) / 4 < palette_size) return Refuse(error, "colour table cut short");
  std::size_t pixels_at = palette_at + palette_size * 4;
  // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, which round up to 16
  // bytes.
  std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
  if ((dib.size() - pixels_at) / stride < static_cast<std::size_t>(rows)) return Refuse(error, "pixel rows cut short");

  auto surface = gdi::Surface::Create(width, static_cast<int>(rows));
  if (!surface) return Refuse(error, "too large");
  auto palette = [&](std::size_t index) -> std::optional<COLORREF> {
    // A table may be shorter than the depth allows, so an index can point past it; one such pixel
    // refuses the whole bitmap.
    if (index >= palette_size) return std::nullopt;
    const BYTE* quad = dib.data() + palette_at + index * 4;  // blue, green, red, reserved
    return RGB(quad[2], quad[1], quad[0]);
  };
  for (long long row = 0; row < rows; ++row) {
    const BYTE* line = dib.data() + pixels_at + static_cast<std::size_t>(row) * stride;
    // A positive height stores the bottom row first: with 3 rows, stored row 0 goes to y = 2.
    int y = static_cast<int>(top_down ? row : rows - 1 - row);
    for (int x = 0; x < width; ++x) {
      COLORREF colour;
      if (bits >= 24) {
        // Bytes are stored blue, green, red; at 32 bits the fourth byte is ignored.
        const BYTE* p = line + static_cast<std::size_t>(x) * (bits / 8);
        colour = RGB(p[2], p[1], p[0]);
      } else {
        std::size_t bit = static_cast<std::size_t>(x) * bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12, so byte
        // 1 is shifted by 0 and gives its low half, while x = 2 is shifted by 4 and gives the high
        // half.
        unsigned index = (line[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        auto entry = palette(index);
        if (!entry) return Refuse(error, "pixel outside the colour table");
        colour = *entry;
      }
      surface->SetPixel(x, y, colour);
    }
  }
  return surface;
}

std::vector<BYTE> EncodeDib(const gdi::Surface& surface) {
  std::size_t stride = ((static_cast<std::size_t>(surface.width()) * 24 + 31) / 32) * 4;
  DibHeader header{};
  header.size = sizeof(DibHeader);
  header.width = static_cast<std::uint32_t>(surface.width());
  header.height = static_cast<std::uint32_t>(surface.height());
  header.planes = 1;
  header.bit_count = 24;
  header.image_size = static_cast<std::uint32_t>(stride * static_cast<std::size_t>(surface.height()));
  // The vector starts zeroed, so the padding at the end of each row is zero without being written.
  std::vector<BYTE> dib(sizeof header + stride * static_cast<std::size_t>(surface.height()));
  std::memcpy(dib.data(), &header, sizeof header);
  for (int y = 0; y < surface.height(); ++y) {
    // The header's height is positive, so y = 0 has to go to the last stored row.
    BYTE* line = dib.data() + sizeof header + static_cast<std::size_t>(surface.height() - 1 - y) * stride;
    for (int x = 0; x < surface.width(); ++x) {
      COLORREF c = surface.GetPixel(x, y);
      line[x * 3] = GetBValue(c);
      line[x * 3 + 1] = GetGValue(c);
      line[x * 3 + 2] = GetRValue(c);
    }
  }
  return dib;
}

std::shared_ptr<gdi::Surface> DecodeBmpFile(std::span<const BYTE> file, std::string* error) {
  if (file.size() < kBmpFileHeaderSize + sizeof(DibHeader)) return Refuse(error, "shorter than its headers");
  if (file[0] != 'B' || file[1] != 'M') return Refuse(error, "no \"BM\" at its start");
  // The file header holds the offset of the pixel rows at byte 10, counted from the start of the
  // file.
  std::uint32_t rows_at = core::LoadLe32(file.data() + 10);
  std::span<const BYTE> dib = file.subspan(kBmpFileHeaderSize);
  DibHeader header;
  std::memcpy(&header, dib.data(), sizeof header);
  unsigned bits = header.bit_count;
  // The file form takes the depths a picture file of the installer has; 32 bits are refused.
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return Refuse(error, "unsupported depth");
  std::uint32_t header_size = header.size;
  if (header_size < sizeof(DibHeader) || header_size > dib.size()) return Refuse(error, "bad header size");
  std::optional<std::size_t> entries = PaletteEntries(header);
  if (!entries) return Refuse(error, "colour table larger than the depth allows");
  std::size_t palette_size = *entries;
  // The colour table follows the header; the rows may start further on, never inside it.
  std::size_t table_end = kBmpFileHeaderSize + header_size + palette_size * 4;
  // For a 40-byte header and 16 colours, the table ends 104 bytes past the file header.
  if (table_end > file.size()) return Refuse(error, "colour table cut short");
  if (rows_at < table_end || rows_at > file.size()) return Refuse(error, "pixel rows outside the file");
  // DecodeDib expects the rows straight after the colour table, so any gap between them in the
  // file is left out of the joined copy. Missing rows are caught there, not here.
  std::vector<BYTE> joined(file.begin() + kBmpFileHeaderSize, file.begin() + static_cast<std::ptrdiff_t>(table_end));
  joined.insert(joined.end(), file.begin() + rows_at, file.end());
  return DecodeDib(joined, error);
}

std::vector<BYTE> EncodeBmpFile(const gdi::Surface& surface) {
  std::vector<BYTE> dib = EncodeDib(surface);
  std::vector<BYTE> file(kBmpFileHeaderSize + dib.size());
  file[0] = 'B';
  file[1] = 'M';
  core::StoreLe32(file.data() + 2, static_cast<std::uint32_t>(file.size()));
  // At 24 bits there is no colour table, so the rows begin right after the two headers.
  core::StoreLe32(file.data() + 10, static_cast<std::uint32_t>(kBmpFileHeaderSize + sizeof(DibHeader)));
  std::memcpy(file.data() + kBmpFileHeaderSize, dib.data(), dib.size());
  return file;
}

}  // namespace velarion::resources

HBITMAP LoadBitmap(HINSTANCE instance, LPCSTR name) {
  using namespace velarion;
  // The name is a resource number carried in the pointer, from 1 to 0xFFFF; a pointer to a real
  // string is above that range and gives null.
  auto number = reinterpret_cast<std::uintptr_t>(name);
  if (number == 0 || number > 0xFFFF) return nullptr;
  auto bytes = resources::ModuleResources(instance).Find(RT_BITMAP, static_cast<WORD>(number), resources::GetUiLanguage());
  if (!bytes) return nullptr;
  // A bitmap resource is stored without the file header, so the plain DIB decoder is the one to
  // use.
  return gdi::CreateBitmapFromSurface(resources::DecodeDib(*bytes));
}
