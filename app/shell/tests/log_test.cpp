/*
 * Checks the log from the text of a single line up to a complete installation. Formatting,
 * planning and rotation are tested directly in the test process, with a made-up environment and
 * scratch folders in place of the user's. Installation changes the whole process, so those cases
 * run in forked children that report through their exit code, and the parent then examines the
 * files they left. A check inside a child must therefore end in an exit code; a failed expectation
 * there would not reach the parent's result.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include <support/fs.hpp>
#include <velka/shell/log.hpp>

namespace velka::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The lambda holds its own copy of the map, so the lookup outlives the argument. An absent name
// gives nullopt, which differs from a name set to an empty string.
Environment env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// The process id keeps parallel runs apart, and clearing first removes what an aborted run with
// the same id may have left.
fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("velka-log-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(LogLine, HasTheTimeTheRightAlignedLevelTheTargetAndTheMessage) {
  // 4567 µs must appear as .004567: six digits with leading zeros.
  const auto time = sys_days{2026y / 12 / 16} + 1h + 2min + 3s + 4567us;
  EXPECT_EQ(format_line(time, Level::Info, "velka_studio_lib::diagnostics", "hello k=v"),
            "2026-12-16T01:02:03.004567Z  INFO velka_studio_lib::diagnostics: hello k=v");
  EXPECT_EQ(format_line(time, Level::Warn, "t", "m"), "2026-12-16T01:02:03.004567Z  WARN t: m");
  // The stamp takes 27 characters and one space follows, so the level starts at index 28.
  // Five-letter levels fill the column, while INFO and WARN get one more space in front.
  EXPECT_EQ(format_line(time, Level::Error, "t", "m").substr(28, 5), "ERROR");
  EXPECT_EQ(format_line(time, Level::Trace, "t", "m").substr(28, 5), "TRACE");
  EXPECT_EQ(format_line(time, Level::Debug, "t", "m").substr(28, 5), "DEBUG");
}

TEST(LogPlan, FollowsTheEnvironment) {
  // With nothing set there is no folder to write to, and the console keeps its colours.
  auto plan = plan_logging(env_of({}));
  EXPECT_FALSE(plan.log_folder);
  EXPECT_TRUE(plan.console_colours);
  EXPECT_EQ(plan.default_level, Level::Info);

  plan = plan_logging(env_of({{"APPDATA", "/home/u/roaming"}, {"VELKA_LOG", "error"}, {"HOME", "/home/u"}}));
  ASSERT_TRUE(plan.log_folder);
  EXPECT_EQ(*plan.log_folder, fs::path("/home/u/roaming/com.velka.studio2/logs"));
  // Without APPDATA the user's XDG data folder is the roaming folder; a
  // relative XDG value does not count.
  plan = plan_logging(env_of({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}));
  EXPECT_EQ(*plan.log_folder, fs::path("/x/data/com.velka.studio2/logs"));
  plan = plan_logging(env_of({{"XDG_DATA_HOME", "data"}, {"HOME", "/home/u"}}));
  EXPECT_EQ(*plan.log_folder, fs::path("/home/u/.local/share/com.velka.studio2/logs"));

  // An empty NO_COLOR counts as not set; only a value turns the colours off.
  EXPECT_TRUE(plan_logging(env_of({{"NO_COLOR", ""}})).console_colours);
  EXPECT_FALSE(plan_logging(env_of({{"NO_COLOR", "1"}})).console_colours);

  // A bare level sets the default, and a name with a level adds a target entry.
  plan = plan_logging(env_of({{"VELKA_LOG", "warn,velka_studio_lib::lsp=trace"}}));
  EXPECT_EQ(plan.default_level, Level::Warn);
  ASSERT_EQ(plan.targets.size(), 1u);
  EXPECT_EQ(plan.targets[0].first, "velka_studio_lib::lsp");
  EXPECT_FALSE(plan.filter_note);

  // One bad item discards the whole filter: "debug,velka=loud" gives Info, not Debug, and leaves a
  // note.
  for (const char* bad : {"debug,velka=loud", "=info", "a b"}) {
    plan = plan_logging(env_of({{"VELKA_LOG", bad}}));
    EXPECT_EQ(plan.default_level, Level::Info) << bad;
    EXPECT_TRUE(plan.targets.empty()) << bad;
    EXPECT_TRUE(plan.filter_note) << bad;
  }
  plan = plan_logging(env_of({{"VELKA_LOG", "\xff"}}));
  EXPECT_TRUE(plan.filter_note);
  // Blank items are skipped without a note, unlike malformed ones.
  plan = plan_logging(env_of({{"VELKA_LOG", " , ,"}}));
  EXPECT_EQ(plan.default_level, Level::Info);
  EXPECT_FALSE(plan.filter_note);
}

TEST(LogRotation, MovesTheFileAtFiveMebibytesExactly) {
  const fs::path dir = scratch("rotate");
  const fs::path file = dir / "app.log";
  const fs::path backup = dir / "app.log.1";

  // One byte below the limit, nothing may move and the old backup must survive.
  std::ofstream(file, std::ios::binary) << std::string(kRotateAt - 1, 'a');
  std::ofstream(backup, std::ios::binary) << "old";
  rotate_log_file(file);
  EXPECT_EQ(fs::file_size(file), kRotateAt - 1);
  EXPECT_EQ(*support::read_file(backup), "old");

  // Appending one byte reaches the limit exactly, which is enough to rotate. The backup then has
  // the full size, so the earlier "old" content was replaced, not kept beside it.
  std::ofstream(file, std::ios::binary | std::ios::app) << 'b';
  rotate_log_file(file);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(fs::file_size(backup), kRotateAt);
  // A missing file has to be accepted quietly; the call only needs to return.
  rotate_log_file(dir / "missing.log");
  fs::remove_all(dir);
}

// Installing is once per process: each case runs in a child.
template <class F>
int in_child(F body) {
  // The child ends with `_Exit`, which skips exit handlers and static destructors, so it neither
  // runs the remaining tests nor repeats the parent's clean-up.
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which no expected code equals.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LogInstall, WithAFolderEveryRecordReachesTheFileWithoutColours) {
  const fs::path dir = scratch("install");
  // The file starts at the rotation limit, so installing must move it away first; the four records
  // below then stand alone in a new file.
  std::ofstream(dir / "app.log", std::ios::binary) << std::string(kRotateAt, 'x');
  ASSERT_EQ(in_child([&] {
              Plan plan;
              plan.log_folder = dir;
              // Colours are on for the console, so the search for an escape character below proves
              // that they stay out of the file.
              plan.console_colours = true;
              if (install(plan)) std::_Exit(3);
              trace("velka_studio_lib::t", "a trace {}", 1);
              debug("velka_studio_lib::t", "a debug");
              info("velka_studio_lib::t", "an info");
              error("velka_studio_lib::t", "an error");
            }),
            0);
  EXPECT_EQ(fs::file_size(dir / "app.log.1"), kRotateAt);
  const std::string text = *support::read_file(dir / "app.log");
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO|ERROR) velka_studio_lib::t: .*)");
  std::istringstream lines(text);
  std::string l;
  int count = 0;
  while (std::getline(lines, l)) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
    ++count;
  }
  EXPECT_EQ(count, 4);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  fs::remove_all(dir);
}

TEST(LogInstall, WithoutAFolderTheFilterDecides) {
  ASSERT_EQ(in_child([] {
              Plan plan;
              plan.default_level = Level::Info;
              // A target covers its own name and whatever follows it after "::". So `lsp::reader`
              // gets Trace, while `lspx` merely shares the letters and stays at Info. The distinct
              // exit codes tell which check failed.
              plan.targets = {{"velka_studio_lib::lsp", Level::Trace}};
              if (install(plan)) std::_Exit(3);
              if (enabled("velka_studio_lib::t", Level::Debug)) std::_Exit(4);
              if (!enabled("velka_studio_lib::t", Level::Info)) std::_Exit(5);
              if (!enabled("velka_studio_lib::lsp::reader", Level::Trace)) std::_Exit(6);
              if (enabled("velka_studio_lib::lspx", Level::Debug)) std::_Exit(7);
            }),
            0);
}

TEST(LogInstall, AnUnopenableFileIsAnError) {
  const fs::path dir = scratch("blocked");
  fs::create_directories(dir / "app.log");  // a folder where the file belongs
  ASSERT_EQ(in_child([&] {
              Plan plan;
              plan.log_folder = dir;
              auto problem = install(plan);
              // Exit code 0 needs both an error and the Korean words for "log file" in its text.
              std::_Exit(problem && problem->find("로그 파일") != std::string::npos ? 0 : 3);
            }),
            0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velka::log
