// Project files on disk: opening through the project loader, saving
// through a temporary file that replaces the target in one rename, and the
// commands open_project, save_project and project_file_exists.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include <velkac/project/errors.hpp>
#include <velkac/project/project.hpp>

namespace velka::project_io {

// The version save_project stamps into `saved_with`.
inline constexpr std::string_view kSavedWithVersion = "2.2.0";

// A failure of the file layer: the operating system's error and the text
// shown for it.
struct FileFault {
  std::error_code code;
  std::string message;
};

// The largest project file that open_project reads: many times a project
// of 5,000 rungs.
inline constexpr std::uint64_t kMaxProjectFileBytes = 64ull << 20;

// Reads the whole file as UTF-8 text ("stream did not contain valid UTF-8"
// for other bytes) and loads it with load_project_toml. File faults are
// the Io error; a file that is not a regular file, or is larger than
// kMaxProjectFileBytes, is refused with an Io error naming the path.
std::expected<velkac::Project, velkac::ProjectFileError> open_project_file(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that the target is at every moment either
// the old file or the complete new one, also across a crash or power loss:
//  - the bytes go to a new file ".tmp" + six random letters and digits,
//    created exclusively (65536 names tried; then "too many temporary
//    files exist") in the target's folder ("." when the path names none);
//  - it is written, flushed to disk, renamed over the target, and the
//    folder is flushed after the rename;
//  - an existing target keeps its permission bits; a target that is a
//    symbolic link has the file it points to replaced, the link stays;
//  - a target that exists and is not a regular file (a FIFO, a device)
//    is refused and stays as it is;
//  - on a failure the temporary file is removed and the target untouched.
// While a save runs it holds a lock on its temporary file. A save first
// removes the temporary files in the folder that no running save holds
// (left by a process that was killed mid-save).
std::expected<void, FileFault> replace_file(const std::filesystem::path& path, std::string_view bytes);

// The failure of save_project_file: the error, and whether the operating
// system refused access.
struct SaveFault {
  velkac::ProjectFileError error;
  bool permission_denied = false;
};

// Stamps `saved_with`, validates the project with its effective module pin
// overrides, writes the normalised TOML with replace_file. Nothing is
// written when validation or serialisation fails.
std::expected<void, SaveFault> save_project_file(const std::filesystem::path& path, velkac::Project project);

// save_project's rejection: {"message": "save_project(<path>): <English
// text of the error>", "kind": "permission_denied" or "other"}.
nlohmann::ordered_json save_project_rejection(std::string_view path, const SaveFault& fault);

// Whether anything (file, folder, link) exists at `path`; true when the
// file system cannot answer.
bool project_file_exists(const std::filesystem::path& path);

// Records `project_path` in this process's session marker under
// `data_dir` (sessions/session-<pid>.json) when that marker exists. Every
// failure is silent.
void record_session_project_path(const std::filesystem::path& data_dir, std::uint32_t pid,
                                 const std::string& project_path);

}  // namespace velka::project_io
