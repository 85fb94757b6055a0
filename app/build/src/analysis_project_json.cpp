// The project argument of the build and analysis commands, read with the
// project_io record readers.
#include <velka/build/analysis_project_json.hpp>

#include <velka/project_io/project_json.hpp>

namespace velka::build {

std::expected<velkac::Project, std::string> read_project_json(const nlohmann::json& value) {
  return project_io::project_from_json(value);
}

}  // namespace velka::build
