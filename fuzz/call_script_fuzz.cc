// Reads arbitrary text as the export caller's script (with the installation run's statements
// and values), and again as a command line (one word a line: the library, the export, its
// arguments). Whatever is not refused must be calls whose arguments match the export's
// parameters, every buffer exactly the header's size and its initial text ending within it,
// and jumps that land on a label; each word's values stand in. Nothing is called.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/call_script.h"
#include "tools/script_run.h"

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
  ScriptGrammar grammar{{"version", "mode", "vpi", "vci"}, true};
  if (auto script = ReadRunScript(text, grammar, &refusal)) {
    std::map<std::string, std::string> values = {{"version", "xp"}, {"mode", "wan"}, {"vpi", "8"}, {"vci", "35"}};
    for (const ScriptStep& step : script->steps) {
      if (step.kind == ScriptStep::Kind::Call) CheckCall(step.call.call);
      if (step.kind == ScriptStep::Kind::If || step.kind == ScriptStep::Kind::Goto) {
        bool lands = false;
        for (const ScriptStep& other : script->steps) {
          lands |= other.kind == ScriptStep::Kind::Label && other.label == step.label;
        }
        if (!lands) std::abort();
      }
      if (step.kind == ScriptStep::Kind::Keep) values[step.name] = "kept";
      for (const std::string& word : step.words) {
        std::string problem;
        // Every name was known where it stood; a kept one may be named before a branch keeps it.
        if (!Substitute(word, values, &problem) && problem.empty()) std::abort();
      }
    }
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
