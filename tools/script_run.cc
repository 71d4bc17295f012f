/*
 * Reads a run script into a list of steps, checked before any of them runs, and then carries the
 * steps out. ReadStatements hands each statement to a Reader, which remembers the names, labels
 * and jumps met so far and appends to the Script; the jumps are matched to labels once the text is
 * done. A Runner then walks the steps by index, passing calls to a CallRunner and world statements
 * to RunActions, and keeps results in a value map for later words and branches. Both halves read
 * braces by the same rules, so a word that passed the check also substitutes at run time.
 */
#include "tools/script_run.h"

#include <charconv>

#include "platform/core/byte_order.h"
#include "platform/core/registry_api.h"

namespace velarion::tools {
namespace {

constexpr unsigned kLongestPlugDelayMs = 600000;
// The longest wait a statement may ask for: for showtime, a program's end or the utility's Monitor.
constexpr unsigned kLongestWait = 3600;
// A branch taken more often than this is a loop that does not end.
constexpr std::size_t kMostSteps = 100000;

// Shared rule for kept values, labels and dump names: 1 to 64 characters from the ASCII ranges
// below. Braces and blanks fall outside it, so a name can stand inside {NAME} without any
// escaping.
bool ValueNameAcceptable(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!letter) return false;
  }
  return true;
}

// The names a word's braces hold, in order; nullopt with the refusal for a brace that does not
// close or a name that is not one.
std::optional<std::vector<std::string>> NamesIn(std::string_view word, std::string* refusal) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < word.size(); ++at) {
    if (word[at] == '}') {
      // A doubled brace is a literal one and is skipped as a pair. For example a{{b}}{x} yields
      // just x, while {x}} is refused: the first } closes the name and the second stands alone.
      if (at + 1 < word.size() && word[at + 1] == '}') {
        ++at;
        continue;
      }
      *refusal = "a } that closes nothing (write }} for one)";
      return std::nullopt;
    }
    if (word[at] != '{') continue;
    if (at + 1 < word.size() && word[at + 1] == '{') {
      ++at;
      continue;
    }
    // The search takes the nearest }, so braces do not nest: {a{b} gives the name a{b, which the
    // name check refuses.
    std::size_t close = word.find('}', at);
    if (close == std::string_view::npos) {
      *refusal = "a { that does not close (write {{ for one)";
      return std::nullopt;
    }
    std::string name(word.substr(at + 1, close - at - 1));
    if (!ValueNameAcceptable(name)) {
      *refusal = "{" + name + "} is not a value's name";
      return std::nullopt;
    }
    names.push_back(std::move(name));
    // Continue at the closing brace; the loop's own increment then moves past it, so it is not
    // taken for a lone }.
    at = close;
  }
  return names;
}

// The checks of a script as it is read: which names are known at each line, which labels are
// there and which are jumped to.
class Reader {
 public:
  // known_ starts as a copy of the caller's values and grows with each keep. "result" is known
  // from the first line because the Runner sets it before any step. The grammar itself is held by
  // reference and has to outlive the Reader.
  Reader(const ScriptGrammar& grammar) : grammar_(grammar), known_(grammar.values) { known_.insert("result"); }

  // Returns an empty string when the statement is accepted, otherwise the refusal. `words` must
  // hold at least the verb. The step is built locally and appended only after its checks pass, so
  // the helpers can still look at the last appended step as the statement above.
  std::string Statement(const std::vector<std::string>& words, int line) {
    ScriptStep step;
    step.line = line;
    const std::string& verb = words[0];
    std::vector<std::string> rest(words.begin() + 1, words.end());
    std::string problem;
    if (verb == "call") {
      problem = ReadCall(rest, step);
    } else if (verb == "answer") {
      // An answer becomes part of the call above it, so it returns here without adding a step of
      // its own.
      return ReadAnswer(rest);
    } else if (verb == "keep") {
      problem = ReadKeep(rest, step);
    } else if (verb == "if") {
      problem = ReadIf(rest, step);
    } else if (verb == "goto" || verb == "label") {
      if (rest.size() != 1 || !ValueNameAcceptable(rest[0])) return verb + " takes one label (letters, digits, _ and -)";
      step.kind = verb == "goto" ? ScriptStep::Kind::Goto : ScriptStep::Kind::Label;
      step.label = rest[0];
      if (verb == "goto") {
        // A goto may point forward to a label not yet read, so the jump is noted with its line and
        // checked in Finish.
        jumps_.emplace(rest[0], line);
      } else if (!labels_.insert(rest[0]).second) {
        return "label " + rest[0] + " stands twice";
      }
    } else if (verb == "end") {
      if (!rest.empty()) return "end takes nothing more";
      step.kind = ScriptStep::Kind::End;
    } else if (verb == "failure") {
      if (rest.size() != 1) return "failure takes one name (in quotes when it holds blanks)";
      step.kind = ScriptStep::Kind::Failure;
      // The failure's name is taken literally: braces in it are neither checked here nor
      // substituted when the step runs.
      step.name = rest[0];
    } else if (verb == "say" || verb == "stop") {
      if (rest.empty()) return verb + " takes a text";
      step.kind = verb == "say" ? ScriptStep::Kind::Say : ScriptStep::Kind::Stop;
      step.words = rest;
      problem = CheckNames(rest);
    } else if (IsRunStatement(verb)) {
      if (!grammar_.run_statements) return verb + " is a statement of the installation run, not of this caller";
      problem = ReadRun(words, step);
    } else {
      return "unknown statement '" + verb + "'";
    }
    if (!problem.empty()) return problem;
    // Set by "plug after", which has already been stored in the call above. Appending the step as
    // well would plug a second time and would separate the call from answers or keeps that follow.
    // The flag is cleared for the next statement.
    if (attached_) {
      attached_ = false;
      return "";
    }
    script_.steps.push_back(std::move(step));
    return "";
  }

  // After the last line: every jump lands.
  std::string Finish() {
    // The map is ordered by label, so when several labels are missing the refusal names the first
    // by label, not by line.
    for (const auto& [label, line] : jumps_) {
      if (!labels_.contains(label)) return "line " + std::to_string(line) + ": goto " + label + ": no such label";
    }
    return "";
  }

  // Moves the script out, so it is for one use, after Finish has found no problem.
  Script Take() { return std::move(script_); }

 private:
  static bool IsRunStatement(const std::string& verb) {
    return verb == "plug" || verb == "unplug" || verb == "wait-showtime" || verb == "dial" || verb == "start" ||
           verb == "start-and-wait" || verb == "monitor" || verb == "set-driver-value" || verb == "dump" ||
           verb == "copy" || verb == "delete" || verb == "ini" || verb == "ping";
  }

  // Known means kept on an earlier line of the text, whatever path the run takes. A goto can still
  // jump over the keep; substitution then finds no such value and Words stops the run.
  std::string CheckNames(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
      std::string problem;
      std::optional<std::vector<std::string>> names = NamesIn(word, &problem);
      if (!names) return problem;
      for (const std::string& name : *names) {
        if (!known_.contains(name)) return "{" + name + "}: no value of that name is known here";
      }
    }
    return "";
  }

  // A value's placeholder for the check as read: a number, which an integer parameter takes
  // and a text parameter does too.
  std::vector<std::string> WithPlaceholders(const std::vector<std::string>& words) {
    std::map<std::string, std::string> zeros;
    for (const std::string& name : known_) zeros[name] = "0";
    std::vector<std::string> out;
    for (const std::string& word : words) {
      std::string problem;
      out.push_back(Substitute(word, zeros, &problem).value_or(word));
    }
    return out;
  }

  std::string ReadCall(const std::vector<std::string>& rest, ScriptStep& step) {
    if (rest.size() < 2) return "call names a library and an export";
    // Names are checked first, so the substitution with placeholders that follows has a value for
    // each of them.
    if (std::string problem = CheckNames(rest); !problem.empty()) return problem;
    std::vector<std::string> words = WithPlaceholders(rest);
    std::vector<std::string> arguments(words.begin() + 2, words.end());
    std::string problem;
    std::optional<PreparedCall> prepared = PrepareCall(words[0], words[1], arguments, &problem);
    if (!prepared) return problem;
    step.kind = ScriptStep::Kind::Call;
    // The words are stored with their braces; the Runner needs them to prepare the call again with
    // the values of that moment.
    step.words = rest;
    step.call.line = step.line;
    // The number counts calls in script order, so two calls of the same export get different
    // labels, such as 1_Open and 2_Open. A call repeated by a loop keeps its label.
    step.call.label = std::to_string(++calls_) + "_" + rest[1];
    step.call.call = std::move(*prepared);
    return "";
  }

  // The call the statement belongs to: the step above, past what was kept of it.
  ScriptStep* LastCall(bool past_keeps = false) {
    for (auto step = script_.steps.rbegin(); step != script_.steps.rend(); ++step) {
      if (step->kind == ScriptStep::Kind::Call) return &*step;
      if (!past_keeps || step->kind != ScriptStep::Kind::Keep) return nullptr;
    }
    return nullptr;
  }

  std::string ReadAnswer(const std::vector<std::string>& rest) {
    ScriptStep* call = LastCall();
    if (call == nullptr) return calls_ == 0 ? "an answer before any call" : "an answer stands right after its call";
    std::string problem;
    std::optional<AnswerStep> answer = ParseAnswer(rest, &problem);
    if (!answer) return problem;
    // A typed text may hold values, stood in when the call runs.
    if (std::string names = CheckNames({answer->text}); !names.empty()) return names;
    call->call.answers.push_back(std::move(*answer));
    return "";
  }

  std::string ReadKeep(const std::vector<std::string>& rest, ScriptStep& step) {
    ScriptStep* call = LastCall(/*past_keeps=*/true);
    if (call == nullptr) return "keep stands after the call whose answer it keeps";
    if (rest.empty() || !ValueNameAcceptable(rest[0])) return "keep names what it keeps (letters, digits, _ and -)";
    // Only the run's own values and "result" are barred. Keeping under an earlier kept name is
    // allowed and replaces its value when the step runs.
    if (grammar_.values.contains(rest[0]) || rest[0] == "result") return rest[0] + " is the run's own value";
    step.kind = ScriptStep::Kind::Keep;
    step.name = rest[0];
    // step.argument stays 0 here, which the Runner reads as "the result"; buffer positions
    // therefore count from 1.
    if (rest.size() == 2 && rest[1] == "result") {
      if (!call->call.call.entry->returns_value) return rest[1] + ": " + std::string(call->call.call.entry->name) + " returns nothing";
    } else {
      unsigned position = 0;
      const std::vector<Parameter>& parameters = call->call.call.entry->parameters;
      if (rest.size() != 3 || rest[1] != "argument" || !ParseWhole(rest[2], 1, 64, &position)) {
        return "keep NAME result, or keep NAME argument N";
      }
      // The position is compared with the parameter count before it is used as an index. With
      // three parameters, position 3 looks at parameters[2] and position 4 is refused.
      if (position > parameters.size() || parameters[position - 1].kind != ParameterKind::Buffer) {
        return "argument " + rest[2] + " of " + std::string(call->call.call.entry->name) + " is no buffer";
      }
      step.argument = static_cast<int>(position);
    }
    // The name becomes known only now, so this statement cannot refer to it but the lines below
    // can.
    known_.insert(step.name);
    return "";
  }

  std::string ReadIf(const std::vector<std::string>& rest, ScriptStep& step) {
    // The five words after the verb, as in "if result is 0 goto done": operand, is or not, value,
    // goto, label. The operand is a bare name without braces, while the value is a word that may
    // hold {NAME}.
    if (rest.size() != 5 || (rest[1] != "is" && rest[1] != "not") || rest[3] != "goto") {
      return "if OPERAND is|not VALUE goto LABEL";
    }
    if (!known_.contains(rest[0])) return rest[0] + ": no value of that name is known here";
    if (std::string problem = CheckNames({rest[2]}); !problem.empty()) return problem;
    if (!ValueNameAcceptable(rest[4])) return "goto takes a label (letters, digits, _ and -)";
    step.kind = ScriptStep::Kind::If;
    step.name = rest[0];
    step.equal = rest[1] == "is";
    step.value = rest[2];
    step.label = rest[4];
    jumps_.emplace(rest[4], step.line);
    return "";
  }

  // Takes the whole statement including the verb, so words[1] is the first argument and `count`
  // leaves the verb out. RunStatement indexes the stored words the same way and relies on the
  // counts checked here.
  std::string ReadRun(const std::vector<std::string>& words, ScriptStep& step) {
    const std::string& verb = words[0];
    std::size_t count = words.size() - 1;
    step.kind = ScriptStep::Kind::Run;
    step.words = words;
    if (std::string problem = CheckNames(std::vector<std::string>(words.begin() + 1, words.end())); !problem.empty()) {
      return problem;
    }
    if (verb == "plug") {
      // A bare plug is a step of its own; only the form with a delay is attached to a call.
      if (count == 0) return "";
      unsigned after = 0;
      // The delay is parsed from the word as written, before values are stood in, because it is
      // stored as a number at once.
      if (count != 2 || words[1] != "after" || !ParseWhole(words[2], 0, kLongestPlugDelayMs, &after)) {
        return "plug, or plug after MS (0 to " + std::to_string(kLongestPlugDelayMs) + ") into the call above";
      }
      ScriptStep* call = LastCall();
      if (call == nullptr) return "plug after MS stands after the call it plugs into";
      call->plugs_after_ms.push_back(after);
      // It belongs to the call; no step of its own.
      attached_ = true;
      return "";
    }
    if (verb == "unplug") return count == 0 ? "" : "unplug takes nothing more";
    if (verb == "ping") return count == 0 ? "" : "ping takes nothing more";
    if (verb == "dial") return count == 1 ? "" : "dial takes the phone-book entry's name";
    if (verb == "start") return count >= 1 ? "" : "start takes a program's path on C: and its arguments";
    // The statements that wait, the seconds first.
    if (verb == "wait-showtime" || verb == "monitor" || verb == "start-and-wait") {
      const bool program = verb == "start-and-wait";
      // start-and-wait needs the seconds and a program, with arguments optional; the other two
      // take the seconds alone. "start-and-wait 30 C:\a.exe /q" has a count of 3 and passes.
      const bool counted = program ? count >= 2 : count == 1;
      unsigned seconds = 0;
      if (!counted || !ParseWhole(words[1], 1, kLongestWait, &seconds)) {
        return verb + " takes the seconds it waits at most (1 to " + std::to_string(kLongestWait) + ")" +
               (program ? ", then a program's path on C: and its arguments" : "");
      }
      return "";
    }
    // The name rule admits no braces, so a dump's name cannot be built from a value.
    if (verb == "dump") return count == 1 && ValueNameAcceptable(words[1]) ? "" : "dump takes a name for the dump";
    if (verb == "copy") return count == 2 ? "" : "copy takes the file and where it goes";
    if (verb == "delete") return count == 1 ? "" : "delete takes one file";
    if (verb == "ini") return count == 4 ? "" : "ini takes the file, the section, the key and the value";
    // set-driver-value
    if (count != 3 || (words[2] != "sz" && words[2] != "dword")) {
      return "set-driver-value NAME sz TEXT, or set-driver-value NAME dword NUMBER";
    }
    // A number written out is checked now. One with a brace in it has no final text yet, so
    // RunStatement checks it after substitution.
    if (words[2] == "dword" && words[3].find('{') == std::string::npos) {
      unsigned number = 0;
      if (!ParseWhole(words[3], 0, 0xFFFFFFFFu, &number)) return "a dword is a number from 0 to 4294967295";
    }
    return "";
  }

  const ScriptGrammar& grammar_;
  std::set<std::string> known_;
  std::set<std::string> labels_;
  // Label to the line that jumps there. A multimap, since several statements may jump to one
  // label.
  std::multimap<std::string, int> jumps_;
  int calls_ = 0;
  // True only between ReadRun accepting "plug after" and Statement returning.
  bool attached_ = false;
  Script script_;
};

}  // namespace

// One pass from left to right. With x = 5, a{x}{{ becomes a5{. An inserted value is not scanned
// again, so braces inside it stay as plain text.
std::optional<std::string> Substitute(std::string_view word, const std::map<std::string, std::string>& values,
                                      std::string* refusal) {
  std::string out;
  for (std::size_t at = 0; at < word.size(); ++at) {
    char c = word[at];
    // The doubled brace has to be tested before the single one; otherwise {{x}} would be read as a
    // name instead of giving {x}.
    if ((c == '{' || c == '}') && at + 1 < word.size() && word[at + 1] == c) {
      out += c;
      ++at;
      continue;
    }
    if (c == '}') {
      *refusal = "a } that closes nothing";
      return std::nullopt;
    }
    if (c != '{') {
      out += c;
      continue;
    }
    std::size_t close = word.find('}', at);
    if (close == std::string_view::npos) {
      *refusal = "a { that does not close";
      return std::nullopt;
    }
    std::string name(word.substr(at + 1, close - at - 1));
    auto found = values.find(name);
    if (found == values.end()) {
      *refusal = "{" + name + "}: no value of that name";
      return std::nullopt;
    }
    out += found->second;
    at = close;
  }
  return out;
}

std::optional<Script> ReadRunScript(std::string_view text, const ScriptGrammar& grammar, std::string* refusal) {
  Reader reader(grammar);
  auto statement = [&reader](const std::vector<std::string>& words, int line) { return reader.Statement(words, line); };
  if (!ReadStatements(text, statement, refusal)) return std::nullopt;
  // Labels can be judged only after the last line, since a jump may go forward.
  if (std::string problem = reader.Finish(); !problem.empty()) {
    *refusal = problem;
    return std::nullopt;
  }
  return reader.Take();
}

namespace {

// One run of one script. It changes the script as it goes, because calls with values are prepared
// again in place, and it holds script, options and `stop` by reference for the length of the run.
class Runner {
 public:
  Runner(Script& script, const RunOptions& options, std::map<std::string, std::string> values, RunActions* actions,
         const std::function<bool()>& stop)
      : script_(script), options_(options), values_(std::move(values)), actions_(actions), stop_(stop) {
    // Lets a branch or word use the result before the first call; it also replaces a "result" the
    // caller passed in.
    values_["result"] = "0";
  }

  ScriptEnd Run() {
    // The CallRunner is told at construction whether any call needs a window, so all calls are
    // scanned first, even those a branch may skip.
    bool wants_window = false;
    for (const ScriptStep& step : script_.steps) {
      if (step.kind != ScriptStep::Kind::Call) continue;
      for (const Argument& argument : step.call.call.arguments) wants_window |= argument.new_window;
    }
    CallRunner calls(options_, wants_window);
    std::size_t at = 0;
    // `done` counts steps carried out and `at` is the position, which jumps can move back. A
    // nonzero status, set by Stop, ends the loop after the current step.
    for (std::size_t done = 0; at < script_.steps.size() && end_.status == 0; ++done) {
      if (done >= kMostSteps) return Stop(script_.steps[at], "the script ran " + std::to_string(kMostSteps) + " steps");
      if (stop_ && stop_()) {
        end_.stopped = true;
        return Stop(script_.steps[at], "stopped before it ran");
      }
      // `at` moves on before the step runs, so a step that returns no jump falls through to the
      // next one.
      ScriptStep& step = script_.steps[at++];
      std::optional<std::size_t> jump = Step(step, calls);
      if (jump) at = *jump;
    }
    return end_;
  }

 private:
  ScriptEnd Stop(const ScriptStep& step, const std::string& why) {
    end_.status = 1;
    end_.step = "line " + std::to_string(step.line) + ": " + why;
    return end_;
  }

  std::optional<std::size_t> Find(const std::string& label) {
    for (std::size_t i = 0; i < script_.steps.size(); ++i) {
      // The index after the label is where the run goes on. Labels are unique and jumps were
      // matched in Finish, so a script from ReadRunScript finds one.
      if (script_.steps[i].kind == ScriptStep::Kind::Label && script_.steps[i].label == label) return i + 1;
    }
    return std::nullopt;
  }

  std::optional<std::vector<std::string>> Words(const ScriptStep& step, const std::vector<std::string>& words,
                                                std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < words.size(); ++i) {
      std::string problem;
      std::optional<std::string> word = Substitute(words[i], values_, &problem);
      if (!word) {
        // The stop is already recorded when nullopt is returned, so callers just leave without
        // adding a message.
        Stop(step, problem);
        return std::nullopt;
      }
      out.push_back(std::move(*word));
    }
    return out;
  }

  // The step done; where to go on when it jumps.
  std::optional<std::size_t> Step(ScriptStep& step, CallRunner& calls) {
    using Kind = ScriptStep::Kind;
    switch (step.kind) {
      case Kind::Call:
        RunCallStep(step, calls);
        return std::nullopt;
      case Kind::Keep:
        // No label can stand between a call and its keeps, so no jump lands there and the last
        // result and buffers are those of that call.
        values_[step.name] = step.argument == 0 ? std::to_string(last_result_) : BufferText(step.argument);
        return std::nullopt;
      case Kind::If: {
        std::string problem;
        std::optional<std::string> value = Substitute(step.value, values_, &problem);
        if (!value) {
          Stop(step, problem);
          return std::nullopt;
        }
        // Compares text, not numbers: 0 and 00 differ. For "result not 0" with result 5, the texts
        // differ (false) and `equal` is false, so the two match and the branch is taken.
        bool holds = (values_[step.name] == *value) == step.equal;
        if (!holds) return std::nullopt;
        std::fprintf(options_.out, "%s %s %s: on at %s\n", step.name.c_str(), step.equal ? "is" : "is not",
                     Quoted(*value).c_str(), step.label.c_str());
        std::fflush(options_.out);
        return Find(step.label);
      }
      case Kind::Goto:
        return Find(step.label);
      case Kind::Label:
        return std::nullopt;
      case Kind::End:
        // An index past the last step ends the loop with status still 0.
        return script_.steps.size();
      case Kind::Failure:
        // Only noted for the caller; the status stays 0 and the run goes on.
        end_.failures.push_back(step.name);
        std::fprintf(options_.out, "failure: %s\n", step.name.c_str());
        std::fflush(options_.out);
        return std::nullopt;
      case Kind::Say: {
        std::optional<std::vector<std::string>> words = Words(step, step.words, 0);
        if (!words) return std::nullopt;
        std::string text;
        for (const std::string& word : *words) text += (text.empty() ? "" : " ") + word;
        std::fprintf(options_.out, "%s\n", text.c_str());
        std::fflush(options_.out);
        return std::nullopt;
      }
      case Kind::Stop: {
        std::optional<std::vector<std::string>> words = Words(step, step.words, 0);
        if (!words) return std::nullopt;
        std::string text;
        for (const std::string& word : *words) text += (text.empty() ? "" : " ") + word;
        Stop(step, text);
        return std::nullopt;
      }
      case Kind::Run:
        RunStatement(step);
        return std::nullopt;
    }
    return std::nullopt;
  }

  // Positions are matched, not used as an index, since last_buffers_ holds pairs. A position with
  // no entry gives an empty text.
  std::string BufferText(int position) {
    for (const auto& [at, text] : last_buffers_) {
      if (at == position) return text;
    }
    return "";
  }

  void RunCallStep(ScriptStep& step, CallRunner& calls) {
    // A call whose words hold values is prepared again with them.
    bool has_values = false;
    // Also true for a literal {{, which merely prepares the call again with the same text.
    for (const std::string& word : step.words) has_values |= word.find('{') != std::string::npos;
    if (has_values) {
      std::optional<std::vector<std::string>> words = Words(step, step.words, 0);
      if (!words) return;
      std::string problem;
      std::vector<std::string> arguments(words->begin() + 2, words->end());
      std::optional<PreparedCall> prepared = PrepareCall((*words)[0], (*words)[1], arguments, &problem);
      if (!prepared) {
        Stop(step, problem);
        return;
      }
      // Replaces the prepared call, while step.words keeps its braces, so a call in a loop takes
      // the current values on each pass.
      step.call.call = std::move(*prepared);
    }
    // Typed answers with values, and the values as the world sees them for a plug.
    ScriptCall call = step.call;
    for (AnswerStep& answer : call.answers) {
      std::string problem;
      std::optional<std::string> text = Substitute(answer.text, values_, &problem);
      if (!text) {
        Stop(step, problem);
        return;
      }
      answer.text = *text;
    }
    if (actions_ != nullptr && !step.plugs_after_ms.empty()) actions_->SeeValues(values_);
    std::vector<CallRunner::Timed> timed;
    for (unsigned after : step.plugs_after_ms) {
      unsigned delay = actions_->PlugDelay(after);
      // The delay is captured by value because each pass of the loop has its own. The callback
      // returns nothing, so a failed plug is left in plug_failure_ and examined once the call is
      // back.
      timed.push_back({delay, [this, delay] {
                         std::fprintf(options_.out, "plug: the modem goes in, %u ms into the page\n", delay);
                         std::fflush(options_.out);
                         ActionOutcome outcome = actions_->Plug();
                         if (!outcome.failure.empty()) plug_failure_ = outcome.failure;
                       }});
    }
    CallOutcome outcome = calls.Run(call, timed);
    if (!outcome.found) {
      Stop(step, std::string(step.call.call.entry->name) + " not found");
      return;
    }
    if (!plug_failure_.empty()) {
      Stop(step, "plug: " + plug_failure_);
      return;
    }
    // Reached only when the call was found and no plug failed, so a stopped step leaves the
    // earlier result in place.
    last_result_ = outcome.result;
    last_buffers_ = outcome.buffers;
    values_["result"] = std::to_string(outcome.result);
  }

  void RunStatement(const ScriptStep& step) {
    std::optional<std::vector<std::string>> words = Words(step, step.words, 0);
    if (!words) return;
    const std::string& verb = (*words)[0];
    // The actions see the current values before each statement, including those kept since the
    // last one.
    actions_->SeeValues(values_);
    ActionOutcome outcome;
    if (verb == "copy") {
      outcome = actions_->Copy((*words)[1], (*words)[2]);
    } else if (verb == "delete") {
      outcome = actions_->Delete((*words)[1]);
    } else if (verb == "ini") {
      outcome = actions_->WriteIni((*words)[1], (*words)[2], (*words)[3], (*words)[4]);
    } else if (verb == "plug") {
      outcome = actions_->Plug();
    } else if (verb == "unplug") {
      outcome = actions_->Unplug();
    } else if (verb == "ping") {
      outcome = actions_->Ping();
    } else if (verb == "wait-showtime" || verb == "monitor" || verb == "start-and-wait") {
      unsigned seconds = 0;
      // The range was checked when the script was read, from the word as written, so the outcome
      // is not tested again.
      ParseWhole((*words)[1], 1, kLongestWait, &seconds);
      if (verb == "wait-showtime") {
        outcome = actions_->WaitShowtime(seconds);
      } else if (verb == "monitor") {
        outcome = actions_->Monitor(seconds);
      } else {
        // Words 0 to 2 are the verb, the seconds and the program; the reader required all three,
        // so the range from 3 is valid and may be empty.
        outcome = actions_->StartAndWait((*words)[2], std::vector<std::string>(words->begin() + 3, words->end()), seconds);
      }
    } else if (verb == "dial") {
      outcome = actions_->Dial((*words)[1]);
    } else if (verb == "start") {
      outcome = actions_->Start((*words)[1], std::vector<std::string>(words->begin() + 2, words->end()));
    } else if (verb == "dump") {
      outcome = actions_->Dump((*words)[1]);
    } else {
      std::string data = (*words)[3];
      DWORD type = REG_SZ;
      if ((*words)[2] == "dword") {
        unsigned number = 0;
        // The first full check for a number that came from a value; the reader let words with
        // braces through.
        if (!ParseWhole(data, 0, 0xFFFFFFFFu, &number)) {
          Stop(step, "set-driver-value: " + Quoted(data) + " is no dword");
          return;
        }
        type = REG_DWORD;
        std::uint8_t bytes[4];
        core::StoreLe32(bytes, number);
        // The data travels as four raw bytes, low byte first: 258 becomes 02 01 00 00. The length
        // is given explicitly because zero bytes would end a C string.
        data.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
      }
      outcome = actions_->SetDriverValue((*words)[1], type, data);
    }
    // Only a failure text ends the run. A result of 0 with no text is an ordinary outcome that the
    // script can branch on.
    if (!outcome.failure.empty()) {
      Stop(step, verb + ": " + outcome.failure);
      return;
    }
    last_result_ = outcome.result;
    // Buffers belong to a library call, so those of an earlier one are dropped here.
    last_buffers_.clear();
    values_["result"] = std::to_string(outcome.result);
  }

  Script& script_;
  const RunOptions& options_;
  std::map<std::string, std::string> values_;
  RunActions* actions_;
  const std::function<bool()>& stop_;
  int last_result_ = 0;
  std::vector<std::pair<int, std::string>> last_buffers_;
  std::string plug_failure_;
  ScriptEnd end_;
};

}  // namespace

// A Runner is made for each run, so counters, kept values and failures start anew. The script
// itself keeps the calls as last prepared, with their braces still in the words.
ScriptEnd RunScript(Script& script, const RunOptions& options, std::map<std::string, std::string> values,
                    RunActions* actions, const std::function<bool()>& stop) {
  return Runner(script, options, std::move(values), actions, stop).Run();
}

}  // namespace velarion::tools
