// open_project, save_project and project_file_exists.
#include <unistd.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include <velka/project_io/project_files.hpp>
#include <velka/project_io/project_json.hpp>
#include <velka/settings/settings_file.hpp>
#include <velka/shell/commands.hpp>

namespace velka::shell {

// The project argument in its JSON form.
template <>
struct ArgCodec<velkac::Project> {
  // Gives the typed argument lookup its conversion for a project, so save_project receives a
  // velkac::Project instead of raw JSON.
  static auto decode(const nlohmann::json& v) { return project_io::project_from_json(v); }
};

}  // namespace velka::shell

namespace velka::project_io {

namespace {

using shell::Reply;

// The language of open_project's texts: the stored setting, Korean when
// there is none or the folders cannot be found.
int open_language(const shell::App& app) {
  auto config = app.config_dir();
  // Both folders must resolve, although only the configuration folder is read. Index 0 is the
  // Korean fallback.
  if (!config || !app.data_dir()) return 0;
  return settings::load_app_language_index(*config);
}

Reply open_project(shell::App& app, const shell::Arguments& args) {
  VELKA_ARG(path, args.required_path("path"));
  auto project = open_project_file(path);
  if (!project) return shell::reject(velkac::localize_project_file_error(project.error(), open_language(app)));

  // Recorded only once the project has opened, under this process's id. A folder that cannot be
  // found skips the record and does not fail the command.
  if (auto config = app.config_dir(); config) {
    if (auto data = app.data_dir(); data) record_session_project_path(*data, static_cast<std::uint32_t>(::getpid()), path);
  }
  // The text is parsed into ordered_json because the plain json type would sort the keys by name
  // and lose the order that project_to_json wrote.
  return nlohmann::ordered_json::parse(project_to_json(*project));
}

Reply save_project(shell::App&, const shell::Arguments& args) {
  VELKA_ARG(path, args.required_path("path"));
  VELKA_ARG(project, args.required<velkac::Project>("project"));
  // The project is moved away here, so the rejection below is built from the path and the error
  // alone.
  auto saved = save_project_file(path, std::move(project));
  if (saved) return nullptr;
  return std::unexpected(save_project_rejection(path, saved.error()));
}

// The suffix keeps this handler apart from the project_file_exists function that it calls; the
// command is still registered without it.
Reply project_file_exists_command(shell::App&, const shell::Arguments& args) {
  VELKA_ARG(path, args.required_path("path"));
  return project_file_exists(path);
}

}  // namespace

VELKA_SYNC_COMMAND(open_project, open_project);
VELKA_SYNC_COMMAND(save_project, save_project);
VELKA_SYNC_COMMAND(project_file_exists, project_file_exists_command);

}  // namespace velka::project_io
