#pragma once

// A program's resources: blocks of bytes keyed by type, numeric id and language, as the
// resource section of a module holds them. Ids repeat across types (a dialog and a string
// may both be 100). String tables are kept in the system's own block form (sixteen counted
// UTF-16 strings a block); dialog templates, menus and icons are the bytes their readers
// parse; bitmaps are device-independent bitmaps without the file header.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/win32/modules.h"
#include "platform/win32/win32_types.h"

using LANGID = WORD;

constexpr LANGID MAKELANGID(WORD primary, WORD sub) { return static_cast<LANGID>((sub << 10) | primary); }
constexpr WORD PRIMARYLANGID(LANGID lang) { return lang & 0x3FF; }
constexpr WORD SUBLANGID(LANGID lang) { return lang >> 10; }

// Resource types.
inline constexpr WORD RT_ICON = 3;
inline constexpr WORD RT_BITMAP = 2;
inline constexpr WORD RT_MENU = 4;
inline constexpr WORD RT_DIALOG = 5;
inline constexpr WORD RT_STRING = 6;
inline constexpr WORD RT_GROUP_ICON = 14;
inline constexpr WORD RT_VERSION = 16;

namespace velarion::resources {

// The utility's languages: English first, then the eleven others it ships.
struct Language {
  LANGID id;
  const char* name;
};
inline constexpr LANGID kEnglish = 0x0409;
inline constexpr Language kLanguages[] = {
    {0x0409, "English"},
    {0x0406, "Danish"},
    {0x0407, "German"},
    {0x040C, "French"},
    {0x0410, "Italian"},
    {0x0416, "Portuguese (Brazil)"},
    {0x0816, "Portuguese (Portugal)"},
    {0x041D, "Swedish"},
    {0x0C0A, "Spanish"},
    {0x0809, "English (United Kingdom)"},
    {0x0814, "Norwegian (Nynorsk)"},
    {0x0C0C, "French (Canada)"},
};

class ResourceModule {
 public:
  void Add(WORD type, WORD id, LANGID language, std::vector<BYTE> bytes);
  // The resource in `language`, else in another variety of the same language, else in
  // English, else in any language; nothing when the module has no such type and id.
  std::optional<std::span<const BYTE>> Find(WORD type, WORD id, LANGID language) const;
  // The languages that a type and id exist in, in ascending order.
  std::vector<LANGID> LanguagesOf(WORD type, WORD id) const;

  // Sets one string of a string table (text in UTF-8); an empty text removes it.
  void SetString(LANGID language, UINT id, std::string_view text);
  // A string in the fallback order of Find, as UTF-8; nothing when absent.
  std::optional<std::string> String(UINT id, LANGID language) const;

  void SetVersion(const win32::VersionResource& version);
  bool Empty() const { return entries_.empty(); }

 private:
  using Key = std::tuple<WORD, WORD, LANGID>;
  std::map<Key, std::vector<BYTE>> entries_;
};

// The program's instance handle as the application object holds it (where an executable is
// loaded); it names the same module as null.
inline constexpr std::uintptr_t kProgramInstanceValue = 0x00400000;
// The module behind an instance handle (null or the program's instance names the program),
// made empty on first use.
ResourceModule& ModuleResources(HINSTANCE instance);
// Forgets every module's resources; for tests.
void ResetResources();

// The language resources are loaded in; English until set.
void SetUiLanguage(LANGID language);
LANGID GetUiLanguage();

// The class library's own prompts, under the ids the class library gives them.
inline constexpr UINT AFX_IDP_PARSE_INT = 0xF110;
inline constexpr UINT AFX_IDP_PARSE_INT_RANGE = 0xF112;
inline constexpr UINT AFX_IDP_PARSE_STRING_SIZE = 0xF114;
// Adds them to the program's string table and the data exchange's string table.
void AddClassLibraryStrings();

// Conversions between the module's UTF-16, the sources' UTF-8 and the ANSI code page (1252)
// in which the window system draws; a character the code page lacks becomes '?'.
std::u16string Utf16FromUtf8(std::string_view text);
std::string Utf8FromUtf16(std::u16string_view text);
char AnsiFromUtf16(char16_t c);
std::string AnsiFromUtf16(std::u16string_view text);
std::u16string Utf16FromAnsi(std::string_view text);
// Whether every character of a UTF-8 text has a place in the ANSI code page.
bool IsAnsiText(std::string_view utf8);

// The strings of one string-table block in the system's form; nothing when the block is
// cut short or a length runs past its end.
std::optional<std::vector<std::u16string>> ParseStringBlock(std::span<const BYTE> block);
std::vector<BYTE> BuildStringBlock(const std::vector<std::u16string>& strings);

}  // namespace velarion::resources

// Copies the string into the buffer in the ANSI code page (characters it lacks become '?'),
// cut to size - 1 characters and terminated; the number of characters copied, 0 when absent.
int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int size);
