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
    for (const char* command : {"demo", "utility", "test", "build", "fuzz", "soak", "layers", "bench", "help"}) {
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
                               "--loader"}},
                      Program{VELARION_MAKE_IMAGES, {"--seed", "--out", "--cxx", "--loader-cxx"}},
                      Program{VELARION_DUMPREAD, {"DUMP-FILE"}},
                      Program{VELARION_RC, {"OUTPUT", "FUNCTION", "SOURCE..."}},
                      Program{VELARION_UTILITY, {"--demo", "--switches", "--seconds", "--open", "--root", "--live", "--headless"}},
                      Program{VELARION_SNAPSHOTS, {"--out", "--language"}},
                      Program{VELARION_MODEM_RUNNER, {"--demo", "--ethernet", "--root", "--seconds", "--virtual"}},
                      Program{VELARION_LAYERS, {"--root", "--picture"}}));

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
        Refusal{VELARION_MODEM_RUNNER, {"--demo", "pci"}, {}, "--demo: 'pci'", "usb or eth"},
        Refusal{VELARION_MODEM_RUNNER, {"--seconds", "0"}, {}, "--seconds: '0'", "from 1 to 3600"},
        Refusal{VELARION_MODEM_RUNNER, {"--ethernet", "--root", "/tmp"}, {}, "--ethernet and --root", "give one"},
        Refusal{VELARION_MODEM_RUNNER, {"--virtual", "--ethernet"}, {}, "--virtual does not go with --ethernet",
                "real clock"},
        Refusal{VELARION_MODEM_RUNNER, {"--root", "/no/such/root"}, {}, "--root: '/no/such/root' is not a folder",
                "machine root"},
        Refusal{VELARION_LAYERS, {"--strict"}, {}, "'--strict' is not taken", "--root FOLDER, --picture or --help"},
        // ./run refuses before it installs or builds anything.
        Refusal{VELARION_RUN, {"bogus"}, {}, "'bogus' is not a command", "demo, utility, test, build, fuzz, soak, layers, bench or help"},
        Refusal{VELARION_RUN, {"layers", "now"}, {}, "layers: 'now'", "takes no arguments"},
        Refusal{VELARION_RUN, {"build", "bogus"}, {}, "'bogus' is not a preset", "default, asan, tsan or clang"},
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

// The modem runner stopped by a signal ends the run and takes its temporary machine with it.
TEST(ModemRunnerSignalTest, ASignalEndsTheRunAndRemovesTheTemporaryMachine) {
  TemporaryFolder temporary;
  ChildProcess runner;
  ASSERT_TRUE(runner.Start({"/usr/bin/env", "TMPDIR=" + temporary.path().string(), VELARION_MODEM_RUNNER,
                            "--seconds", "600"}));
  std::string first = runner.FirstLine(30s);
  ASSERT_NE(first.find("Velarion modem runner: demo=usb"), std::string::npos) << first;
  EXPECT_FALSE(std::filesystem::is_empty(temporary.path()));
  EXPECT_EQ(runner.Stop(SIGINT), 128 + SIGINT) << runner.Output();
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path())) << runner.Output();
}

}  // namespace
}  // namespace velarion::testing
