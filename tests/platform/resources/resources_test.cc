/*
 * Exercises resource lookup by type, id and language, then what is built on it: string tables,
 * version blocks and bitmaps, up to LoadString and LoadBitmap. ModuleResources(nullptr) is the
 * program's own table and is shared between tests, whereas a local ResourceModule stands alone.
 * SmallDib and HandMadeBmp assemble their pictures byte by byte, so the decoders are checked
 * against a layout that does not come from the encoder under test.
 */
#include "platform/resources/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/resources/bitmap_resource.h"
#include "platform/win32/data_exchange.h"

namespace {

using namespace velarion::resources;

class ResourcesTest : public ::testing::Test {
 protected:
  // Runs on both sides of a test, because ModuleResources(nullptr) hands out the one table of the
  // program, and strings left in it would reach the next test.
  void SetUp() override { ResetResources(); }
  void TearDown() override { ResetResources(); }
};

std::string Load(UINT id, int size = 256) {
  // Filled with 'x' so that a terminator LoadString did not write is not there by chance; the
  // length returned must agree with strlen. size has to be at least 1, since the result is read as
  // a terminated string.
  std::vector<char> buffer(static_cast<std::size_t>(size), 'x');
  int length = LoadString(nullptr, id, buffer.data(), size);
  EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(buffer.data()));
  return buffer.data();
}

TEST_F(ResourcesTest, IdsRepeatAcrossTypesAndLanguagesFallBack) {
  ResourceModule module;
  module.Add(RT_DIALOG, 100, kEnglish, {1});
  module.Add(RT_MENU, 100, kEnglish, {2});
  module.Add(RT_DIALOG, 100, 0x0407, {3});
  module.Add(RT_ICON, 7, 0x040C, {4});
  struct Case {
    WORD type, id;
    LANGID asked;
    int expected;  // first byte, or -1 when absent
  };
  // The order is the exact language, then one with the same primary language (the low ten bits:
  // 0x0807 and 0x0407 both give 7), then English, then what else there is. Type and id do not fall
  // back: 100 exists as a dialog and a menu but not as a string.
  const Case cases[] = {
      {RT_DIALOG, 100, kEnglish, 1}, {RT_MENU, 100, kEnglish, 2},
      {RT_DIALOG, 100, 0x0407, 3},    // exact
      {RT_DIALOG, 100, 0x0807, 3},    // another variety of German
      {RT_DIALOG, 100, 0x0406, 1},    // Danish is missing: English
      {RT_ICON, 7, 0x0406, 4},        // no English either: whatever there is
      {RT_MENU, 101, kEnglish, -1}, {RT_STRING, 100, kEnglish, -1},
  };
  for (const Case& c : cases) {
    auto found = module.Find(c.type, c.id, c.asked);
    if (c.expected < 0) {
      EXPECT_FALSE(found) << c.type << "/" << c.id;
    } else {
      ASSERT_TRUE(found) << c.type << "/" << c.id << "/" << c.asked;
      EXPECT_EQ((*found)[0], c.expected) << c.type << "/" << c.id << "/" << c.asked;
    }
  }
  EXPECT_EQ(module.LanguagesOf(RT_DIALOG, 100), (std::vector<LANGID>{0x0407, kEnglish}));
}

TEST_F(ResourcesTest, StringTablesInTwelveLanguages) {
  std::set<LANGID> ids;
  for (const Language& language : kLanguages) ids.insert(language.id);
  EXPECT_EQ(ids.size(), 12u);
  EXPECT_EQ(kLanguages[0].id, kEnglish);

  ResourceModule& program = ModuleResources(nullptr);
  for (const Language& language : kLanguages) program.SetString(language.id, 200, language.name);
  program.SetString(kEnglish, 201, "Only in English");
  for (const Language& language : kLanguages) {
    SetUiLanguage(language.id);
    EXPECT_EQ(Load(200), language.name);
    EXPECT_EQ(Load(201), "Only in English") << "a string missing in a language comes from English";
  }
  SetUiLanguage(0x0406);
  program.SetString(0x0406, 202, "\xC3\x86ndre \xE2\x82\xAC \xE4\xB8\xAD");  // "Ændre € " and a CJK letter
  EXPECT_EQ(Load(202), "\xC6ndre \x80 ?") << "the ANSI code page, with '?' for what it lacks";
  EXPECT_EQ(program.String(202, 0x0406), "\xC3\x86ndre \xE2\x82\xAC \xE4\xB8\xAD");
}

TEST_F(ResourcesTest, LoadStringCutsAndTerminates) {
  ModuleResources(nullptr).SetString(kEnglish, 300, "Monitor");
  // The size includes the terminator: 4 leaves room for three letters, 1 for none.
  EXPECT_EQ(Load(300, 4), "Mon");
  EXPECT_EQ(Load(300, 1), "");
  EXPECT_EQ(Load(301), "");
  EXPECT_EQ(LoadString(nullptr, 300, nullptr, 10), 0);
  // Another module's table is its own.
  HINSTANCE other = reinterpret_cast<HINSTANCE>(std::uintptr_t{0x10000});
  char buffer[16];
  EXPECT_EQ(LoadString(other, 300, buffer, sizeof buffer), 0);
}

TEST_F(ResourcesTest, StringBlocksHaveTheSystemLayout) {
  std::vector<std::u16string> strings(16);
  strings[1] = u"Hi";
  // A block is 16 entries, each a 16-bit length and then its UTF-16 units without a terminator.
  // Entry 0 is empty, entry 1 is "Hi", and the 14 others add two zero bytes apiece: 8 + 28 = 36
  // bytes.
  std::vector<BYTE> expected = {0, 0, 2, 0, 'H', 0, 'i', 0};
  expected.resize(expected.size() + 14 * 2, 0);
  EXPECT_EQ(BuildStringBlock(strings), expected);
  ASSERT_TRUE(ParseStringBlock(expected));
  EXPECT_EQ((*ParseStringBlock(expected))[1], u"Hi");

  // Setting string 17 goes to block 2, entry 1.
  ResourceModule module;
  // The block number is id / 16 + 1 and the entry id % 16: 17 / 16 + 1 = 2 and 17 % 16 = 1, so the
  // bytes equal the block built above.
  module.SetString(kEnglish, 17, "Hi");
  auto block = module.Find(RT_STRING, 2, kEnglish);
  ASSERT_TRUE(block);
  EXPECT_EQ(std::vector<BYTE>(block->begin(), block->end()), expected);

  const std::vector<BYTE> bad[] = {
      {},
      std::vector<BYTE>(expected.begin(), expected.end() - 1),  // the last length cut
      {0, 0, 9, 0, 'H', 0},                                      // a length past the end
  };
  for (const auto& b : bad) EXPECT_FALSE(ParseStringBlock(b)) << b.size();
}

TEST_F(ResourcesTest, ClassLibraryPromptsUnderTheirIds) {
  AddClassLibraryStrings();
  EXPECT_EQ(Load(61712), "Please enter an integer.");
  EXPECT_EQ(Load(61714), "Please enter an integer between %1 and %2.");
  EXPECT_EQ(Load(61716), "Please enter no more than %1 characters.");
  std::string prompt;
  AfxFormatString1(prompt, AFX_IDP_PARSE_STRING_SIZE, "8");
  EXPECT_EQ(prompt, "Please enter no more than 8 characters.");
}

TEST_F(ResourcesTest, VersionResourceIsTheBlockTheVersionReaderReads) {
  velarion::win32::VersionResource version;
  version.translations = {{0x0409, 0x04B0}};
  // The key is the translation pair in hexadecimal, 0409 and 04b0 joined; the path given to
  // FindVersionValue must use the same key.
  version.strings["040904b0"] = {{"FileVersion", "1.2.3.4"}};
  ModuleResources(nullptr).SetVersion(version);
  auto block = ModuleResources(nullptr).Find(RT_VERSION, 1, GetUiLanguage());
  ASSERT_TRUE(block);
  auto value = velarion::win32::FindVersionValue(*block, "\\StringFileInfo\\040904b0\\FileVersion");
  ASSERT_TRUE(value);
  EXPECT_STREQ(reinterpret_cast<const char*>(value->data()), "1.2.3.4");
}

// A hand-built 3 x 2 bitmap, 8 bits a pixel, rows top-down, with a two-colour table.
std::vector<BYTE> SmallDib(int height, std::uint32_t colours_used, BYTE last_index) {
  std::vector<BYTE> dib = {40, 0, 0, 0, 3, 0, 0, 0};
  velarion::core::AppendLe32(dib, static_cast<std::uint32_t>(height));
  dib.insert(dib.end(), {1, 0, 8, 0});
  // Zeroes bytes 16 to 31, the compression field among them, so that the colour count lands at
  // byte 32.
  dib.resize(32, 0);
  velarion::core::AppendLe32(dib, colours_used);
  velarion::core::AppendLe32(dib, 0);
  // Table entries are stored blue, green, red, zero. There are two of them whatever colours_used
  // claims.
  dib.insert(dib.end(), {0, 0, 255, 0, /* red */ 255, 0, 0, 0 /* blue */});
  dib.insert(dib.end(), {0, 1, 0, 0, /* row 0 */ 1, 1, last_index, 0 /* row 1 */});
  return dib;
}

TEST_F(ResourcesTest, DibsAreReadAndWritten) {
  std::string error;
  auto top_down = DecodeDib(SmallDib(-2, 2, 0), &error);
  ASSERT_TRUE(top_down) << error;
  EXPECT_EQ(top_down->GetPixel(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(top_down->GetPixel(1, 0), RGB(0, 0, 255));
  EXPECT_EQ(top_down->GetPixel(2, 1), RGB(255, 0, 0));
  auto bottom_up = DecodeDib(SmallDib(2, 2, 0), &error);
  ASSERT_TRUE(bottom_up) << error;
  EXPECT_EQ(bottom_up->GetPixel(1, 1), RGB(0, 0, 255)) << "the first row stored is the bottom one";
  EXPECT_EQ(bottom_up->GetPixel(0, 0), RGB(0, 0, 255));

  auto round_trip = DecodeDib(EncodeDib(*top_down), &error);
  ASSERT_TRUE(round_trip) << error;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(round_trip->GetPixel(x, y), top_down->GetPixel(x, y));

  auto cut = SmallDib(-2, 2, 0);
  // The byte lost is only the padding of the last row, and the picture is refused all the same.
  cut.pop_back();
  auto compressed = SmallDib(-2, 2, 0);
  compressed[16] = 1;
  auto deep = SmallDib(-2, 2, 0);
  deep[14] = 16;
  auto huge_palette = SmallDib(-2, 300, 0);
  struct Case {
    std::vector<BYTE> dib;
    const char* reason;
  };
  const Case bad[] = {
      {std::vector<BYTE>(39, 0), "shorter than its header"},
      {cut, "pixel rows cut short"},
      {compressed, "compressed"},
      {deep, "unsupported depth"},
      {huge_palette, "colour table larger"},
      {SmallDib(-2, 2, 5), "pixel outside the colour table"},
      {SmallDib(0, 2, 0), "bad size"},
  };
  for (const Case& c : bad) {
    // Cleared so that a reason left by the case before cannot satisfy the search.
    error.clear();
    EXPECT_FALSE(DecodeDib(c.dib, &error)) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST_F(ResourcesTest, LoadBitmapGivesAHandleOverTheResource) {
  ModuleResources(nullptr).Add(RT_BITMAP, 7, kEnglish, SmallDib(-2, 2, 0));
  HBITMAP bitmap = LoadBitmap(nullptr, reinterpret_cast<LPCSTR>(std::uintptr_t{7}));
  ASSERT_NE(bitmap, nullptr);
  SIZE size{};
  ASSERT_TRUE(GetBitmapDimensionEx(bitmap, &size));
  EXPECT_EQ(size.cx, 3);
  EXPECT_EQ(size.cy, 2);
  EXPECT_EQ(velarion::gdi::SurfaceOfBitmap(bitmap)->GetPixel(1, 0), RGB(0, 0, 255));
  EXPECT_TRUE(DeleteObject(bitmap));
  // The application's instance handle names the program as null does; another does not.
  HBITMAP through_instance =
      LoadBitmap(reinterpret_cast<HINSTANCE>(kProgramInstanceValue), reinterpret_cast<LPCSTR>(std::uintptr_t{7}));
  ASSERT_NE(through_instance, nullptr);
  EXPECT_TRUE(DeleteObject(through_instance));
  EXPECT_EQ(LoadBitmap(reinterpret_cast<HINSTANCE>(std::uintptr_t{0x10000000}), reinterpret_cast<LPCSTR>(std::uintptr_t{7})),
            nullptr);
  EXPECT_EQ(LoadBitmap(nullptr, reinterpret_cast<LPCSTR>(std::uintptr_t{8})), nullptr);
  // Resource 8 above does not exist; 9 does, but its three bytes are no bitmap. Both give null.
  ModuleResources(nullptr).Add(RT_BITMAP, 9, kEnglish, {1, 2, 3});
  EXPECT_EQ(LoadBitmap(nullptr, reinterpret_cast<LPCSTR>(std::uintptr_t{9})), nullptr);
}

}  // namespace

namespace {

// A .bmp file built by hand: a 3 x 2 picture at `bits` a pixel, rows top-down or bottom-up,
// the rows `gap` bytes after the colour table. Pixels: top row red, green, blue; bottom row
// white, black, red.
std::vector<BYTE> HandMadeBmp(int bits, bool top_down, std::size_t gap = 0) {
  const COLORREF top[3] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
  const COLORREF bottom[3] = {RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 0, 0)};
  const COLORREF palette[5] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255), RGB(0, 0, 0)};
  auto index = [&](COLORREF c) {
    for (int i = 0; i < 5; ++i)
      if (palette[i] == c) return i;
    return 0;
  };
  std::vector<BYTE> out(14 + 40);
  std::size_t entries = bits == 1 ? 2 : bits <= 8 ? 5 : 0;
  auto put32 = [&](std::size_t at, std::uint32_t v) { velarion::core::StoreLe32(out.data() + at, v); };
  out[0] = 'B';
  out[1] = 'M';
  put32(14, 40);
  put32(18, 3);
  put32(22, top_down ? static_cast<std::uint32_t>(-2) : 2u);
  out[26] = 1;
  out[28] = static_cast<BYTE>(bits);
  put32(46, static_cast<std::uint32_t>(entries));
  for (std::size_t i = 0; i < entries; ++i) {
    COLORREF c = palette[i];
    out.insert(out.end(), {GetBValue(c), GetGValue(c), GetRValue(c), 0});
  }
  // The filler is not zero, so a reader that takes the rows to start right after the table gets
  // wrong pixels.
  out.insert(out.end(), gap, 0xEE);
  // The row offset can be written only now, when table and gap are in place and the size is where
  // the rows begin.
  put32(10, static_cast<std::uint32_t>(out.size()));
  // Bits are rounded up to whole 32-bit words: 3 pixels take 4 bytes at 1, 4 or 8 bits, and at 24
  // bits (72 + 31) / 32 = 3 words, 12 bytes.
  std::size_t stride = ((3 * static_cast<std::size_t>(bits) + 31) / 32) * 4;
  for (int r = 0; r < 2; ++r) {
    // The first row stored is the top one when top_down is set and the bottom one when it is not;
    // the comparison swaps them for the second.
    const COLORREF* row = (r == 0) == top_down ? top : bottom;
    std::vector<BYTE> line(stride, 0);
    for (int x = 0; x < 3; ++x) {
      // A 1-bit picture holds red (0) and green (1) only: its other pixels become red.
      int i = bits == 1 ? (row[x] == RGB(0, 255, 0) ? 1 : 0) : index(row[x]);
      if (bits == 24) {
        line[static_cast<std::size_t>(x) * 3] = GetBValue(row[x]);
        line[static_cast<std::size_t>(x) * 3 + 1] = GetGValue(row[x]);
        line[static_cast<std::size_t>(x) * 3 + 2] = GetRValue(row[x]);
      } else {
        std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bits);
        // Pixels fill a byte from its high end: at 4 bits, x = 1 gives bit 4 and shift 8 - 4 - 4 =
        // 0, the low half; at 1 bit, x = 2 gives shift 5.
        line[bit / 8] |= static_cast<BYTE>(i << (8 - bits - bit % 8));
      }
    }
    out.insert(out.end(), line.begin(), line.end());
  }
  put32(2, static_cast<std::uint32_t>(out.size()));
  return out;
}

}  // namespace

TEST(BmpFileTest, ReadsEveryDepthInEitherRowOrderFromWhereTheHeaderSaysTheRowsStart) {
  for (int bits : {1, 4, 8, 24}) {
    for (bool top_down : {false, true}) {
      for (std::size_t gap : {std::size_t{0}, std::size_t{6}}) {
        std::string error;
        auto surface = DecodeBmpFile(HandMadeBmp(bits, top_down, gap), &error);
        ASSERT_TRUE(surface) << bits << " " << top_down << " " << gap << ": " << error;
        EXPECT_EQ(surface->width(), 3);
        EXPECT_EQ(surface->height(), 2);
        // Green tells the row order even at 1 bit, where the bottom row is red throughout. The
        // blue and white pixels turn red at that depth and are checked only at the others.
        EXPECT_EQ(surface->GetPixel(1, 0), RGB(0, 255, 0)) << bits << " " << top_down;
        EXPECT_EQ(surface->GetPixel(0, 0), RGB(255, 0, 0)) << bits << " " << top_down;
        if (bits != 1) {
          EXPECT_EQ(surface->GetPixel(2, 0), RGB(0, 0, 255)) << bits << " " << top_down;
          EXPECT_EQ(surface->GetPixel(0, 1), RGB(255, 255, 255)) << bits << " " << top_down;
        }
      }
    }
  }
}

TEST(BmpFileTest, RefusesWhatIsNoReadableBmpFile) {
  auto with = [](std::vector<BYTE> file, std::size_t at, std::uint32_t value) {
    velarion::core::StoreLe32(file.data() + at, value);
    return file;
  };
  std::vector<BYTE> good = HandMadeBmp(8, false);
  std::vector<BYTE> no_magic = good;
  no_magic[0] = 'X';
  std::vector<BYTE> thirty_two = good;
  thirty_two[28] = 32;
  std::vector<BYTE> cut(good.begin(), good.end() - 1);
  std::vector<BYTE> headers_only(good.begin(), good.begin() + 53);
  // good is 54 + 5 * 4 + 8 = 82 bytes long and its table ends at 74: row offset 58 falls inside
  // the table, and 200 colours would need 800 bytes.
  const std::pair<const char*, std::vector<BYTE>> cases[] = {
      {"empty", {}},
      {"headers cut short", headers_only},
      {"no BM", no_magic},
      {"32 bits", thirty_two},
      {"rows cut short", cut},
      {"rows inside the colour table", with(good, 10, 14 + 40 + 4)},
      {"rows past the end", with(good, 10, static_cast<std::uint32_t>(good.size() + 1))},
      {"rows offset wraps", with(good, 10, 0xFFFFFFF0u)},
      {"header size past the end", with(good, 14, 0x7FFFFFFFu)},
      {"colour table larger than the depth", with(good, 46, 257)},
      {"colour table past the end", with(good, 46, 200)},
      {"compressed", with(good, 30, 1)},
  };
  for (const auto& [name, file] : cases) EXPECT_FALSE(DecodeBmpFile(file)) << name;
  // The unchanged file still reads, so the refusals come from the changes made.
  EXPECT_TRUE(DecodeBmpFile(good));
}
