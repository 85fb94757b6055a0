// The commands of the language-server bridge.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <support/language.hpp>
#include <velka/build/library_search.hpp>
#include <velka/build/runner.hpp>
#include <velka/build/tool_location.hpp>
#include <velka/lsp/manager.hpp>
#include <velka/lsp/reader.hpp>
#include <velka/lsp/sketch.hpp>
#include <velka/project_io/project_json.hpp>
#include <velka/startup/cleanup.hpp>
#include <velka/shell/commands.hpp>
#include <velka/startup/folders.hpp>
#include <velka/shell/states.hpp>

namespace velka::lsp {

// The `project` argument: the whole project in its JSON form.
struct ProjectArg {
  velkac::Project project;
};

}  // namespace velka::lsp

namespace velka::shell {

// The specialization has to sit in velka::shell, the namespace of the primary template. With it,
// args.required<ProjectArg> can decode a whole project, and a JSON form that project_from_json
// refuses passes its error text on unchanged.
template <>
struct ArgCodec<lsp::ProjectArg> {
  static std::expected<lsp::ProjectArg, std::string> decode(const nlohmann::json& v) {
    auto project = project_io::project_from_json(v);
    if (!project) return std::unexpected(std::move(project.error()));
    return lsp::ProjectArg{std::move(*project)};
  }
};

}  // namespace velka::shell

namespace velka::lsp {

namespace {

namespace fs = std::filesystem;
using shell::Reply;

// The sink keeps a reference to the application, not a copy. launch_language_server copies the
// sink into the detached reader thread and into the exit handler, so the App must outlive those
// threads; wait_for_server_threads is the way to wait for them.
EventSink app_events(shell::App& app) {
  return [&app](std::string_view event, const nlohmann::ordered_json& payload) { app.emit(event, payload); };
}

// The prefix goes directly in front of the error text, so it has to bring its own separator, as
// "app_data_dir 실패: " does.
std::expected<fs::path, std::string> data_dir(const shell::App& app, std::string_view prefix) {
  auto data = app.data_dir();
  if (!data) return std::unexpected(std::string(prefix) + data.error());
  return *data;
}

// Where a build of the project finds the headers its tabs include: the
// user library folder and the folders the Arduino tool reports for the
// project's board; nothing when the settings folder cannot be resolved (the
// shadow sketch then leaves no library name out).
velkac::sketch::LibrarySearch library_search(const shell::App& app, const fs::path& data,
                                             const velkac::Project& project) {
  auto config = app.config_dir();
  if (!config) return {};
  const fs::path libraries = startup::user_library_dir(*config, data);
  // Neither a missing tool nor an unwritten configuration ends the search: each is handed on as
  // nullopt, and the user library folder still counts. sketch_preprocessor below returns nothing
  // in the same cases, because it cannot run without both.
  auto cli = build::locate_arduino_cli(build::app_arduino_cli_path(), data, 0);
  auto cli_config = startup::write_arduino_cli_config(*config, data);
  return build::library_search(cli ? std::optional<fs::path>(*cli) : std::nullopt,
                               startup::lsp_board_fqbn(project.board.target, startup::boards_dir()),
                               cli_config ? std::optional<fs::path>(*cli_config) : std::nullopt, libraries);
}

// The Arduino tool's preprocessing of a shadow sketch for the project's
// board (`compile --preprocess`): the sketch as the build compiles it,
// with the prototypes the build generates. Nothing without the tool or
// its configuration.
SketchPreprocessor sketch_preprocessor(const shell::App& app, const fs::path& data, const velkac::Project& project) {
  auto config = app.config_dir();
  if (!config) return {};
  auto cli = build::locate_arduino_cli(build::app_arduino_cli_path(), data, 0);
  if (!cli) return {};
  auto cli_config = startup::write_arduino_cli_config(*config, data);
  if (!cli_config) return {};
  // Tool, configuration file and board are captured by value, so the returned function stays
  // usable after app, data and project are gone. A later change of board needs a new preprocessor.
  return [tool = *cli, file = *cli_config, fqbn = startup::lsp_board_fqbn(project.board.target, startup::boards_dir())](
             const fs::path& folder) -> std::optional<std::string> {
    // The sketch's files as the tool reads them: an unchanged folder (the
    // header payloads right after a prepare, a restart) is not read again.
    std::string key = tool.string() + '\n' + file.string() + '\n' + fqbn + '\n';
    std::vector<fs::path> files;
    std::error_code ec;
    // The error_code forms keep an unreadable folder from throwing: the loop ends and the key is
    // made from the files found so far. Subfolders are not entered, and the extension comparison
    // is case-sensitive.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string extension = it->path().extension().string();
      std::error_code type_error;
      if (it->is_regular_file(type_error) && (extension == ".ino" || extension == ".h" || extension == ".hpp" ||
                                              extension == ".cpp" || extension == ".c")) {
        files.push_back(it->path());
      }
    }
    // A directory is listed in no specified order. Without the sort the same files could give a
    // different key, and the tool would run again for nothing.
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
      // The size before the text marks where each file ends, so text that looks like another
      // file's entry cannot produce the same key. A file "a.h" holding "ab" adds "a.h", "2" and
      // "ab", each of the first two followed by a line feed. A file that cannot be read adds size
      // 0 and no text.
      const auto text = support::read_file(path);
      key += path.filename().string() + '\n' + std::to_string(text ? text->size() : 0) + '\n' + text.value_or("");
    }
    // These statics are shared by every preprocessor made here, not held per returned function.
    // That is what lets a later command reuse the result of an earlier one. There is one entry per
    // folder, so a new key replaces the old text instead of piling up beside it.
    static std::mutex cache_mutex;
    static std::map<fs::path, std::pair<std::string, std::optional<std::string>>> cache;
    {
      // The lock covers the lookup alone and is released before the tool runs, so a slow run does
      // not hold up other folders. Two calls for the same changed folder may therefore both run
      // the tool; the later one to finish overwrites the entry.
      std::lock_guard lock(cache_mutex);
      if (auto held = cache.find(folder); held != cache.end() && held->second.first == key) return held->second.second;
    }
    build::ToolCommand command;
    command.program = tool;
    command.args = {"compile", "--fqbn", fqbn, "--preprocess", "--config-file", file.string(), folder.string()};
    auto output = build::run_command_captured(command);
    std::optional<std::string> merged;
    // Output counts only with exit code 0. A tool that could not run or that reported an error
    // leaves `merged` empty, and the caller gets nothing instead of partial text.
    if (output && output->exit_code == 0) merged = std::move(output->stdout_text);
    std::lock_guard lock(cache_mutex);
    // An empty result is stored too, so a sketch the tool refused is not tried again until its
    // files, the board, the tool path or the configuration path change. The key is moved from here
    // and must not be used afterwards.
    cache[folder] = {std::move(key), merged};
    return merged;
  };
}

nlohmann::ordered_json payloads_json(const std::vector<HeaderPayload>& payloads) {
  // Starting from an explicit array makes an empty list come out as [] and not as null, which a
  // default-constructed JSON value would be.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const HeaderPayload& p : payloads) out.push_back({{"uri", p.uri}, {"content", p.content}});
  return out;
}

// Each tool and the configuration are resolved before the launch, since launch_language_server
// stops the held server first. A missing tool thus rejects the command while a running server
// keeps running. The arguments are taken by value because the coroutine still needs them after it
// suspends.
platform::Task<Reply> lsp_start(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(board_id, args.optional<std::string>("boardId"));
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) co_return shell::reject(std::move(dirs.error()));
  const fs::path folder = lsp_folder();
  // An environment variable, when set, decides alone: if it names no existing file the lookup
  // fails and does not fall back to `folder`.
  auto server = find_language_server(Which::LanguageServer, folder);
  if (!server) co_return shell::reject(std::move(server.error()));
  auto clangd = find_language_server(Which::Clangd, folder);
  if (!clangd) co_return shell::reject(std::move(clangd.error()));
  auto cli = build::locate_arduino_cli(build::app_arduino_cli_path(), dirs->data_dir, 0);
  if (!cli) co_return shell::reject(std::move(cli.error()));
  auto config = startup::write_arduino_cli_config(dirs->config_dir, dirs->data_dir);
  if (!config) co_return shell::reject(std::move(config.error()));

  LaunchRequest request;
  request.language_server = *server;
  request.clangd = *clangd;
  request.arduino_cli = *cli;
  request.cli_config = *config;
  request.fqbn = startup::lsp_board_fqbn(board_id, startup::boards_dir());
  request.error_log = dirs->data_dir / "logs" / "als-stderr.log";

  // The request stays in this frame while the launch runs.
  const LaunchRequest* launch = &request;
  shell::LspManager* manager = &app.state<shell::LspManager>();
  shell::App* handle = &app;
  // The launch holds the manager's mutex and may wait about five and a half seconds for an old
  // server to end (5 s, then 500 ms after a second kill), so it runs as a blocking task.
  auto outcome = co_await app.runtime().blocking(
      [launch, manager, handle] { return launch_language_server(*manager, *launch, app_events(*handle)); });
  // There are two layers of failure: the outer one means the task itself did not finish, the inner
  // one carries the launch's own error. The outer has to be checked first, as the inner exists
  // only when it succeeded.
  if (!outcome) co_return shell::reject(fmt::format("lsp_start join 실패: {}", outcome.error().text));
  if (!*outcome) co_return shell::reject(std::move(outcome->error()));
  co_return nullptr;
}

// The message is passed without a header; send_message adds the Content-Length frame. The call can
// wait up to the send's time limit when another frame is being written or the server does not
// read. After a failure that ended the server, the manager no longer holds it, and later sends are
// rejected until a new start.
Reply lsp_send(shell::App& app, const shell::Arguments& args) {
  VELKA_ARG(message, args.required<std::string>("message"));
  auto sent = send_message(app.state<shell::LspManager>(), message);
  if (!sent) return shell::reject(std::move(sent.error()));
  return nullptr;
}

// Succeeds also when no server is held. The stop flag is set before the process group is killed,
// so the reader does not report the end that follows as an lsp:exit event.
Reply lsp_stop(shell::App& app, const shell::Arguments&) {
  stop_held_server(app.state<shell::LspManager>());
  return nullptr;
}

platform::Task<Reply> lsp_prepare_sketch(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(name, args.required<std::string>("name"));
  VELKA_CO_ARG(content, args.required<std::string>("content"));
  VELKA_CO_ARG(project, args.required<ProjectArg>("project"));
  VELKA_CO_ARG(language, args.optional<std::string>("language"));
  // The name is checked before it reaches prepare_sketch, so a refused name ends the command with
  // nothing prepared.
  if (auto checked = validate_sketch_name(name); !checked) co_return shell::reject(std::move(checked.error()));
  auto data = data_dir(app, "app_data_dir resolve 실패: ");
  if (!data) co_return shell::reject(std::move(data.error()));
  // Without a language argument the messages use the slot of "ko".
  const int slot = support::language_index(support::language_of_code(language.value_or("ko")));
  auto prepared = prepare_sketch(*data, startup::boards_dir(), name, content, project.project,
                                 library_search(app, *data, project.project), slot,
                                 sketch_preprocessor(app, *data, project.project));
  if (!prepared) co_return shell::reject(std::move(prepared.error()));
  nlohmann::ordered_json inos = nlohmann::ordered_json::array();
  for (const auto& [ino, uri] : prepared->inos) inos.push_back({{"name", ino}, {"doc_uri", uri}});
  // Library warnings do not fail the command; they travel beside the URIs, each with its tab and
  // line, and the array is empty when there are none.
  nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
  for (const LibraryWarning& w : prepared->warnings) {
    warnings.push_back({{"tab", w.tab}, {"line", w.line}, {"message", w.message}});
  }
  co_return nlohmann::ordered_json{
      {"root_uri", prepared->root_uri}, {"doc_uri", prepared->doc_uri}, {"inos", inos}, {"warnings", warnings}};
}

platform::Task<Reply> lsp_header_payloads(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(name, args.required<std::string>("name"));
  VELKA_CO_ARG(project, args.required<ProjectArg>("project"));
  if (auto checked = validate_sketch_name(name); !checked) co_return shell::reject(std::move(checked.error()));
  auto data = data_dir(app, "app_data_dir resolve 실패: ");
  if (!data) co_return shell::reject(std::move(data.error()));
  // The search and the preprocessor are built anew from the project passed in, so they follow its
  // current board. When the shadow folder is unchanged since the last run, the preprocessor
  // answers from its cache.
  auto payloads = header_payloads(*data, startup::boards_dir(), name, project.project,
                                  library_search(app, *data, project.project),
                                  sketch_preprocessor(app, *data, project.project));
  if (!payloads) co_return shell::reject(std::move(payloads.error()));
  co_return payloads_json(*payloads);
}

platform::Task<Reply> lsp_resync_headers(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(name, args.required<std::string>("name"));
  VELKA_CO_ARG(project, args.required<ProjectArg>("project"));
  if (auto checked = validate_sketch_name(name); !checked) co_return shell::reject(std::move(checked.error()));
  auto data = data_dir(app, "app_data_dir resolve 실패: ");
  if (!data) co_return shell::reject(std::move(data.error()));
  auto uris = resync_headers(*data, startup::boards_dir(), name, project.project,
                             library_search(app, *data, project.project),
                             sketch_preprocessor(app, *data, project.project));
  if (!uris) co_return shell::reject(std::move(uris.error()));
  // Parentheses matter here: with braces, nlohmann's initializer-list constructor could wrap the
  // value in a one-element array.
  co_return nlohmann::ordered_json(*uris);
}

// The blocking part of lsp_read_scoped_file.
std::expected<std::string, std::string> read_scoped_file_blocking(const shell::App& app, const std::string& uri) {
  auto path = file_uri_to_path(uri);
  if (!path) return std::unexpected(path.error());
  auto data = data_dir(app, "app_data_dir 실패: ");
  if (!data) return std::unexpected(data.error());
  // A settings folder that cannot be resolved is no error here; it is left out of the root
  // sources, while a missing data folder ends the read.
  auto config = app.config_dir();
  const RootSources sources =
      application_root_sources(*data, config ? std::optional<fs::path>(*config) : std::nullopt);
  return read_within_roots(*path, scoped_read_roots(sources));
}

platform::Task<Reply> lsp_read_scoped_file(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(uri, args.required_path("uri"));
  // `uri` lives in the coroutine frame, which stays alive across the co_await, so the task can
  // work through a pointer without copying it.
  const std::string* requested = &uri;
  const shell::App* handle = &app;
  auto outcome = co_await app.runtime().blocking([handle, requested] { return read_scoped_file_blocking(*handle, *requested); });
  if (!outcome) co_return shell::reject(fmt::format("read_scoped task join 실패: {}", outcome.error().text));
  if (!*outcome) co_return shell::reject(std::move(outcome->error()));
  co_return nlohmann::ordered_json(std::move(**outcome));
}

// Only an unresolved data folder rejects this command; the outcome of the removal itself is not
// reported.
Reply clear_instance_dirs(shell::App& app, const shell::Arguments&) {
  auto data = data_dir(app, "app_data_dir resolve 실패: ");
  if (!data) return shell::reject(std::move(data.error()));
  startup::remove_lsp_sketch_instance_dirs(*data, startup::current_pid());
  return nullptr;
}

}  // namespace

// Handlers that are coroutines returning Task<Reply> are registered as async, plain functions
// returning Reply as sync. A handler changed from one form to the other needs its registration
// changed with it.
VELKA_ASYNC_COMMAND(lsp_start, lsp_start);
VELKA_SYNC_COMMAND(lsp_send, lsp_send);
VELKA_SYNC_COMMAND(lsp_stop, lsp_stop);
VELKA_ASYNC_COMMAND(lsp_prepare_sketch, lsp_prepare_sketch);
VELKA_ASYNC_COMMAND(lsp_header_payloads, lsp_header_payloads);
VELKA_ASYNC_COMMAND(lsp_resync_headers, lsp_resync_headers);
VELKA_ASYNC_COMMAND(lsp_read_scoped_file, lsp_read_scoped_file);
VELKA_SYNC_COMMAND(clear_instance_dirs, clear_instance_dirs);

}  // namespace velka::lsp
