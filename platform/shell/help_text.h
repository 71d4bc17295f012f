#pragma once

// A help topic's page as the help window shows it: the title and the running text of a small
// HTML page, read from the bytes of its file (checked, as the file comes from the disk).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velarion::ui {

struct HelpText {
  std::string title;  // the page's <title>, one line
  std::string body;   // its text, paragraphs apart by an empty line, lines ended by CR LF
};

// A page larger than this is refused: the topics are a few kilobytes.
inline constexpr std::size_t kHelpPageLimit = 64 * 1024;
// A title longer than this is cut: it stands in a caption.
inline constexpr std::size_t kHelpTitleLimit = 100;

// The title and text of the page: tags dropped (block tags end a paragraph, <br> a line), the
// head's content other than the title and every script or style left out, runs of white space
// one space, the five common entities and &nbsp; decoded, control bytes and unknown entities
// shown as they are. Nothing for a page over the limit.
std::optional<HelpText> ReadHelpPage(std::string_view page);

}  // namespace velarion::ui
