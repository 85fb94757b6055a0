// Writers of different tables in one process lose nothing of each other,
// and a writer killed in the middle of a write leaves the old or the new
// file, complete.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include <velka/settings/design_settings.hpp>
#include <velka/settings/settings_file.hpp>

#include "settings_fixture.hpp"
#include "writer_contents.hpp"

extern char** environ;

namespace velka::settings {
namespace {

using testing::bytes_of;
using testing::write_bytes;
using Value = support::toml::Value;

constexpr int kRounds = 200;

// The integer under table.key in the file as it is now, read without the
// lock; -1 when it is not there.
std::int64_t stored_integer(const std::filesystem::path& file, std::string_view table, std::string_view key) {
  auto bytes = support::read_file(file);
  if (!bytes) return -1;
  auto document = support::toml::parse(std::move(*bytes));
  if (!document) return -2;
  const auto* t = document->root.find(table);
  if (t == nullptr) return -1;
  const auto* k = t->value.find(key);
  return k != nullptr && k->value.kind == support::toml::Kind::Integer ? k->value.integer : -1;
}

class Concurrency : public testing::SettingsFolders {};

TEST_F(Concurrency, TwoWritersOfDifferentTablesLoseNothing) {
  write_bytes(settings_file(), "[app]\nlanguage = \"ja\"\n");
  std::atomic<int> lost_alpha{0};
  std::atomic<int> lost_design{0};
  std::atomic<int> failures{0};

  std::thread alpha([&] {
    for (int i = 0; i < kRounds; ++i) {
      Value table = Value::make_table();
      table.entries.push_back({"n", std::nullopt, Value::make_integer(i)});
      if (!save_settings_section_locked(config, "alpha", table)) ++failures;
      // Only this thread writes `alpha`: the value stays until its next write.
      if (stored_integer(settings_file(), "alpha", "n") != i) ++lost_alpha;
    }
  });
  std::thread design([&] {
    for (int i = 0; i < kRounds; ++i) {
      const auto [ok, answer] = call("save_design_settings", {{"settings", {{"cell_width", i}}}});
      if (!ok) ++failures;
      if (load_design_settings(config).cell_width != static_cast<std::uint32_t>(i)) ++lost_design;
    }
  });
  alpha.join();
  design.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(lost_alpha.load(), 0);
  EXPECT_EQ(lost_design.load(), 0);
  EXPECT_EQ(testing::tomllib_json(settings_file()),
            std::optional<std::string>(
                R"({"alpha":{"n":199},"app":{"language":"ja"},"ladder_design":{"cell_width":199}})"));
}

// The text settings.toml has after writing `gen` with one content over the
// starting file.
std::string text_after(const std::filesystem::path& scratch_folder, const std::string& start, int which) {
  std::filesystem::remove_all(scratch_folder);
  write_bytes(scratch_folder / "settings.toml", start);
  auto text = settings_text_with_table(scratch_folder, "gen", testing::generation(which));
  EXPECT_TRUE(text) << text.error();
  return text.value_or("");
}

TEST_F(Concurrency, AKilledWriterLeavesTheOldOrTheNewFile) {
  const std::string start = "[app]\nlanguage = \"en\"\n[gen]\nwhich = 0\n";
  const std::string first = text_after(root / "scratch", start, 1);
  const std::string second = text_after(root / "scratch", start, 2);
  ASSERT_EQ(text_after(root / "scratch", first, 2), second);
  ASSERT_EQ(text_after(root / "scratch", second, 1), first);

  write_bytes(settings_file(), start);
  const std::string program = VELKA_WRITER_LOOP;
  const std::string folder = config.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()), nullptr};
  auto spawn = [&] {
    pid_t child = 0;
    EXPECT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    return child;
  };
  auto end = [](pid_t child) {
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
  };

  // The first writer runs until its first write is complete; how long that
  // took (start-up included) sets the range of the kill times that follow,
  // so that they fall before, inside and after writes on a busy machine too.
  const auto started = std::chrono::steady_clock::now();
  const pid_t first_child = spawn();
  while (bytes_of(settings_file()) == std::optional<std::string>(start) &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto first_write = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  end(first_child);
  {
    const auto now = bytes_of(settings_file());
    ASSERT_TRUE(now == first || now == second) << "the first writer wrote nothing or a torn file";
  }

  std::mt19937 random(12345);
  std::uniform_int_distribution<long> delay_ms(1, std::clamp<long>(3 * first_write.count(), 2, 500));
  for (int rounds = 1; rounds <= 12; ++rounds) {
    const pid_t child = spawn();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    end(child);
    const auto now = bytes_of(settings_file());
    ASSERT_TRUE(now);
    ASSERT_TRUE(*now == first || *now == second) << "a torn file of " << now->size() << " bytes after round " << rounds;
  }
  // Temporary files that killed writes left behind do not disturb the
  // readers or the next change.
  EXPECT_EQ(load_app_language(config), std::optional<std::string>("en"));
  ASSERT_TRUE(save_settings_section_locked(config, "gen", std::nullopt));
  EXPECT_EQ(testing::tomllib_json(settings_file()), std::optional<std::string>(R"({"app":{"language":"en"}})"));
}

}  // namespace
}  // namespace velka::settings
