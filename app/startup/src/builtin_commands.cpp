// The commands the shell answers itself, the board catalogue's list, pin
// and meta queries, and the option-module pin lists.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <support/text.hpp>
#include <velka/project_io/arg_codecs.hpp>
#include <velka/shell/commands.hpp>
#include <velka/startup/folders.hpp>
#include <velka/startup/launch.hpp>
#include <velka/shell/log.hpp>
#include <velka/settings/settings_file.hpp>
#include <velkac/board/queries.hpp>
#include <velkac/hal/module_commands.hpp>

namespace velka::startup {

// The start-up layer builds on the shell: the application, its log and
// the commands.
using namespace shell;

namespace fs = std::filesystem;

namespace {

// Guards `g_arguments`, which `set_command_line` replaces and the launch command reads.
std::mutex g_arguments_mutex;
std::vector<std::string> g_arguments;

// Changes only A to Z, whatever the locale, and leaves the bytes of UTF-8 sequences alone.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

Reply ping(App&, const Arguments&) { return "pong"; }

// Copies the arguments under the lock, so the file checks that follow do not hold it. Without a
// matching file the answer is null, not an error.
Reply launch_file_path_command(App&, const Arguments&) {
  std::vector<std::string> arguments;
  {
    std::lock_guard lock(g_arguments_mutex);
    arguments = g_arguments;
  }
  if (auto path = launch_file_path(arguments)) return *path;
  return nullptr;
}

// A folder given by the caller wins over the program's own. The parameter hides the function of
// the same name, hence the `startup::` in front.
fs::path folder_of(const std::optional<std::string>& boards_dir) {
  return boards_dir ? fs::path(*boards_dir) : startup::boards_dir();
}

// Warnings met while listing go to the log and not into the reply; only an error of the whole call
// rejects it.
Reply list_boards(App&, const Arguments& args) {
  VELKA_ARG(boards_dir, args.optional_path("boardsDir"));
  auto reply = velkac::list_boards(folder_of(boards_dir), [](const std::string& warning) {
    log::warn("velka_studio_lib::boards", "{}", warning);
  });
  if (!reply) return reject(reply.error());
  return *reply;
}

// Overrides are optional and handed on as they came, so `velkac::get_board_pins` decides what
// their absence means.
Reply get_board_pins(App&, const Arguments& args) {
  VELKA_ARG(board_id, args.required<std::string>("boardId"));
  VELKA_ARG(boards_dir, args.optional_path("boardsDir"));
  VELKA_ARG(pin_overrides, args.optional<std::vector<velkac::ModulePinOverride>>("pinOverrides"));
  auto rows = velkac::get_board_pins(folder_of(boards_dir), board_id, pin_overrides);
  if (!rows) return reject(rows.error());
  return velkac::board_pins_json(*rows);
}

// The pins of the factory copy of a board, without overrides.
Reply get_board_pins_default(App&, const Arguments& args) {
  VELKA_ARG(board_id, args.required<std::string>("boardId"));
  VELKA_ARG(boards_dir, args.optional_path("boardsDir"));
  auto rows = velkac::get_board_pins_default(folder_of(boards_dir), board_id);
  if (!rows) return reject(rows.error());
  return velkac::board_pins_json(*rows);
}

// The language of the module commands' messages: the stored interface
// language; Korean when there is none or the folders are unknown.
int module_message_language(const App& app) {
  auto dirs = resolve_app_dirs(app);
  // Index 0 stands for Korean here, so unknown folders do not make a module command fail.
  if (!dirs) return 0;
  return settings::load_app_language_index(dirs->config_dir);
}

Reply get_module_pins(App& app, const Arguments& args) {
  VELKA_ARG(modules, args.required<velkac::ModuleConfig>("modules"));
  auto rows = velkac::get_module_pins(modules, module_message_language(app));
  if (!rows) return reject(rows.error());
  return *rows;
}

// Has no error branch, unlike `get_module_pins`: whatever the diagnostic finds is the reply
// itself.
Reply get_module_pins_diagnostic(App& app, const Arguments& args) {
  VELKA_ARG(modules, args.required<velkac::ModuleConfig>("modules"));
  return velkac::get_module_pins_diagnostic(modules, module_message_language(app));
}

Reply get_board_meta(App&, const Arguments& args) {
  VELKA_ARG(board_id, args.required<std::string>("boardId"));
  VELKA_ARG(boards_dir, args.optional_path("boardsDir"));
  auto reply = velkac::get_board_meta(folder_of(boards_dir), board_id);
  if (!reply) return reject(reply.error());
  return *reply;
}

}  // namespace

// Must run before the launch command is answered; until then the list is empty and the command
// answers null.
void set_command_line(std::vector<std::string> arguments) {
  std::lock_guard lock(g_arguments_mutex);
  g_arguments = std::move(arguments);
}

std::optional<std::string> launch_file_path(const std::vector<std::string>& arguments) {
  // Starts at 1, since entry 0 is the program; an empty list is fine too.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A file whose name starts with a dash is taken for an option, unless it is given with a
    // folder in front, such as "./-a.vk2".
    if (argument.starts_with("-")) continue;
    const fs::path path(argument);
    const std::string name = path.filename().string();
    if (name.empty() || name == "..") continue;
    // The last dot counts, so "a.b.vk2" matches. A name that is only ".vk2" has its dot at 0 and
    // counts as having no extension.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    // "Blink.VK2" has 9 characters and its dot at 5, which leaves 3, and the lower-case form
    // matches.
    if (name.size() - dot - 1 != 3 || lower_ascii(name.substr(dot + 1)) != "vk2") continue;
    // With an error code an unreadable path is skipped instead of throwing, and the search goes on
    // to the next argument.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    // The file was checked by its raw bytes, but the answer must be valid text, so a name that is
    // not UTF-8 can come back changed.
    return support::utf8_lossy(argument);
  }
  return std::nullopt;
}

// The first name is the command's, the second its handler. `launch_file_path_command` differs
// because the public function already has the plain name.
VELKA_SYNC_COMMAND(ping, ping);
VELKA_SYNC_COMMAND(launch_file_path, launch_file_path_command);
VELKA_SYNC_COMMAND(list_boards, list_boards);
VELKA_SYNC_COMMAND(get_board_pins, get_board_pins);
VELKA_SYNC_COMMAND(get_board_meta, get_board_meta);
VELKA_SYNC_COMMAND(get_board_pins_default, get_board_pins_default);
VELKA_SYNC_COMMAND(get_module_pins, get_module_pins);
VELKA_SYNC_COMMAND(get_module_pins_diagnostic, get_module_pins_diagnostic);

}  // namespace velka::startup
