// The application log on spdlog: levels, per-target filters, the line
// format, standard error and app.log.
#include <velka/shell/log.hpp>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include <support/text.hpp>

namespace velka::log {

namespace {

// Formats records into lines and sends them to standard error and, where a data folder is found,
// to app.log. init_logging makes a Plan from the environment, and install builds the sinks and
// publishes one Installed through g_installed; until then enabled answers false and write drops
// its record. A caller has to ask enabled itself, since write does no filtering of its own. The
// levels are used as an index into these texts and compared by size, so their order from Trace to
// Error matters; each text is five characters wide to suit the colour range.
constexpr std::string_view kLevelTexts[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    default: return Level::Error;
  }
}

std::optional<Level> parse_level(std::string_view text) {
  std::string lower;
  // Only ASCII letters are folded, independent of the locale, so WARN and Warn both read as warn.
  for (char c : text) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  return std::nullopt;
}

// Writes the line layout; the target travels in the record's function
// name (our records) or is the logger's name (records of libraries that
// log through the default logger).
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string_view target = msg.source.funcname != nullptr
                                        ? std::string_view(msg.source.funcname)
                                        : std::string_view(msg.logger_name.data(), msg.logger_name.size());
    const std::string line = format_line(msg.time, from_spdlog(msg.level), target,
                                         std::string_view(msg.payload.data(), msg.payload.size()));
    // The level starts after the 27-character time and a space.
    msg.color_range_start = 28;
    msg.color_range_end = 33;
    dest.append(line.data(), line.data() + line.size());
    dest.push_back('\n');
  }
  [[nodiscard]] std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }
};

struct Installed {
  Plan plan;
  std::shared_ptr<spdlog::logger> logger;
};

// Set once and never freed, so readers may use the pointer without taking a lock; g_install_mutex
// only keeps two installs apart.
std::atomic<Installed*> g_installed{nullptr};
std::mutex g_install_mutex;

// Matches whole segments: net covers net and net::http, but not network, whose rest after net does
// not start with two colons.
bool target_matches(std::string_view target, std::string_view directive) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  long long fraction = micros % 1000000;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest. At -1
  // microsecond, second 0 and rest -1 become second -1 and 999999, which prints as 23:59:59.999999
  // of the day before.
  if (fraction < 0) {
    fraction += 1000000;
    seconds -= 1;
  }
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} {}: {}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction, kLevelTexts[int(level)], target,
                     message);
}

// The returned text is the problem; nullopt means success. Results are collected in locals and
// written out only at the end, so a bad or empty value leaves both outputs as they were. Example:
// warn,net=debug,ui gives default Warn, net at Debug and ui at Trace.
std::optional<std::string> parse_filter(std::string_view value, Level& default_level,
                                        std::vector<std::pair<std::string, Level>>& targets) {
  Level level = Level::Info;
  std::vector<std::pair<std::string, Level>> found;
  bool any = false;
  std::vector<std::string_view> items;
  for (std::size_t start = 0;;) {
    const auto comma = value.find(',', start);
    items.push_back(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  for (std::string_view item : items) {
    const std::string_view directive = support::trim(item);
    // Empty items, as from a trailing comma, are skipped and do not count as a directive.
    if (directive.empty()) continue;
    const auto eq = directive.find('=');
    if (eq == std::string_view::npos) {
      auto parsed = parse_level(directive);
      if (!parsed) {
        // A bare word is a target at every level.
        if (directive.find_first_of(" \t") != std::string_view::npos) {
          return fmt::format("invalid filter directive `{}`", directive);
        }
        found.emplace_back(std::string(directive), Level::Trace);
      } else {
        // Of several bare levels the last one wins.
        level = *parsed;
      }
      any = true;
      continue;
    }
    const auto target = support::trim(directive.substr(0, eq));
    const auto parsed = parse_level(support::trim(directive.substr(eq + 1)));
    if (target.empty() || !parsed) return fmt::format("invalid filter directive `{}`", directive);
    found.emplace_back(std::string(target), *parsed);
    any = true;
  }
  if (!any) return std::nullopt;
  default_level = level;
  targets = std::move(found);
  return std::nullopt;
}

Plan plan_logging(const Environment& env) {
  Plan plan;
  if (auto no_color = env("NO_COLOR"); no_color && !no_color->empty()) plan.console_colours = false;
  // The roaming application-data folder: APPDATA where it is set, else
  // the XDG data folder of the user.
  std::optional<std::filesystem::path> roaming;
  if (auto appdata = env("APPDATA")) {
    roaming = std::filesystem::path(*appdata);
  } else if (auto xdg = env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    roaming = std::filesystem::path(*xdg);
  } else if (auto home = env("HOME"); home && std::filesystem::path(*home).is_absolute()) {
    // A relative XDG_DATA_HOME is passed over, so HOME is tried as if it were unset.
    roaming = std::filesystem::path(*home) / ".local" / "share";
  }
  if (roaming) {
    plan.log_folder = *roaming / "com.velka.studio2" / "logs";
    // With a log folder the filter variable is never read, and enabled lets every level through.
    return plan;
  }
  if (auto filter = env(kFilterVariable.data())) {
    Level level = Level::Info;
    std::vector<std::pair<std::string, Level>> targets;
    std::optional<std::string> problem;
    if (!support::is_valid_utf8(*filter)) {
      problem = "the value is not valid UTF-8";
    } else {
      problem = parse_filter(*filter, level, targets);
    }
    if (problem) {
      // The plan keeps its defaults; the note is kept rather than printed, because no logger
      // exists yet, and install prints it.
      plan.filter_note = fmt::format("ignoring {}: {}; logging at info", kFilterVariable, *problem);
    } else {
      plan.default_level = level;
      plan.targets = std::move(targets);
    }
  }
  return plan;
}

void rotate_log_file(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // A missing file sets `ec`, so a first start ends here.
  if (ec || size < kRotateAt) return;
  std::filesystem::path backup = file;
  backup += ".1";
  // Only one backup is kept: the earlier app.log.1 goes before app.log takes its name.
  std::filesystem::remove(backup, ec);
  std::filesystem::rename(file, backup, ec);
}

std::optional<std::string> install(const Plan& plan) {
  std::lock_guard lock(g_install_mutex);
  // The first plan stays in force; a later call changes nothing and reports success.
  if (g_installed.load() != nullptr) return std::nullopt;
  std::vector<spdlog::sink_ptr> sinks;
  auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
      plan.console_colours ? spdlog::color_mode::automatic : spdlog::color_mode::never);
  sinks.push_back(console);
  if (plan.log_folder) {
    std::error_code ec;
    std::filesystem::create_directories(*plan.log_folder, ec);
    const auto file = *plan.log_folder / "app.log";
    // Must come before the sink opens the file, else the sink would go on writing into the renamed
    // backup.
    rotate_log_file(file);
    try {
      // false means append, so records of earlier runs stay.
      sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false));
    } catch (const std::exception& e) {
      return fmt::format("로그 파일 초기화 실패 ({}): {}", file.string(), e.what());
    }
  }
  auto logger = std::make_shared<spdlog::logger>("velka_studio", sinks.begin(), sinks.end());
  logger->set_formatter(std::make_unique<LineFormatter>());
  logger->set_level(spdlog::level::trace);
  // Each record is flushed at once, so the lines before a crash are not lost in a buffer.
  logger->flush_on(spdlog::level::trace);
  logger->set_error_handler([](const std::string& message) {
    std::fprintf(stderr, "log record lost: %s\n", message.c_str());
  });
  if (plan.filter_note) std::fprintf(stderr, "%s\n", plan.filter_note->c_str());
  // Libraries that log through the default logger reach the same sinks,
  // filtered like our own records.
  Level most_verbose = plan.log_folder ? Level::Trace : plan.default_level;
  // The facade has one level for all targets, so it takes the lowest: default Warn with one target
  // at Debug gives Debug.
  for (const auto& [target, level] : plan.targets) most_verbose = std::min(most_verbose, level);
  auto facade = logger->clone("");
  facade->set_level(to_spdlog(most_verbose));
  spdlog::set_default_logger(facade);
  // Stored last, once the logger is complete, since enabled and write start using it from here on.
  g_installed.store(new Installed{plan, logger});
  return std::nullopt;
}

void init_logging() {
  const Plan plan = plan_logging([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  });
  if (auto problem = install(plan)) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    std::fflush(stderr);
    // _Exit runs no static destructors or atexit handlers and need not flush streams, hence the
    // flush above.
    std::_Exit(101);
  }
}

bool enabled(std::string_view target, Level level) {
  const Installed* installed = g_installed.load(std::memory_order_acquire);
  if (installed == nullptr) return false;
  if (installed->plan.log_folder) return true;
  Level threshold = installed->plan.default_level;
  std::size_t best = 0;
  bool matched = false;
  for (const auto& [directive, directive_level] : installed->plan.targets) {
    // The longest matching directive decides, whatever its place in the list; at equal length the
    // later one replaces the earlier. With net=warn and net::http=debug, net::http::client is held
    // to Debug and net::tcp to Warn.
    if (target_matches(target, directive) && (!matched || directive.size() >= best)) {
      threshold = directive_level;
      best = directive.size();
      matched = true;
    }
  }
  return level >= threshold;
}

void write(std::string_view target, Level level, std::string_view message) {
  const Installed* installed = g_installed.load(std::memory_order_acquire);
  if (installed == nullptr) return;
  // The target must outlive the call only; spdlog formats synchronously.
  const std::string target_text(target);
  installed->logger->log(spdlog::source_loc{nullptr, 0, target_text.c_str()}, to_spdlog(level),
                         spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace velka::log
