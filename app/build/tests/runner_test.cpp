// The tool runner with real child processes: what reaches the interface
// line by line, the captures, exit codes, and cancel of the whole group.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <velka/build/port_node.hpp>
#include <velka/build/process_job.hpp>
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

// A pseudo-terminal of the test's own in the place of a board's port:
// closing its master side takes the node away, as pulling a board's cable
// does.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    path = ::ptsname(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() { unplug(); }
  void unplug() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  std::string path;

 private:
  int master_ = -1;
};

// Runs the script watched on `port` on a thread of its own; `act` is done
// once the script said "started".
struct WatchedRun {
  std::expected<ToolOutput, std::string> output;
  bool cancelled = false;
  bool registered = false;  // still in the upload control afterwards
};
WatchedRun run_watched(const std::optional<std::string>& port, const std::string& script,
                       const std::function<void(shell::UploadControl&)>& act) {
  shell::UploadControl control;
  std::mutex mutex;
  std::condition_variable said;
  bool started = false;
  StreamOptions options;
  options.control = &control;
  options.port = port;
  options.lines = [&](std::string_view line, bool) {
    std::lock_guard lock(mutex);
    if (line == "started\n") started = true;
    said.notify_all();
  };
  WatchedRun run;
  std::thread runner([&] { run.output = run_with_job_object(shell_command(script), options); });
  {
    std::unique_lock lock(mutex);
    said.wait(lock, [&] { return started; });
  }
  act(control);
  runner.join();
  run.cancelled = is_upload_cancelled(control);
  run.registered = control.inner->running_pid.has_value() || control.inner->job != nullptr;
  return run;
}

// A tool that talks to a port which goes away is ended (as a cancel ends
// it, but not told as one) and its output kept; one whose port stays, or
// that was given a port that never was, runs to its own end.
TEST(ToolRunner, AToolWhosePortGoesAwayIsEnded) {
  const fs::path dir = fs::temp_directory_path() / ("velka-runner-port-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string endless = "echo started; echo 'reading the board' >&2; exec sleep 60";
  struct Case {
    const char* what;
    std::string script;
    std::function<std::string(Terminal&, Terminal&)> port;  // the port given
    std::function<void(Terminal&, Terminal&)> act;         // once started
    bool lost;
    int exit_code;
  };
  const auto replug = [&](Terminal&, Terminal& other) {
    fs::create_symlink(other.path, dir / "port.next");
    fs::rename(dir / "port.next", dir / "port");
  };
  const std::vector<Case> cases = {
      {"the terminal closed", endless, [](Terminal& t, Terminal&) { return t.path; },
       [](Terminal& t, Terminal&) { t.unplug(); }, true, 1},
      {"the path names another terminal", endless,
       [&](Terminal& t, Terminal&) {
         fs::create_symlink(t.path, dir / "port");
         return (dir / "port").string();
       },
       replug, true, 1},
      {"the port stays", "echo started; echo done", [](Terminal& t, Terminal&) { return t.path; },
       [](Terminal&, Terminal&) {}, false, 0},
      {"a port that never was", "echo started; echo done", [&](Terminal&, Terminal&) { return (dir / "none").string(); },
       [](Terminal&, Terminal&) {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "port");
    Terminal terminal;
    Terminal other;
    ASSERT_FALSE(terminal.path.empty());
    ASSERT_FALSE(other.path.empty());
    const WatchedRun run = run_watched(c.port(terminal, other), c.script, [&](shell::UploadControl&) { c.act(terminal, other); });
    ASSERT_TRUE(run.output) << run.output.error();
    EXPECT_EQ(run.output->port_lost, c.lost);
    EXPECT_EQ(run.output->exit_code, c.exit_code);
    EXPECT_FALSE(run.cancelled);
    EXPECT_TRUE(run.output->stdout_text.starts_with("started\n")) << run.output->stdout_text;
    if (c.lost) {
      EXPECT_EQ(run.output->stderr_text, "reading the board\n");
    }
  }
  fs::remove_all(dir);
}

// A tool whose bar has begun and that then only complains of time-outs is
// ended once the stall limit has passed without progress, and told as
// stalled; one that keeps drawing its bar slowly, one that says other
// things, and one that is silent before its bar begins run to their ends.
TEST(ToolRunner, AToolThatMakesNoProgressOnceItsBarBeganIsEnded) {
  struct Case {
    const char* what;
    std::string script;
    bool stalled;
    int exit_code;
  };
  // The bar's marks come without a line end, as avrdude draws them.
  const std::string bar_then = "printf 'Writing | ##'; sleep 0.2; printf '##'; ";
  const std::vector<Case> cases = {
      {"complaints only", bar_then + "while :; do echo 'avrdude stk500v2_recv() error: timeout' >&2; sleep 0.1; done",
       true, 1},
      {"silent", bar_then + "exec sleep 60", true, 1},
      {"the bar ended as avrdude ends it, then complaints",
       bar_then + "while :; do printf '\\n\\n'; echo 'avrdude stk500v2_recv() error: timeout'; sleep 0.1; done", true, 1},
      {"a slow bar", bar_then + "for i in 1 2 3 4 5 6; do sleep 0.4; printf '#'; done; echo ' | 100%'", false, 0},
      {"other lines", bar_then + "echo; for i in 1 2 3 4 5 6; do sleep 0.4; echo \"page $i\"; done", false, 0},
      {"silent before its bar", "sleep 2; echo done", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shell::UploadControl control;
    StreamOptions options;
    options.control = &control;
    options.stall_limit = 1000ms;
    const auto started = std::chrono::steady_clock::now();
    auto output = run_with_job_object(shell_command(c.script), options);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stalled, c.stalled);
    EXPECT_FALSE(output->port_lost);
    EXPECT_EQ(output->exit_code, c.exit_code);
    EXPECT_FALSE(is_upload_cancelled(control));
    EXPECT_TRUE(output->stdout_text.starts_with("Writing | ####") || !c.stalled) << output->stdout_text;
    if (c.stalled) {
      EXPECT_LT(took, 30s);  // ended, not run to its own end
    }
  }
}

// An ending of the group under way when the tool ends by itself is over
// before the tool is reaped: afterwards nothing may signal the group, whose
// id may then be another process's.
TEST(ToolRunner, AnEndingUnderWayIsOverBeforeTheReap) {
  std::shared_ptr<shell::ProcessJob> job;
  const WatchedRun run = run_watched(std::nullopt, "echo started; sleep 0.2", [&](shell::UploadControl& control) {
    std::optional<int> pid;
    {
      std::lock_guard lock(control.inner->mutex);
      job = control.inner->job;
      pid = control.inner->running_pid;
    }
    ASSERT_TRUE(job && pid);
    std::unique_lock lock(job->mutex);
    ++job->endings;  // an ending under way counts itself so
    job->changed.wait(lock, [&] { return job->leader_ended; });
    lock.unlock();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(::kill(*pid, 0), 0) << "the tool was reaped while an ending was under way";
    lock.lock();
    EXPECT_FALSE(job->reaped);
    --job->endings;
    job->changed.notify_all();
  });
  ASSERT_TRUE(run.output) << run.output.error();
  EXPECT_EQ(run.output->exit_code, 0);
  EXPECT_TRUE(job->reaped);
}

// A cancel's ending under way when the tool ends by itself ends as soon as
// the tool has ended, instead of waiting out its grace. The tool ignores
// SIGTERM and ends by itself a moment later; the ending would wait a second
// before its SIGKILL.
TEST(ToolRunner, AnEndingUnderWayEndsWithTheTool) {
  std::chrono::steady_clock::duration took{};
  const WatchedRun run = run_watched(std::nullopt, "trap '' TERM; echo started; sleep 0.3", [&](shell::UploadControl& control) {
    const auto asked = std::chrono::steady_clock::now();
    cancel_upload(control);
    took = std::chrono::steady_clock::now() - asked;
  });
  ASSERT_TRUE(run.output) << run.output.error();
  EXPECT_EQ(run.output->exit_code, 0);
  EXPECT_LT(took, 950ms);  // not the grace of a second
  EXPECT_FALSE(run.registered);
}

// A pseudo-terminal made anew under the number of one that closed has the
// same device and inode numbers; its change time tells it apart.
TEST(PortNode, ATerminalMadeAnewUnderTheSameNumberIsAnotherNode) {
  auto first = std::make_unique<Terminal>();
  ASSERT_FALSE(first->path.empty());
  const std::string path = first->path;
  const auto node = PortNode::of(path);
  ASSERT_TRUE(node);
  EXPECT_TRUE(node->still_there());
  // Node times come from the coarse clock, or are finer than it once a
  // node's time has been read: let the coarse clock pass the first node's.
  struct stat made {};
  ASSERT_EQ(::stat(path.c_str(), &made), 0);
  ASSERT_TRUE(eventually([&] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now.tv_sec > made.st_ctim.tv_sec ||
           (now.tv_sec == made.st_ctim.tv_sec && now.tv_nsec > made.st_ctim.tv_nsec);
  }));
  first.reset();
  EXPECT_FALSE(node->still_there());
  // The lowest free number is given first: fill those below it until the
  // number comes back (another process may take it meanwhile).
  std::vector<std::unique_ptr<Terminal>> held;
  while (held.size() < 256 && (held.empty() || held.back()->path != path)) {
    held.push_back(std::make_unique<Terminal>());
    ASSERT_FALSE(held.back()->path.empty());
  }
  if (held.back()->path != path) GTEST_SKIP() << path << " was taken by another process";
  EXPECT_FALSE(node->still_there());
  const auto again = PortNode::of(path);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->still_there());
}

}  // namespace
}  // namespace velka::build
