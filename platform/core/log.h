#pragma once

#include <optional>
#include <string_view>

namespace velarion::core {

enum class LogLevel { Error = 0, Warning = 1, Info = 2, Debug = 3 };

// A line to the log (standard error): "[  1234.567] component: text", stamped with the
// current machine's clock when there is one. VELARION_LOG picks the level (error, warning,
// info, debug, in any case; info when unset). A value not among them is refused (environment.h).
void Log(LogLevel level, std::string_view component, std::string_view text);
bool LogEnabled(LogLevel level);
std::optional<LogLevel> ParseLogLevel(std::string_view text);

}  // namespace velarion::core
