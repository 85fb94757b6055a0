// The language-server process: finding it, starting one server for the
// application in LspManager, stopping it, and sending it framed messages.
//
// The server runs in a process group of its own (its process id is the
// group's id), with its three standard streams on pipes. Stopping it kills
// the whole group; a server record that is released while its process has
// not been waited for kills the group as well. Each server has two threads
// of its own: the message reader, which emits lsp:message for every message
// and lsp:exit once when the server ended without a requested stop, and the
// error logger (stderr_log.hpp).
//
// A send holds the manager's lock only to find the server; the write itself
// is bounded by a time limit and serialised per server, so a server that
// stops reading neither hangs the interface nor keeps lsp_stop and
// lsp_start waiting: a stop wakes a blocked send at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <velka/shell/app.hpp>
#include <velka/shell/states.hpp>

namespace velka::lsp {

// How long one send may wait for the server to take its frame.
inline constexpr std::chrono::milliseconds kSendTimeLimit{5000};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_env();

enum class Which { LanguageServer, Clangd };

// The environment variable's file (when the variable is set, also empty),
// else the copy below the lsp folder; the Korean error texts otherwise.
std::expected<std::filesystem::path, std::string> find_language_server(
    Which which, const std::filesystem::path& lsp_folder, const EnvLookup& env = process_env());

// The program folder's "lsp" when it is a folder, else the development
// fallback.
std::filesystem::path lsp_folder();

// Sends an event to the interface (tests give their own).
using EventSink = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

struct LaunchRequest {
  std::filesystem::path language_server;
  std::filesystem::path clangd;
  std::filesystem::path arduino_cli;
  std::filesystem::path cli_config;
  std::string fqbn;
  std::filesystem::path error_log;
};

// Stops the server held (if any), then starts the new one and keeps it.
// Errors: "als spawn 실패: ...", "als stdin 없음" and the like.
std::expected<void, std::string> launch_language_server(shell::LspManager& manager, const LaunchRequest& request,
                                                        EventSink events);

// Takes the held server out and stops it; nothing when none is held.
void stop_held_server(shell::LspManager& manager);

// Frames `message` and writes it to the held server's standard input.
// Errors: "LSP 미실행", "als stdin 기록 실패: ...", "als 종료 감지(...) — ...".
std::expected<void, std::string> send_message(shell::LspManager& manager, std::string_view message,
                                              std::chrono::milliseconds time_limit = kSendTimeLimit);

// The process id of the held server (tests).
std::optional<pid_t> held_server_pid(shell::LspManager& manager);

// Waits until every thread of earlier servers (reader, logger, waiter) has
// ended (tests, before their application goes away); false on timeout.
bool wait_for_server_threads(std::chrono::milliseconds timeout);

}  // namespace velka::lsp
