// The generated sketch on disk: where its folder lies, what it is called,
// which files it holds. The folder survives from one build of the same
// project name and board to the next, with the tool's `build` sub-folder.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <velkac/project/project.hpp>

namespace velka::build {

using SketchFiles = std::map<std::string, std::string>;

// The sketch name: the first ino tab's name when the map holds it with
// ".ino"; else the first map name ending in ".ino" without that ending;
// else "sketch".
std::string pick_sketch_name(const std::vector<velkac::Code>& tabs, const SketchFiles& files);

// 16 lower-case hexadecimal digits: the first 8 bytes of the SHA-256 of
// "<project name>:<board id>".
std::string sketch_project_key(std::string_view project_name, std::string_view board_id);

// <root>/<process id>/<project key>/<sketch name>, created; regular files
// that are not in the map (or whose names are not UTF-8) removed, folders
// and links left alone; every file of the map written. The error is the
// system's, returned at the first failure.
std::expected<std::filesystem::path, std::error_code> prepare_sketch_dir(const std::filesystem::path& root,
                                                                         const velkac::Project& project,
                                                                         std::string_view board_id,
                                                                         const SketchFiles& files);

// 16 lower-case hexadecimal digits: the first 8 bytes of the SHA-256 of
// the FQBN.
std::string reset_sketch_key(std::string_view fqbn);

// The folder of a reset sketch: <root>/<process id>/program-reset/<FQBN
// key>/<sketch name>, created; entries that are neither folders nor links,
// have UTF-8 names and are not in the map removed; every file of the map
// written.
std::expected<std::filesystem::path, std::error_code> prepare_reset_sketch_dir(const std::filesystem::path& root,
                                                                               std::string_view fqbn,
                                                                               std::string_view sketch_name,
                                                                               const SketchFiles& files);

}  // namespace velka::build
