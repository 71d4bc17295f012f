// velarion-rc: compiles resource sources (text, UTF-8) into a C++ source that adds the
// resources to a module, in the byte forms their readers parse. Used at build time:
//
//   velarion-rc OUTPUT FUNCTION SOURCE...   (--help says more)
//
// The output defines `void <function>(velarion::resources::ResourceModule&)` (the function
// may be qualified with namespaces). A source holds, one statement a line (a line whose first word starts with "#" is a comment):
//
//   language 0x0407                  what follows is in this language (English at the start)
//   string 57344 "text"              one string of the string table
//   menu 133 ... end                 popup "text" ... end, item <id> "text" [grayed|checked|default], separator
//   dialog 108 x y cx cy STYLE|... "caption" ... end
//       exstyle, font <size> "name", class "name" and menu <id> lines, then
//       control <class> <id> x y cx cy STYLE|... "text"   (id -1 for a static without one)
//       image <class> <id> <resource> x y cx cy STYLE|... (an icon or bitmap static)
//   texts 108 "caption" ... end      another language's texts for a dialog of the English set:
//       text <id> "text"             by control id, or by position "#<n>" for id -1
//   menutexts 133 ... end            another language's texts: item <id> "text", popup <n> "text"
//   icon 2 ... end                   pixel rows of a 16-pixel icon ("row" lines, one character
//       a pixel) after "colour <char> #rrggbb" lines; "." is transparent. 16 and 32 pixels.
//
// Every text must be ANSI (code page 1252). An error names the file and line and fails.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/core/file_store.h"
#include "platform/resources/bitmap_resource.h"
#include "platform/resources/resource_formats.h"
#include "platform/resources/resources.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/user_types.h"
#include "tools/command_line.h"

namespace {

namespace core = velarion::core;

// The longest resource source read: ours are under 16 KB, so anything near this is no source
// (and a device that never ends is not read on).
constexpr std::size_t kLongestSource = 1 << 20;

// A C++ name, optionally qualified: identifiers joined by "::".
bool IsQualifiedName(const std::string& text) {
  std::size_t at = 0;
  while (true) {
    std::size_t end = text.find("::", at);
    std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (part.empty() || std::isdigit(static_cast<unsigned char>(part[0]))) return false;
    for (char c : part) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    if (end == std::string::npos) return true;
    at = end + 2;
  }
}

using namespace velarion;

const std::map<std::string, DWORD>& StyleNames() {
  static const std::map<std::string, DWORD> names = {
    {"SS_LEFT", SS_LEFT},
    {"SS_CENTER", SS_CENTER},
    {"SS_RIGHT", SS_RIGHT},
    {"SS_ICON", SS_ICON},
    {"SS_BITMAP", SS_BITMAP},
    {"SS_NOTIFY", SS_NOTIFY},
    {"SS_SUNKEN", SS_SUNKEN},
    {"SS_ENDELLIPSIS", SS_ENDELLIPSIS},
    {"BS_PUSHBUTTON", BS_PUSHBUTTON},
    {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
    {"BS_CHECKBOX", BS_CHECKBOX},
    {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
    {"BS_RADIOBUTTON", BS_RADIOBUTTON},
    {"BS_3STATE", BS_3STATE},
    {"BS_AUTO3STATE", BS_AUTO3STATE},
    {"BS_GROUPBOX", BS_GROUPBOX},
    {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
    {"BS_PUSHLIKE", BS_PUSHLIKE},
    {"BS_MULTILINE", BS_MULTILINE},
    {"BS_NOTIFY", BS_NOTIFY},
    {"ES_LEFT", ES_LEFT},
    {"ES_MULTILINE", ES_MULTILINE},
    {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
    {"ES_PASSWORD", ES_PASSWORD},
    {"ES_READONLY", ES_READONLY},
    {"ES_NUMBER", ES_NUMBER},
    {"LBS_NOTIFY", LBS_NOTIFY},
    {"LBS_SORT", LBS_SORT},
    {"CBS_SIMPLE", CBS_SIMPLE},
    {"CBS_DROPDOWN", CBS_DROPDOWN},
    {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
    {"CBS_SORT", CBS_SORT},
    {"UDS_WRAP", UDS_WRAP},
    {"UDS_SETBUDDYINT", UDS_SETBUDDYINT},
    {"UDS_ALIGNRIGHT", UDS_ALIGNRIGHT},
    {"UDS_ALIGNLEFT", UDS_ALIGNLEFT},
    {"UDS_AUTOBUDDY", UDS_AUTOBUDDY},
    {"UDS_ARROWKEYS", UDS_ARROWKEYS},
    {"UDS_NOTHOUSANDS", UDS_NOTHOUSANDS},
    {"ACS_CENTER", ACS_CENTER},
    {"ACS_TRANSPARENT", ACS_TRANSPARENT},
    {"ACS_AUTOPLAY", ACS_AUTOPLAY},
    {"DS_MODALFRAME", DS_MODALFRAME},
    {"DS_SYSMODAL", DS_SYSMODAL},
    {"DS_SETFOREGROUND", DS_SETFOREGROUND},
    {"DS_SETFONT", DS_SETFONT},
    {"DS_3DLOOK", DS_3DLOOK},
    {"DS_CONTROL", DS_CONTROL},
    {"DS_CENTER", DS_CENTER},
    {"WS_OVERLAPPED", WS_OVERLAPPED},
    {"WS_POPUP", WS_POPUP},
    {"WS_CHILD", WS_CHILD},
    {"WS_MINIMIZE", WS_MINIMIZE},
    {"WS_VISIBLE", WS_VISIBLE},
    {"WS_DISABLED", WS_DISABLED},
    {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
    {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
    {"WS_MAXIMIZE", WS_MAXIMIZE},
    {"WS_BORDER", WS_BORDER},
    {"WS_DLGFRAME", WS_DLGFRAME},
    {"WS_CAPTION", WS_CAPTION},
    {"WS_VSCROLL", WS_VSCROLL},
    {"WS_HSCROLL", WS_HSCROLL},
    {"WS_SYSMENU", WS_SYSMENU},
    {"WS_THICKFRAME", WS_THICKFRAME},
    {"WS_GROUP", WS_GROUP},
    {"WS_TABSTOP", WS_TABSTOP},
    {"WS_MINIMIZEBOX", WS_MINIMIZEBOX},
    {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
    {"WS_OVERLAPPEDWINDOW", WS_OVERLAPPEDWINDOW},
    {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME},
    {"WS_EX_TOPMOST", WS_EX_TOPMOST},
    {"WS_EX_TRANSPARENT", WS_EX_TRANSPARENT},
    {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW},
    {"WS_EX_WINDOWEDGE", WS_EX_WINDOWEDGE},
    {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
    {"WS_EX_CONTROLPARENT", WS_EX_CONTROLPARENT},
    {"WS_EX_STATICEDGE", WS_EX_STATICEDGE},
    {"WS_EX_APPWINDOW", WS_EX_APPWINDOW},  };
  return names;
}

struct Failure {
  std::string message;
};

struct Token {
  std::string text;
  bool quoted = false;
};

// Splits a line into words and quoted texts; escapes \n \r \t \" \\ in quotes.
std::vector<Token> Tokens(const std::string& line) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#' && out.empty()) {
      break;
    } else if (c == '"') {
      Token token{"", true};
      for (++i;; ++i) {
        if (i >= line.size()) throw Failure{"a text without its closing quote"};
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < line.size()) {
          char e = line[++i];
          token.text.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
        } else {
          token.text.push_back(line[i]);
        }
      }
      ++i;
      out.push_back(token);
    } else {
      std::size_t end = line.find_first_of(" \t\r\"", i);
      if (end == std::string::npos) end = line.size();
      out.push_back(Token{line.substr(i, end - i), false});
      i = end;
    }
  }
  return out;
}

long Number(const Token& token) {
  if (token.quoted) throw Failure{"a number expected, not a text"};
  char* end = nullptr;
  long value = std::strtol(token.text.c_str(), &end, 0);
  if (token.text.empty() || *end != '\0') throw Failure{"not a number: " + token.text};
  return value;
}

WORD Id(const Token& token) {
  long value = Number(token);
  if (value == -1) return 0xFFFF;
  if (value < 0 || value > 0xFFFF) throw Failure{"an id out of range: " + token.text};
  return static_cast<WORD>(value);
}

short Coordinate(const Token& token) {
  long value = Number(token);
  if (value < -32768 || value > 32767) throw Failure{"a coordinate out of range: " + token.text};
  return static_cast<short>(value);
}

DWORD Style(const Token& token) {
  DWORD style = 0;
  std::stringstream words(token.text);
  std::string word;
  while (std::getline(words, word, '|')) {
    auto found = StyleNames().find(word);
    if (found != StyleNames().end()) {
      style |= found->second;
    } else {
      style |= static_cast<DWORD>(Number(Token{word, false}));
    }
  }
  return style;
}

// A text of the sources (UTF-8) in the ANSI form the templates hold; refused when the code
// page lacks one of its characters.
std::string Ansi(const Token& token) {
  if (!token.quoted) throw Failure{"a quoted text expected: " + token.text};
  if (!resources::IsAnsiText(token.text)) throw Failure{"a character outside the ANSI code page in \"" + token.text + "\""};
  return resources::AnsiFromUtf16(resources::Utf16FromUtf8(token.text));
}

struct Icon {
  std::map<char, COLORREF> colours;
  std::vector<std::string> rows;
};

class Compiler {
 public:
  void Read(const std::string& path) {
    std::string error;
    std::optional<std::string> text = core::ReadFileWithin(path, kLongestSource, &error);
    if (!text) throw Failure{"cannot read " + error};
    std::istringstream in(*text);
    std::string line;
    int number = 0;
    language_ = resources::kEnglish;
    while (std::getline(in, line)) {
      ++number;
      try {
        Statement(Tokens(line), in, number);
      } catch (const Failure& failure) {
        throw Failure{path + ":" + std::to_string(number) + ": " + failure.message};
      }
    }
  }

  void Write(const std::string& path, const std::string& function) {
    std::vector<std::tuple<WORD, WORD, LANGID, std::vector<BYTE>>> entries;
    for (auto& [language, strings] : strings_) {
      std::map<WORD, std::vector<std::u16string>> blocks;
      for (auto& [id, text] : strings) {
        auto& block = blocks[static_cast<WORD>(id / 16 + 1)];
        block.resize(16);
        block[id % 16] = resources::Utf16FromAnsi(text);
      }
      for (auto& [block_id, block] : blocks) entries.emplace_back(RT_STRING, block_id, language, resources::BuildStringBlock(block));
    }
    for (auto& [key, items] : menus_) entries.emplace_back(RT_MENU, key.first, key.second, resources::EncodeMenu(items));
    for (auto& [key, dialog] : dialogs_) entries.emplace_back(RT_DIALOG, key.first, key.second, resources::EncodeDialog(dialog));
    WORD image_id = 1;
    for (auto& [id, icon] : icons_) {
      std::vector<resources::IconGroupEntry> group;
      for (int scale : {1, 2}) {
        entries.emplace_back(RT_ICON, image_id, resources::kEnglish, IconImage(icon, scale));
        group.push_back({static_cast<WORD>(16 * scale), image_id++});
      }
      entries.emplace_back(RT_GROUP_ICON, id, resources::kEnglish, resources::EncodeIconGroup(group));
    }

    std::ostringstream out;
    out << "// Written by velarion-rc from the resource sources; do not edit.\n"
        << "#include <cstddef>\n#include <vector>\n\n#include \"platform/resources/resources.h\"\n\n"
        << "namespace {\n\nstruct Entry {\n  WORD type;\n  WORD id;\n  LANGID language;\n  const unsigned char* data;\n"
        << "  std::size_t size;\n};\n\n";
    int index = 0;
    for (auto& entry : entries) {
      out << "const unsigned char k" << index++ << "[] = {";
      const auto& bytes = std::get<3>(entry);
      for (std::size_t i = 0; i < bytes.size(); ++i) out << (i % 24 == 0 ? "\n  " : "") << static_cast<int>(bytes[i]) << ",";
      if (bytes.empty()) out << "0";
      out << "\n};\n";
    }
    out << "\nconst Entry kEntries[] = {\n";
    index = 0;
    for (auto& entry : entries) {
      out << "  {" << std::get<0>(entry) << ", " << std::get<1>(entry) << ", " << std::get<2>(entry) << ", k" << index
          << ", " << std::get<3>(entry).size() << "},\n";
      ++index;
    }
    out << "};\n\n}  // namespace\n\n";
    std::string name = function;
    std::string space;
    if (auto at = function.rfind("::"); at != std::string::npos) {
      space = function.substr(0, at);
      name = function.substr(at + 2);
    }
    if (!space.empty()) out << "namespace " << space << " {\n\n";
    out << "void " << name << "(velarion::resources::ResourceModule& module) {\n"
        << "  for (const Entry& entry : kEntries) {\n"
        << "    module.Add(entry.type, entry.id, entry.language, std::vector<BYTE>(entry.data, entry.data + entry.size));\n"
        << "  }\n}\n";
    if (!space.empty()) out << "\n}  // namespace " << space << "\n";
    std::ofstream file(path, std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) {
      // A half-written output would look up to date to the build.
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      throw Failure{"cannot write " + path};
    }
  }

 private:
  using Key = std::pair<WORD, LANGID>;

  // The next statement line of a block, or nothing at its "end".
  static std::optional<std::vector<Token>> Inner(std::istream& in, int& number) {
    std::string line;
    while (std::getline(in, line)) {
      ++number;
      auto tokens = Tokens(line);
      if (tokens.empty()) continue;
      if (!tokens[0].quoted && tokens[0].text == "end") return std::nullopt;
      return tokens;
    }
    throw Failure{"a block without its end"};
  }

  static void Need(const std::vector<Token>& tokens, std::size_t count) {
    if (tokens.size() != count) throw Failure{"\"" + tokens[0].text + "\" takes " + std::to_string(count - 1) + " values"};
  }

  void Statement(const std::vector<Token>& tokens, std::istream& in, int& number) {
    if (tokens.empty()) return;
    const std::string& word = tokens[0].text;
    if (word == "language") {
      Need(tokens, 2);
      language_ = static_cast<LANGID>(Number(tokens[1]));
    } else if (word == "string") {
      Need(tokens, 3);
      WORD id = Id(tokens[1]);
      if (!strings_[language_].emplace(id, Ansi(tokens[2])).second) throw Failure{"string " + tokens[1].text + " given twice"};
    } else if (word == "menu") {
      Need(tokens, 2);
      Key key{Id(tokens[1]), language_};
      menus_[key] = MenuItems(in, number, 0);
    } else if (word == "menutexts") {
      Need(tokens, 2);
      MenuTexts(Id(tokens[1]), in, number);
    } else if (word == "dialog") {
      Need(tokens, 8);
      Dialog(tokens, in, number);
    } else if (word == "texts") {
      Need(tokens, 3);
      DialogTexts(tokens, in, number);
    } else if (word == "icon") {
      Need(tokens, 2);
      IconRows(Id(tokens[1]), in, number);
    } else {
      throw Failure{"unknown statement \"" + word + "\""};
    }
  }

  std::vector<resources::MenuTemplateItem> MenuItems(std::istream& in, int& number, int depth) {
    if (depth > resources::kMostMenuDepth) throw Failure{"menus nested too deep"};
    std::vector<resources::MenuTemplateItem> items;
    while (auto tokens = Inner(in, number)) {
      const std::string& word = (*tokens)[0].text;
      resources::MenuTemplateItem item;
      if (word == "separator") {
        item.flags = resources::kMenuSeparator;
      } else if (word == "popup") {
        Need(*tokens, 2);
        item.flags = resources::kMenuPopup;
        item.text = Ansi((*tokens)[1]);
        item.items = MenuItems(in, number, depth + 1);
      } else if (word == "item") {
        if (tokens->size() < 3) throw Failure{"item takes an id and a text"};
        item.id = Id((*tokens)[1]);
        item.text = Ansi((*tokens)[2]);
        for (std::size_t i = 3; i < tokens->size(); ++i) {
          const std::string& flag = (*tokens)[i].text;
          item.flags |= flag == "grayed"    ? resources::kMenuGrayed
                        : flag == "checked" ? resources::kMenuChecked
                        : flag == "default" ? resources::kMenuDefault
                                            : throw Failure{"unknown item flag " + flag};
        }
      } else {
        throw Failure{"unknown menu statement \"" + word + "\""};
      }
      items.push_back(std::move(item));
    }
    return items;
  }

  static resources::MenuTemplateItem* FindItem(std::vector<resources::MenuTemplateItem>& items, WORD id) {
    for (auto& item : items) {
      if (!(item.flags & (resources::kMenuPopup | resources::kMenuSeparator)) && item.id == id) return &item;
      if (auto* found = FindItem(item.items, id)) return found;
    }
    return nullptr;
  }

  void MenuTexts(WORD id, std::istream& in, int& number) {
    auto english = menus_.find(Key{id, resources::kEnglish});
    if (english == menus_.end()) throw Failure{"menu " + std::to_string(id) + " has no English form"};
    auto items = english->second;
    while (auto tokens = Inner(in, number)) {
      Need(*tokens, 3);
      const std::string& word = (*tokens)[0].text;
      if (word == "popup") {
        auto at = static_cast<std::size_t>(Number((*tokens)[1]));
        if (at >= items.size() || !(items[at].flags & resources::kMenuPopup)) throw Failure{"no pop-up at that position"};
        items[at].text = Ansi((*tokens)[2]);
      } else if (word == "item") {
        auto* item = FindItem(items, Id((*tokens)[1]));
        if (item == nullptr) throw Failure{"no item " + (*tokens)[1].text + " in the English menu"};
        item->text = Ansi((*tokens)[2]);
      } else {
        throw Failure{"unknown statement \"" + word + "\""};
      }
    }
    menus_[Key{id, language_}] = items;
  }

  void Dialog(const std::vector<Token>& tokens, std::istream& in, int& number) {
    ui::DialogTemplate dialog;
    WORD id = Id(tokens[1]);
    dialog.x = Coordinate(tokens[2]);
    dialog.y = Coordinate(tokens[3]);
    dialog.cx = Coordinate(tokens[4]);
    dialog.cy = Coordinate(tokens[5]);
    dialog.style = Style(tokens[6]);
    dialog.caption = Ansi(tokens[7]);
    while (auto line = Inner(in, number)) {
      const auto& t = *line;
      const std::string& word = t[0].text;
      if (word == "exstyle") {
        Need(t, 2);
        dialog.ex_style = Style(t[1]);
      } else if (word == "font") {
        Need(t, 3);
        dialog.font_size = Id(t[1]);
        dialog.font_name = Ansi(t[2]);
      } else if (word == "class") {
        Need(t, 2);
        dialog.class_name = Ansi(t[1]);
      } else if (word == "menu") {
        Need(t, 2);
        dialog.menu_id = Id(t[1]);
      } else if (word == "control" || word == "image") {
        Need(t, 9);
        ui::DialogItemTemplate item;
        item.class_name = t[1].text;
        item.id = Id(t[2]);
        if (word == "control") {
          item.text = Ansi(t[8]);
        } else {
          item.text_id = Id(t[8]);
        }
        item.x = Coordinate(t[3]);
        item.y = Coordinate(t[4]);
        item.cx = Coordinate(t[5]);
        item.cy = Coordinate(t[6]);
        item.style = Style(t[7]);
        dialog.items.push_back(std::move(item));
      } else {
        throw Failure{"unknown dialog statement \"" + word + "\""};
      }
    }
    if (!dialogs_.emplace(Key{id, language_}, std::move(dialog)).second) throw Failure{"dialog given twice"};
  }

  void DialogTexts(const std::vector<Token>& tokens, std::istream& in, int& number) {
    WORD id = Id(tokens[1]);
    auto english = dialogs_.find(Key{id, resources::kEnglish});
    if (english == dialogs_.end()) throw Failure{"dialog " + tokens[1].text + " has no English form"};
    ui::DialogTemplate dialog = english->second;
    dialog.caption = Ansi(tokens[2]);
    while (auto line = Inner(in, number)) {
      Need(*line, 3);
      if ((*line)[0].text != "text") throw Failure{"a dialog's texts are \"text\" lines"};
      const std::string& which = (*line)[1].text;
      ui::DialogItemTemplate* item = nullptr;
      if (!which.empty() && which[0] == '#') {
        auto at = static_cast<std::size_t>(Number(Token{which.substr(1), false}));
        if (at < dialog.items.size()) item = &dialog.items[at];
      } else {
        WORD control = Id((*line)[1]);
        for (auto& candidate : dialog.items)
          if (candidate.id == control && candidate.text_id == 0) item = &candidate;
      }
      if (item == nullptr) throw Failure{"no control " + which + " with a text in the English dialog"};
      item->text = Ansi((*line)[2]);
    }
    if (!dialogs_.emplace(Key{id, language_}, std::move(dialog)).second) throw Failure{"dialog texts given twice"};
  }

  void IconRows(WORD id, std::istream& in, int& number) {
    Icon icon;
    while (auto line = Inner(in, number)) {
      const auto& t = *line;
      if (t[0].text == "colour") {
        Need(t, 3);
        if (t[1].text.size() != 1 || t[2].text.size() != 7 || t[2].text[0] != '#') throw Failure{"colour <char> #rrggbb"};
        auto value = static_cast<unsigned>(std::strtoul(t[2].text.c_str() + 1, nullptr, 16));
        icon.colours[t[1].text[0]] = RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
      } else if (t[0].text == "row") {
        Need(t, 2);
        if (t[1].text.size() != 16) throw Failure{"an icon row is 16 pixels"};
        for (char c : t[1].text)
          if (c != '.' && !icon.colours.contains(c)) throw Failure{std::string("no colour for '") + c + "'"};
        icon.rows.push_back(t[1].text);
      } else {
        throw Failure{"unknown icon statement \"" + t[0].text + "\""};
      }
    }
    if (icon.rows.size() != 16) throw Failure{"an icon has 16 rows"};
    if (!icons_.emplace(id, std::move(icon)).second) throw Failure{"icon given twice"};
  }

  // The icon at 16 or 32 pixels; transparent pixels take the mask colour that icon drawing
  // leaves out.
  static std::vector<BYTE> IconImage(const Icon& icon, int scale) {
    auto surface = gdi::Surface::Create(16 * scale, 16 * scale);
    for (int y = 0; y < 16 * scale; ++y) {
      for (int x = 0; x < 16 * scale; ++x) {
        char c = icon.rows[static_cast<std::size_t>(y / scale)][static_cast<std::size_t>(x / scale)];
        surface->SetPixel(x, y, c == '.' ? resources::kIconMaskColour : icon.colours.at(c));
      }
    }
    return resources::EncodeDib(*surface);
  }

  LANGID language_ = resources::kEnglish;
  std::map<LANGID, std::map<WORD, std::string>> strings_;
  std::map<Key, std::vector<resources::MenuTemplateItem>> menus_;
  std::map<Key, ui::DialogTemplate> dialogs_;
  std::map<WORD, Icon> icons_;
};

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path output;
  std::string function;
  std::vector<std::string> sources;
  velarion::tools::CommandLine line(
      "velarion-rc", "OUTPUT FUNCTION SOURCE...",
      "Compiles resource sources (strings, menus, dialogs, dialog and menu texts of other languages, "
      "icons) into one C++ source that defines FUNCTION, which adds them to a resource module in the "
      "byte forms their readers parse. The build runs it; the statements of a source are described "
      "at the top of tools/resource_compiler.cc.",
      "An error in a source is printed as its file, line and what is wrong, and no output is written.\n"
      "Exit status: 0 when the output was written, 1 when a source has an error or a file cannot be "
      "read or written, 2 for a bad argument.");
  line.Operand("OUTPUT", "the C++ source to write", velarion::tools::Path(&output));
  line.Operand("FUNCTION", "the function the output defines, which may be qualified with namespaces",
               [&function](const std::string& text) -> std::string {
                 if (!IsQualifiedName(text)) return "a C++ name such as velarion::utility::AddResources";
                 function = text;
                 return {};
               });
  line.Operands("SOURCE", "a resource source, read in the order given",
                [&sources](const std::string& text) -> std::string {
                  if (text.empty()) return "a path";
                  sources.push_back(text);
                  return {};
                });
  if (std::optional<int> end = line.Parse(argc, argv)) return *end;
  try {
    Compiler compiler;
    for (const std::string& source : sources) compiler.Read(source);
    compiler.Write(output.string(), function);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "velarion-rc: %s\n", failure.message.c_str());
    return 1;
  }
  return 0;
}
