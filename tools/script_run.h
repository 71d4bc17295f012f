#pragma once

// The script engine's statements around the calls (tools/call_script.h): what a call's buffers
// and result gave kept under a name for later statements, the run's values and the kept ones
// substituted into words, branches on them, and the statements of an installation run that act
// on the world rather than on a library (plug the modem in, wait for showtime, dial ...).
//
// Besides call and answer, a script holds
//   keep NAME result | keep NAME argument N       the call above's result or buffer N, as NAME
//   if OPERAND is|not VALUE goto LABEL            OPERAND: result (the last call's or run
//                                                   statement's) or a kept or run value
//   goto LABEL | label LABEL | end
//   failure NAME                                  the script met a failure it handles: the run
//                                                   goes on and ends with it named
//   say TEXT                                      a line of the run's output
//   stop TEXT                                     the run ends here as failed, TEXT the step
// and, where the runner offers them (RunActions),
//   plug [after MS]                               the modem onto the bus; with after, MS into
//                                                   the call above while its page is up
//   unplug | wait-showtime SECONDS | dial ENTRY | ping | start PROGRAM [ARGUMENT]...
//   start-and-wait SECONDS PROGRAM [ARGUMENT]...  the program run to its end, waited for at most
//                                                   SECONDS; the result is its exit code
//   monitor SECONDS                               the running utility's Monitor page read until
//                                                   it shows the link up, at most SECONDS
//   set-driver-value NAME sz TEXT | set-driver-value NAME dword NUMBER
//   copy FROM TO | delete PATH | ini FILE SECTION KEY VALUE   files of drive C: the script
//                                                   handles itself
//   dump NAME
// A word holds a value as {NAME} ({{ stands for {); every name must be known where it stands,
// every label must be there and every call's arguments must hold, all before the first
// statement runs. A call whose words hold values is checked again with them just before it runs.

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/call_script.h"

namespace velarion::tools {

// What a run statement gives: its result (for a branch) and, when it could not be done at all,
// the failure that ends the run.
struct ActionOutcome {
  int result = 1;
  std::string failure;
};

// The world behind the run statements.
class RunActions {
 public:
  virtual ~RunActions() = default;
  virtual ActionOutcome Plug() = 0;
  virtual ActionOutcome Unplug() = 0;
  virtual ActionOutcome WaitShowtime(unsigned seconds) = 0;
  virtual ActionOutcome Dial(const std::string& entry) = 0;
  // A ping each way over the Ethernet adapter: result 1 when both came back.
  virtual ActionOutcome Ping() = 0;
  virtual ActionOutcome SetDriverValue(const std::string& name, DWORD type, const std::string& data) = 0;
  virtual ActionOutcome Start(const std::string& program, const std::vector<std::string>& arguments) = 0;
  // Starts the program and waits at most `seconds` for its end: the result is its exit code.
  virtual ActionOutcome StartAndWait(const std::string& program, const std::vector<std::string>& arguments,
                                     unsigned seconds) = 0;
  // The running utility's Monitor page, read until it shows "Connected" (at most `seconds`):
  // result 1 when it did with the line's rates.
  virtual ActionOutcome Monitor(unsigned seconds) = 0;
  virtual ActionOutcome Dump(const std::string& name) = 0;
  virtual ActionOutcome Copy(const std::string& from, const std::string& to) = 0;
  virtual ActionOutcome Delete(const std::string& path) = 0;
  virtual ActionOutcome WriteIni(const std::string& file, const std::string& section, const std::string& key,
                                 const std::string& value) = 0;
  // The values as they stand (the run's and the kept ones), before each run statement and plug.
  virtual void SeeValues(const std::map<std::string, std::string>& /*values*/) {}
  // A plug scheduled into a call: how long after the page shows, given the script's delay; the
  // live run plugs in on its own time and says so.
  virtual unsigned PlugDelay(unsigned script_ms) { return script_ms; }
};

struct ScriptStep {
  enum class Kind { Call, Keep, If, Goto, Label, End, Failure, Say, Stop, Run };
  Kind kind = Kind::Call;
  int line = 0;
  // Call: the call as read (checked with its values stood in by placeholders) and its words.
  ScriptCall call;
  std::vector<std::string> words;  // Call: library, export, arguments; Run and Say: the statement's words
  // A plug into the call: its delay.
  std::vector<unsigned> plugs_after_ms;
  // Keep: NAME and the argument (0: the result). If: operand, value, equality.
  std::string name;
  int argument = 0;
  std::string value;
  bool equal = true;
  std::string label;  // If, Goto, Label
};

struct Script {
  std::vector<ScriptStep> steps;
};

struct ScriptGrammar {
  // The run's values a word may name.
  std::set<std::string> values;
  // Whether the run statements are offered.
  bool run_statements = false;
};

// The script, checked whole; nullopt with the refusal naming the line.
std::optional<Script> ReadRunScript(std::string_view text, const ScriptGrammar& grammar, std::string* refusal);

// A word with its values stood in; nullopt with the refusal for a brace that opens no known
// name or does not close.
std::optional<std::string> Substitute(std::string_view word, const std::map<std::string, std::string>& values,
                                      std::string* refusal);

struct ScriptEnd {
  // 0 the script ran to its end, 1 a call or run statement could not be done (`step` names it)
  // or the run was stopped (`stopped`).
  int status = 0;
  bool stopped = false;
  std::string step;
  // The failures the script met and handled, in order.
  std::vector<std::string> failures;
};

// Runs the steps as RunCalls runs calls, with the run's values; `actions` may be null when the
// grammar offered no run statements. `stop`, when given, is asked before each step.
ScriptEnd RunScript(Script& script, const RunOptions& options, std::map<std::string, std::string> values,
                    RunActions* actions, const std::function<bool()>& stop = nullptr);

}  // namespace velarion::tools
