#pragma once

// The export caller's script engine: many calls of exports in one process on one clock (so
// the texts a library stores persist from one call to the next), each with the robot answers
// its page gets. The installation run reads the same scripts.
//
// A script is text, one statement a line; words are separated by blanks and a word in double
// quotes may hold blanks (\" and \\ inside it stand for " and \):
//   # a comment, and empty lines, are passed over
//   call LIBRARY EXPORT ARGUMENT...    an export and its arguments (as on the command line)
//   answer [after MS] ACTION           one answer for the page of the call above it
// with the actions
//   click ID | double-click ID | type ID TEXT | select ID INDEX | escape | close-box | look
// (look does nothing to the page; see CallRunner for what is printed)
// Each answer comes MS (default 100, at most 600000) milliseconds after the one before it, the
// first after the page was shown. The statements around the calls (kept values, branches, the
// installation run's own) are tools/script_run.h's, which reads whole scripts.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/call_table.h"

namespace velarion::tools {

// A whole unsigned decimal from low to high.
bool ParseWhole(std::string_view text, unsigned low, unsigned high, unsigned* out);
// The text in double quotes, " and \ inside it escaped as a script writes them.
std::string Quoted(std::string_view text);

// Splits a line into words; nullopt with the refusal for a quote that does not end or a
// backslash before anything but " or \.
std::optional<std::vector<std::string>> SplitWords(std::string_view line, std::string* refusal);

// Reads a text of statements, one a line: empty lines and comments ("#" first) are passed
// over and a CR before a line's end dropped; each statement's words and its line number go to
// `statement`, which answers a refusal or "". False with the first refusal, "line N: ...", a
// line that does not split into words or holds a NUL included.
bool ReadStatements(std::string_view text,
                    const std::function<std::string(const std::vector<std::string>& words, int line)>& statement,
                    std::string* refusal);

struct AnswerStep {
  enum class Action { Click, DoubleClick, Type, Select, Escape, CloseBox, Look };
  Action action = Action::Click;
  int id = 0;
  std::string text;  // typed
  int index = 0;     // selected
  unsigned after_ms = 100;
};
// An answer from its words ("after 200 click 1", "escape"); nullopt with the refusal.
std::optional<AnswerStep> ParseAnswer(const std::vector<std::string>& words, std::string* refusal);

struct ScriptCall {
  int line = 0;  // where it stands in the script (0: the command line)
  std::string label;  // "<n>_<export>", which names its picture
  PreparedCall call;
  std::vector<AnswerStep> answers;
};

struct RunOptions {
  // Where each page's picture goes ("<label>.png"); empty: none.
  std::filesystem::path pictures;
  // On a screen: the pages wait for a person, the answers are not used.
  bool live = false;
  std::FILE* out = stdout;
  // Called after each call with the seconds it took on the machine's clock, before its result
  // is printed (the run prints the debugger output the call left).
  std::function<void(const ScriptCall& call, double seconds)> after_call;
  // Asked every 200 ms while a page is up: once it says stop, the page is closed as by its close
  // box (a person's pages wait for nobody), so that the run ends in order.
  std::function<bool()> stop;
};
// Runs calls one after another on the current machine and thread, printing each result and
// each buffer, and for every page shown its texts read back from its windows (a greyed control
// marked "greyed"), with its picture: a page with answers at its first answer and at each later
// look (labelled "<label>@<seconds>s"), a page its call left up (a billboard) as the call
// returns. The window
// argument "new" is one window the runner makes for all of its calls.
class CallRunner {
 public:
  CallRunner(const RunOptions& options, bool wants_window);
  ~CallRunner();
  CallRunner(const CallRunner&) = delete;
  CallRunner& operator=(const CallRunner&) = delete;

  // Something to do a while into a call, live too, and only while that call runs.
  struct Timed {
    unsigned after_ms = 0;
    std::function<void()> step;
  };
  // One call with its answers; an export not found is printed so.
  CallOutcome Run(ScriptCall& call, const std::vector<Timed>& timed = {});

 private:
  const RunOptions& options_;
  HWND own_ = nullptr;
  std::shared_ptr<int> current_;
  // The stop checks of the call that runs; each reschedules itself while it is held here.
  std::vector<std::shared_ptr<std::function<void()>>> stop_watches_;
};

// Runs the calls in order (CallRunner). Returns 0, or 1 when an export was not found in its
// loaded library.
int RunCalls(std::vector<ScriptCall>& calls, const RunOptions& options);

}  // namespace velarion::tools
