// The rig of the job and command tests: a scratch root with the scripted
// tool that VELKA_ARDUINO_CLI names while a test runs, and the studio's
// commands through the dispatcher on an app whose folders are that root's.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <velka/platform/runtime.hpp>
#include <velka/shell/app.hpp>
#include <velka/shell/commands.hpp>
#include <velka/shell/states.hpp>

#include "fake_host.hpp"
#include "scripted_tool.hpp"

namespace velka::build::peers {

// The root is <test folder>/<name>-<pid>, emptied first, with the scripted
// tool in root/tool; the fixture below calls open_rig at the start of its
// SetUp.
class ScriptedToolRig : public ::testing::Test {
 protected:
  void open_rig(const std::string& name) {
    root = std::filesystem::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    tools = std::make_unique<ScriptedToolFiles>(root / "tool");
    ::setenv("VELKA_ARDUINO_CLI", tools->tool.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VELKA_ARDUINO_CLI");
    std::filesystem::remove_all(root);
  }

  std::filesystem::path root;
  std::unique_ptr<ScriptedToolFiles> tools;
};

// Commands on an app over a fake host, its configuration and data folders
// root/config and root/data of the fixture it extends, with the states the
// build, upload and reset commands take.
template <class Fixture>
class WithCommands : public Fixture {
 protected:
  using Folder = std::expected<std::filesystem::path, std::string>;

  WithCommands()
      : app(host, runtime,
            shell::FolderSource{[this] { return Folder(this->root / "config"); },
                                [this] { return Folder(this->root / "data"); }}) {
    app.manage(std::make_shared<shell::SerialState>());
    app.manage(std::make_shared<shell::UploadControl>());
    app.manage(std::make_shared<shell::BuildLock>());
  }

  std::shared_ptr<shell::testing::Captured> start(const std::string& command, const nlohmann::json& arguments) {
    auto captured = std::make_shared<shell::testing::Captured>();
    platform::Request request{command, "main", arguments, shell::testing::capture(captured)};
    EXPECT_TRUE(shell::dispatch_command(app, request));
    return captured;
  }
  static bool done(const std::shared_ptr<shell::testing::Captured>& captured) {
    std::lock_guard lock(captured->mutex);
    return captured->done;
  }
  // The answer (ok, JSON text), awaited up to 60 s.
  static std::pair<bool, std::string> wait(const std::shared_ptr<shell::testing::Captured>& captured) {
    for (int i = 0; i < 6000 && !done(captured); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(captured->mutex);
    if (!captured->done) {
      ADD_FAILURE() << "no answer";
      return {false, ""};
    }
    return {captured->ok, captured->json};
  }
  // The payloads of the upload:stage events sent so far.
  std::vector<std::string> stage_payloads() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : host.events) {
      if (name == "upload:stage") out.push_back(payload);
    }
    return out;
  }

  shell::testing::FakeHost host;
  platform::Runtime runtime{2, 4};
  shell::App app;
};

}  // namespace velka::build::peers
