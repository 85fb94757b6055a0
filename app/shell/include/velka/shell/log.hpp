// Levelled log records with the emitting module as target, for the whole
// application. Records go to standard error and, when a per-user log folder
// is known, to `app.log`; `init_logging` decides which once at start.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace velka::log {

enum class Level { Trace = 0, Debug, Info, Warn, Error };

// Where records go and which pass, as decided from the environment.
struct Plan {
  std::optional<std::filesystem::path> log_folder;  // nothing: console only
  bool console_colours = true;
  // Level filter: a default level and per-target levels (most specific
  // target wins). Unused when a log folder is known: every record passes.
  Level default_level = Level::Info;
  std::vector<std::pair<std::string, Level>> targets;
  std::optional<std::string> filter_note;  // a filter value that was ignored
};

// The name of the filter variable: comma-separated directives, each a level
// (trace, debug, info, warn, error) or `target=level`.
inline constexpr std::string_view kFilterVariable = "VELKA_LOG";
inline constexpr std::uintmax_t kRotateAt = 5 * 1024 * 1024;

using Environment = std::function<std::optional<std::string>(const char*)>;

// Reads APPDATA (else XDG_DATA_HOME or HOME, the user's data folder), NO_COLOR
// and the filter variable.
Plan plan_logging(const Environment& env);

// Parses a filter value; nothing when it is empty of directives; an error
// text when a directive does not parse.
std::optional<std::string> parse_filter(std::string_view value, Level& default_level,
                                        std::vector<std::pair<std::string, Level>>& targets);

// Moves `app.log` to `app.log.1` (replacing it) when it has reached 5 MiB;
// every failure is ignored.
void rotate_log_file(const std::filesystem::path& file);

// Installs the process-wide logger. Returns an error text when `app.log`
// cannot be opened for appending (start-up then ends with exit code 101).
// A second call leaves the first logger in place.
std::optional<std::string> install(const Plan& plan);

// Reads the environment, rotates and installs; on failure writes the
// message to standard error and ends the process with exit code 101.
void init_logging();

// One line of the log, as both sinks write it, without the line break.
std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message);

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

template <class... A>
void emit(std::string_view target, Level level, fmt::format_string<A...> f, A&&... args) {
  if (!enabled(target, level)) return;
  write(target, level, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  emit(target, Level::Trace, f, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  emit(target, Level::Debug, f, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  emit(target, Level::Info, f, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  emit(target, Level::Warn, f, std::forward<A>(args)...);
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  emit(target, Level::Error, f, std::forward<A>(args)...);
}

}  // namespace velka::log
