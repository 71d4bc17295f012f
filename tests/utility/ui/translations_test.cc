// The eleven other languages against the English set: the same strings, menus and dialogs,
// the same format markers and mnemonics, the untranslated names unchanged, every character
// one the face draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/gdi/font.h"
#include "platform/resources/dialog_template.h"
#include "platform/resources/resource_formats.h"
#include "platform/resources/resources.h"
#include "utility/ui/resources/utility_resources.h"

namespace {

using namespace velarion;
using resources::kEnglish;

class TranslationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resources::ResetResources();
    utility::AddUtilityResources(module());
  }
  void TearDown() override { resources::ResetResources(); }

  static resources::ResourceModule& module() { return resources::ModuleResources(nullptr); }

  // The resource in exactly this language (no fallback); empty when it has none.
  static std::vector<BYTE> Exactly(WORD type, WORD id, LANGID language) {
    auto languages = module().LanguagesOf(type, id);
    if (std::find(languages.begin(), languages.end(), language) == languages.end()) return {};
    auto bytes = module().Find(type, id, language);
    return std::vector<BYTE>(bytes->begin(), bytes->end());
  }

  // Every string of a language by id (UTF-8), read from its own blocks only.
  static std::map<UINT, std::string> Strings(LANGID language) {
    std::map<UINT, std::string> strings;
    for (UINT block = 1; block <= 4096; ++block) {
      auto bytes = Exactly(RT_STRING, static_cast<WORD>(block), language);
      if (bytes.empty()) continue;
      auto texts = resources::ParseStringBlock(bytes);
      EXPECT_TRUE(texts.has_value()) << "block " << block << " of " << language;
      if (!texts) continue;
      for (std::size_t i = 0; i < texts->size(); ++i) {
        if (!(*texts)[i].empty()) strings[(block - 1) * 16 + static_cast<UINT>(i)] = resources::Utf8FromUtf16((*texts)[i]);
      }
    }
    return strings;
  }

  static std::vector<const resources::Language*> Translations() {
    std::vector<const resources::Language*> languages;
    for (const resources::Language& language : resources::kLanguages) {
      if (language.id != kEnglish) languages.push_back(&language);
    }
    return languages;
  }
};

int Count(const std::string& text, const std::string& marker) {
  int count = 0;
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + marker.size())) ++count;
  return count;
}

// What must survive translation: the format markers, line breaks and the mnemonic "&".
void ExpectSameMarkers(const std::string& english, const std::string& translated, const std::string& where) {
  for (const char* marker : {"%s", "%d", "%1", "%2", "\n", "\r", "&"}) {
    EXPECT_EQ(Count(translated, marker), Count(english, marker))
        << where << ": marker \"" << marker << "\" in \"" << translated << "\"";
  }
}

// Only characters of the ANSI code page that the built-in font has a glyph for.
void ExpectDrawable(const std::string& text, const std::string& where) {
  EXPECT_TRUE(resources::IsAnsiText(text)) << where << ": \"" << text << "\"";
  for (char c : resources::AnsiFromUtf16(resources::Utf16FromUtf8(text))) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == '\n' || byte == '\r' || byte == '\t') continue;
    EXPECT_TRUE(gdi::HasGlyph(byte)) << where << ": character 0x" << std::hex << int{byte} << " in \"" << text << "\"";
  }
}

TEST_F(TranslationsTest, EveryLanguageHasTheEnglishStringsWithTheirMarkers) {
  auto english = Strings(kEnglish);
  ASSERT_GT(english.size(), 90u);
  for (const auto& [id, text] : english) ExpectDrawable(text, "English string " + std::to_string(id));
  for (const resources::Language* language : Translations()) {
    auto translated = Strings(language->id);
    std::set<UINT> english_ids, translated_ids;
    for (const auto& entry : english) english_ids.insert(entry.first);
    for (const auto& entry : translated) translated_ids.insert(entry.first);
    EXPECT_EQ(translated_ids, english_ids) << language->name;
    int same = 0;
    for (const auto& [id, text] : translated) {
      std::string where = std::string(language->name) + " string " + std::to_string(id);
      if (!english.contains(id)) continue;
      ExpectSameMarkers(english[id], text, where);
      ExpectDrawable(text, where);
      same += text == english[id];
    }
    // A set that is mostly English is not a translation (names, formats and technical
    // terms stay; British English shares most of its texts, as its sister set does).
    if (language->id != 0x0809) {
      EXPECT_LT(same, 40) << language->name << " keeps " << same << " English strings";
    }
  }
}

// The names other programs and other language sets look for stay as they are.
TEST_F(TranslationsTest, NamesStayUntranslated) {
  auto english = Strings(kEnglish);
  for (const resources::Language* language : Translations()) {
    auto translated = Strings(language->id);
    for (UINT id : {100u, 106u, 201u, 202u, 300u, 404u, 57344u}) {
      EXPECT_EQ(translated[id], english[id]) << language->name << " string " << id;
    }
    EXPECT_NE(translated[57344].find("Velarion"), std::string::npos);
    // The file filter: two descriptions (translated) and the two patterns as they stand.
    const std::string& filter = translated[101];
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t bar = filter.find('|'); bar != std::string::npos; bar = filter.find('|', start)) {
      parts.push_back(filter.substr(start, bar - start));
      start = bar + 1;
    }
    ASSERT_EQ(parts.size(), 5u) << language->name << ": " << filter;
    EXPECT_FALSE(parts[0].empty());
    EXPECT_EQ(parts[1], "*.img") << language->name;
    EXPECT_FALSE(parts[2].empty());
    EXPECT_EQ(parts[3], "*.*") << language->name;
    EXPECT_TRUE(parts[4].empty() && start == filter.size()) << language->name << ": " << filter;
  }
}

void CompareMenus(const std::vector<resources::MenuTemplateItem>& english,
                  const std::vector<resources::MenuTemplateItem>& translated, const std::string& where) {
  ASSERT_EQ(translated.size(), english.size()) << where;
  for (std::size_t i = 0; i < english.size(); ++i) {
    std::string item = where + " item " + std::to_string(i);
    EXPECT_EQ(translated[i].flags, english[i].flags) << item;
    EXPECT_EQ(translated[i].id, english[i].id) << item;
    std::string english_text = resources::Utf8FromUtf16(resources::Utf16FromAnsi(english[i].text));
    std::string text = resources::Utf8FromUtf16(resources::Utf16FromAnsi(translated[i].text));
    ExpectSameMarkers(english_text, text, item);
    ExpectDrawable(text, item);
    CompareMenus(english[i].items, translated[i].items, item);
  }
}

TEST_F(TranslationsTest, MenusAndDialogsKeepTheEnglishShape) {
  for (const resources::Language* language : Translations()) {
    for (WORD id : {133, 134}) {
      std::string where = std::string(language->name) + " menu " + std::to_string(id);
      auto english = resources::DecodeMenu(Exactly(RT_MENU, id, kEnglish));
      auto translated = resources::DecodeMenu(Exactly(RT_MENU, id, language->id));
      ASSERT_TRUE(english && translated) << where;
      CompareMenus(*english, *translated, where);
    }
    for (WORD id : {107, 108, 109, 110, 111, 112, 113, 114, 129, 130, 131}) {
      std::string where = std::string(language->name) + " dialog " + std::to_string(id);
      auto english = resources::DecodeDialog(Exactly(RT_DIALOG, id, kEnglish));
      auto translated = resources::DecodeDialog(Exactly(RT_DIALOG, id, language->id));
      ASSERT_TRUE(english && translated) << where;
      EXPECT_FALSE(translated->caption.empty()) << where;
      ExpectDrawable(resources::Utf8FromUtf16(resources::Utf16FromAnsi(translated->caption)), where);
      EXPECT_EQ(std::tie(translated->x, translated->y, translated->cx, translated->cy, translated->style),
                std::tie(english->x, english->y, english->cx, english->cy, english->style))
          << where;
      ASSERT_EQ(translated->items.size(), english->items.size()) << where;
      std::set<char> mnemonics;
      for (std::size_t i = 0; i < english->items.size(); ++i) {
        const ui::DialogItemTemplate& e = english->items[i];
        const ui::DialogItemTemplate& t = translated->items[i];
        std::string control = where + " control " + std::to_string(i);
        EXPECT_EQ(std::tie(t.id, t.class_name, t.style, t.x, t.y, t.cx, t.cy, t.text_id),
                  std::tie(e.id, e.class_name, e.style, e.x, e.y, e.cx, e.cy, e.text_id))
            << control;
        EXPECT_EQ(t.text.empty(), e.text.empty()) << control;
        std::string english_text = resources::Utf8FromUtf16(resources::Utf16FromAnsi(e.text));
        std::string text = resources::Utf8FromUtf16(resources::Utf16FromAnsi(t.text));
        ExpectSameMarkers(english_text, text, control);
        ExpectDrawable(text, control);
        // Alt and the letter must reach one control.
        std::size_t amp = t.text.find('&');
        if (amp != std::string::npos && amp + 1 < t.text.size()) {
          char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(t.text[amp + 1])));
          EXPECT_TRUE(mnemonics.insert(letter).second) << control << ": \"&" << t.text[amp + 1] << "\" taken twice";
        }
      }
    }
  }
}

// The configuration pages' labels as the pages name them: the Configuration page's label of
// the DSP version (control 1032) and the Configuration+ page's label 1091, which names ILMI with
// its letter in every language; the connection types (strings 112 "Interleaved" and 113 "Fast
// data") are each language's own words, not the English ones.
TEST_F(TranslationsTest, ConfigurationLabelsAndConnectionTypes) {
  auto labels = resources::DecodeDialog(Exactly(RT_DIALOG, 107, kEnglish));
  ASSERT_TRUE(labels);
  auto version = std::find_if(labels->items.begin(), labels->items.end(), [](const auto& item) { return item.id == 1032; });
  ASSERT_NE(version, labels->items.begin());
  ASSERT_NE(version, labels->items.end());
  EXPECT_EQ(std::prev(version)->text, "DSP firmware version:");
  for (const resources::Language& language : resources::kLanguages) {
    auto dialog = resources::DecodeDialog(Exactly(RT_DIALOG, 109, language.id));
    ASSERT_TRUE(dialog) << language.name;
    auto label = std::find_if(dialog->items.begin(), dialog->items.end(), [](const auto& item) { return item.id == 1091; });
    ASSERT_NE(label, dialog->items.end()) << language.name;
    EXPECT_NE(label->text.find("I&LMI"), std::string::npos) << language.name << ": \"" << label->text << "\"";
    if (language.id == kEnglish) {
      EXPECT_EQ(label->text, "I&LMI auto-configuration:");
    }
  }
  std::map<UINT, std::string> english = Strings(kEnglish);
  for (const resources::Language* language : Translations()) {
    if ((language->id & 0x3FF) == (kEnglish & 0x3FF)) continue;  // English of another country
    std::map<UINT, std::string> strings = Strings(language->id);
    for (UINT id : {112u, 113u}) EXPECT_NE(strings[id], english[id]) << language->name << " string " << id;
  }
}

}  // namespace
