// Helpers of the project file tests: scratch folders, whole-file reads and
// writes, and the answer of a command through the dispatcher.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <velka/shell/commands.hpp>

#include "fake_host.hpp"

namespace velka::project_io::testing {

namespace fs = std::filesystem;

// The smallest valid project, in the interface's JSON form.
inline constexpr const char* kSmallProject = R"({
  "project":{"name":"Lamp","format_version":2,"created":"c","modified":"m"},
  "board":{"target":"plc128"},
  "code":[{"name":"main","language":"ino","content":"void setup() {}\nvoid loop() {}\n"}]
})";

// A fresh folder of its own, removed at the end.
struct Scratch {
  explicit Scratch(const std::string& name, const fs::path& base = fs::temp_directory_path())
      : path(base / ("velka-projectio-" + std::to_string(::getpid()) + "-" + name)) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Scratch() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  fs::path path;
};

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spill(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Names in a folder that begin with ".tmp".
inline std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".tmp")) out.push_back(name);
  }
  return out;
}

// An application whose per-user folders lie in a scratch folder.
class CommandRig {
 public:
  explicit CommandRig(const fs::path& home)
      : config(home / "config"),
        data(home / "data"),
        app(host, runtime,
            shell::FolderSource{[this]() -> std::expected<fs::path, std::string> { return config; },
                                [this]() -> std::expected<fs::path, std::string> { return data; }}) {
    fs::create_directories(config);
    fs::create_directories(data);
  }

  struct Answer {
    bool ok = false;
    std::string text;  // the JSON text delivered
    nlohmann::json json() const { return nlohmann::json::parse(text); }
  };

  Answer call(const std::string& command, const nlohmann::json& arguments) {
    auto captured = std::make_shared<shell::testing::Captured>();
    platform::Request request{command, "main", arguments, shell::testing::capture(captured)};
    EXPECT_TRUE(shell::dispatch_command(app, request));
    std::lock_guard lock(captured->mutex);
    EXPECT_TRUE(captured->done);
    return {captured->ok, captured->json};
  }

  fs::path config;
  fs::path data;
  shell::testing::FakeHost host;
  platform::Runtime runtime{1, 1};
  shell::App app;
};

}  // namespace velka::project_io::testing
