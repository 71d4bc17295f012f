/*
 * Keeps modules' resources in memory and finds them by type, id and language, falling back to
 * other languages. ModuleResources gives the store for an instance, making an empty one on first
 * use. Strings go in and come out as UTF-8 but are stored as UTF-16 in blocks of sixteen;
 * LoadString and ProgramString turn them into ANSI at the end. The map of modules and the user
 * interface language are shared state behind g_lock. The first call of ModuleResources also
 * registers ProgramString with the data exchange.
 */
#include "platform/resources/resources.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "platform/core/byte_order.h"
#include "platform/core/lock.h"
#include "platform/core/text.h"
#include "platform/win32/data_exchange.h"
#include "platform/win32/synch.h"

namespace velarion::resources {
namespace {

constexpr std::size_t kStringsPerBlock = 16;

core::Lock g_lock;
// By the process an emulated program's image belongs to (0 for the OS process's program and
// every library) and the instance.
auto& g_modules VEL_GUARDED_BY(g_lock) = *new std::map<std::pair<DWORD, HINSTANCE>, std::unique_ptr<ResourceModule>>;
LANGID g_language VEL_GUARDED_BY(g_lock) = kEnglish;

}  // namespace

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t code = 0xFFFD;
    // The top bits of the first byte give the sequence's length. Zero marks a byte that cannot
    // start one; such a byte, or a sequence cut off by the end, yields U+FFFD and reading resumes
    // at the next byte.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      ++i;
    } else {
      // The mask strips the length bits: for C3 A9, C3 & 1F is 3, and adding the low six bits of
      // A9 gives E9.
      code = length == 1 ? c : c & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      i += length;
    }
    if (code >= 0x10000) {
      // Codes above the 16-bit range become a surrogate pair: U+1F600 leaves F600, which splits
      // into D83D and DE00.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    // A high surrogate is joined only with a low one right after it, which the ++i below consumes.
    // A lone surrogate falls through to the three-byte form, which Utf16FromUtf8 turns back into
    // the same unit.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

char AnsiFromUtf16(char16_t c) { return core::AnsiFromUnicode(c); }

std::string AnsiFromUtf16(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(AnsiFromUtf16(c));
  return out;
}

std::u16string Utf16FromAnsi(std::string_view text) {
  std::u16string out;
  for (char c : text) out.push_back(core::UnicodeFromAnsi(static_cast<unsigned char>(c)));
  return out;
}

bool IsAnsiText(std::string_view utf8) {
  for (char16_t c : Utf16FromUtf8(utf8)) {
    // A '?' out of the conversion counts as "no ANSI form", unless the text itself had a '?'
    // there.
    if (AnsiFromUtf16(c) == '?' && c != u'?') return false;
  }
  return true;
}

// An entry with the same type, id and language is replaced, and spans that Find gave out for its
// old bytes must not be used afterwards.
void ResourceModule::Add(WORD type, WORD id, LANGID language, std::vector<BYTE> bytes) {
  entries_[Key{type, id, language}] = std::move(bytes);
}

// Language is the last part of the key, so all languages of one resource lie side by side between
// 0 and 0xFFFF. The choice falls on the exact language, then one with the same primary language,
// then kEnglish, then the lowest language number. Asked for 0x0809 with 0x0407 and 0x0409 stored,
// it takes 0x0409, which shares primary language 9. The span points into the module's own bytes
// and copies nothing.
std::optional<std::span<const BYTE>> ResourceModule::Find(WORD type, WORD id, LANGID language) const {
  auto first = entries_.lower_bound(Key{type, id, 0});
  auto last = entries_.upper_bound(Key{type, id, 0xFFFF});
  if (first == last) return std::nullopt;
  auto exact = entries_.find(Key{type, id, language});
  if (exact != entries_.end()) return std::span<const BYTE>(exact->second);
  for (auto it = first; it != last; ++it)
    if (PRIMARYLANGID(std::get<2>(it->first)) == PRIMARYLANGID(language)) return std::span<const BYTE>(it->second);
  auto english = entries_.find(Key{type, id, kEnglish});
  if (english != entries_.end()) return std::span<const BYTE>(english->second);
  return std::span<const BYTE>(first->second);
}

std::vector<LANGID> ResourceModule::LanguagesOf(WORD type, WORD id) const {
  std::vector<LANGID> languages;
  for (auto it = entries_.lower_bound(Key{type, id, 0}); it != entries_.upper_bound(Key{type, id, 0xFFFF}); ++it)
    languages.push_back(std::get<2>(it->first));
  return languages;
}

// A block is rewritten whole to change one string: id 100 is slot 4 of block 7 (100 / 16 + 1). The
// other fifteen strings are carried over if the old block parses; otherwise they start out empty.
void ResourceModule::SetString(LANGID language, UINT id, std::string_view text) {
  WORD block_id = static_cast<WORD>(id / kStringsPerBlock + 1);
  std::vector<std::u16string> strings(kStringsPerBlock);
  auto found = entries_.find(Key{RT_STRING, block_id, language});
  if (found != entries_.end()) {
    if (auto parsed = ParseStringBlock(found->second)) strings = *parsed;
  }
  strings[id % kStringsPerBlock] = Utf16FromUtf8(text);
  Add(RT_STRING, block_id, language, BuildStringBlock(strings));
}

std::optional<std::string> ResourceModule::String(UINT id, LANGID language) const {
  // A string table block exists per language; a string missing from the block of the
  // wanted language is looked up in the next language of the fallback order.
  WORD block_id = static_cast<WORD>(id / kStringsPerBlock + 1);
  // Languages may appear in this list twice, which costs a second look but cannot change the
  // result, as the first hit wins.
  std::vector<LANGID> order{language};
  for (LANGID other : LanguagesOf(RT_STRING, block_id))
    if (PRIMARYLANGID(other) == PRIMARYLANGID(language)) order.push_back(other);
  order.push_back(kEnglish);
  for (LANGID other : LanguagesOf(RT_STRING, block_id)) order.push_back(other);
  for (LANGID candidate : order) {
    auto found = entries_.find(Key{RT_STRING, block_id, candidate});
    if (found == entries_.end()) continue;
    auto strings = ParseStringBlock(found->second);
    if (!strings) continue;
    const std::u16string& text = (*strings)[id % kStringsPerBlock];
    // A block has a slot for each of its sixteen ids, so an id without a string shows up as an
    // empty slot. Empty therefore means missing, and the search goes on.
    if (!text.empty()) return Utf8FromUtf16(text);
  }
  return std::nullopt;
}

void ResourceModule::SetVersion(const win32::VersionResource& version) {
  Add(RT_VERSION, 1, kEnglish, win32::BuildVersionResource(version));
}

std::optional<std::vector<std::u16string>> ParseStringBlock(std::span<const BYTE> block) {
  std::vector<std::u16string> strings;
  std::size_t at = 0;
  // Exactly sixteen strings are read, which lets callers index the result with id % 16 unchecked.
  // Bytes after the last string are ignored.
  for (std::size_t i = 0; i < kStringsPerBlock; ++i) {
    if (block.size() - at < 2) return std::nullopt;
    std::size_t length = core::LoadLe16(block.data() + at);
    at += 2;
    if ((block.size() - at) / 2 < length) return std::nullopt;
    std::u16string text;
    for (std::size_t k = 0; k < length; ++k, at += 2) text.push_back(static_cast<char16_t>(core::LoadLe16(block.data() + at)));
    strings.push_back(std::move(text));
  }
  return strings;
}

std::vector<BYTE> BuildStringBlock(const std::vector<std::u16string>& strings) {
  std::vector<BYTE> block;
  for (std::size_t i = 0; i < kStringsPerBlock; ++i) {
    // A short list is padded with empty strings, so ParseStringBlock finds its sixteen counts;
    // entries past the sixteenth are dropped.
    std::u16string_view text = i < strings.size() ? std::u16string_view(strings[i]) : std::u16string_view();
    std::size_t length = std::min<std::size_t>(text.size(), 0xFFFF);
    core::AppendLe16(block, static_cast<WORD>(length));
    for (std::size_t k = 0; k < length; ++k) core::AppendLe16(block, text[k]);
  }
  return block;
}

namespace {
// The data exchange's string table reads the program's strings from here.
std::optional<std::string> ProgramString(UINT id) {
  auto text = ModuleResources(nullptr).String(id, GetUiLanguage());
  if (!text) return std::nullopt;
  return AnsiFromUtf16(Utf16FromUtf8(*text));
}
}  // namespace

ResourceModule& ModuleResources(HINSTANCE instance) {
  // Runs once, on the first call, and before g_lock is taken.
  static const bool g_string_view = [] {
    win32::SetResourceStringSource(&ProgramString);
    return true;
  }();
  (void)g_string_view;
  // Resources are looked up with the instance the application got at start-up as often as
  // with null; both are the program.
  if (reinterpret_cast<std::uintptr_t>(instance) == kProgramInstanceValue) instance = nullptr;
  // The null instance is the program's: an emulated process with an image of its own has
  // resources of its own.
  DWORD process = 0;
  if (instance == nullptr) {
    std::shared_ptr<const win32::ProcessIdentity> identity = win32::CurrentProcess();
    if (identity && !identity->program_file.empty()) process = identity->id;
  }
  // The lock covers the map, not the module's contents. The reference outlives the lock because
  // each module sits in its own allocation, which stays put as the map grows, until ResetResources
  // frees it.
  core::LockGuard guard(g_lock);
  auto& module = g_modules[{process, instance}];
  if (!module) module = std::make_unique<ResourceModule>();
  return *module;
}

// Destroys the modules, so references from ModuleResources and spans from Find must not be kept
// across this call.
void ResetResources() {
  core::LockGuard guard(g_lock);
  g_modules.clear();
  g_language = kEnglish;
}

void SetUiLanguage(LANGID language) {
  core::LockGuard guard(g_lock);
  g_language = language;
}

LANGID GetUiLanguage() {
  core::LockGuard guard(g_lock);
  return g_language;
}

// Each prompt goes both to the program's English string table, replacing a string with the same
// id, and to SetResourceString.
void AddClassLibraryStrings() {
  static constexpr std::pair<UINT, const char*> kPrompts[] = {
      {AFX_IDP_PARSE_INT, "Please enter an integer."},
      {AFX_IDP_PARSE_INT_RANGE, "Please enter an integer between %1 and %2."},
      {AFX_IDP_PARSE_STRING_SIZE, "Please enter no more than %1 characters."},
  };
  ResourceModule& program = ModuleResources(nullptr);
  for (const auto& [id, text] : kPrompts) {
    program.SetString(kEnglish, id, text);
    SetResourceString(id, text);
  }
}

}  // namespace velarion::resources

int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  using namespace velarion::resources;
  if (!buffer || size <= 0) return 0;
  std::optional<std::string> text = ModuleResources(instance).String(id, GetUiLanguage());
  std::u16string wide = text ? Utf16FromUtf8(*text) : std::u16string();
  // The size counts the terminator: "Hello" with a size of 4 gives "Hel" and returns 3. Cutting is
  // done on UTF-16 units, each of which becomes one ANSI byte. A missing string leaves an empty
  // buffer and returns 0.
  int length = static_cast<int>(std::min<std::size_t>(wide.size(), static_cast<std::size_t>(size - 1)));
  for (int i = 0; i < length; ++i) buffer[i] = AnsiFromUtf16(wide[static_cast<std::size_t>(i)]);
  buffer[length] = '\0';
  return length;
}
