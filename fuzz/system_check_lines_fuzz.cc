// Walks arbitrary bytes as the system check's result lines, for every line count the page can
// take. The walk gives at most one position per line, never more than the twelve rows, each on
// a row, in rising order at most two rows apart, and never reads past the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "setup/wizard/page_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  int count = static_cast<int>(static_cast<std::int8_t>(data[0]));
  // A copy of exactly the text, so a read past it is seen by the sanitizer.
  std::string lines(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto positions = velarion::setupwiz::IconRowPositions(lines, count);
  if (positions.size() > static_cast<std::size_t>(count < 0 ? 0 : count)) std::abort();
  if (positions.size() > static_cast<std::size_t>(velarion::setupwiz::kSystemCheckRows)) std::abort();
  int previous = -1;
  for (int position : positions) {
    if (position < 0 || position >= velarion::setupwiz::kSystemCheckRows) std::abort();
    if (position <= previous || position > previous + 2) std::abort();
    previous = position;
  }
  return 0;
}
