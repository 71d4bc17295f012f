// Reads arbitrary text as the export caller's script, and again as a command line (one word a
// line: the library, the export, its arguments). Whatever is not refused must be a call whose
// arguments match the export's parameters, every buffer exactly the header's size and its
// initial text ending within it. Nothing is called.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/call_script.h"

namespace {

void CheckCall(const velarion::tools::PreparedCall& call) {
  using velarion::tools::ParameterKind;
  const auto& parameters = call.entry->parameters;
  if (call.arguments.size() != parameters.size()) std::abort();
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const auto& argument = call.arguments[i];
    if (argument.kind != parameters[i].kind) std::abort();
    if (argument.kind != ParameterKind::Buffer) continue;
    if (argument.buffer.size() != static_cast<std::size_t>(parameters[i].buffer_size)) std::abort();
    if (argument.buffer.empty() || argument.buffer.back() != '\0') std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velarion::tools;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string refusal;
  if (auto calls = ReadScript(text, &refusal)) {
    for (const ScriptCall& call : *calls) CheckCall(call.call);
  } else if (refusal.empty()) {
    std::abort();
  }
  std::vector<std::string> words;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (words.size() >= 2) {
    std::vector<std::string> arguments(words.begin() + 2, words.end());
    refusal.clear();
    if (auto call = PrepareCall(words[0], words[1], arguments, &refusal)) {
      CheckCall(*call);
    } else if (refusal.empty()) {
      std::abort();
    }
  }
  return 0;
}
