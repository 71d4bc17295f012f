// The script engine's statements around the calls, in this process on the virtual clock: what a
// page answered kept and used by later statements, the run's values stood in, branches, the run
// statements handed to the world behind them, and every bad line refused with its number
// before anything runs.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/registry_api.h"
#include "platform/user/window.h"
#include "platform/user/window_system.h"
#include "platform/win32/modules.h"
#include "platform/win32/synch.h"
#include "tests/support/machine_test.h"
#include "tools/script_run.h"

namespace velarion::testing {
namespace {

// The world as a recorder: every run statement with its words, and whether a page is up at a plug.
class RecordedActions : public tools::RunActions {
 public:
  // The active window is read at the moment of the plug, so a plug that comes while a call's page
  // is open leaves different text from one that comes between calls.
  tools::ActionOutcome Plug() override {
    seen.push_back("plug" + std::string(GetActiveWindow() != nullptr ? " (a page is up)" : ""));
    return {};
  }
  tools::ActionOutcome Unplug() override { return Note("unplug"); }
  tools::ActionOutcome Ping() override { return Note("ping"); }
  tools::ActionOutcome WaitShowtime(unsigned seconds) override { return Note("wait-showtime " + std::to_string(seconds)); }
  // The result comes from dial_result with an empty text, so a dial that gives 0 is no failure of
  // the statement: the script goes on and can branch on it with "if result".
  tools::ActionOutcome Dial(const std::string& entry) override {
    seen.push_back("dial " + entry);
    return {dial_result, ""};
  }
  tools::ActionOutcome SetDriverValue(const std::string& name, DWORD type, const std::string& data) override {
    // A dword arrives as raw bytes, lowest first, and the low two are put together here: 8 comes
    // as 8, 0, 0, 0 and shows as "8". The casts to unsigned char keep a byte of 128 or more from
    // turning negative before the shift and the OR.
    std::string shown = type == REG_DWORD && data.size() == 4
                            ? std::to_string(static_cast<unsigned char>(data[0]) | static_cast<unsigned char>(data[1]) << 8)
                            : data;
    return Note("set " + name + (type == REG_DWORD ? " dword " : " sz ") + shown);
  }
  tools::ActionOutcome Start(const std::string& program, const std::vector<std::string>& arguments) override {
    std::string text = "start " + program;
    for (const std::string& argument : arguments) text += " " + argument;
    return Note(text);
  }
  tools::ActionOutcome StartAndWait(const std::string& program, const std::vector<std::string>& arguments,
                                    unsigned seconds) override {
    std::string text = "start-and-wait " + std::to_string(seconds) + " " + program;
    for (const std::string& argument : arguments) text += " " + argument;
    seen.push_back(text);
    // The program ended with 0.
    return {0, ""};
  }
  tools::ActionOutcome Monitor(unsigned seconds) override { return Note("monitor " + std::to_string(seconds)); }
  tools::ActionOutcome Dump(const std::string& name) override {
    // This name stands for an action that cannot be done: a text in the outcome ends the run with
    // status 1. It returns before Note, so the failed dump leaves no entry in seen.
    if (name == "broken") return {0, "the disk is full"};
    return Note("dump " + name);
  }
  tools::ActionOutcome Copy(const std::string& from, const std::string& to) override {
    return Note("copy " + from + " " + to);
  }
  tools::ActionOutcome Delete(const std::string& path) override { return Note("delete " + path); }
  tools::ActionOutcome WriteIni(const std::string& file, const std::string& section, const std::string& key,
                                const std::string& value) override {
    return Note("ini " + file + " " + section + " " + key + "=" + value);
  }

  // Entries stand in the order the script reached them, and the tests compare the whole list, so
  // an extra, missing or misplaced action fails. Run does not clear it; a test that runs two
  // scripts on one recorder clears it between them.
  std::vector<std::string> seen;
  int dial_result = 1;

 private:
  // Records the text and answers with a default outcome, which carries no error text, so the
  // script goes on to its next statement.
  tools::ActionOutcome Note(std::string text) {
    seen.push_back(std::move(text));
    return {};
  }
};

class ScriptRunTest : public MachineTest {
 protected:
  // The threads are joined first, so that none still runs while the windows and modules are reset
  // under it. The base class's own teardown comes last, after what was built on top of it is gone.
  void TearDown() override {
    win32::JoinThreads();
    ui::ResetWindowSystem();
    win32::ResetModules();
    MachineTest::TearDown();
  }

  // The names listed here are the ones a script may use without a keep before them, and they must
  // match the values Run hands to RunScript. The flag admits the run statements, such as unplug;
  // the refusal test turns it off for one case.
  tools::ScriptGrammar RunGrammar() { return {{"version", "mode", "vpi", "vci"}, true}; }

  // Runs the script with the run's values; the output goes to `printed`.
  tools::ScriptEnd Run(const std::string& text, RecordedActions& actions) {
    std::string refusal;
    // Reading checks the whole script before RunScript is called, so a refused script never
    // touches the actions.
    std::optional<tools::Script> script = tools::ReadRunScript(text, RunGrammar(), &refusal);
    EXPECT_TRUE(script) << refusal;
    // EXPECT_TRUE records the failure but does not leave the function, so this return keeps the
    // empty optional from being dereferenced below.
    if (!script) return {};
    // RunScript writes to a C stream, so a temporary file catches its output; the file goes away
    // by itself when it is closed.
    std::FILE* out = std::tmpfile();
    tools::RunOptions options;
    options.out = out;
    tools::ScriptEnd end = tools::RunScript(
        *script, options, {{"version", "xp"}, {"mode", "wan"}, {"vpi", "8"}, {"vci", "35"}}, &actions);
    // A stream that was written to must be repositioned before it is read, and the reading has to
    // start at the first byte.
    std::rewind(out);
    // A second Run in the same test then finds its own output alone, not the first run's lines as
    // well.
    printed.clear();
    char chunk[4096];
    // The count read is what gets appended, so a short last chunk brings in no stale bytes from
    // the buffer; a count of 0 ends the loop.
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, out)) > 0;) printed.append(chunk, got);
    std::fclose(out);
    return end;
  }

  std::string printed;
};

// The product page answered Ethernet ("2" in argument 13) by its clicks.
constexpr const char* kProductPage =
    "call setupwiz DrawMFCDialogOptions2 0 Title Product Sub < Next Cancel Which? USB 1 Ethernet 0 \"\" \"\" \"\" \"\"\n"
    "answer click 1034\n"
    "answer click 1\n";

// The page ends with click 1, so page is 1, and the Ethernet click leaves "2" in argument 13. The
// test for product 1 therefore fails, the script falls through to the say and the two driver
// values, and "goto done" jumps over the usb block. Doubled braces come out as single ones:
// {{literal}} becomes {literal}.
TEST_F(ScriptRunTest, APagesAnswerIsKeptAndUsedAndTheRunsValuesStandIn) {
  RecordedActions actions;
  tools::ScriptEnd end = Run(std::string(kProductPage) +
                                 "keep page result\n"
                                 "keep product argument 13\n"
                                 "if product is 1 goto usb\n"
                                 "say \"product {product} after page {page} on {version} in {mode}\"\n"
                                 "set-driver-value Rfc2364Vpi dword {vpi}\n"
                                 "set-driver-value Comment sz \"{vpi}/{vci} {{literal}}\"\n"
                                 "goto done\n"
                                 "label usb\n"
                                 "say usb\n"
                                 "label done\n"
                                 "ini C:\\d.ini RAS ConnectionName \"{product} net\"\n"
                                 "dump after\n",
                             actions);
  EXPECT_EQ(end.status, 0) << end.step;
  EXPECT_TRUE(end.failures.empty());
  EXPECT_NE(printed.find("product 2 after page 1 on xp in wan\n"), std::string::npos) << printed;
  // With a newline on both sides the search matches a line that is just "usb", not one that merely
  // mentions the word.
  EXPECT_EQ(printed.find("\nusb\n"), std::string::npos) << "the branch to usb was not taken: " << printed;
  EXPECT_EQ(actions.seen, (std::vector<std::string>{"set Rfc2364Vpi dword 8", "set Comment sz 8/35 {literal}",
                                                    "ini C:\\d.ini RAS ConnectionName=2 net", "dump after"}));
}

// The same script runs twice and only the dial's result differs. With 0 the branch goes to
// no_call, where failure notes its text and unplug still runs; with 1 the script falls through to
// "say called" and end.
TEST_F(ScriptRunTest, ABranchOnARunStatementsResultTakesTheScriptsFailurePath) {
  RecordedActions actions;
  actions.dial_result = 0;
  const std::string script =
      "dial \"Velarion DSL\"\n"
      "if result not 1 goto no_call\n"
      "say called\n"
      "end\n"
      "label no_call\n"
      "failure \"dial-up entry\"\n"
      "unplug\n";
  tools::ScriptEnd end = Run(script, actions);
  // A noted failure does not stop the script or change its status: status is 0 here although
  // failures holds an entry. A caller has to look at both.
  EXPECT_EQ(end.status, 0) << end.step;
  EXPECT_EQ(end.failures, (std::vector<std::string>{"dial-up entry"}));
  EXPECT_EQ(actions.seen, (std::vector<std::string>{"dial Velarion DSL", "unplug"}));
  EXPECT_NE(printed.find("result is not \"1\": on at no_call\n"), std::string::npos) << printed;

  actions.seen.clear();
  actions.dial_result = 1;
  end = Run(script, actions);
  EXPECT_TRUE(end.failures.empty());
  EXPECT_EQ(actions.seen, (std::vector<std::string>{"dial Velarion DSL"})) << "end stops the script";
}

// Both pages are answered 2000 ms after they open. The first plug is due at 500 ms and finds its
// page up; the second is due at 5000 ms, 3000 ms after its page has closed, and is dropped rather
// than carried over into the statements that follow.
TEST_F(ScriptRunTest, APlugIntoACallHappensWhileItsPageIsUpAndOnlyThen) {
  RecordedActions actions;
  const std::string welcome =
      "call setupwiz DrawMFCDialogWelcome 0 Title Welcome \"< Back\" \"Next >\" Cancel Body \"\" \"\"\n"
      "answer after 2000 click 1\n";
  core::Instant start = clock().Now();
  tools::ScriptEnd end = Run(welcome + "plug after 500\n" + welcome +
                                 "plug after 5000\nstart C:\\x.exe /a\nmonitor 60\nstart-and-wait 30 C:\\u.exe /q\n",
                             actions);
  EXPECT_EQ(end.status, 0) << end.step;
  // The second page ended at 2 s, before its plug was due: that plug never came.
  EXPECT_EQ(actions.seen, (std::vector<std::string>{"plug (a page is up)", "start C:\\x.exe /a", "monitor 60",
                                                    "start-and-wait 30 C:\\u.exe /q"}));
  // The two pages take 2 s each, about 4 s of virtual time. Had the run waited for the dropped
  // plug, the second call alone would have lasted 5 s and the total come to 7 s. The recorder
  // returns at once from monitor and start-and-wait, so their 60 and 30 seconds add nothing.
  EXPECT_LT(clock().Now() - start, std::chrono::seconds(5));
  EXPECT_NE(printed.find("plug: the modem goes in, 500 ms into the page\n"), std::string::npos) << printed;
}

TEST_F(ScriptRunTest, AStatementThatCannotBeDoneEndsTheRunNamingItsLine) {
  RecordedActions actions;
  tools::ScriptEnd end = Run("unplug\ndump broken\nunplug\n", actions);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.step, "line 2: dump: the disk is full");
  EXPECT_EQ(actions.seen, (std::vector<std::string>{"unplug"}));
  // The script's own stop ends it the same way, its text naming the step.
  actions.seen.clear();
  // The stop's text has its values filled in like any other, so {mode} becomes wan, and the step
  // carries that text straight after the line number, without the statement's name.
  end = Run("ping\nstop \"no answer on {mode}\"\nunplug\n", actions);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.step, "line 2: no answer on wan");
  EXPECT_EQ(actions.seen, (std::vector<std::string>{"ping"}));
}

TEST_F(ScriptRunTest, EveryBadLineIsRefusedWithItsNumberBeforeAnythingRuns) {
  struct Case {
    std::string script;
    std::string refusal;
    // Set to false in the one row that reads a run statement as a caller that does not offer them.
    bool run_statements = true;
  };
  const Case cases[] = {
      {"say {nobody}\n", "line 1: {nobody}: no value of that name is known here"},
      {"say \"{vpi\"\n", "line 1: a { that does not close (write {{ for one)"},
      {"say \"vpi}\"\n", "line 1: a } that closes nothing (write }} for one)"},
      {"# kept later is not known before\nsay {product}\n" + std::string(kProductPage) + "keep product argument 13\n",
       "line 2: {product}: no value of that name is known here"},
      {std::string(kProductPage) + "keep product argument 2\n",
       "line 4: argument 2 of DrawMFCDialogOptions2 is no buffer"},
      {"keep x result\n", "line 1: keep stands after the call whose answer it keeps"},
      {std::string(kProductPage) + "keep vpi result\n", "line 4: vpi is the run's own value"},
      {"\ngoto nowhere\n", "line 2: goto nowhere: no such label"},
      {"label a\nlabel a\n", "line 2: label a stands twice"},
      {"if result equals 1 goto a\nlabel a\n", "line 1: if OPERAND is|not VALUE goto LABEL"},
      {"if product is 1 goto a\nlabel a\n", "line 1: product: no value of that name is known here"},
      {"plug after 100\n", "line 1: plug after MS stands after the call it plugs into"},
      {"plug after soon\n", "line 1: plug, or plug after MS (0 to 600000) into the call above"},
      {"wait-showtime 0\n", "line 1: wait-showtime takes the seconds it waits at most (1 to 3600)"},
      {"monitor\n", "line 1: monitor takes the seconds it waits at most (1 to 3600)"},
      {"start-and-wait 30\n",
       "line 1: start-and-wait takes the seconds it waits at most (1 to 3600), then a program's path on C: and its "
       "arguments"},
      {"set-driver-value Rfc2364Vpi dword eight\n", "line 1: a dword is a number from 0 to 4294967295"},
      {"set-driver-value Rfc2364Vpi binary 8\n",
       "line 1: set-driver-value NAME sz TEXT, or set-driver-value NAME dword NUMBER"},
      {"dial\n", "line 1: dial takes the phone-book entry's name"},
      {"ping 10.0.0.2\n", "line 1: ping takes nothing more"},
      {"dump \"a b\"\n", "line 1: dump takes a name for the dump"},
      {"unplug\n", "line 1: unplug is a statement of the installation run, not of this caller", false},
      {"call setupwiz DrawMFCDialogWelcome {vpi}\n", "line 1: DrawMFCDialogWelcome takes 9 arguments, not 1"},
      {"launch x\n", "line 1: unknown statement 'launch'"},
  };
  for (const Case& c : cases) {
    // A fresh grammar for each row, so that the row which turns run statements off does not affect
    // the rows after it.
    tools::ScriptGrammar grammar = RunGrammar();
    grammar.run_statements = c.run_statements;
    std::string refusal;
    // Nothing but the reader is called here, so a refusal cannot depend on anything having run.
    EXPECT_FALSE(tools::ReadRunScript(c.script, grammar, &refusal)) << c.script;
    EXPECT_EQ(refusal, c.refusal) << c.script;
  }
}

}  // namespace
}  // namespace velarion::testing
