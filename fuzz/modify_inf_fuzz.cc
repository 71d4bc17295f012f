// Fills the placeholder runs of arbitrary template bytes with strings taken from the input.
// The data keeps its length, every CR and LF stays where it was, and bytes that are neither a
// placeholder nor after a filled string's end on its line are unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "setup/helpers/inf_handling.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velarion::tvxusbvw;
  if (size < 2) return 0;
  std::size_t first_length = data[0] % 16, second_length = data[1] % 16;
  if (size < 2 + first_length + second_length) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  std::string first(bytes + 2, first_length), second(bytes + 2 + first_length, second_length);
  std::string text(bytes + 2 + first_length + second_length, size - 2 - first_length - second_length);
  if (!IsPlaceholderText(first) || !IsPlaceholderText(second)) return 0;
  std::string filled = text;
  FillPlaceholders(filled, first, second);
  if (filled.size() != text.size()) std::abort();
  bool placeholder_on_line = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool line_end = text[i] == '\r' || text[i] == '\n';
    if (line_end != (filled[i] == '\r' || filled[i] == '\n')) std::abort();
    if (line_end) {
      if (filled[i] != text[i]) std::abort();
      placeholder_on_line = false;
      continue;
    }
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == kFirstPlaceholder || byte == kSecondPlaceholder) {
      placeholder_on_line = true;
      continue;
    }
    // Only the quote and blanks after a filled string change other bytes, on the string's line.
    if (filled[i] != text[i] && (!placeholder_on_line || (filled[i] != '"' && filled[i] != ' '))) std::abort();
  }
  return 0;
}
