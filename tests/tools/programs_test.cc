// Each program of ours as a user meets it: --help names every option and ends with 0; a bad
// argument or environment value gets one line that names it and ends with 2; a driver module is
// found by its name; a demo stopped by a signal leaves no machine folder behind.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/machine_test.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;

struct Program {
  const char* path;
  std::vector<std::string> options;
};

void PrintTo(const Program& program, std::ostream* out);

class HelpTest : public ::testing::TestWithParam<Program> {};

TEST_P(HelpTest, NamesEveryOptionAndEndsWithZero) {
  for (const char* help : {"--help", "-h"}) {
    Ended ended = RunToEnd({GetParam().path, help}, {"VELARION_LOG=loud"});
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_TRUE(ended.output.starts_with("usage: ")) << ended.output;
    for (const std::string& option : GetParam().options) {
      EXPECT_NE(ended.output.find("  " + option + " "), std::string::npos) << option << " missing in\n" << ended.output;
    }
    EXPECT_NE(ended.output.find("Exit status: 0"), std::string::npos) << ended.output;
  }
}

// ./run's help names its commands; `help` is its --help.
TEST(RunScriptTest, HelpNamesEveryCommandAndEndsWithZero) {
  for (const char* help : {"help", "--help", "-h"}) {
    Ended ended = RunToEnd({VELARION_RUN, help});
    EXPECT_EQ(ended.status, 0) << ended.output;
    for (const char* command :
         {"demo", "utility", "test", "build", "fuzz", "soak", "layers", "bench", "clean", "help"}) {
      EXPECT_NE(ended.output.find(std::string("\n  ") + command + " "), std::string::npos) << command << " in\n"
                                                                                         << ended.output;
    }
    EXPECT_EQ(ended.output.find("set -euo"), std::string::npos) << ended.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HelpTest,
    ::testing::Values(Program{VELARION_DEMO, {"--mode", "--seconds", "--root", "--driver", "--loader", "--ethernet-driver",
                                              "--ethernet-clock"}},
                      Program{VELARION_KERNEL_HOST,
                              {"--root", "--driver", "--seconds", "--modem", "--mode", "--vpi", "--vci", "--image-seed",
                               "--loader", "--device-tree"}},
                      Program{VELARION_MAKE_IMAGES, {"--seed", "--out", "--cxx", "--loader-cxx"}},
                      Program{VELARION_MAKE_MEDIA, {"--out", "--seed", "--wan-driver", "--lan-driver", "--loader"}},
                      Program{VELARION_DUMPREAD, {"DUMP-FILE"}},
                      Program{VELARION_RC, {"OUTPUT", "FUNCTION", "SOURCE..."}},
                      Program{VELARION_UTILITY, {"--demo", "--switches", "--seconds", "--open", "--root", "--live", "--headless"}},
                      Program{VELARION_SNAPSHOTS, {"--out", "--language", "--basic", "--parts", "--part", "--plant-overlong"}},
                      Program{VELARION_SOAK,
                              {"--seed", "--seconds", "--gap", "--plan-out", "--log", "--break", "--schedule", "--watchdog",
                               "--shrink", "--adapter", "--firmware", "--utility", "--quiet"}},
                      Program{VELARION_MODEM_RUNNER, {"--demo", "--ethernet", "--root", "--seconds", "--virtual"}},
                      Program{VELARION_UNINSTALLER, {"--root"}},
                      Program{VELARION_LAYERS, {"--root", "--picture"}}));

// The options a program's --help lists, each at the start of its line ("  --name" or "  -h, --help").
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  static const std::regex kOption(R"(\n  (?:-[a-z], )?(--[a-z][a-z-]*))");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), kOption); it != std::sregex_iterator(); ++it) {
    options.insert((*it)[1]);
  }
  options.erase("--help");
  return options;
}

// The options a synopsis in the README names.
std::set<std::string> NamedOptions(const std::string& synopsis) {
  std::set<std::string> options;
  static const std::regex kOption(R"(--[a-z][a-z-]*)");
  for (auto it = std::sregex_iterator(synopsis.begin(), synopsis.end(), kOption); it != std::sregex_iterator(); ++it) {
    options.insert(it->str());
  }
  return options;
}

// The README's synopsis of each program (its program table, the demo's own section) names the
// options its --help lists, no fewer and no more; one that ends in [OPTION]... names some only.
TEST(ReadmeTest, EachProgramsSynopsisNamesTheOptionsOfItsHelp) {
  std::ifstream in(VELARION_README);
  ASSERT_TRUE(in) << VELARION_README;
  const std::string readme{std::istreambuf_iterator<char>(in), {}};
  const std::pair<const char*, const char*> programs[] = {
      {"velarion-demo", VELARION_DEMO},
      {"velarion-kernel-host", VELARION_KERNEL_HOST},
      {"velarion-make-images", VELARION_MAKE_IMAGES},
      {"velarion-make-media", VELARION_MAKE_MEDIA},
      {"velarion-modem-runner", VELARION_MODEM_RUNNER},
      {"TVXVelarion", VELARION_UTILITY},
      {"velarion-utility-snapshots", VELARION_SNAPSHOTS},
      {"velarion-soak", VELARION_SOAK},
      {"UnCV5903", VELARION_UNINSTALLER},
  };
  for (const auto& [name, path] : programs) {
    SCOPED_TRACE(name);
    // The synopsis: a code span that begins with the program's name and an option.
    const std::string start = std::string("`") + name + " [";
    const std::size_t at = readme.find(start) != std::string::npos ? readme.find(start)
                                                                    : readme.find(std::string("`") + name + " --");
    ASSERT_NE(at, std::string::npos) << "no synopsis in the README";
    const std::size_t end = readme.find('`', at + 1);
    ASSERT_NE(end, std::string::npos);
    const std::string synopsis = readme.substr(at + 1, end - at - 1);
    Ended help = RunToEnd({path, "--help"});
    ASSERT_EQ(help.status, 0) << help.output;
    const std::set<std::string> listed = HelpOptions(help.output);
    const std::set<std::string> named = NamedOptions(synopsis);
    for (const std::string& option : named) EXPECT_TRUE(listed.contains(option)) << option << " is no option of its";
    if (synopsis.find("[OPTION]...") != std::string::npos) continue;
    for (const std::string& option : listed) EXPECT_TRUE(named.contains(option)) << option << " missing in: " << synopsis;
  }
}

// Longer than a machine root may be (its sockets' paths must fit), and never made.
const std::string kLongRoot = "/tmp/" + std::string(200, 'r');

struct Refusal {
  const char* path;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::string named;  // the line names this, and what is allowed
  std::string allowed;
};

void PrintTo(const Program& program, std::ostream* out) {
  *out << std::filesystem::path(program.path).filename().string();
}

void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << std::filesystem::path(refusal.path).filename().string();
  for (const std::string& argument : refusal.arguments) *out << " " << argument;
}

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, OneLineNamesTheArgumentAndEndsWithTwo) {
  const Refusal& refusal = GetParam();
  std::vector<std::string> arguments = {refusal.path};
  arguments.insert(arguments.end(), refusal.arguments.begin(), refusal.arguments.end());
  Ended ended = RunToEnd(arguments, refusal.environment);
  EXPECT_EQ(ended.status, 2) << ended.output;
  ASSERT_FALSE(ended.output.empty());
  EXPECT_EQ(ended.output.find('\n'), ended.output.size() - 1) << "more than one line:\n" << ended.output;
  EXPECT_NE(ended.output.find(refusal.named), std::string::npos) << ended.output;
  EXPECT_NE(ended.output.find(refusal.allowed), std::string::npos) << ended.output;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RefusalTest,
    ::testing::Values(
        Refusal{VELARION_DEMO, {"--mode", "9"}, {}, "--mode: '9'", "0 to 3"},
        Refusal{VELARION_DEMO, {"--seconds", "-1"}, {}, "--seconds: '-1'", "0 to 3600"},
        Refusal{VELARION_DEMO, {"--seconds=abc"}, {}, "--seconds: 'abc'", "0 to 3600"},
        Refusal{VELARION_DEMO, {"--seconds", "nan"}, {}, "--seconds: 'nan'", "0 to 3600"},
        Refusal{VELARION_DEMO, {"--bogus"}, {}, "--bogus: no such option", "--help"},
        Refusal{VELARION_DEMO, {"--mode"}, {}, "--mode: its value is missing", "0 to 3"},
        Refusal{VELARION_DEMO, {"left-over"}, {}, "'left-over'", "no operand"},
        Refusal{VELARION_DEMO, {"--driver", "no_such_driver"}, {}, "no driver module named no_such_driver",
                "looked for"},
        Refusal{VELARION_DEMO, {"--driver", "a b"}, {}, "--driver: 'a b'", "a module's name"},
        Refusal{VELARION_DEMO, {"--ethernet-clock", "wall"}, {}, "--ethernet-clock: 'wall'", "virtual or real"},
        Refusal{VELARION_DEMO, {}, {"VELARION_SEED=bogus"}, "VELARION_SEED: 'bogus'", "decimal or 0x hex"},
        Refusal{VELARION_DEMO, {}, {"VELARION_LOG=loud"}, "VELARION_LOG: 'loud'", "error, warning, info or debug"},
        Refusal{VELARION_KERNEL_HOST, {"--modem", "half"}, {}, "--modem: 'half'", "blank, loaded or none"},
        Refusal{VELARION_KERNEL_HOST, {"--vpi", "256"}, {}, "--vpi: '256'", "0 to 255"},
        Refusal{VELARION_KERNEL_HOST, {"--vci", "0x20"}, {}, "--vci: '0x20'", "0 to 65535"},
        Refusal{VELARION_KERNEL_HOST, {"--image-seed", "seed"}, {}, "--image-seed: 'seed'", "decimal or 0x hex"},
        Refusal{VELARION_KERNEL_HOST, {"--seconds", "inf"}, {}, "--seconds: 'inf'", "seconds from 0"},
        Refusal{VELARION_KERNEL_HOST, {"--driver", "/no/such.so"}, {}, "/no/such.so", "not there"},
        Refusal{VELARION_KERNEL_HOST, {"--loader", "cvlldr2"}, {}, "--loader: no driver module named cvlldr2",
                "looked for"},
        Refusal{VELARION_KERNEL_HOST, {"--seconds", "0"}, {"VELARION_SEED=0xZZ"}, "VELARION_SEED: '0xZZ'", "0x hex"},
        Refusal{VELARION_MAKE_IMAGES, {"--out", "/tmp/never"}, {}, "--seed is missing", "decimal or 0x hex"},
        Refusal{VELARION_MAKE_IMAGES, {"--seed", "-3", "--out", "/tmp/never"}, {}, "--seed: '-3'", "0x hex"},
        Refusal{VELARION_MAKE_IMAGES, {"--seed", "1"}, {}, "--out FOLDER, --cxx FILE or --loader-cxx FILE", "give"},
        Refusal{VELARION_MAKE_IMAGES, {"--help=yes"}, {}, "--help: takes no value", "--help"},
        Refusal{VELARION_MAKE_MEDIA, {}, {}, "--out is missing", "media root"},
        Refusal{VELARION_MAKE_MEDIA, {"--out", "/tmp/never", "--seed", "x"}, {}, "--seed: 'x'", "0x hex"},
        Refusal{VELARION_MAKE_MEDIA, {"--out", "/tmp/never", "--wan-driver", "cvlusbaz"}, {},
                "no driver module named cvlusbaz", "looked for"},
        Refusal{VELARION_DUMPREAD, {}, {}, "DUMP-FILE is missing", "a path"},
        Refusal{VELARION_DUMPREAD, {"one.dmp", "two.dmp"}, {}, "'two.dmp'", "no operand"},
        Refusal{VELARION_DUMPREAD, {"--all", "one.dmp"}, {}, "--all: no such option", "--help"},
        Refusal{VELARION_RC, {}, {}, "OUTPUT is missing", "a path"},
        Refusal{VELARION_RC, {"out.cc", "9Add", "a.vrc"}, {}, "FUNCTION: '9Add'", "a C++ name"},
        Refusal{VELARION_RC, {"out.cc", "ns::Add::"}, {}, "FUNCTION: 'ns::Add::'", "a C++ name"},
        Refusal{VELARION_RC, {"out.cc", "ns::Add"}, {}, "SOURCE is missing", "a path"},
        Refusal{VELARION_RC, {"--verbose", "out.cc"}, {}, "--verbose: no such option", "--help"},
        Refusal{VELARION_UTILITY, {"--demo", "pci"}, {}, "--demo: 'pci'", "usb or eth"},
        Refusal{VELARION_UTILITY, {"--seconds", "0"}, {}, "--seconds: '0'", "from 1 to 3600"},
        Refusal{VELARION_SNAPSHOTS, {"--language", "Latin"}, {}, "--language: 'Latin'", "English"},
        Refusal{VELARION_SNAPSHOTS, {"--parts", "2", "--part", "3"}, {}, "--part: 3", "the 2 parts given"},
        Refusal{VELARION_MODEM_RUNNER, {"--demo", "pci"}, {}, "--demo: 'pci'", "usb or eth"},
        Refusal{VELARION_MODEM_RUNNER, {"--seconds", "0"}, {}, "--seconds: '0'", "from 1 to 3600"},
        Refusal{VELARION_MODEM_RUNNER, {"--ethernet", "--root", "/tmp"}, {}, "--ethernet and --root", "give one"},
        Refusal{VELARION_MODEM_RUNNER, {"--virtual", "--ethernet"}, {}, "--virtual does not go with --ethernet",
                "real clock"},
        Refusal{VELARION_MODEM_RUNNER, {"--root", "/no/such/root"}, {}, "--root: '/no/such/root' is not a folder",
                "machine root"},
        Refusal{VELARION_LAYERS, {"--strict"}, {}, "'--strict' is not taken", "--root FOLDER, --picture or --help"},
        // A root that cannot be one is named with what is wrong with it, before anything is made.
        Refusal{VELARION_DEMO, {"--root", "/dev/null"}, {}, "velarion-demo: the machine root /dev/null: not a folder",
                "not a folder"},
        Refusal{VELARION_KERNEL_HOST, {"--seconds", "0"}, {"VELARION_ROOT=/dev/null"},
                "velarion-kernel-host: the machine root /dev/null", "not a folder"},
        Refusal{VELARION_KERNEL_HOST, {"--root", "/dev/null/below", "--seconds", "0"}, {},
                "the machine root /dev/null/below", "cannot be made: Not a directory"},
        Refusal{VELARION_UTILITY, {"--root", kLongRoot}, {}, "TVXVelarion: the machine root " + kLongRoot, "too long"},
        Refusal{VELARION_UTILITY, {"--root", "/dev/null"}, {}, "TVXVelarion: the machine root /dev/null", "not a folder"},
        Refusal{VELARION_SOAK, {"--log", "/no/such/folder/soak.log"}, {},
                "velarion-soak: --log: cannot write /no/such/folder/soak.log", "No such file or directory"},
        // ./run refuses before it installs or builds anything.
        Refusal{VELARION_RUN, {"bogus"}, {}, "'bogus' is not a command", "demo, utility, test, build, fuzz, soak, layers, bench, clean or help"},
        Refusal{VELARION_RUN, {"layers", "now"}, {}, "layers: 'now'", "takes no arguments"},
        Refusal{VELARION_RUN, {"clean", "all"}, {}, "clean: 'all'", "takes no arguments"},
        Refusal{VELARION_RUN, {"build", "bogus"}, {}, "'bogus' is not a preset", "default, asan or tsan"},
        Refusal{VELARION_RUN, {"soak", "many"}, {}, "soak: 'many' is not allowed", "a whole number of seeds"},
        Refusal{VELARION_RUN, {"fuzz", "abc"}, {}, "fuzz: 'abc'", "whole number of seconds"},
        Refusal{VELARION_RUN, {"test", "now"}, {}, "test: 'now'", "takes no arguments"},
        Refusal{VELARION_RUN, {"test"}, {"FUZZ_SECONDS=-1"}, "FUZZ_SECONDS: '-1'", "whole number of seconds"}));

// The kernel host takes a module by its name as well as by its path: the WAN driver by default.
TEST(KernelHostModuleTest, FindsADriverModuleByItsName) {
  TemporaryFolder folder;
  for (std::vector<std::string> driver : {std::vector<std::string>{}, {"--driver", "cvlusbaw"},
                                          {"--driver", "velarion_test_driver"}, {"--loader", "cvlldr"}}) {
    std::vector<std::string> arguments = {VELARION_KERNEL_HOST, "--root", folder.path().string(), "--seconds", "0",
                                          "--modem", "none"};
    arguments.insert(arguments.end(), driver.begin(), driver.end());
    Ended ended = RunToEnd(arguments);
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_NE(ended.output.find("ready "), std::string::npos) << ended.output;
  }
}

// A fault in a resource source names its file and line, ends with 1 and leaves no output that
// would look up to date to the build; a good source is compiled.
TEST(ResourceCompilerTest, AFaultySourceNamesItsLineAndWritesNoOutput) {
  TemporaryFolder folder;
  std::filesystem::path good = folder.path() / "good.vrc", bad = folder.path() / "bad.vrc";
  std::filesystem::path output = folder.path() / "out.cc";
  {
    std::ofstream(good) << "string 100 \"Hello\"\n";
    std::ofstream(bad) << "string 101 \"Fine\"\nmenu\n";
  }
  Ended ended = RunToEnd({VELARION_RC, output.string(), "test::Add", good.string(), bad.string()});
  EXPECT_EQ(ended.status, 1) << ended.output;
  EXPECT_NE(ended.output.find(bad.string() + ":2: "), std::string::npos) << ended.output;
  EXPECT_FALSE(std::filesystem::exists(output));
  ended = RunToEnd({VELARION_RC, output.string(), "test::Add", good.string()});
  EXPECT_EQ(ended.status, 0) << ended.output;
  std::ifstream in(output);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(text.find("namespace test {"), std::string::npos) << text;
  EXPECT_NE(text.find("void Add("), std::string::npos) << text;
}

// Ctrl-C in the middle of the bring-up: the scenario stops, and the temporary machine goes.
TEST(DemoSignalTest, ASignalEndsTheRunAndRemovesTheTemporaryMachine) {
  for (int signal : {SIGINT, SIGTERM}) {
    TemporaryFolder temporary;
    ChildProcess demo;
    ASSERT_TRUE(demo.Start({"/usr/bin/env", "TMPDIR=" + temporary.path().string(), VELARION_DEMO}));
    std::string first = demo.FirstLine(30s);
    ASSERT_NE(first.find(temporary.path().string()), std::string::npos) << first;
    EXPECT_FALSE(std::filesystem::is_empty(temporary.path()));
    EXPECT_EQ(demo.Stop(signal), 128 + signal) << demo.Output();
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path())) << demo.Output();
    EXPECT_NE(demo.Output().find("summary: failed: stopped before the end"), std::string::npos) << demo.Output();
  }
}

// The modem runner stopped by a signal ends the run and takes its temporary machine with it. The
// demo modem runs on the virtual clock: the signal's path is the same, and the hour of records
// lasts far longer than the stop takes.
TEST(ModemRunnerSignalTest, ASignalEndsTheRunAndRemovesTheTemporaryMachine) {
  TemporaryFolder temporary;
  ChildProcess runner;
  ASSERT_TRUE(runner.Start({"/usr/bin/env", "TMPDIR=" + temporary.path().string(), VELARION_MODEM_RUNNER,
                            "--seconds", "3600", "--virtual"}));
  std::string first = runner.FirstLine(30s);
  ASSERT_NE(first.find("Velarion modem runner: demo=usb"), std::string::npos) << first;
  EXPECT_FALSE(std::filesystem::is_empty(temporary.path()));
  EXPECT_EQ(runner.Stop(SIGINT), 128 + SIGINT) << runner.Output();
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path())) << runner.Output();
}

std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The run ended with this status and one line that holds each of `named`.
void ExpectOneLine(const Ended& ended, int status, const std::vector<std::string>& named) {
  EXPECT_EQ(ended.status, status) << ended.output;
  ASSERT_FALSE(ended.output.empty());
  EXPECT_EQ(ended.output.find('\n'), ended.output.size() - 1) << "more than one line:\n" << ended.output;
  for (const std::string& text : named) EXPECT_NE(ended.output.find(text), std::string::npos) << text << " in\n" << ended.output;
}

// Each program that opens a machine root, with ROOT standing for the root's path.
const std::vector<std::vector<std::string>> kOnARoot = {
    {VELARION_DEMO, "--root", "ROOT", "--seconds", "0"},
    {VELARION_KERNEL_HOST, "--root", "ROOT", "--seconds", "0", "--modem", "none"},
    {VELARION_UTILITY, "--root", "ROOT", "--seconds", "1"},
    {VELARION_MODEM_RUNNER, "--root", "ROOT", "--seconds", "1"},
};

std::vector<std::string> OnRoot(std::vector<std::string> command, const std::filesystem::path& root) {
  for (std::string& argument : command) {
    if (argument == "ROOT") argument = root.string();
  }
  return command;
}

// A damaged file of the root is named with its line, the program ends with 1 (the root named is
// sound; what is in it is not) and the file is left as it was.
TEST(MachineRootTest, ADamagedFileIsNamedWithItsLineAndLeftAsItWas) {
  std::string registry = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\App]\n";
  for (int line = 4; line < 12; ++line) registry += "\"v" + std::to_string(line) + "\"=dword:00000001\n";
  registry += "\"bad\"=hex:01,x2\n";  // line 12
  struct Damage {
    const char* file;
    std::string text;
    std::string named;
  } damages[] = {
      {"registry.reg", registry, "registry.reg:12: bad hex byte"},
      {"machine.conf", "os=xp\ncolour=blue\n", "machine.conf:2: unknown setting 'colour'"},
      {"machine.conf", "", "machine.conf:1: no os= setting"},
  };
  for (const Damage& damage : damages) {
    for (const std::vector<std::string>& command : kOnARoot) {
      TemporaryFolder root;
      std::ofstream(root.path() / damage.file, std::ios::binary) << damage.text;
      SCOPED_TRACE(command[0] + " with " + damage.named);
      std::string program = std::filesystem::path(command[0]).filename().string();
      ExpectOneLine(RunToEnd(OnRoot(command, root.path())), 1,
                    {program + ": " + (root.path() / damage.named).string()});
      EXPECT_EQ(FileText(root.path() / damage.file), damage.text);
    }
  }
}

// The prefix that runs a command as a user without the rights of root, where the test runs as
// root (whom no folder's rights stop); none otherwise.
std::vector<std::string> Unprivileged() {
  if (::geteuid() != 0) return {};
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

// A root its user cannot write into is the argument's fault: one line naming it, exit 2, and
// nothing written (it aborted with an uncaught filesystem error).
TEST(MachineRootTest, ARootThatCannotBeWrittenIsNamedAndEndsWithTwo) {
  if (::geteuid() == 0 && !std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to drop root's rights";
  for (const std::vector<std::string>& command : kOnARoot) {
    if (command[0] == VELARION_MODEM_RUNNER) continue;
    TemporaryFolder folder;
    const std::filesystem::path root = folder.path() / "read-only";
    std::filesystem::create_directory(root);
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    std::filesystem::permissions(root, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                           std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    std::vector<std::string> run = Unprivileged();
    for (const std::string& argument : OnRoot(command, root)) run.push_back(argument);
    SCOPED_TRACE(command[0]);
    ExpectOneLine(RunToEnd(run), 2, {"the machine root " + root.string() + ": cannot be written into: Permission denied"});
    EXPECT_TRUE(std::filesystem::is_empty(root));
    std::filesystem::permissions(root, std::filesystem::perms::owner_all);
  }
}

// A full disk, as a file-size limit of nothing (the write fails with EFBIG, its signal ignored):
// on a fresh root the program says which file it could not write, ends with 1 (the machine's
// fault, not the argument's) and leaves no machine.conf, whole or empty.
TEST(MachineRootTest, AFullDiskOnAFreshRootLeavesNoMachineConf) {
  for (const std::vector<std::string>& command : kOnARoot) {
    TemporaryFolder root;
    std::vector<std::string> run = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$@\"", "sh"};
    for (const std::string& argument : OnRoot(command, root.path())) run.push_back(argument);
    SCOPED_TRACE(command[0]);
    ExpectOneLine(RunToEnd(run), 1, {"cannot write " + (root.path() / "machine.conf").string() + ": File too large"});
    EXPECT_FALSE(std::filesystem::exists(root.path() / "machine.conf"));
    EXPECT_FALSE(std::filesystem::exists(root.path() / "machine.conf.tmp"));
  }
}

// A full disk under a root that has its machine.conf: the utility cannot register its window
// messages, says so and ends with 1. The failed write was ignored and every name got the same
// number, so the tray's Exit never reached the sheet and the utility hung there.
TEST(MachineRootTest, AFullDiskEndsTheUtilityWithTheFileItCannotWrite) {
  TemporaryFolder root;
  ASSERT_EQ(RunToEnd({VELARION_KERNEL_HOST, "--root", root.path().string(), "--seconds", "0", "--modem", "none"}).status, 0);
  const std::string machine_conf = FileText(root.path() / "machine.conf");
  ASSERT_FALSE(machine_conf.empty());
  Ended ended = RunToEnd({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$@\"", "sh", VELARION_UTILITY, "--root",
                          root.path().string(), "--seconds", "1"});
  EXPECT_EQ(ended.status, 1) << ended.output;
  EXPECT_NE(ended.output.find("TVXVelarion: cannot register the utility's window messages: " +
                              (root.path() / "run" / "window-messages").string() + " cannot be written"),
            std::string::npos)
      << ended.output;
  EXPECT_EQ(FileText(root.path() / "machine.conf"), machine_conf);
}

// A second kernel host on a root that one serves is refused, naming the first, and leaves the
// first's socket alone: the first's clients still reach it.
TEST(KernelHostRootTest, ASecondHostOnTheRootIsRefusedAndTheFirstServesOn) {
  TemporaryFolder root;
  ChildProcess first;
  ASSERT_TRUE(first.Start({VELARION_KERNEL_HOST, "--root", root.path().string(), "--modem", "none"}));
  std::string ready = first.FirstLine(30s);
  const std::filesystem::path socket = root.path() / "run" / "kernel-devices.sock";
  ASSERT_EQ(ready, "ready " + socket.string()) << first.Output();
  Ended second = RunToEnd({VELARION_KERNEL_HOST, "--root", root.path().string(), "--seconds", "0", "--modem", "none"});
  EXPECT_EQ(second.status, 2) << second.output;
  EXPECT_NE(second.output.find(socket.string() + " is served already by velarion-kernel-host (process "),
            std::string::npos)
      << second.output;
  // Refused before its driver loaded, which would have written the root's driver files again.
  EXPECT_EQ(second.output.find("miniport registered"), std::string::npos) << second.output;
  EXPECT_EQ(second.output.find("\nready "), std::string::npos) << second.output;
  ASSERT_TRUE(std::filesystem::exists(socket));
  // The first still answers: the modem runner finds it over its socket (no modem plugged in).
  Ended client = RunToEnd({VELARION_MODEM_RUNNER, "--root", root.path().string(), "--seconds", "1"});
  EXPECT_EQ(client.status, 0) << client.output;
  EXPECT_EQ(first.Stop(SIGTERM), 0) << first.Output();
  EXPECT_FALSE(std::filesystem::exists(socket));
}

// A kernel host killed at any point of its start leaves machine.conf as it was: it rewrote the
// file in place at every start, and a kill in the first milliseconds left it empty, so the next
// start made the 2000 machine an XP one. On a fresh root the file is there whole or not at all.
// The kills land at random times of the start (VELARION_SEED replays them).
TEST(KernelHostRootTest, MachineConfIsWholeAfterKillsAtRandomPointsOfAStart) {
  const char* seed_text = std::getenv("VELARION_SEED");
  const std::uint64_t seed = seed_text != nullptr ? std::strtoull(seed_text, nullptr, 0) : std::random_device{}();
  SCOPED_TRACE("VELARION_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  const std::string machine_2000 = "# The emulated machine's settings.\nos=2000\n";
  TemporaryFolder kept;
  std::ofstream(kept.path() / "machine.conf", std::ios::binary) << machine_2000;
  constexpr int kKills = 200;
  int fresh_written = 0;
  for (int kill = 0; kill < kKills + kKills / 2; ++kill) {
    const bool fresh = kill >= kKills;
    TemporaryFolder fresh_root;
    const std::filesystem::path& root = fresh ? fresh_root.path() : kept.path();
    ChildProcess host;
    ASSERT_TRUE(host.Start({VELARION_KERNEL_HOST, "--root", root.string(), "--modem", "none"}));
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
    host.Stop(SIGKILL);
    if (!fresh) {
      ASSERT_EQ(FileText(root / "machine.conf"), machine_2000) << "after kill " << kill + 1;
    } else if (std::filesystem::exists(root / "machine.conf")) {
      ASSERT_EQ(FileText(root / "machine.conf"), "# The emulated machine's settings.\nos=xp\n") << "after kill " << kill + 1;
      ++fresh_written;
    }
  }
  RecordProperty("fresh_roots_written", std::to_string(fresh_written));
  // Killed or not, the next start still finds the 2000 machine.
  Ended ended = RunToEnd({VELARION_UTILITY, "--root", kept.path().string(), "--seconds", "1"});
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_EQ(FileText(kept.path() / "machine.conf"), machine_2000);
}

// Reads are bounded by what the file may hold: a folder, or a device that never ends, is refused
// with its name, and the program ends with 1 (it read forever, or aborted on the folder).
TEST(BoundedReadTest, AFolderOrAnEndlessFileIsRefusedByName) {
  TemporaryFolder folder;
  const std::filesystem::path output = folder.path() / "out.cc";
  struct Case {
    std::vector<std::string> command;
    std::string named;
  } cases[] = {
      {{VELARION_DUMPREAD, folder.path().string()}, "velarion-dumpread: " + folder.path().string() + ": is a folder"},
      {{VELARION_DUMPREAD, "/dev/zero"}, "velarion-dumpread: /dev/zero: longer than 1048576 bytes"},
      {{VELARION_RC, output.string(), "test::Add", "/dev/zero"}, "cannot read /dev/zero: longer than 1048576 bytes"},
      {{VELARION_RC, output.string(), "test::Add", folder.path().string()}, folder.path().string() + ": is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.back());
    ExpectOneLine(RunToEnd(c.command), 1, {c.named});
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

// The utility runs on a PC where it is installed: a fresh machine root gets the key its
// installation leaves (the utility only opens it, and without it no password can be saved),
// and a root that has it keeps what is stored under it.
TEST(UtilityProgramTest, AFreshRootGetsTheInstalledKeyAndAStoredPasswordStays) {
  const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\Tarvex\\Velarion ADSL Utility]";
  const std::string digest = "E2FC714C4727EE9395F324CD2E7F331F";
  TemporaryFolder root;
  Ended fresh = RunToEnd({VELARION_UTILITY, "--demo", "eth", "--seconds", "1", "--root", root.path().string()});
  ASSERT_EQ(fresh.status, 0) << fresh.output;
  EXPECT_NE(FileText(root.path() / "registry.reg").find(key), std::string::npos) << FileText(root.path() / "registry.reg");

  TemporaryFolder stored;
  std::ofstream(stored.path() / "registry.reg", std::ios::binary)
      << "REGEDIT4\r\n\r\n" << key << "\r\n\"Password\"=\"" << digest << "\"\r\n\r\n";
  Ended again = RunToEnd({VELARION_UTILITY, "--demo", "eth", "--seconds", "1", "--root", stored.path().string()});
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_NE(FileText(stored.path() / "registry.reg").find("\"Password\"=\"" + digest + "\""), std::string::npos)
      << FileText(stored.path() / "registry.reg");
}

}  // namespace
}  // namespace velarion::testing
