// What upload_sketch and reset_program share around their jobs: the board
// arguments they read first, the port lock of the serial state, taken
// after the build lock, and what they prepare while holding both.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <velka/build/build_command.hpp>
#include <velka/platform/runtime.hpp>
#include <velka/shell/app.hpp>
#include <velka/shell/commands.hpp>
#include <velka/shell/states.hpp>
#include <velkac/project/project.hpp>

namespace velka::build {

// Waits for the port lock that serial opens also take; the guard releases
// it when dropped.
platform::Task<platform::AsyncLock::Guard> acquire_serial_port_lock(shell::SerialState& serial);

// The arguments "project", "boardId", "port" and "boardsDir", read in this
// order; without "boardsDir" the boards folder beside the program. The
// error is the first argument's rejection text.
struct BoardTarget {
  velkac::Project project;
  std::string board_id;
  std::string port;
  std::filesystem::path boards_dir;
};
std::expected<BoardTarget, std::string> read_board_target(const shell::Arguments& args);

// A job's hold on the board: the build lock, then the port lock (released
// the other way round, by release() or when dropped), and what was
// prepared under them: the tool context and the root of the sketch folders.
struct BoardSession {
  platform::AsyncLock::Guard build_guard;
  platform::AsyncLock::Guard port_guard;
  CliContext context;
  std::filesystem::path sketch_root;
  void release() {
    port_guard.unlock();
    build_guard.unlock();
  }
};

// Takes both locks, prepares the tool context and the sketch root, then
// clears the upload control. On an error (the context's or the folder's
// text) both locks are free again.
platform::Task<std::expected<BoardSession, std::string>> open_board_session(shell::App& app);

}  // namespace velka::build
