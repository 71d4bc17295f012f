// velarion-call: calls the exports of an installation library as a script would, on an
// emulated PC: one export from the command line, or a script of many in one process on one
// clock (so the texts a library stores persist), headless on the virtual clock with robot
// answers for each page, or live on the X display where a person clicks through the pages.
//
//   velarion-call [OPTION]... [--] LIBRARY EXPORT [ARGUMENT]...
//   velarion-call [OPTION]... --script FILE
//
// --fixture FILE sets the emulated PC up first (tools/machine_fixture.h).

#include <string>
#include <vector>

#include "platform/core/file_store.h"
#include "platform/core/machine.h"
#include "platform/core/os_profile.h"
#include "platform/user/message_box.h"
#include "platform/user/window_system.h"
#include "platform/win32/synch.h"
#include "tools/call_script.h"
#include "tools/command_line.h"
#include "tools/live_display.h"
#include "tools/machine_fixture.h"
#include "tools/program_run.h"
#include "tools/script_run.h"

using namespace velarion;

namespace {

// What the command line gave. The handlers that MakeCommandLine builds write straight into this
// object through a pointer, so it must outlive the parser and stay where it is. An empty path or
// an empty windows means that the option was not given, and main tests them in that way.
struct Options {
  // In order: the library, the export, then the export's arguments. Main takes the first two by
  // index, after it has checked that there are at least two.
  std::vector<std::string> words;
  std::filesystem::path script;
  std::filesystem::path root;
  std::filesystem::path pictures;
  std::filesystem::path fixture;
  std::optional<core::OsVersion> windows;
  std::vector<tools::AnswerStep> answers;
  bool live = false;
};

// Joins the key of each listed version with commas, for the help and for the refusal of a bad
// --windows. The list is written out here, so a new version has to be added by hand to be named in
// either text.
std::string WindowsKeys() {
  std::string keys;
  for (core::OsVersion version : {core::OsVersion::Win95, core::OsVersion::Win98, core::OsVersion::Win98SE,
                                  core::OsVersion::WinMe, core::OsVersion::WinNT4, core::OsVersion::Win2000,
                                  core::OsVersion::WinXP}) {
    keys += (keys.empty() ? "" : ", ") + std::string(core::OsProfile::Get(version).key);
  }
  return keys;
}

// Declares the options with handlers that return an empty string when they accept a value and
// otherwise a description of what was wanted. The handlers check one value at a time; rules
// between options, such as a script against a call, are left to main.
tools::CommandLine MakeCommandLine(Options* options) {
  tools::CommandLine line(
      "velarion-call", "[OPTION]... [--] LIBRARY EXPORT [ARGUMENT]...  or  velarion-call [OPTION]... --script FILE",
      "Calls exports of an installation library (setupwiz, tvxusbvw, tvxnicvw, TVXinst, AdCVLx32) as an installation "
      "script does, on a fresh "
      "emulated PC without a screen, on the virtual clock. The library is loaded by its file name and "
      "registered as a module of the process; each argument is turned into the export's parameter as its "
      "public header declares it: a window handle (0, or new for a window the caller makes), a text, a "
      "signed 32-bit integer, or an in/out buffer of the header's size given by its initial text. It "
      "prints the result (or that an export without one returned) and each buffer after the call, and "
      "for every page shown its texts read back from its windows. A page waits for its answers (--answer, "
      "or a script's answer lines). AdCVLx32's exports run on a thread of their own, which they end on "
      "Windows 98 and Me (printed as such).",
      "Script lines: '# comment', 'call LIBRARY EXPORT ARGUMENT...', 'answer [after MS] ACTION' for the "
      "page of the call above, ACTION one of click ID, double-click ID, type ID TEXT, select ID INDEX, "
      "escape, close-box; 'keep NAME result' or 'keep NAME argument N' after a call, {NAME} in a later "
      "word for what was kept, 'if result|NAME is|not VALUE goto LABEL', 'label LABEL', 'goto LABEL', "
      "'end', 'failure NAME', 'say TEXT', 'stop TEXT'; words with blanks go in double quotes. Give -- before the call when an "
      "argument begins with '-'.\n"
      "Fixture lines: 'windows VERSION', 'key PATH', 'value PATH NAME sz TEXT|dword NUMBER|multi TEXT...', "
      "'file PATH LINE...', 'usb-host', 'device INSTANCE [present] [class=] [guid=] [hardware=ID,...] "
      "[compatible=ID,...] [driver=]', 'process ID PROGRAM [module=PATH]... [refuse=RIGHTS]'.\n"
      "Exit status: 0 when every call ran, 1 when one could not, the fixture could not be made or no "
      "display could be had live, 2 for a bad command line, script or fixture (nothing is called then).");
  line.Option("--script", "FILE", "runs the calls of a script, one after another in this process",
              tools::Path(&options->script));
  line.Option("--answer", "ANSWER", "an answer for the page of the command line's call, as a script's answer line "
              "(\"after 200 click 1\"); may be given again",
              [options](const std::string& value) {
                // Either parser may fail, and both leave their reason in problem. If the words
                // cannot be split, step stays empty and ends at the same refusal as a bad action.
                // "after 200 click 1" splits into four words and becomes one step.
                std::string problem;
                std::optional<std::vector<std::string>> words = tools::SplitWords(value, &problem);
                std::optional<tools::AnswerStep> step;
                if (words) step = tools::ParseAnswer(*words, &problem);
                if (!step) return "an answer such as \"after 200 click 1\" (" + problem + ")";
                options->answers.push_back(*step);
                return std::string();
              });
  line.Option("--windows", "VERSION", "the Windows version of the PC: " + WindowsKeys() + " (default xp)",
              [options](const std::string& value) {
                options->windows = core::OsProfile::Parse(value);
                return options->windows ? std::string() : "one of " + WindowsKeys();
              });
  line.Option("--root", "FOLDER", "the machine root to use and keep instead of a temporary one",
              tools::Path(&options->root));
  line.Option("--fixture", "FILE", "sets the PC up from a machine fixture before the first call: its Windows "
              "version, registry keys and values, files, devices and processes",
              tools::Path(&options->fixture));
  line.Option("--pictures", "FOLDER", "saves a PNG of every page shown there, named after its call",
              tools::Path(&options->pictures));
  line.Flag("--live", "shows the pages on the X display in DISPLAY on the real clock, for a person to answer",
            [options] { options->live = true; });
  // Optional, because a run with --script has no operands; main counts them once it knows which
  // form was used.
  line.Operands("WORD", "the library, the export and its arguments",
                [options](const std::string& value) {
                  options->words.push_back(value);
                  return std::string();
                },
                /*optional=*/true);
  return line;
}

// The longest script read: a script is a page or two of calls, so anything near this is no
// script (and a device that never ends is not read on).
constexpr std::size_t kLongestScript = 1 << 20;

}  // namespace

// Reads and checks the call or script and the fixture first, then sets up the display, the machine
// and the fixture on it, and last runs the script. Both forms of the command line end in one
// tools::Script, so that there is a single path through RunScript.
int main(int argc, char** argv) {
  Options options;
  tools::CommandLine line = MakeCommandLine(&options);
  if (std::optional<int> end = line.Parse(argc, argv)) return *end;
  if (!options.script.empty() && !options.words.empty()) return line.Refuse("give a call or --script, not both");
  if (options.script.empty() && options.words.size() < 2) {
    return line.Refuse("give a library and an export (or --script FILE)");
  }
  if (!options.script.empty() && !options.answers.empty()) {
    return line.Refuse("--answer goes with a call on the command line; a script has its answer lines");
  }
  // Every call is checked before the first runs.
  tools::Script script;
  std::string refusal;
  if (!options.script.empty()) {
    std::optional<std::string> text = core::ReadFileWithin(options.script, kLongestScript, &refusal);
    if (!text) return line.Refuse(refusal);
    std::optional<tools::Script> read = tools::ReadRunScript(*text, tools::ScriptGrammar{}, &refusal);
    if (!read) return line.Refuse(options.script.string() + ": " + refusal);
    script = std::move(*read);
  } else {
    // The count check above guarantees two words, so begin() + 2 is valid; with exactly two the
    // argument list is empty.
    std::vector<std::string> arguments(options.words.begin() + 2, options.words.end());
    std::optional<tools::PreparedCall> call = tools::PrepareCall(options.words[0], options.words[1], arguments, &refusal);
    if (!call) return line.Refuse(refusal);
    tools::ScriptCall one;
    one.label = "1_" + options.words[1];
    one.call = std::move(*call);
    one.answers = options.answers;
    tools::ScriptStep step;
    step.call = std::move(one);
    script.steps.push_back(std::move(step));
  }
  std::optional<tools::MachineFixture> fixture;
  if (!options.fixture.empty()) {
    std::optional<std::string> text = core::ReadFileWithin(options.fixture, kLongestScript, &refusal);
    if (!text) return line.Refuse(refusal);
    fixture = tools::ReadFixture(*text, &refusal);
    if (!fixture) return line.Refuse(options.fixture.string() + ": " + refusal);
    if (fixture->windows && options.windows) return line.Refuse("give the Windows version in --windows or the fixture, not both");
    // The version is taken out of the fixture now because the machine needs it when it is opened,
    // whereas the rest of the fixture is applied to the open machine.
    if (fixture->windows) options.windows = fixture->windows;
  }
  if (!options.pictures.empty()) {
    // With an error_code the call reports a failure instead of throwing, and a folder that exists
    // already is no error.
    std::error_code error;
    std::filesystem::create_directories(options.pictures, error);
    if (error) return line.Refuse(options.pictures.string() + ": cannot be made (" + error.message() + ")");
  }
  // The 0 keeps a VELARION_LOG that is already set in the environment.
  setenv("VELARION_LOG", "warning", 0);
  std::unique_ptr<ui::x11::X11Screen> screen;
  // Connected before the machine's folder is made, so that a run without a display ends with 1
  // before there is a machine to clear away.
  if (options.live) {
    screen = tools::ConnectLiveDisplay("velarion-call", "run it without --live for the headless pages");
    if (!screen) return 1;
  }
  // Declared outside the block below so that it is destroyed after the machine, which works in
  // this folder.
  tools::MachineFolder folder(options.root, "velarion-call");
  if (folder.path().empty()) return line.Refuse("cannot make a folder for the machine");
  int status = 1;
  {
    core::MachineOptions machine_options;
    machine_options.root = folder.path();
    machine_options.os = options.windows;
    machine_options.clock.kind = options.live ? core::ClockKind::Real : core::ClockKind::Virtual;
    int refused = 0;
    // When no machine comes back, refused holds the exit status to end with.
    std::unique_ptr<core::Machine> opened = tools::OpenMachine(line, machine_options, &refused);
    if (opened == nullptr) return refused;
    core::Machine& machine = *opened;
    // This and the registration are declared after the machine, so they are undone before it is
    // destroyed. Both are in place before the fixture and the script run.
    core::Machine::ScopedCurrent current(machine);
    core::Clock::Registration registration = machine.clock().RegisterThread("main");
    if (fixture && !tools::ApplyFixture(*fixture, &refusal)) {
      std::fprintf(stderr, "velarion-call: %s: %s\n", options.fixture.string().c_str(), refusal.c_str());
      return 1;
    }
    if (screen) {
      ui::ShowMessageBoxesAsWindows(true);
      screen->Start([] {});
    }
    tools::RunOptions run;
    run.pictures = options.pictures;
    run.live = options.live;
    // The empty map and the null world go with the default grammar the script was read with: there
    // are no values from outside and no world to act on.
    tools::ScriptEnd end = tools::RunScript(script, run, {}, nullptr);
    if (end.status != 0 && !end.step.empty()) std::fprintf(stderr, "velarion-call: %s\n", end.step.c_str());
    status = end.status;
    // Threads that the calls started may still use windows, so they are joined before the screen
    // and then the window system are taken down, all while the machine still exists.
    win32::JoinThreads();
    screen.reset();
    ui::ResetWindowSystem();
  }
  return status;
}
