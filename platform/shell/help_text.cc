#include "platform/shell/help_text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace velarion::ui {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The name of the tag that starts at the text after '<' ("p", "/p", "br"...), lower case.
std::string TagName(std::string_view tag) {
  std::size_t end = 0;
  while (end < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[end])) || (end == 0 && tag[end] == '/'))) {
    ++end;
  }
  return Lower(tag.substr(0, end));
}

bool EndsParagraph(const std::string& name) {
  static constexpr std::array<std::string_view, 16> kBlocks = {"p",  "/p",  "h1", "/h1", "h2", "/h2", "h3",  "/h3",
                                                               "li", "/li", "ul", "/ul", "div", "/div", "tr", "/tr"};
  return std::find(kBlocks.begin(), kBlocks.end(), name) != kBlocks.end();
}

// Builds the text: one space for a run of white space, breaks collapsed, none at the start.
class TextBuilder {
 public:
  void Character(char c) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space_ = !text_.empty() && pending_break_ == 0;
      return;
    }
    Flush();
    text_ += c;
  }
  void Break(int lines) {
    if (text_.empty()) return;
    pending_break_ = std::max(pending_break_, lines);
    space_ = false;
  }
  std::string Take() { return std::move(text_); }

 private:
  void Flush() {
    for (int i = 0; i < pending_break_; ++i) text_ += "\r\n";
    if (pending_break_ == 0 && space_) text_ += ' ';
    pending_break_ = 0;
    space_ = false;
  }
  std::string text_;
  int pending_break_ = 0;
  bool space_ = false;
};

// The entity at the text after '&' and its length up to and with its ';', or none.
std::optional<std::pair<char, std::size_t>> Entity(std::string_view rest) {
  static constexpr std::array<std::pair<std::string_view, char>, 7> kEntities = {
      {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}, {"#39;", '\''}, {"nbsp;", ' '}}};
  for (const auto& [name, value] : kEntities) {
    if (rest.substr(0, name.size()) == name) return std::make_pair(value, name.size());
  }
  return std::nullopt;
}

}  // namespace

std::optional<HelpText> ReadHelpPage(std::string_view page) {
  if (page.size() > kHelpPageLimit) return std::nullopt;
  HelpText help;
  TextBuilder body, title;
  bool in_head = false, in_title = false;
  const std::string lower = Lower(page);
  for (std::size_t i = 0; i < page.size(); ++i) {
    char c = page[i];
    if (c == '<') {
      std::size_t close = page.find('>', i + 1);
      if (close == std::string_view::npos) break;  // a tag cut off ends the page
      std::string name = TagName(page.substr(i + 1, close - i - 1));
      i = close;
      if (name == "script" || name == "style") {
        // Their content is no text, and may hold '<' of its own: it ends at the closing tag.
        std::size_t end = lower.find("</" + name, close);
        std::size_t after = end == std::string::npos ? std::string::npos : lower.find('>', end);
        if (after == std::string::npos) break;
        i = after;
      } else if (name == "head") {
        in_head = true;
      } else if (name == "/head" || name == "body") {
        in_head = false;
      } else if (name == "title") {
        in_title = true;
      } else if (name == "/title") {
        in_title = false;
      } else if (name == "br") {
        body.Break(1);
      } else if (EndsParagraph(name)) {
        body.Break(2);
      }
      continue;
    }
    if (in_head && !in_title) continue;
    if (c == '&') {
      if (auto entity = Entity(page.substr(i + 1))) {
        c = entity->first;
        i += entity->second;
      }
    }
    // Control bytes stand as spaces, so that no line ends where the page did not end one.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    (in_title ? title : body).Character(c);
  }
  help.title = title.Take();
  if (help.title.size() > kHelpTitleLimit) help.title.resize(kHelpTitleLimit);
  // The title has no breaks of its own; a stray CR LF in it would show in the caption.
  std::replace(help.title.begin(), help.title.end(), '\r', ' ');
  std::replace(help.title.begin(), help.title.end(), '\n', ' ');
  help.body = body.Take();
  return help;
}

}  // namespace velarion::ui
