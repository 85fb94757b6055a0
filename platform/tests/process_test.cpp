/*
 * Starts real child programs and checks how they are started, read, waited for and ended. Simple
 * cases go through run, which spawns, drains the output and then reaps. The group tests keep the
 * child instead and learn the pid of a grandchild from the first line its script prints. A
 * grandchild cannot be waited for from here, so its state is read from /proc, which ties these
 * tests to Linux. Tests that end a group from one thread reap the child on another.
 */
#include <velka/platform/process.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

namespace velka::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The script is one argument after -c, so the shell itself parses it and $$ in it is the shell's
// own pid. The two empty members are the working folder and the environment.
SpawnRequest shell(std::string script) { return SpawnRequest{{"/bin/sh", "-c", std::move(script)}, {}, {}}; }

struct Finished {
  ExitStatus status;
  ChildOutput output;
};

// Reads the output to its end before waiting, because a child that fills a pipe stands still until
// somebody reads it. A failed step is recorded and replaced by an empty value, so the caller
// always gets a Finished.
Finished run(const SpawnRequest& request) {
  auto child = spawn_in_new_group(request);
  EXPECT_TRUE(child) << child.error();
  if (!child) return {};
  auto output = read_to_end(*child);
  EXPECT_TRUE(output) << output.error();
  auto status = wait_for_exit(child->pid);
  EXPECT_TRUE(status) << status.error();
  return {status.value_or(ExitStatus{}), output.value_or(ChildOutput{})};
}

// Reads one line from the child's standard output.
std::string read_line(const Child& child) {
  // Takes one byte at a time, so nothing after the newline is lost to a later reader. End of input
  // or a read error ends the line as well.
  std::string line;
  char c = 0;
  while (::read(child.out.get(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// The state letter of /proc/<pid>/stat, or nothing when there is no such process.
std::optional<char> proc_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain spaces or a ')', so the search
  // is for the last one. In "42 (sh) S 1" the state is two characters further on: S.
  auto paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return std::nullopt;
  return text[paren + 2];
}

// True once the process is gone or has ended (a zombie that init has yet to reap).
bool ends_within(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The state is read before the clock, so even a limit of zero gets one look.
    auto state = proc_state(pid);
    if (!state || *state == 'Z' || *state == 'X') return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

TEST(Process, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    std::optional<int> code;
    std::optional<int> signal;
  };
  // $$ makes the shell signal itself. A status holds either a code or a signal, and the other one
  // stays empty.
  const Case cases[] = {
      {"exit 0", 0, std::nullopt},
      {"exit 3", 3, std::nullopt},
      {"exit 255", 255, std::nullopt},
      {"kill -TERM $$", std::nullopt, SIGTERM},
      {"kill -KILL $$", std::nullopt, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Finished f = run(shell(c.script));
    EXPECT_EQ(f.status.code, c.code);
    EXPECT_EQ(f.status.signal, c.signal);
  }
}

TEST(Process, OutputEnvironmentAndWorkingFolder) {
  // Canonical, so that a temporary folder reached through a link still compares equal to what pwd
  // prints.
  std::string folder = fs::canonical(fs::temp_directory_path()).string();
  // printf repeats its format for each argument, so every value gets a line of its own; the quotes
  // keep "two words" together.
  SpawnRequest request = shell(R"(pwd; printf '%s\n' "$VELKA_TEST_WORD" "$HOME"; echo oops >&2; exit 4)");
  request.working_folder = folder;
  request.environment = {{"VELKA_TEST_WORD", "two words"}, {"HOME", "/nowhere"}};
  Finished f = run(request);
  EXPECT_EQ(f.status.code, 4);
  EXPECT_EQ(f.output.out, folder + "\ntwo words\n/nowhere\n");
  EXPECT_EQ(f.output.err, "oops\n");
}

TEST(Process, StandardInputIsEmpty) {
  // cat ends at once only when its input is at end.
  Finished f = run(SpawnRequest{{"cat"}, {}, {}});
  EXPECT_EQ(f.status.code, 0);
  EXPECT_EQ(f.output.out, "");
}

TEST(Process, NoOtherDescriptorReachesTheChild) {
  // Asks for the lowest free number from 57 up. It may be higher when 57 is taken, so the script
  // is built from the number returned.
  int inheritable = ::fcntl(STDOUT_FILENO, F_DUPFD, 57);  // no close-on-exec
  ASSERT_GE(inheritable, 57);
  std::string fd = std::to_string(inheritable);
  Finished f = run(shell("[ -e /proc/self/fd/" + fd + " ] && echo leaked || echo closed; ls /proc/self/fd"));
  ::close(inheritable);
  // ls itself holds one descriptor more: the folder it lists.
  EXPECT_EQ(f.output.out, "closed\n0\n1\n2\n3\n");
}

TEST(Process, ChildLeadsANewProcessGroup) {
  auto child = spawn_in_new_group(shell("sleep 5"));
  ASSERT_TRUE(child) << child.error();
  // The group must already exist when the spawn returns; there is no retry here.
  EXPECT_EQ(::getpgid(child->pid), child->pid);
  EXPECT_NE(::getpgid(child->pid), ::getpgrp());
  ASSERT_TRUE(terminate_group(child->pid, 100ms));
  EXPECT_TRUE(wait_for_exit(child->pid));
}

// Running and not a zombie waiting for its parent.
bool runs(pid_t pid) {
  // Takes a single look. For a process that is gone the file does not open, the text stays empty
  // and the answer is false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST(Process, NoChildOutlivesTheEndOfTheProgram) {
  // A tool in a group of its own with a child of its own, and a child in
  // this process's group that does not answer SIGTERM.
  auto tool = spawn_in_new_group(shell("sleep 30 & echo $!; wait"));
  ASSERT_TRUE(tool) << tool.error();
  // $! is the pid of the background sleep. The shell prints it after starting the sleep, so the
  // grandchild exists once the line has been read.
  const pid_t grandchild = std::stoi(read_line(*tool));
  const pid_t stubborn = ::fork();
  ASSERT_GE(stubborn, 0);
  if (stubborn == 0) {
    ::signal(SIGTERM, SIG_IGN);
    // The forked copy must not run on into the rest of the test, so it stays here until it is
    // killed.
    for (;;) ::pause();
  }
  // A superset, because other children may exist. The grandchild is left out: its parent is the
  // tool, not this process.
  EXPECT_THAT(child_processes(), ::testing::IsSupersetOf({tool->pid, stubborn}));

  end_child_processes(300ms);
  EXPECT_THAT(child_processes(), ::testing::IsEmpty());
  EXPECT_FALSE(runs(tool->pid));
  EXPECT_FALSE(runs(stubborn));
  // Taken by its group's signal; whoever adopted it reaps it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (runs(grandchild) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(runs(grandchild));
}

TEST(Process, RequestsThatCannotStartGiveErrorTexts) {
  struct Case {
    SpawnRequest request;
    std::string text;
  };
  // A program that cannot be executed is an error of the spawn itself, not an exit status. "A=B"
  // is refused as a name because the entry "A=B=c" would read as a variable A with the value
  // "B=c". The explicit length 3 keeps the NUL inside the argument.
  const Case cases[] = {
      {{{"/nonexistent/velka-no-program"}, {}, {}},
       "cannot start /nonexistent/velka-no-program: No such file or directory"},
      {{{"velka-no-such-program-in-path"}, {}, {}},
       "cannot start velka-no-such-program-in-path: No such file or directory"},
      {{{"/bin/sh", "-c", "exit 0"}, fs::path("/nonexistent/folder"), {}},
       "cannot start /bin/sh in /nonexistent/folder: No such file or directory"},
      {{{"/dev/null"}, {}, {}}, "cannot start /dev/null: Permission denied"},
      {{{}, {}, {}}, "no program to start"},
      {{{"/bin/sh", std::string("a\0b", 3)}, {}, {}}, "a program argument contains a NUL character"},
      {{{"/bin/sh"}, {}, {{"A=B", "c"}}}, "invalid environment variable name or value: \"A=B\""},
      {{{"/bin/sh"}, {}, {{"", "c"}}}, "invalid environment variable name or value: \"\""},
  };
  for (const Case& c : cases) {
    auto child = spawn_in_new_group(c.request);
    ASSERT_FALSE(child) << c.text;
    EXPECT_EQ(child.error(), c.text);
  }
}

TEST(ProcessGroup, TerminateEndsTheChildAndWhatItStarted) {
  auto child = spawn_in_new_group(shell("sleep 100 & echo $!; wait"));
  ASSERT_TRUE(child) << child.error();
  pid_t grandchild = std::stoi(read_line(*child));
  // Shows that the grandchild was alive beforehand, so its end later on can be put down to
  // terminate_group.
  auto state = proc_state(grandchild);
  ASSERT_TRUE(state && *state != 'Z') << "the grandchild does not run";
  EXPECT_EQ(::getpgid(grandchild), child->pid);

  // As a caller does it: one thread waits for the child, another ends the group.
  auto waited = std::async(std::launch::async, [pid = child->pid] { return wait_for_exit(pid); });
  // An ended child stays a member of its group until it is reaped, so the waiting thread runs
  // alongside this call and not after it.
  auto ended = terminate_group(child->pid, 5s);
  ASSERT_TRUE(ended) << ended.error();
  auto status = waited.get();
  ASSERT_TRUE(status) << status.error();
  // SIGTERM was enough; SIGKILL here would mean that the grace of 5 seconds had been used up.
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_TRUE(ends_within(grandchild, 10s)) << "the grandchild " << grandchild << " still runs";
}

TEST(ProcessGroup, WhatIgnoresTermIsKilledAfterTheGrace) {
  // An ignored signal stays ignored across fork and exec, so the sleep ignores TERM too. The trap
  // stands before the echo and is therefore in force once the pid has been read.
  auto child = spawn_in_new_group(shell("trap '' TERM; sleep 100 & echo $!; wait"));
  ASSERT_TRUE(child) << child.error();
  pid_t grandchild = std::stoi(read_line(*child));
  auto waited = std::async(std::launch::async, [pid = child->pid] { return wait_for_exit(pid); });
  ASSERT_TRUE(terminate_group(child->pid, 200ms));
  auto status = waited.get();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(ends_within(grandchild, 10s)) << "the grandchild " << grandchild << " still runs";
}

TEST(ProcessGroup, AGroupThatIsGoneIsNoError) {
  Finished f = run(shell("exit 0"));
  ASSERT_EQ(f.status.code, 0);
  auto child = spawn_in_new_group(shell("exit 0"));
  ASSERT_TRUE(child);
  pid_t pid = child->pid;
  // Reaping takes the last member out of the group, so the call below finds nobody to signal.
  ASSERT_TRUE(wait_for_exit(pid));
  EXPECT_TRUE(terminate_group(pid, 100ms));
}

TEST(ProcessGroup, RefusesOurOwnGroup) {
  // In a forked process of a group of its own, so that a fault could only
  // end that process.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setpgid(0, 0);
    // To kill, 0 means the caller's own group, and negating it changes nothing. The refusal has to
    // come before any signal. _exit then leaves without running the exit handlers copied from the
    // test program.
    auto result = terminate_group(0, 0ms);
    ::_exit(result ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the group 0 was signalled";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "terminate_group(0) did not refuse";
}

TEST(ProcessExists, SelfInitReapedAndOutOfRange) {
  EXPECT_TRUE(process_exists(static_cast<std::uint32_t>(::getpid())));
  EXPECT_TRUE(process_exists(1));  // someone else's (EPERM) or ours: it exists
  EXPECT_FALSE(process_exists(0));
  EXPECT_FALSE(process_exists(0x80000000u));  // would be a process group as a pid_t
  // As a 32-bit pid_t this is -1, which kill takes as every process the caller may signal, so a
  // plain cast would give true.
  EXPECT_FALSE(process_exists(0xFFFFFFFFu));

  auto child = spawn_in_new_group(shell("exit 0"));
  ASSERT_TRUE(child);
  auto pid = static_cast<std::uint32_t>(child->pid);
  siginfo_t info{};
  // WNOWAIT waits for the end but leaves the child a zombie, so its pid still exists until
  // wait_for_exit reaps it.
  ASSERT_EQ(::waitid(P_PID, child->pid, &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(process_exists(pid)) << "ended but not reaped";
  ASSERT_TRUE(wait_for_exit(child->pid));
  EXPECT_FALSE(process_exists(pid)) << "reaped";
}

}  // namespace
}  // namespace velka::platform
