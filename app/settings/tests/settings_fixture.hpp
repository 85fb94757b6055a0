// Scratch folders with a settings file, the studio's commands called
// through the dispatcher on them, the warnings the log received, and
// Python's tomllib as a second reader of what was written.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <support/fs.hpp>
#include <velka/shell/commands.hpp>
#include <velka/shell/log.hpp>

#include "fake_host.hpp"

namespace velka::settings::testing {

namespace fs = std::filesystem;

inline fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("velka_settings_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::optional<std::string> bytes_of(const fs::path& path) {
  auto bytes = support::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The log of this test program: installed once, into a folder of its own;
// `since` gives what was written after a mark.
class LogTail {
 public:
  LogTail() {
    static const fs::path folder = [] {
      const fs::path dir = scratch("log");
      log::Plan plan;
      plan.log_folder = dir;
      EXPECT_FALSE(log::install(plan).has_value());
      return dir;
    }();
    file_ = folder / "app.log";
    mark_ = size();
  }
  std::string since() const {
    auto text = bytes_of(file_).value_or("");
    return mark_ <= text.size() ? text.substr(mark_) : text;
  }

 private:
  std::size_t size() const { return bytes_of(file_).value_or("").size(); }
  fs::path file_;
  std::size_t mark_ = 0;
};

// One configuration and one data folder, and an application on them.
class SettingsFolders : public ::testing::Test {
 protected:
  SettingsFolders()
      : root(scratch(::testing::UnitTest::GetInstance()->current_test_info()->name())),
        config(root / "config"),
        data(root / "data"),
        app(host, runtime, shell::FolderSource{[this] { return std::expected<fs::path, std::string>(config); },
                                               [this] { return std::expected<fs::path, std::string>(data); }}) {}

  fs::path settings_file() const { return config / "settings.toml"; }

  // A sync command's answer: resolved or not, and its JSON text.
  std::pair<bool, std::string> call(const std::string& name, nlohmann::json arguments = nlohmann::json::object()) {
    auto captured = std::make_shared<shell::testing::Captured>();
    platform::Request request{name, "main", std::move(arguments), shell::testing::capture(captured)};
    EXPECT_TRUE(shell::dispatch_command(app, request)) << name;
    std::lock_guard lock(captured->mutex);
    EXPECT_TRUE(captured->done) << name;
    return {captured->ok, captured->json};
  }

  fs::path root;
  fs::path config;
  fs::path data;
  shell::testing::FakeHost host;
  platform::Runtime runtime{1, 1};
  shell::App app;
};

// What tomllib reads from a file, as JSON text with the keys in the order
// tomllib met them; nothing when tomllib refuses the file.
inline std::optional<std::string> tomllib_json(const fs::path& file) {
  const std::string command = std::string("'") + VELKA_PYTHON3 +
                              "' -c 'import json, sys, tomllib\n"
                              "d = tomllib.load(open(sys.argv[1], \"rb\"))\n"
                              "print(json.dumps(d, ensure_ascii=False, default=str, separators=(\",\", \":\")))' '" +
                              file.string() + "' 2>/dev/null";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace velka::settings::testing
