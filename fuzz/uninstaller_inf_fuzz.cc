// The uninstaller's examination of an INF and its check of a driver key's InfPath, on
// arbitrary bytes. The first byte picks the modem ID; the rest is the file (and the name).
// A verdict depends on whole lines alone, a deleting one names the ID or the class, and a name
// the check lets through stays a bare INF name inside the INF folders.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/text.h"
#include "setup/maint/uninstaller.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velarion;
  using namespace velarion::maint;
  if (size == 0) return 0;
  std::string_view id = kModemIds[data[0] % std::size(kModemIds)].hardware_id;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  InfVerdict verdict = ExamineInf(text, id);
  // What follows the last line end is never looked at.
  std::size_t last = text.find_last_of("\r\n");
  std::string_view whole_lines = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
  if (ExamineInf(whole_lines, id) != verdict) std::abort();
  std::string upper = core::FoldCase(whole_lines);
  if (verdict == InfVerdict::Delete && upper.find(id) == std::string::npos && upper.find("CVL CLASS") == std::string::npos) {
    std::abort();
  }
  // A line added after the deciding one changes nothing.
  if (verdict == InfVerdict::Delete && ExamineInf(std::string(whole_lines) + "ETHMODX.SYS\r\n", id) != verdict) {
    std::abort();
  }

  if (IsBareInfName(text)) {
    if (text.size() <= 4 || text.size() > 260) std::abort();
    if (text.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos) std::abort();
    if (text.find("..") != std::string_view::npos) std::abort();
    if (!core::EqualsIgnoreCase(text.substr(text.size() - 4), ".inf")) std::abort();
  }
  return 0;
}
