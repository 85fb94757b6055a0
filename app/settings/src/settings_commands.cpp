// The settings commands: the application settings view and its four
// changes, and the global ladder design.
#include <velka/settings/app_settings.hpp>

#include <mutex>
#include <string>

#include <fmt/format.h>

#include <support/text.hpp>
#include <velka/settings/design_settings.hpp>
#include <velka/settings/settings_file.hpp>
#include <velka/shell/commands.hpp>

namespace velka::shell {

// Lets `args.required` decode a design. The specialisation has to stand before its first use in
// `save_design_settings_command`, and in the namespace of the primary template.
template <>
struct ArgCodec<velkac::LadderDesignConfig> {
  static auto decode(const nlohmann::json& v) { return settings::ladder_design_from_json(v); }
};

}  // namespace velka::shell

namespace velka::settings {

namespace fs = std::filesystem;
using shell::Reply;
using support::toml::Value;

namespace {

// The result replaces the stored table as a whole and is not merged into it, so it suits tables
// whose only known key is the one given.
Value one_key_table(const char* key, std::string value) {
  Value table = Value::make_table();
  table.entries.push_back({key, std::nullopt, Value::make_string(std::move(value))});
  return table;
}

// Reads the file again after a change, so the reply shows what the readers make of the stored
// state, defaults included, and not just an echo of the request.
Reply answer(const shell::AppDirs& dirs) { return app_settings_json(load_app_settings(dirs.config_dir, dirs.data_dir)); }

Reply get_app_settings(shell::App& app, const shell::Arguments&) {
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) return shell::reject(dirs.error());
  return answer(*dirs);
}

Reply set_app_language(shell::App& app, const shell::Arguments& args) {
  VELKA_ARG(language, args.required<std::string>("language"));
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) return shell::reject(dirs.error());
  // Checked before anything is written, because `load_app_language` ignores other codes: a stored
  // "fr" would be read back as "ko".
  if (!is_supported_language(language)) return shell::reject("지원하지 않는 언어: " + language);
  if (auto saved = save_settings_section_locked(dirs->config_dir, "app", one_key_table("language", language)); !saved) {
    return shell::reject(saved.error());
  }
  return answer(*dirs);
}

Reply set_library_root(shell::App& app, const shell::Arguments& args) {
  VELKA_ARG(root, args.optional_path("root"));
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) return shell::reject(dirs.error());
  std::optional<Value> table;
  // Without a root `table` stays unset and table `library` is removed, so the reply shows the
  // default folder under the data folder. A chosen "/home/a/Arduino/libraries" is stored as
  // "/home/a/Arduino".
  if (root) table = one_key_table("user_root", library_root_to_store(*root));
  if (auto saved = save_settings_section_locked(dirs->config_dir, "library", table); !saved) {
    return shell::reject(saved.error());
  }
  return answer(*dirs);
}

// Changes table `diagnostics` from its stored pair, under the lock from
// the read to the write.
template <class Change>
Reply change_diagnostics(shell::App& app, Change change) {
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) return shell::reject(dirs.error());
  {
    // The mutex is not recursive, so the save below must be the variant that does not lock. The
    // block ends before `answer`, which needs no lock to read.
    std::lock_guard lock(settings_lock());
    // Both values live in one table that is replaced whole, so the pair must be read under the
    // lock. Otherwise a concurrent change of `notice_seen` could be undone by a save of
    // `auto_send` that had read the older pair.
    DiagnosticsSection pair = load_diagnostics_settings(dirs->config_dir);
    // The callback sets one value. The other goes back as read, and if it was unset it stays out
    // of the file and keeps its default.
    change(pair);
    auto saved = save_settings_section(dirs->config_dir, "diagnostics",
                                       diagnostics_section_to_toml(pair.auto_send, pair.notice_seen));
    if (!saved) return shell::reject(saved.error());
  }
  return answer(*dirs);
}

Reply set_diagnostics_auto_send(shell::App& app, const shell::Arguments& args) {
  VELKA_ARG(enabled, args.required<bool>("enabled"));
  return change_diagnostics(app, [enabled](DiagnosticsSection& pair) { pair.auto_send = enabled; });
}

Reply mark_diagnostics_notice_seen(shell::App& app, const shell::Arguments&) {
  // Only ever sets the value to true, so repeated calls leave the same state.
  return change_diagnostics(app, [](DiagnosticsSection& pair) { pair.notice_seen = true; });
}

Reply get_design_settings(shell::App& app, const shell::Arguments&) {
  auto config = app.config_dir();
  if (!config) return shell::reject("app_config_dir resolve 실패: " + config.error());
  // A missing or broken file is no error here: the loader gives the empty design and the reply is
  // {}.
  return ladder_design_to_json(load_design_settings(*config));
}

// Named apart from the command, since `save_design_settings` is already the function of this
// namespace that does the storing.
Reply save_design_settings_command(shell::App& app, const shell::Arguments& args) {
  VELKA_ARG(design, args.required<velkac::LadderDesignConfig>("settings"));
  auto config = app.config_dir();
  if (!config) return shell::reject("app_config_dir resolve 실패: " + config.error());
  if (auto saved = save_design_settings(*config, design); !saved) return shell::reject(saved.error());
  // Success is answered with null, unlike the other changes, which return the settings view.
  return nullptr;
}

}  // namespace

VELKA_SYNC_COMMAND(get_app_settings, get_app_settings);
VELKA_SYNC_COMMAND(set_app_language, set_app_language);
VELKA_SYNC_COMMAND(set_library_root, set_library_root);
VELKA_SYNC_COMMAND(set_diagnostics_auto_send, set_diagnostics_auto_send);
VELKA_SYNC_COMMAND(mark_diagnostics_notice_seen, mark_diagnostics_notice_seen);
VELKA_SYNC_COMMAND(get_design_settings, get_design_settings);
VELKA_SYNC_COMMAND(save_design_settings, save_design_settings_command);

}  // namespace velka::settings
