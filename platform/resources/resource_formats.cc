/*
 * Turns dialog templates, menus and icon groups into bytes and back, and picks an icon's picture
 * out of a module. Each encoder and its decoder must handle the same fields in the same order, as
 * the bytes carry no field names or tags. The decoders pull fields through a Reader, whose first
 * failure sticks, and give a result only if all bytes were used up. IconSurface builds on this: it
 * decodes a group, chooses an entry and hands that entry's image to DecodeDib.
 */
#include "platform/resources/resource_formats.h"

#include "platform/core/byte_order.h"
#include "platform/resources/bitmap_resource.h"
#include "platform/resources/resources.h"

namespace velarion::resources {
namespace {

// Reads fields in order; once a read would pass the end, every later read fails too.
class Reader {
 public:
  explicit Reader(std::span<const BYTE> bytes) : bytes_(bytes) {}

  bool Word(WORD* out) {
    if (!Have(2)) return false;
    *out = core::LoadLe16(bytes_.data() + at_);
    at_ += 2;
    return true;
  }
  bool Short(short* out) {
    WORD value;
    if (!Word(&value)) return false;
    *out = static_cast<short>(value);
    return true;
  }
  bool Dword(DWORD* out) {
    if (!Have(4)) return false;
    *out = core::LoadLe32(bytes_.data() + at_);
    at_ += 4;
    return true;
  }
  bool Text(std::string* out) {
    WORD count;
    if (!Word(&count)) return false;
    // The count is in 16-bit units, so it is held against half the bytes left: with 5 bytes left,
    // 2 units fit and a count of 3 fails. The loop below then needs no check of its own.
    if ((bytes_.size() - at_) / 2 < count) return Fail();
    std::u16string wide;
    for (WORD i = 0; i < count; ++i, at_ += 2) wide.push_back(static_cast<char16_t>(core::LoadLe16(bytes_.data() + at_)));
    *out = AnsiFromUtf16(wide);
    return true;
  }
  bool AtEnd() const { return ok_ && at_ == bytes_.size(); }

 private:
  bool Have(std::size_t size) {
    // at_ never passes the end of the bytes, so the subtraction cannot wrap round. Every move of
    // at_ must be preceded by a check like this one to keep that true.
    if (!ok_ || bytes_.size() - at_ < size) return Fail();
    return true;
  }
  bool Fail() {
    ok_ = false;
    return false;
  }

  std::span<const BYTE> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The count field holds 16 bits, so a longer text is cut to 65535 units, in the count and in the
// units alike. An empty text still takes two bytes, its zero count.
void AppendText(std::vector<BYTE>& out, const std::string& ansi) {
  std::u16string wide = Utf16FromAnsi(ansi);
  core::AppendLe16(out, static_cast<WORD>(std::min<std::size_t>(wide.size(), 0xFFFF)));
  for (std::size_t i = 0; i < wide.size() && i < 0xFFFF; ++i) core::AppendLe16(out, wide[i]);
}

void AppendShort(std::vector<BYTE>& out, short value) { core::AppendLe16(out, static_cast<WORD>(value)); }

void AppendMenuItems(std::vector<BYTE>& out, const std::vector<MenuTemplateItem>& items) {
  core::AppendLe16(out, static_cast<WORD>(items.size()));
  for (const MenuTemplateItem& item : items) {
    core::AppendLe16(out, static_cast<WORD>(item.flags));
    core::AppendLe16(out, item.id);
    AppendText(out, item.text);
    // Sub-items are written only under the pop-up flag, because the reader looks for a nested list
    // only when it sees that flag.
    if (item.flags & kMenuPopup) AppendMenuItems(out, item.items);
  }
}

bool ReadMenuItems(Reader& in, int depth, std::vector<MenuTemplateItem>* out) {
  // Depth 0 is the menu's own list, so pop-up lists at depths 1 to 8 are read and one at depth 9
  // is refused.
  if (depth > kMostMenuDepth) return false;
  WORD count;
  if (!in.Word(&count)) return false;
  for (WORD i = 0; i < count; ++i) {
    MenuTemplateItem item;
    WORD flags;
    if (!in.Word(&flags) || !in.Word(&item.id) || !in.Text(&item.text)) return false;
    // One unknown bit refuses the whole menu: flags of 0x12 hold the pop-up bit 0x10 and the
    // unknown bit 0x2.
    if (flags & ~kMenuKnownFlags) return false;
    item.flags = flags;
    if ((flags & kMenuPopup) && !ReadMenuItems(in, depth + 1, &item.items)) return false;
    out->push_back(std::move(item));
  }
  return true;
}

}  // namespace

// With no items and all three texts empty, the result is 28 bytes: 20 of fixed fields, three zero
// counts and the item count.
std::vector<BYTE> EncodeDialog(const ui::DialogTemplate& dialog) {
  std::vector<BYTE> out;
  core::AppendLe32(out, dialog.style);
  core::AppendLe32(out, dialog.ex_style);
  for (short value : {dialog.x, dialog.y, dialog.cx, dialog.cy}) AppendShort(out, value);
  core::AppendLe16(out, dialog.menu_id);
  core::AppendLe16(out, dialog.font_size);
  AppendText(out, dialog.caption);
  AppendText(out, dialog.font_name);
  AppendText(out, dialog.class_name);
  core::AppendLe16(out, static_cast<WORD>(dialog.items.size()));
  for (const ui::DialogItemTemplate& item : dialog.items) {
    AppendText(out, item.class_name);
    AppendText(out, item.text);
    core::AppendLe16(out, item.text_id);
    core::AppendLe16(out, item.id);
    core::AppendLe32(out, item.style);
    core::AppendLe32(out, item.ex_style);
    for (short value : {item.x, item.y, item.cx, item.cy}) AppendShort(out, value);
  }
  return out;
}

std::optional<ui::DialogTemplate> DecodeDialog(std::span<const BYTE> bytes) {
  Reader in(bytes);
  ui::DialogTemplate dialog;
  WORD count = 0;
  bool read = in.Dword(&dialog.style) && in.Dword(&dialog.ex_style) && in.Short(&dialog.x) && in.Short(&dialog.y) &&
              in.Short(&dialog.cx) && in.Short(&dialog.cy) && in.Word(&dialog.menu_id) && in.Word(&dialog.font_size) &&
              in.Text(&dialog.caption) && in.Text(&dialog.font_name) && in.Text(&dialog.class_name) && in.Word(&count);
  if (!read) return std::nullopt;
  // The count is not used to reserve memory; a count too large for the data ends at the first read
  // that fails.
  for (WORD i = 0; i < count; ++i) {
    ui::DialogItemTemplate item;
    if (!in.Text(&item.class_name) || !in.Text(&item.text) || !in.Word(&item.text_id) || !in.Word(&item.id) ||
        !in.Dword(&item.style) || !in.Dword(&item.ex_style) || !in.Short(&item.x) || !in.Short(&item.y) ||
        !in.Short(&item.cx) || !in.Short(&item.cy)) {
      return std::nullopt;
    }
    // A control without a class cannot be made; the template is damaged.
    if (item.class_name.empty()) return std::nullopt;
    dialog.items.push_back(std::move(item));
  }
  // Bytes left over mean that the counts and the data disagree, so the template is refused.
  if (!in.AtEnd()) return std::nullopt;
  return dialog;
}

std::vector<BYTE> EncodeMenu(const std::vector<MenuTemplateItem>& items) {
  std::vector<BYTE> out;
  AppendMenuItems(out, items);
  return out;
}

std::optional<std::vector<MenuTemplateItem>> DecodeMenu(std::span<const BYTE> bytes) {
  Reader in(bytes);
  std::vector<MenuTemplateItem> items;
  if (!ReadMenuItems(in, 0, &items) || !in.AtEnd()) return std::nullopt;
  return items;
}

std::vector<BYTE> EncodeIconGroup(const std::vector<IconGroupEntry>& entries) {
  std::vector<BYTE> out;
  core::AppendLe16(out, static_cast<WORD>(entries.size()));
  for (const IconGroupEntry& entry : entries) {
    core::AppendLe16(out, entry.size);
    core::AppendLe16(out, entry.image_id);
  }
  return out;
}

std::optional<std::vector<IconGroupEntry>> DecodeIconGroup(std::span<const BYTE> bytes) {
  Reader in(bytes);
  WORD count;
  if (!in.Word(&count)) return std::nullopt;
  std::vector<IconGroupEntry> entries;
  for (WORD i = 0; i < count; ++i) {
    IconGroupEntry entry;
    if (!in.Word(&entry.size) || !in.Word(&entry.image_id)) return std::nullopt;
    // An icon of no size cannot be drawn; one larger than a screen is not an icon.
    if (entry.size == 0 || entry.size > 256) return std::nullopt;
    entries.push_back(entry);
  }
  // An empty group is refused too, and IconSurface relies on this: it uses its best entry without
  // a null check.
  if (!in.AtEnd() || entries.empty()) return std::nullopt;
  return entries;
}

std::shared_ptr<gdi::Surface> IconSurface(HINSTANCE instance, WORD id, int size) {
  const ResourceModule& module = ModuleResources(instance);
  auto group_bytes = module.Find(RT_GROUP_ICON, id, GetUiLanguage());
  if (!group_bytes) return nullptr;
  auto group = DecodeIconGroup(*group_bytes);
  if (!group) return nullptr;
  const IconGroupEntry* best = nullptr;
  for (const IconGroupEntry& entry : *group) {
    bool fits = entry.size >= size;
    // An entry that fits replaces one that is too small or a larger one that fits; one too small
    // replaces only a smaller one. With entries 16, 32 and 48, a size of 24 moves from 16 to 32
    // and stays there, while a size of 64 ends at 48. Equal sizes keep the earlier entry.
    if (best == nullptr || (fits && (best->size < size || entry.size < best->size)) || (!fits && best->size < size && entry.size > best->size)) {
      best = &entry;
    }
  }
  auto image = module.Find(RT_ICON, best->image_id, GetUiLanguage());
  return image ? DecodeDib(*image) : nullptr;
}

}  // namespace velarion::resources
