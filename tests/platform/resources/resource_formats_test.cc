/*
 * Checks the byte formats of dialog templates, menus and icon groups, and the conversion between
 * 1252 text and UTF-16, mostly by encoding a sample and decoding it again. The samples carry
 * negative coordinates, an id at the 16-bit limit and a pop-up within a pop-up, so that a field
 * lost or widened wrongly shows. The refusal tests mostly start from a valid sample and cut,
 * lengthen or alter it, so that the decoder has one thing to object to.
 */
#include "platform/resources/resource_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/byte_order.h"
#include "platform/resources/resources.h"

namespace {

using namespace velarion;
using namespace velarion::resources;

ui::DialogTemplate SampleDialog() {
  ui::DialogTemplate dialog;
  dialog.style = 0x80C80040;
  dialog.ex_style = 0x00010000;
  dialog.x = -3;
  dialog.y = 4;
  dialog.cx = 252;
  dialog.cy = 218;
  dialog.caption = "Konfiguration \xE6\xF8\xE5 \x80";  // Danish letters and the euro sign in 1252
  dialog.font_name = "MS Shell Dlg";
  dialog.font_size = 8;
  dialog.menu_id = 133;
  ui::DialogItemTemplate text;
  text.class_name = "STATIC";
  text.text = "&Status:";
  text.id = 0xFFFF;
  text.style = 0x50000000;
  text.x = 7;
  text.y = -9;
  text.cx = 40;
  text.cy = 8;
  // The copy shares class, style and place with the text item; its string is emptied because it
  // names its text by number.
  ui::DialogItemTemplate icon = text;
  icon.text.clear();
  icon.text_id = 135;
  icon.id = 1085;
  icon.ex_style = 0x200;
  dialog.items = {text, icon};
  return dialog;
}

std::vector<MenuTemplateItem> SampleMenu() {
  MenuTemplateItem open{0, 32777, "&Open", {}};
  MenuTemplateItem lock{kMenuChecked | kMenuGrayed, 32772, "&Lock", {}};
  MenuTemplateItem separator{kMenuSeparator, 0, "", {}};
  MenuTemplateItem exit{kMenuDefault, 32774, "E&xit", {}};
  MenuTemplateItem inner{kMenuPopup, 0, "More", {open}};
  MenuTemplateItem popup{kMenuPopup, 0, "Tray", {open, lock, separator, inner, exit}};
  return {popup};
}

void ExpectSameMenu(const std::vector<MenuTemplateItem>& a, const std::vector<MenuTemplateItem>& b) {
  // Checked first, as the loop indexes b by the size of a. A fatal failure leaves only this level
  // of the recursion; the callers go on.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].flags, b[i].flags) << i;
    EXPECT_EQ(a[i].id, b[i].id) << i;
    EXPECT_EQ(a[i].text, b[i].text) << i;
    ExpectSameMenu(a[i].items, b[i].items);
  }
}

TEST(ResourceFormatsTest, DialogKeepsEveryField) {
  ui::DialogTemplate dialog = SampleDialog();
  std::vector<BYTE> bytes = EncodeDialog(dialog);
  // The caption is stored as UTF-16: the 1252 letters become their Unicode values.
  std::size_t caption_at = 4 + 4 + 8 + 2 + 2;
  ASSERT_EQ(core::LoadLe16(bytes.data() + caption_at), dialog.caption.size());
  // "Konfiguration " is 14 characters, so the letters start at index 14 and the euro sign is at
  // 18: bytes 20 + 2 + 28 = 50 and 20 + 2 + 36 = 58, where the 2 is the length field. 0x80
  // becoming 0x20AC shows a real conversion, since plain widening would leave 0x0080.
  EXPECT_EQ(core::LoadLe16(bytes.data() + caption_at + 2 + 14 * 2), 0x00E6);
  EXPECT_EQ(core::LoadLe16(bytes.data() + caption_at + 2 + 18 * 2), 0x20AC);

  auto read = DecodeDialog(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->style, dialog.style);
  EXPECT_EQ(read->ex_style, dialog.ex_style);
  EXPECT_EQ(read->x, -3);
  EXPECT_EQ(read->cy, 218);
  EXPECT_EQ(read->caption, dialog.caption);
  EXPECT_EQ(read->font_name, "MS Shell Dlg");
  EXPECT_EQ(read->menu_id, 133);
  ASSERT_EQ(read->items.size(), 2u);
  EXPECT_EQ(read->items[0].text, "&Status:");
  EXPECT_EQ(read->items[0].id, 0xFFFF);
  EXPECT_EQ(read->items[0].y, -9);
  EXPECT_EQ(read->items[1].text_id, 135);
  EXPECT_EQ(read->items[1].ex_style, 0x200u);
}

TEST(ResourceFormatsTest, MenuAndIconGroupKeepTheirStructure) {
  auto menu = DecodeMenu(EncodeMenu(SampleMenu()));
  ASSERT_TRUE(menu);
  ExpectSameMenu(*menu, SampleMenu());

  std::vector<IconGroupEntry> group{{16, 1}, {32, 2}};
  auto read = DecodeIconGroup(EncodeIconGroup(group));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[1].size, 32);
  EXPECT_EQ((*read)[1].image_id, 2);
}

// Every reader refuses its input cut short at any length, and with a byte left over.
TEST(ResourceFormatsTest, CutOrLongerBytesAreRefused) {
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    // Plain function pointers suffice, as the lambdas below capture nothing.
    bool (*reads)(std::span<const BYTE>);
  };
  const Case cases[] = {
      {"dialog", EncodeDialog(SampleDialog()), [](std::span<const BYTE> b) { return DecodeDialog(b).has_value(); }},
      {"menu", EncodeMenu(SampleMenu()), [](std::span<const BYTE> b) { return DecodeMenu(b).has_value(); }},
      {"icon group", EncodeIconGroup({{16, 1}, {32, 2}}),
       [](std::span<const BYTE> b) { return DecodeIconGroup(b).has_value(); }},
  };
  for (const Case& c : cases) {
    // The whole input must read, or the refusals below would prove nothing.
    ASSERT_TRUE(c.reads(c.bytes)) << c.name;
    for (std::size_t length = 0; length < c.bytes.size(); ++length) {
      EXPECT_FALSE(c.reads(std::span<const BYTE>(c.bytes.data(), length))) << c.name << " cut to " << length;
    }
    std::vector<BYTE> longer = c.bytes;
    longer.push_back(0);
    EXPECT_FALSE(c.reads(longer)) << c.name << " with a byte more";
  }
}

TEST(ResourceFormatsTest, ValuesThatCannotBeMeantAreRefused) {
  // A text count that runs past the end.
  std::vector<BYTE> dialog = EncodeDialog(SampleDialog());
  // Offset 20 is the caption's length, as worked out in DialogKeepsEveryField; it now claims 65535
  // characters.
  core::StoreLe16(dialog.data() + 20, 0xFFFF);
  EXPECT_FALSE(DecodeDialog(dialog));

  // A control without a class.
  ui::DialogTemplate classless = SampleDialog();
  classless.items[0].class_name.clear();
  EXPECT_FALSE(DecodeDialog(EncodeDialog(classless)));

  // An unknown menu flag.
  std::vector<BYTE> menu = EncodeMenu({MenuTemplateItem{0, 1, "A", {}}});
  core::StoreLe16(menu.data() + 2, 0x4000);
  EXPECT_FALSE(DecodeMenu(menu));

  // Pop-ups nested beyond the limit, and just within it.
  auto nested = [](int depth) {
    std::vector<MenuTemplateItem> items{MenuTemplateItem{0, 1, "leaf", {}}};
    // A pass wraps the list in one more pop-up, so depth is the number of pop-ups above the leaf.
    // The right side copies items before the assignment replaces it.
    for (int i = 0; i < depth; ++i) items = {MenuTemplateItem{kMenuPopup, 0, "p", items}};
    return EncodeMenu(items);
  };
  EXPECT_TRUE(DecodeMenu(nested(kMostMenuDepth)));
  EXPECT_FALSE(DecodeMenu(nested(kMostMenuDepth + 1)));

  // An icon of no size, one larger than 256 pixels, and a group without entries.
  EXPECT_FALSE(DecodeIconGroup(EncodeIconGroup({{0, 1}})));
  EXPECT_FALSE(DecodeIconGroup(EncodeIconGroup({{257, 1}})));
  EXPECT_FALSE(DecodeIconGroup(EncodeIconGroup({})));
}

TEST(ResourceFormatsTest, AnsiTextsRoundTripThroughUtf16) {
  // The letters the utility's languages use, and the 1252 specials, each in its 1252 byte.
  const std::string ansi = "\xC4\xD6\xDC\xE4\xF6\xFC\xDF\xE9\xE8\xEA\xE7\xE0\xF1\xE3\xF5\xC6\xD8\xC5\xE6\xF8\xE5\x80\x9C";
  // Going there and back would also succeed if both directions shared one mistake, hence the fixed
  // value for the euro sign below.
  EXPECT_EQ(AnsiFromUtf16(Utf16FromAnsi(ansi)), ansi);
  EXPECT_EQ(Utf16FromAnsi("\x80")[0], 0x20AC);
  EXPECT_TRUE(IsAnsiText("Bl\xC3\xA5 \xE2\x82\xAC"));  // "Blå €" in UTF-8
  EXPECT_FALSE(IsAnsiText("\xD0\x96"));             // a Cyrillic letter
  // '?' also stands in for letters the code page lacks, so a real one must not be taken for a
  // failed conversion.
  EXPECT_TRUE(IsAnsiText("?"));
}

}  // namespace
