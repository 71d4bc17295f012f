// Rewrites arbitrary bytes as the wizard's report file. The output must be the input with CR
// LF put before a "[" exactly where the rule says (offset above 3, the byte three before it
// neither CR nor LF) and each "=" of the first section made a blank, and so never more than
// three times as long as the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "setup/wizard/report_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = velarion::setupwiz::RewriteReport(in);
  if (out.size() > 3 * in.size()) std::abort();
  std::size_t o = 0;
  int sections = 0;
  for (std::size_t j = 0; j < in.size(); ++j) {
    char byte = in[j];
    if (byte == '[') {
      bool gap = j > 3 && in[j - 3] != '\r' && in[j - 3] != '\n';
      if (gap) {
        if (out.compare(o, 2, "\r\n") != 0) std::abort();
        o += 2;
      }
      ++sections;
    }
    char expected = byte == '=' && sections == 1 ? ' ' : byte;
    if (o >= out.size() || out[o] != expected) std::abort();
    ++o;
  }
  if (o != out.size()) std::abort();
  return 0;
}
