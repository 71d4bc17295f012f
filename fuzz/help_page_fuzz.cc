// Reads arbitrary bytes as a help page: the title stays within its limit and on one line, the
// text holds no control byte but the line ends it makes, and a page over the limit is refused.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/shell/help_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  std::optional<velarion::ui::HelpText> help = velarion::ui::ReadHelpPage(page);
  if (size > velarion::ui::kHelpPageLimit) {
    if (help) std::abort();
    return 0;
  }
  if (!help) std::abort();
  if (help->title.size() > velarion::ui::kHelpTitleLimit) std::abort();
  for (char c : help->title) {
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  }
  for (std::size_t i = 0; i < help->body.size(); ++i) {
    auto c = static_cast<unsigned char>(help->body[i]);
    if (c == '\r' && (i + 1 >= help->body.size() || help->body[i + 1] != '\n')) std::abort();
    if (c < 0x20 && c != '\r' && c != '\n') std::abort();
  }
  if (help->body.size() > 3 * size + 2) std::abort();
  return 0;
}
