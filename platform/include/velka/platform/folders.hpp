// Per-user folders: the application's configuration and data folders by the
// XDG base directories, the root the log folder is formed from, the folder of
// the running program and a private folder for per-process files.
//
// An XDG variable counts only when it holds an absolute path; an empty or
// relative value is ignored and the default under HOME applies. HOME counts
// only when it is an absolute path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velka::platform {

// $XDG_CONFIG_HOME (default ~/.config) joined with the identifier.
std::expected<std::filesystem::path, std::string> config_dir(std::string_view identifier);

// $XDG_DATA_HOME (default ~/.local/share) joined with the identifier.
std::expected<std::filesystem::path, std::string> data_dir(std::string_view identifier);

// The value of APPDATA when it is set and not empty, taken as it is; else
// $XDG_DATA_HOME, else ~/.local/share.
std::expected<std::filesystem::path, std::string> application_data_root();

// The folder that holds the running executable (through /proc/self/exe).
// Errors: "current_exe 실패: " followed by the system's error text, and
// "exe 상위 폴더를 알 수 없습니다" when the path has no parent folder.
std::expected<std::filesystem::path, std::string> exe_dir();

// A folder only the current user can use, for per-process files:
// $XDG_RUNTIME_DIR when it is absolute, a directory (not a link) owned by
// the user and of mode 0700; else "velka-studio-<uid>" in the temporary
// folder ($TMPDIR when absolute, else /tmp), created with mode 0700 when
// missing. An existing one is refused, never followed or repaired, when it
// is a symbolic link, not a directory, owned by someone else or open to the
// group or others.
std::expected<std::filesystem::path, std::string> runtime_dir_for_user();

}  // namespace velka::platform
