/*
 * Turns a program's registered options, flags and operands into both its help text and its
 * argument reader. Each checker is a closure over a pointer into the caller's variables, and the
 * string it returns carries the outcome: empty when the value was stored, otherwise the phrase
 * that Parse prints after "give". Parse looks for a help request first, then the environment, then
 * walks the arguments and stores values as it goes. Everything has to be registered before Parse
 * runs, and the variables pointed to must still exist then.
 */
#include "tools/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/core/environment.h"
#include "platform/core/random.h"

namespace velarion::tools {

namespace {

// The help's left column: options and their values are padded to one width.
constexpr std::size_t kColumn = 24;

// Wraps `text` at the usual terminal width; it starts at `column`, and every line after the
// first is indented by `indent`.
std::string Wrap(const std::string& text, std::size_t indent, std::size_t column) {
  constexpr std::size_t kWidth = 96;
  std::string out;
  bool first = true;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.find(' ', at), text.size());
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (first) {
      // The 1 is the space before the word: at column 90 a 5-letter word ends at 96 and stays, a
      // 6-letter one moves down. A word longer than a whole line is not split.
      first = false;
    } else if (column + 1 + word.size() > kWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  return out;
}

// A whole decimal number within [low, high]; what is allowed when it is not one.
std::string CheckWholeNumber(const std::string& text, std::uint64_t low, std::uint64_t high, std::uint64_t* value) {
  std::string allowed = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  // The largest 64-bit number has 20 digits, so longer text is refused, leading zeros included.
  // The digit test also keeps out the signs and blanks that strtoull would accept.
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return allowed;
  errno = 0;
  unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
  // Twenty digits can still exceed 64 bits; strtoull then reports it through errno, which is why
  // errno is cleared before the call.
  if (errno != 0 || number < low || number > high) return allowed;
  *value = number;
  return {};
}

// A decimal number of seconds within [low, high] (no hex, no infinity, no NaN).
std::string CheckSeconds(const std::string& text, double low, double high, double* value) {
  char range[64];
  std::snprintf(range, sizeof range, "a number of seconds from %g to %g", low, high);
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return range;
  char* end = nullptr;
  errno = 0;
  double seconds = std::strtod(text.c_str(), &end);
  // The character filter lets "1-2" or "e" through, but strtod stops before the end of those, so
  // the end pointer refuses them. "1e999" sets errno. The range test is written as a negation so
  // that a NaN would fail it too.
  if (end != text.c_str() + text.size() || errno != 0 || !(seconds >= low && seconds <= high)) return range;
  *value = seconds;
  return {};
}

// A 32-bit number kept in a plain or an optional value.
template <class Out>
TakeValue Keep32(std::uint32_t low, std::uint32_t high, Out* out) {
  return [low, high, out](const std::string& text) {
    std::uint64_t value = 0;
    std::string allowed = CheckWholeNumber(text, low, high, &value);
    // The cast loses nothing, since `high` is itself 32 bits wide. A refused value leaves *out
    // alone, so an optional stays empty unless a value was accepted.
    if (allowed.empty()) *out = static_cast<std::uint32_t>(value);
    return allowed;
  };
}

// Out is a double or an optional double; the local `value` lets one checker serve both.
template <class Out>
TakeValue KeepSeconds(double low, double high, Out* out) {
  return [low, high, out](const std::string& text) {
    double value = 0;
    std::string allowed = CheckSeconds(text, low, high, &value);
    if (allowed.empty()) *out = value;
    return allowed;
  };
}

}  // namespace

CommandLine::CommandLine(std::string program, std::string synopsis, std::string about, std::string epilogue)
    : program_(std::move(program)),
      synopsis_(std::move(synopsis)),
      about_(std::move(about)),
      epilogue_(std::move(epilogue)) {}

void CommandLine::Option(std::string name, std::string value_name, std::string help, TakeValue take) {
  // The null last member marks an entry that needs a value: Parse tells the two kinds apart by
  // whether `flag` is set.
  entries_.push_back({std::move(name), std::move(value_name), std::move(help), std::move(take), nullptr});
}

void CommandLine::Flag(std::string name, std::string help, std::function<void()> take) {
  entries_.push_back({std::move(name), {}, std::move(help), nullptr, std::move(take)});
}

void CommandLine::Operand(std::string value_name, std::string help, TakeValue take, bool optional) {
  // Operands are filled by position, so the order of these calls is the order on the command line.
  operands_.push_back(Entry{{}, std::move(value_name), std::move(help), std::move(take), nullptr, optional, false});
}

void CommandLine::Operands(std::string value_name, std::string help, TakeValue take, bool optional) {
  // Parse does not move past a repeated operand, so one registered after it would receive no
  // value.
  operands_.push_back(Entry{{}, std::move(value_name), std::move(help), std::move(take), nullptr, optional, true});
}

// Names match exactly, with no abbreviations, and the first of two equal names wins. The pointer
// goes into entries_, so adding an option or flag may invalidate it.
const CommandLine::Entry* CommandLine::Find(const std::string& name) const {
  for (const Entry& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::string CommandLine::Help() const {
  std::string text = "usage: " + program_ + " " + synopsis_ + "\n\n" + Wrap(about_, 0, 0) + "\n\n";
  auto row = [&text](const std::string& left, const std::string& help) {
    std::string line = "  " + left;
    // At least two spaces must separate the columns, so up to 22 characters share the line with
    // the help. "  --ethernet-driver MODULE" has 26, so its help starts on the next line.
    if (line.size() + 2 > kColumn) {
      text += line + "\n" + std::string(kColumn, ' ');
    } else {
      text += line + std::string(kColumn - line.size(), ' ');
    }
    text += Wrap(help, kColumn, kColumn) + "\n";
  };
  if (!operands_.empty()) {
    text += operands_.size() == 1 && !operands_[0].repeated ? "operand:\n" : "operands:\n";
    for (const Entry& operand : operands_) row(operand.repeated ? operand.value_name + "..." : operand.value_name, operand.help);
    text += "\n";
  }
  text += "options:\n";
  for (const Entry& entry : entries_) {
    row(entry.value_name.empty() ? entry.name : entry.name + " " + entry.value_name, entry.help);
  }
  row("-h, --help", "print this help and exit");
  if (!epilogue_.empty()) {
    text += "\n";
    // Each line of the epilogue is a paragraph of its own.
    std::size_t at = 0;
    // With <=, an epilogue ending in a newline gets one more, empty paragraph; substr accepts a
    // start equal to the size.
    while (at <= epilogue_.size()) {
      std::size_t end = epilogue_.find('\n', at);
      if (end == std::string::npos) end = epilogue_.size();
      text += Wrap(epilogue_.substr(at, end - at), 0, 0) + "\n";
      at = end + 1;
    }
  }
  return text;
}

int CommandLine::Refuse(const std::string& text) const {
  std::fprintf(stderr, "%s: %s\n", program_.c_str(), text.c_str());
  return 2;
}

std::optional<int> CommandLine::Parse(int argc, char** argv) {
  // Help wins over whatever else is wrong: `--mode 9 --help` prints the help, not a refusal. The
  // scan stops at "--", after which "--help" is an ordinary operand.
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs(Help().c_str(), stdout);
      return 0;
    }
  }
  if (std::string fault = core::EnvironmentFault(); !fault.empty()) return Refuse(fault);
  bool options_ended = false;
  std::size_t next = 0;  // the operand the next one fills
  std::size_t repeats = 0;  // values given to a repeated last operand
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--" && !options_ended) {
      options_ended = true;
      continue;
    }
    // A lone "-" and an empty argument count as operands. An operand that starts with a dash has
    // to come after "--".
    if (!options_ended && arg.size() > 1 && arg[0] == '-') {
      std::size_t equals = arg.find('=');
      // Only the first '=' splits: `--root=a=b` gives "--root" and "a=b". Without one, `equals` is
      // npos and the whole argument is the name.
      std::string name = arg.substr(0, equals);
      // `--help=x` is not an exact match for the scan above, so it arrives here.
      if (name == "--help" || name == "-h") return Refuse(name + ": takes no value");
      const Entry* entry = Find(name);
      if (entry == nullptr) return Refuse(name + ": no such option (see --help)");
      if (entry->flag) {
        if (equals != std::string::npos) return Refuse(name + ": takes no value");
        entry->flag();
        continue;
      }
      // Kept apart from an empty string: `--root=` does give a value, an empty one, which the
      // checker then judges.
      std::optional<std::string> value;
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < argc) {
        // The next argument is taken whatever it looks like, so `--seconds -1` hands "-1" to the
        // checker.
        value = argv[++i];
      }
      // Every checker refuses an empty value, so asking it for one names what is allowed.
      if (!value) return Refuse(name + ": its value is missing; give " + entry->take(""));
      if (std::string allowed = entry->take(*value); !allowed.empty()) {
        return Refuse(name + ": '" + *value + "' is not allowed; give " + allowed);
      }
      continue;
    }
    if (next >= operands_.size()) return Refuse("'" + arg + "': no operand is taken here (see --help)");
    const Entry& operand = operands_[next];
    if (std::string allowed = operand.take(arg); !allowed.empty()) {
      return Refuse(operand.value_name + ": '" + arg + "' is not allowed; give " + allowed);
    }
    // Staying on a repeated operand sends each later value to the same checker; `repeats` records
    // that it got one.
    if (operand.repeated) {
      ++repeats;
    } else {
      ++next;
    }
  }
  // Starts at the first operand not yet passed, which may be a repeated one that already has
  // values.
  for (std::size_t i = next; i < operands_.size(); ++i) {
    const Entry& operand = operands_[i];
    if (operand.optional || (operand.repeated && repeats > 0)) continue;
    return Refuse(operand.value_name + " is missing; give " + operand.take(""));
  }
  return std::nullopt;
}

TakeValue WholeNumber(std::uint64_t low, std::uint64_t high, std::uint64_t* out) {
  return [low, high, out](const std::string& text) { return CheckWholeNumber(text, low, high, out); };
}

TakeValue WholeNumber(std::uint32_t low, std::uint32_t high, std::uint32_t* out) { return Keep32(low, high, out); }

TakeValue WholeNumber(std::uint32_t low, std::uint32_t high, std::optional<std::uint32_t>* out) {
  return Keep32(low, high, out);
}

TakeValue Seconds(double low, double high, double* out) { return KeepSeconds(low, high, out); }

TakeValue Seconds(double low, double high, std::optional<double>* out) { return KeepSeconds(low, high, out); }

TakeValue OneOf(std::vector<std::string> allowed, std::string* out) {
  // The list is captured by copy, because the checker outlives this call.
  return [allowed, out](const std::string& text) -> std::string {
    std::string list;
    for (std::size_t i = 0; i < allowed.size(); ++i) {
      if (allowed[i] == text) {
        *out = text;
        return {};
      }
      // Builds the phrase for a refusal while searching: three entries read "a, b or c", two read
      // "a or b". A match returns before it is used.
      list += (i == 0 ? "" : i + 1 == allowed.size() ? " or " : ", ") + allowed[i];
    }
    return list;
  };
}

TakeValue Seed(std::uint64_t* out) {
  return [out](const std::string& text) -> std::string {
    std::optional<std::uint64_t> seed = core::Random::ParseSeed(text);
    if (!seed) return "a whole number below 2^64, decimal or 0x hex";
    *out = *seed;
    return {};
  };
}

TakeValue Path(std::filesystem::path* out) {
  // Only emptiness is checked here; whether the path exists is left to the code that opens it.
  return [out](const std::string& text) -> std::string {
    if (text.empty()) return "a path";
    *out = text;
    return {};
  };
}

TakeValue ModuleName(std::string* out) {
  return [out](const std::string& text) -> std::string {
    // The same test as in FindDriverModule, and the two must agree on what is a path. Only plain
    // names face the letter check: "my.drv" is refused, "./my.drv" is taken as a path.
    bool path = text.find('/') != std::string::npos || text.ends_with(".so");
    if (text.empty() || (!path && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                        "0123456789_-") != std::string::npos)) {
      return "a module's name (letters, digits, _ and -) or a path to a .so file";
    }
    *out = text;
    return {};
  };
}

}  // namespace velarion::tools
