// Files that belong to one running process, named by its process id: the
// session marker, the report staging folder, the generated sketch folders
// and the language server's shadow sketch. Removed at a normal exit; the
// folders that dead processes left behind are swept at the next start.
// Nothing here reports or logs a failure.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <velka/shell/app.hpp>

namespace velka::startup {

// The root of the generated sketch folders: a per-user folder (never the
// shared temporary folder itself), "velka-studio", "projects".
std::expected<std::filesystem::path, std::string> projects_temp_dir();

// A folder name read as a process id: an optional "+", decimal digits
// (leading zeros allowed), at most 4,294,967,295.
std::optional<std::uint32_t> parse_instance_name(std::string_view name);

void remove_session_marker(const std::filesystem::path& data_dir);
void remove_instance_dir(const std::filesystem::path& base, std::uint32_t pid);
void remove_lsp_sketch_instance_dirs(const std::filesystem::path& data_dir, std::uint32_t pid);

// The run-event handler: on "exit-requested" and "exit" removes this
// process's marker and folders.
void cleanup_instance_on_exit(shell::App& app, std::string_view event);

// Removes, under each swept root, the folders of processes that no longer
// run, and the folder of this process id (left by an earlier process).
// `exists` tells whether a process runs.
void sweep_roots(const std::filesystem::path& roots_data_dir, const std::optional<std::filesystem::path>& projects_root,
                 std::uint32_t self, bool (*exists)(std::uint32_t));
void sweep_stale_instance_dirs(shell::App& app);

std::uint32_t current_pid();

}  // namespace velka::startup
