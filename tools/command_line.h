#pragma once

// The command line of our programs, read the same way in each: `--help` (or `-h`) prints the
// options with what each does and ends the program with 0; a bad argument or a bad value in
// the environment prints one line that names it and says what is allowed, and ends it with 2.
// Options take their value as `--name VALUE` or `--name=VALUE`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velarion::tools {

// Checks one option's value and keeps it; returns what is allowed when the value is refused
// ("a whole number from 0 to 3"), or an empty string when it took it.
using TakeValue = std::function<std::string(const std::string& value)>;

class CommandLine {
 public:
  // `synopsis` follows the program's name on the usage line; `about` is a paragraph on what
  // the program does; `epilogue` closes the help (defaults, exit status).
  CommandLine(std::string program, std::string synopsis, std::string about, std::string epilogue = {});

  // An option with a value; `value_name` stands for it in the help ("SECONDS").
  void Option(std::string name, std::string value_name, std::string help, TakeValue take);
  // An option without a value.
  void Flag(std::string name, std::string help, std::function<void()> take);
  // The next operand the program takes (a file), in the order given; required unless
  // `optional` (an optional one comes after every required one).
  void Operand(std::string value_name, std::string help, TakeValue take, bool optional = false);
  // The last operand, given one or more times (each value goes through `take`), or any number
  // of times when `optional`.
  void Operands(std::string value_name, std::string help, TakeValue take, bool optional = false);

  // Reads the arguments and checks the environment's values. Empty when the program goes on;
  // otherwise the status to end with, the help or the one line already printed.
  std::optional<int> Parse(int argc, char** argv);

  std::string Help() const;
  // Prints "<program>: <text>" on standard error and returns 2, for a refusal found later
  // (two options that do not go together, a module that is not there).
  int Refuse(const std::string& text) const;
  const std::string& program() const { return program_; }

 private:
  struct Entry {
    std::string name;
    std::string value_name;  // empty for a flag
    std::string help;
    TakeValue take;
    std::function<void()> flag;
    bool optional = false;
    bool repeated = false;
  };
  const Entry* Find(const std::string& name) const;

  std::string program_, synopsis_, about_, epilogue_;
  std::vector<Entry> entries_;
  std::vector<Entry> operands_;
};

// Value checkers for Option. Each keeps the value in *out when it is allowed.
TakeValue WholeNumber(std::uint64_t low, std::uint64_t high, std::uint64_t* out);
TakeValue WholeNumber(std::uint32_t low, std::uint32_t high, std::uint32_t* out);
TakeValue WholeNumber(std::uint32_t low, std::uint32_t high, std::optional<std::uint32_t>* out);
TakeValue Seconds(double low, double high, double* out);
TakeValue Seconds(double low, double high, std::optional<double>* out);
TakeValue OneOf(std::vector<std::string> allowed, std::string* out);
TakeValue Seed(std::uint64_t* out);
TakeValue Path(std::filesystem::path* out);
// A driver module's name (letters, digits, '_' and '-') or a path to one (driver_module.h).
TakeValue ModuleName(std::string* out);

}  // namespace velarion::tools
