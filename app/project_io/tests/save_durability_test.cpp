// A process that saves a project over and over is killed with SIGKILL at
// random moments, 1,000 times. After each kill the file holds one of the
// two projects, complete; a temporary file the killed save left behind is
// removed by the next save.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <velka/project_io/project_files.hpp>
#include <velka/project_io/project_json.hpp>
#include <velka/project_io/toml_writer.hpp>

#include "project_files_support.hpp"

namespace velka::project_io {
namespace {

using namespace testing;
using velkac::Project;

// A small project of one ladder with `rungs` rungs.
Project project_named(const std::string& name, int rungs) {
  auto p = project_from_json_text(R"({"project":{"name":"x","format_version":2,"created":"c","modified":"m"},
    "board":{"target":"plc128"},"code":[{"name":"main","language":"ino","content":"void setup() {}\nvoid loop() { l(); }\n"}]})");
  EXPECT_TRUE(p.has_value());
  p->project.name = name;
  p->project.saved_with = std::string(kSavedWithVersion);
  velkac::Ladder ladder{"l", {}};
  for (int r = 0; r < rungs; ++r) {
    const auto row = static_cast<std::uint32_t>(r);
    ladder.cells.push_back({row, 0, velkac::CellKind::ContactA, "P" + std::to_string(r % 16), std::nullopt, false});
    ladder.cells.push_back({row, 1, velkac::CellKind::OutCoil, "M" + std::to_string(r), std::nullopt, false});
  }
  p->ladders.push_back(std::move(ladder));
  return *p;
}

TEST(SaveDurability, AKilledSaveLeavesTheOldOrTheNewProjectComplete) {
  // In memory where the machine has such a folder: flushing to a disk
  // costs tens of milliseconds per save here, which a kill does not need
  // (what a kill can break lies between the process and the page cache).
  std::error_code ec;
  const fs::path memory = "/dev/shm";
  const bool in_memory = fs::is_directory(memory, ec) && ::access(memory.c_str(), W_OK) == 0;
  Scratch scratch("durability", in_memory ? memory : fs::temp_directory_path());
  const fs::path target = scratch.path / "plant.vk2";
  const Project a = project_named("A", 10);
  const Project b = project_named("B", 500);
  const std::string text_a = *project_to_toml_string(a);
  const std::string text_b = *project_to_toml_string(b);
  ASSERT_TRUE(save_project_file(target, a).has_value());
  ASSERT_EQ(slurp(target), text_a);

  // The kill moments spread over a few saves.
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(save_project_file(target, a).has_value());
    ASSERT_TRUE(replace_file(target, text_b).has_value());
  }
  const auto per_save = (std::chrono::steady_clock::now() - t0) / 5;
  const auto started = std::chrono::steady_clock::now();
  const auto span_us = std::max<long>(200, std::chrono::duration_cast<std::chrono::microseconds>(per_save).count() * 3);

  std::mt19937 rng(20261216);
  std::uniform_int_distribution<long> delay(0, span_us);
  int leftovers = 0;
  for (int kill = 0; kill < 1000; ++kill) {
    // The child tells when its saves are under way, so that every kill
    // lands among them and not in its start-up.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // One round first: a forked child spends its first milliseconds
      // copying pages, and a kill there would hit no save at all.
      if (!save_project_file(target, a) || !replace_file(target, text_b)) ::_exit(3);
      const char go = 1;
      if (::write(ready[1], &go, 1) != 1) ::_exit(4);
      // A whole save of A, then B's text (the same bytes a save of B
      // writes) through the file layer alone, which keeps the child
      // inside a replacement, its temporary file open, most of the time.
      for (;;) {
        if (!save_project_file(target, a) || !replace_file(target, text_b)) ::_exit(3);
      }
    }
    ::close(ready[1]);
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the saving process ended by itself: " << status;

    const std::string now = slurp(target);
    ASSERT_TRUE(now == text_a || now == text_b) << "after kill " << kill << " the file holds " << now.size() << " bytes";
    if (!temp_files(scratch.path).empty()) {
      ++leftovers;
      ASSERT_TRUE(replace_file(target, now).has_value());
      ASSERT_EQ(temp_files(scratch.path), std::vector<std::string>{}) << "after kill " << kill;
    }
  }
  std::printf("1000 kills in %.1f s (a save of A and a replace by B take %.2f ms); %d left a temporary file that the next save removed\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              std::chrono::duration<double, std::milli>(per_save).count(), leftovers);
}

}  // namespace
}  // namespace velka::project_io
