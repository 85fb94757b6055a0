// The `project` argument of the build and analysis commands: the whole
// project in its JSON form, read with the record readers of project_io
// (same keys, defaults, undeclared-key rules and messages as the project
// file's records).
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include <velka/shell/commands.hpp>
#include <velkac/project/project.hpp>

namespace velka::build {

// The project, or the message of the first fault (no format-version check,
// no migration, no validation: those are the commands' business).
std::expected<velkac::Project, std::string> read_project_json(const nlohmann::json& value);

// A command argument holding a whole project.
struct ProjectArgument {
  velkac::Project project;
};

}  // namespace velka::build

namespace velka::shell {

template <>
struct ArgCodec<build::ProjectArgument> {
  static std::expected<build::ProjectArgument, std::string> decode(const nlohmann::json& v) {
    auto project = build::read_project_json(v);
    if (!project) return std::unexpected(std::move(project.error()));
    return build::ProjectArgument{std::move(*project)};
  }
};

}  // namespace velka::shell
