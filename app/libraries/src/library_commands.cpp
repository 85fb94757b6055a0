// The library commands of the interface: the maker sync and its owned
// list, loose files, import, the Arduino tool's library runs, carried
// libraries, and the folder-opening commands. Every body resolves the
// folders on its task and does its work as one blocking job.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <velka/libraries/embed.hpp>
#include <velka/libraries/import.hpp>
#include <velka/libraries/open_folder.hpp>
#include <velka/libraries/sync.hpp>
#include <velka/libraries/tool_runs.hpp>
#include <velka/platform/folders.hpp>
#include <velka/project_io/arg_codecs.hpp>
#include <velka/shell/commands.hpp>

namespace velka::shell {

// Commands the interface calls for library work: a coroutine decodes its arguments, runs one
// function of the subsystem as a blocking job, awaits it and turns the outcome into a JSON reply
// or a rejection. Most bodies resolve the application folders first; the two that open the
// hardware folder or a given path do not need them. Jobs capture pointers to locals of the
// suspended coroutine, so those locals must stay put until the await returns. A join error means
// the job itself did not complete and gets a command-specific prefix, while an error the job
// returns is passed on unprefixed.
template <>
struct ArgCodec<libraries::ImportSource> {
  // Lets the argument reader decode an import source like a plain type. The checking is left to
  // import_source_from_json, and its error text is returned unchanged.
  static std::expected<libraries::ImportSource, std::string> decode(const nlohmann::json& v) {
    return libraries::import_source_from_json(v);
  }
};

}  // namespace velka::shell

namespace velka::libraries {

namespace {

using platform::Task;
using shell::Reply;

// For jobs without an error channel of their own. open_folder reports failure inside LibOpResult,
// so a folder that could not be opened still produces a normal reply whose content tells of the
// failure; a rejection here means the job did not join.
template <class T>
Reply answer(const std::expected<T, platform::JoinError>& joined, std::string_view join_text) {
  if (!joined) return shell::reject(fmt::format("{}{}", join_text, joined.error().text));
  return to_json(*joined);
}

// Two layers are unwrapped in order: the outer one says whether the job joined, the inner one
// whether the work succeeded. The inner value must not be touched before the outer check, since
// there is none after a join error.
template <class T>
Reply answer_or_reject(const std::expected<std::expected<T, std::string>, platform::JoinError>& joined,
                       std::string_view join_text) {
  if (!joined) return shell::reject(fmt::format("{}{}", join_text, joined.error().text));
  if (!*joined) return shell::reject(joined->error());
  return to_json(**joined);
}

// The program folder is looked up inside the job and handed on still wrapped, so a failed lookup
// comes back as the sync's own error.
Task<Reply> lib_sync_channels(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(board_id, args.required<std::string>("boardId"));
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) co_return shell::reject(std::move(dirs.error()));
  const shell::AppDirs* d = &*dirs;
  // Capturing a pointer instead of the string avoids a copy. It is valid because board_id lives in
  // the coroutine frame across the await; the job must not outlive this body.
  const std::string* board = &board_id;
  auto joined = co_await app.runtime().blocking(
      [d, board] { return sync_library_channels(d->config_dir, d->data_dir, *board, platform::exe_dir()); });
  co_return answer_or_reject(joined, "lib sync task join 실패: ");
}

// The job takes the manifest lock, so a request made during a sync waits for that sync to end. A
// manifest that cannot be read gives an empty array, not a rejection.
Task<Reply> lib_vendor_owned(shell::App& app, shell::Arguments) {
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) co_return shell::reject(std::move(dirs.error()));
  const shell::AppDirs* d = &*dirs;
  auto joined = co_await app.runtime().blocking([d] { return list_vendor_owned_libraries(d->config_dir, d->data_dir); });
  if (!joined) co_return shell::reject("vendor owned task join 실패: " + joined.error().text);
  co_return nlohmann::ordered_json(*joined);
}

// The listing has no error result, so a join failure is the one rejection possible once the
// folders are resolved.
Task<Reply> lib_loose_files(shell::App& app, shell::Arguments) {
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) co_return shell::reject(std::move(dirs.error()));
  const shell::AppDirs* d = &*dirs;
  auto joined = co_await app.runtime().blocking([d] { return list_loose_library_files(d->config_dir, d->data_dir); });
  if (!joined) co_return shell::reject("lib loose-files task join 실패: " + joined.error().text);
  co_return nlohmann::ordered_json(*joined);
}

// Both arguments are decoded before the folders are resolved. The overwrite flag is copied into
// the job, while the source is reached by pointer.
Task<Reply> lib_import(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(source, args.required<ImportSource>("source"));
  VELKA_CO_ARG(overwrite, args.required<bool>("overwrite"));
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) co_return shell::reject(std::move(dirs.error()));
  const shell::AppDirs* d = &*dirs;
  const ImportSource* s = &source;
  auto joined = co_await app.runtime().blocking(
      [d, s, overwrite] { return import_library(d->config_dir, d->data_dir, *s, overwrite); });
  co_return answer_or_reject(joined, "lib import task join 실패: ");
}

// Shared tail of the index update, install and uninstall commands. tool_args is taken by value so
// the list belongs to this frame while the job reads it. join_text is just a view, so its text
// must last until the reply is built; the callers pass string literals, which do.
Task<Reply> run_action(shell::App& app, std::vector<std::string> tool_args, std::string_view join_text) {
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) co_return shell::reject(std::move(dirs.error()));
  const shell::AppDirs* d = &*dirs;
  const std::vector<std::string>* a = &tool_args;
  auto joined = co_await app.runtime().blocking([d, a] { return run_arduino_cli(d->config_dir, d->data_dir, *a); });
  co_return answer_or_reject(joined, join_text);
}

// Awaiting run_action here passes its reply through untouched, rejections included.
Task<Reply> lib_update_index(shell::App& app, shell::Arguments) {
  co_return co_await run_action(app, update_index_args(), "lib update-index task join 실패: ");
}

// The library name becomes part of a tool argument list, and run_action does the rest, so a change
// to folder handling or error replies belongs there.
Task<Reply> lib_install(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(name, args.required<std::string>("name"));
  co_return co_await run_action(app, install_args(name), "lib install task join 실패: ");
}

// Differs from the install command in the argument builder and the join text alone.
Task<Reply> lib_uninstall(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(name, args.required<std::string>("name"));
  co_return co_await run_action(app, uninstall_args(name), "lib uninstall task join 실패: ");
}

// search_libraries takes the data folder first and the config folder last, the reverse of most
// calls here, so check the order when editing the call.
Task<Reply> lib_search(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(query, args.required<std::string>("query"));
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) co_return shell::reject(std::move(dirs.error()));
  const shell::AppDirs* d = &*dirs;
  const std::string* q = &query;
  auto joined = co_await app.runtime().blocking([d, q] { return search_libraries(d->data_dir, *q, d->config_dir); });
  co_return answer_or_reject(joined, "lib search task join 실패: ");
}

// As in the search, the data folder comes before the config folder.
Task<Reply> lib_list(shell::App& app, shell::Arguments) {
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) co_return shell::reject(std::move(dirs.error()));
  const shell::AppDirs* d = &*dirs;
  auto joined = co_await app.runtime().blocking([d] { return list_installed_libraries(d->data_dir, d->config_dir); });
  co_return answer_or_reject(joined, "lib list task join 실패: ");
}

// Unlike the import, collecting has no error result to unwrap, and the list is rendered by
// embedded_libraries_json rather than by the shared answer helpers.
Task<Reply> lib_collect_embed(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(names, args.required<std::vector<std::string>>("names"));
  // The project's carried libraries before the save: a library this
  // machine cannot read keeps its earlier files.
  VELKA_CO_ARG(earlier, args.optional<std::vector<velkac::EmbeddedLibrary>>("libraries"));
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) co_return shell::reject(std::move(dirs.error()));
  const shell::AppDirs* d = &*dirs;
  const std::vector<std::string>* n = &names;
  // An absent list becomes an empty one, so the job can take a plain reference. The value needs a
  // name of its own: a pointer to the temporary would dangle by the time the job runs.
  const std::vector<velkac::EmbeddedLibrary> before = earlier.value_or(std::vector<velkac::EmbeddedLibrary>{});
  const std::vector<velkac::EmbeddedLibrary>* e = &before;
  auto joined = co_await app.runtime().blocking(
      [d, n, e] { return collect_embedded_libraries(d->config_dir, d->data_dir, *n, *e); });
  if (!joined) co_return shell::reject("collect task join 실패: " + joined.error().text);
  co_return embedded_libraries_json(*joined);
}

Task<Reply> lib_install_embedded(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(list, args.required<std::vector<velkac::EmbeddedLibrary>>("libraries"));
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) co_return shell::reject(std::move(dirs.error()));
  const shell::AppDirs* d = &*dirs;
  // This pointer is not const because the job moves the list out. After the await the list must
  // not be read again.
  std::vector<velkac::EmbeddedLibrary>* l = &list;
  auto joined = co_await app.runtime().blocking(
      [d, l] { return install_embedded_libraries(d->config_dir, d->data_dir, std::move(*l)); });
  co_return answer_or_reject(joined, "embed install task join 실패: ");
}

Task<Reply> platform_open_dir(shell::App& app, shell::Arguments) {
  // The return type is spelled out because the body returns both an unexpected error and a plain
  // LibOpResult, which deduction could not reconcile.
  auto joined = co_await app.runtime().blocking([]() -> std::expected<LibOpResult, std::string> {
    auto program = platform::exe_dir();
    if (!program) return std::unexpected(program.error());
    const std::filesystem::path folder = *program / "hardware";
    std::error_code ec;
    // Creates the folder on first use. The error code is not examined, as open_folder checks for a
    // directory itself and reports a missing one.
    std::filesystem::create_directories(folder, ec);
    return open_folder("플랫폼 폴더 열기: ", folder.string());
  });
  co_return answer_or_reject(joined, "platform open-dir task join 실패: ");
}

// The library folder may not exist before a first sync or import, so the job creates it before
// opening. If that fails, open_folder answers that there is no folder.
Task<Reply> lib_open_libraries_dir(shell::App& app, shell::Arguments) {
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) co_return shell::reject(std::move(dirs.error()));
  const shell::AppDirs* d = &*dirs;
  auto joined = co_await app.runtime().blocking([d] {
    const std::filesystem::path folder = library_places(d->config_dir, d->data_dir).library;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return open_folder("라이브러리 폴더 열기: ", folder.string());
  });
  co_return answer(joined, "lib open-libraries-dir task join 실패: ");
}

// Opens the path as given and creates nothing; a path that is no directory yields an unsuccessful
// result, not a rejection.
Task<Reply> lib_open_folder(shell::App& app, shell::Arguments args) {
  VELKA_CO_ARG(path, args.required<std::string>("path"));
  const std::string* p = &path;
  auto joined = co_await app.runtime().blocking([p] { return open_folder("탐색기 열기: ", *p); });
  co_return answer(joined, "lib open-folder task join 실패: ");
}

}  // namespace

// The handlers sit in the unnamed namespace and have no other use here, so a new command needs a
// line in this list as well as its coroutine.
VELKA_ASYNC_COMMAND(lib_sync_channels, lib_sync_channels);
VELKA_ASYNC_COMMAND(lib_vendor_owned, lib_vendor_owned);
VELKA_ASYNC_COMMAND(lib_loose_files, lib_loose_files);
VELKA_ASYNC_COMMAND(lib_import, lib_import);
VELKA_ASYNC_COMMAND(lib_update_index, lib_update_index);
VELKA_ASYNC_COMMAND(lib_install, lib_install);
VELKA_ASYNC_COMMAND(lib_uninstall, lib_uninstall);
VELKA_ASYNC_COMMAND(lib_search, lib_search);
VELKA_ASYNC_COMMAND(lib_list, lib_list);
VELKA_ASYNC_COMMAND(lib_collect_embed, lib_collect_embed);
VELKA_ASYNC_COMMAND(lib_install_embedded, lib_install_embedded);
VELKA_ASYNC_COMMAND(platform_open_dir, platform_open_dir);
VELKA_ASYNC_COMMAND(lib_open_libraries_dir, lib_open_libraries_dir);
VELKA_ASYNC_COMMAND(lib_open_folder, lib_open_folder);

}  // namespace velka::libraries
