/*
 * Writes filtered log lines to standard error. A call to Log first passes the level test, then
 * reads the current machine's clock if there is one, and prints under one mutex shared by the
 * process. The level is taken from VELARION_LOG at its first use and kept for the rest of the run.
 */
#include "platform/core/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/core/environment.h"
#include "platform/core/machine.h"
#include "platform/core/text.h"

namespace velarion::core {

namespace {

LogLevel ConfiguredLevel() {
  static const LogLevel level = [] {
    const char* text = std::getenv("VELARION_LOG");
    if (text == nullptr) return LogLevel::Info;
    std::optional<LogLevel> parsed = ParseLogLevel(text);
    if (!parsed) RequireSoundEnvironment();
    return parsed.value_or(LogLevel::Info);
  }();
  return level;
}

}  // namespace

std::optional<LogLevel> ParseLogLevel(std::string_view text) {
  std::string value = FoldCase(std::string(text));
  if (value == "ERROR") return LogLevel::Error;
  if (value == "WARNING") return LogLevel::Warning;
  if (value == "INFO") return LogLevel::Info;
  if (value == "DEBUG") return LogLevel::Debug;
  return std::nullopt;
}

// Lower numbers are more severe: with Warning (1) configured, Error (0) passes and Info (2) does
// not.
bool LogEnabled(LogLevel level) { return level <= ConfiguredLevel(); }

void Log(LogLevel level, std::string_view component, std::string_view text) {
  if (!LogEnabled(level)) return;
  static std::mutex output;
  // A negative value means that no machine is current and leaves the stamp out.
  double seconds = -1;
  if (Machine* machine = Machine::CurrentOrNull()) {
    seconds = static_cast<double>(machine->clock().Now().count()) / 1e9;
  }
  std::lock_guard<std::mutex> guard(output);
  if (seconds >= 0) {
    std::fprintf(stderr, "[%10.3f] %.*s: %.*s\n", seconds, static_cast<int>(component.size()),
                 component.data(), static_cast<int>(text.size()), text.data());
  } else {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(component.size()), component.data(),
                 static_cast<int>(text.size()), text.data());
  }
}

}  // namespace velarion::core
