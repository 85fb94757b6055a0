// The tool runner with real child processes: what reaches the interface
// line by line, the captures, exit codes, and cancel of the whole group.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <velka/build/runner.hpp>
#include <velka/build/upload_control.hpp>
#include <velka/platform/process.hpp>

namespace velka::build {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records the events an emitter is given.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  EventEmitter emitter() {
    return [this](std::string_view event, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(event), payload);
    };
  }
  std::vector<std::string> output_texts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> texts;
    for (const auto& [event, payload] : events) {
      EXPECT_EQ(event, "upload:output");
      texts.push_back(payload.get<std::string>());
    }
    return texts;
  }
};

ToolCommand shell_command(std::string script) { return ToolCommand{"/bin/sh", {"-c", std::move(script)}, {}, {}}; }

// The pauses make the writes reach the reader as separate reads.
TEST(ToolRunner, RelaysEveryLineOfBothStreamsIntact) {
  const std::string long_line(300, 'x');
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> out_events;  // standard output, in order
    std::string out_capture;
  };
  const std::vector<Case> cases = {
      {"no final line feed", "printf abc", {"abc"}, "abc"},
      {"partial lines across reads", "printf 'ab'; sleep 0.1; printf 'c\\nde'; sleep 0.1; printf 'f\\n'",
       {"abc\n", "def\n"}, "abc\ndef\n"},
      {"a UTF-8 character split between two reads", "printf '\\352\\260'; sleep 0.1; printf '\\200 x\\n'",
       {"\xea\xb0\x80 x\n"}, "\xea\xb0\x80 x\n"},
      {"carriage returns inside a line", "printf 'a\\rb\\rc\\n'", {"a\rb\rc\n"}, "a\rb\rc\n"},
      {"a 300-byte line without terminator", "printf '" + long_line + "'", {long_line}, long_line},
      {"invalid UTF-8 as U+FFFD", "printf 'a\\377b\\n\\300'", {"a\xef\xbf\xbd" "b\n", "\xef\xbf\xbd"},
       "a\xef\xbf\xbd" "b\n\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    EventEmitter emitter = recorder.emitter();
    std::mutex mutex;
    std::vector<std::string> out_lines;
    StreamOptions options;
    options.emitter = &emitter;
    options.lines = [&](std::string_view line, bool error_stream) {
      std::lock_guard lock(mutex);
      if (!error_stream) out_lines.emplace_back(line);
    };
    auto output = run_with_job_object(shell_command(c.script + "; printf 'err\\n' >&2"), options);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_text, c.out_capture);
    EXPECT_EQ(output->stderr_text, "err\n");
    EXPECT_EQ(output->exit_code, 0);
    EXPECT_EQ(out_lines, c.out_events);
    // Every stdout line and the stderr line, each as one event.
    std::vector<std::string> events = recorder.output_texts();
    std::vector<std::string> expected = c.out_events;
    expected.push_back("err\n");
    std::sort(events.begin(), events.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(events, expected);
  }
}

TEST(ToolRunner, FeedsTheProgressSinkWhileABarGrowsWithoutLineEnd) {
  std::mutex mutex;
  std::vector<ProgressPair> pairs;
  StreamOptions options;
  options.progress = [&](bool writing, std::uint8_t percent) {
    std::lock_guard lock(mutex);
    pairs.push_back({writing, percent});
  };
  auto output = run_with_job_object(
      shell_command("printf 'Writing | ##'; sleep 0.1; printf '###'; sleep 0.1; printf '\\rReading | # | 100%%\\n'"),
      options);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(pairs, (std::vector<ProgressPair>{{true, 4}, {true, 10}, {false, 100}}));
}

TEST(ToolRunner, ReportsExitCodesAndTheEnvironmentAndFolderGiven) {
  fs::path folder = fs::temp_directory_path();
  ToolCommand command = shell_command("printf '%s %s' \"$VELKA_TEST_VALUE\" \"$(pwd)\"; exit 3");
  command.environment = {{"VELKA_TEST_VALUE", "given"}};
  command.working_folder = folder;
  for (bool streamed : {false, true}) {
    auto output = streamed ? run_with_job_object(command, StreamOptions{}) : run_command_captured(command);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_text, "given " + fs::canonical(folder).string());
    EXPECT_EQ(output->exit_code, 3);
  }
  // Ended by a signal of its own making: 128 + the signal.
  auto killed = run_command_captured(shell_command("kill -9 $$"));
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, 128 + SIGKILL);
}

TEST(ToolRunner, AProgramThatCannotStartRegistersNothing) {
  shell::UploadControl control;
  auto output = run_with_job_object(ToolCommand{"/nonexistent/arduino-cli", {}, {}, {}}, nullptr, &control, {});
  ASSERT_FALSE(output);
  EXPECT_NE(output.error().find("/nonexistent/arduino-cli"), std::string::npos) << output.error();
  EXPECT_FALSE(control.inner->running_pid);
  EXPECT_FALSE(control.inner->job);
  EXPECT_FALSE(run_command_captured(ToolCommand{"/nonexistent/arduino-cli", {}, {}, {}}));
}

// The state of a process in /proc ("R", "S", "Z", ...), or nothing when it
// is gone.
std::optional<char> proc_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

bool ended(int pid) {
  auto state = proc_state(pid);
  return !state || *state == 'Z' || *state == 'X';
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ToolRunner, CancelEndsTheToolAndItsGrandchild) {
  fs::path pid_file = fs::temp_directory_path() / ("velka-runner-grandchild-" + std::to_string(::getpid()));
  fs::remove(pid_file);
  shell::UploadControl control;
  // The grandchild keeps the tool's output open; the run ends only when
  // both are gone. The id file appears whole (renamed into place) and only
  // after "started" is written, so that a cancel cannot come before it.
  const std::string target = "'" + pid_file.string() + "'";
  ToolCommand command = shell_command("sleep 60 & echo started; echo $! > " + target + ".part; mv " + target
                                      + ".part " + target + "; wait");
  std::expected<ToolOutput, std::string> output;
  std::thread runner([&] { output = run_with_job_object(command, nullptr, &control, {}); });

  int grandchild = 0;
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(pid_file);
    if (!(in >> grandchild)) return false;
    std::lock_guard lock(control.inner->mutex);
    return control.inner->running_pid.has_value();
  }));
  int tool = 0;
  {
    std::lock_guard lock(control.inner->mutex);
    tool = *control.inner->running_pid;
    ASSERT_TRUE(control.inner->job);
  }
  ASSERT_FALSE(ended(tool));
  ASSERT_FALSE(ended(grandchild));

  cancel_upload(control);
  runner.join();
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 1);
  EXPECT_EQ(output->stdout_text, "started\n");
  EXPECT_TRUE(ended(tool));
  EXPECT_TRUE(eventually([&] { return ended(grandchild); }));
  EXPECT_TRUE(is_upload_cancelled(control));
  EXPECT_FALSE(control.inner->running_pid);
  EXPECT_FALSE(control.inner->job);
  fs::remove(pid_file);
}

TEST(ToolRunner, ACancelBeforeRegistrationEndsTheRunAtOnce) {
  shell::UploadControl control;
  cancel_upload(control);  // nothing runs: only the flag
  auto output = run_with_job_object(shell_command("echo started; exec sleep 60"), nullptr, &control, {});
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 1);
  EXPECT_FALSE(control.inner->running_pid);
  EXPECT_FALSE(control.inner->job);
}

TEST(ToolRunner, ARunWithoutUploadControlCannotBeReachedByCancel) {
  shell::UploadControl control;
  std::expected<ToolOutput, std::string> output;
  std::thread runner([&] { output = run_with_job_object(shell_command("sleep 0.3; echo done"), nullptr, nullptr, {}); });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(control.inner->running_pid);
  cancel_upload(control);
  runner.join();
  ASSERT_TRUE(output);
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_EQ(output->stdout_text, "done\n");
}

// With SIGCHLD ignored the system reaps the tool itself, so waiting for it
// fails: the registration must still be cleared, or a later cancel would
// end whatever process got the id next.
TEST(ToolRunner, AWaitFailureClearsTheRegistration) {
  shell::UploadControl control;
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  auto output = run_with_job_object(shell_command("echo hi"), nullptr, &control, {});
  ::sigaction(SIGCHLD, &previous, nullptr);
  ASSERT_FALSE(output);
  EXPECT_NE(output.error().find("cannot wait for process"), std::string::npos) << output.error();
  EXPECT_FALSE(control.inner->running_pid);
  EXPECT_FALSE(control.inner->job);

  // A later cancel finds nothing to end: an unrelated process lives on.
  auto bystander = platform::spawn_in_new_group({{"sleep", "5"}, {}, {}});
  ASSERT_TRUE(bystander);
  cancel_upload(control);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ended(bystander->pid));
  ASSERT_TRUE(platform::terminate_group(bystander->pid, 0ms));
  ASSERT_TRUE(platform::wait_for_exit(bystander->pid));
}

TEST(ToolRunner, TerminateWithoutAJobEndsTheProcessTreeOfTheId) {
  auto child = platform::spawn_in_new_group({{"/bin/sh", "-c", "sleep 60 & wait"}, {}, {}});
  ASSERT_TRUE(child);
  std::thread reaper([&] { EXPECT_TRUE(platform::wait_for_exit(child->pid)); });
  terminate_upload_job(child->pid, nullptr);
  reaper.join();
  EXPECT_TRUE(ended(child->pid));
}

}  // namespace
}  // namespace velka::build
