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

template <>
struct ArgCodec<velkac::LadderDesignConfig> {
  static auto decode(const nlohmann::json& v) { return settings::ladder_design_from_json(v); }
};

}  // namespace velka::shell

namespace velka::settings {

namespace fs = std::filesystem;
using shell::Reply;
using support::toml::Value;

AppSettings load_app_settings(const fs::path& config_dir, const fs::path& data_dir) {
  AppSettings settings;
  if (auto root = read_library_user_root(config_dir)) settings.user_root = support::utf8_lossy(root->native());
  settings.library_dir = support::utf8_lossy(user_library_dir(config_dir, data_dir).native());
  settings.language = load_app_language(config_dir).value_or("ko");
  const DiagnosticsSection diagnostics = load_diagnostics_settings(config_dir);
  settings.diagnostics_auto_send = diagnostics.auto_send.value_or(true);
  settings.diagnostics_notice_seen = diagnostics.notice_seen.value_or(false);
  return settings;
}

nlohmann::ordered_json app_settings_json(const AppSettings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["user_root"] = settings.user_root ? nlohmann::ordered_json(*settings.user_root) : nlohmann::ordered_json(nullptr);
  out["library_dir"] = settings.library_dir;
  out["language"] = settings.language;
  out["diagnostics_auto_send"] = settings.diagnostics_auto_send;
  out["diagnostics_notice_seen"] = settings.diagnostics_notice_seen;
  return out;
}

namespace {

bool is_libraries(std::string_view name) {
  constexpr std::string_view kName = "libraries";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i];
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace

std::string library_root_to_store(std::string_view chosen) {
  std::string_view trimmed = chosen;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const auto slash = trimmed.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (slash == std::string_view::npos || !is_libraries(last)) {
    return std::string(chosen);
  }
  std::string_view parent = trimmed.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  // A folder named libraries right under the root stores the root.
  if (parent.empty()) return "/";
  return std::string(parent);
}

namespace {

Value one_key_table(const char* key, std::string value) {
  Value table = Value::make_table();
  table.entries.push_back({key, std::nullopt, Value::make_string(std::move(value))});
  return table;
}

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
  if (!is_supported_language(language)) return shell::reject("지원하지 않는 언어: " + language);
  if (auto saved = save_settings_section_locked(dirs->config_dir, "app", one_key_table("language", language)); !saved) {
    return shell::reject(saved.error());
  }
  return answer(*dirs);
}

Reply set_library_root(shell::App& app, const shell::Arguments& args) {
  VELKA_ARG(root, args.optional<std::string>("root"));
  auto dirs = shell::resolve_app_dirs(app);
  if (!dirs) return shell::reject(dirs.error());
  std::optional<Value> table;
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
    std::lock_guard lock(settings_lock());
    DiagnosticsSection pair = load_diagnostics_settings(dirs->config_dir);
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
  return change_diagnostics(app, [](DiagnosticsSection& pair) { pair.notice_seen = true; });
}

Reply get_design_settings(shell::App& app, const shell::Arguments&) {
  auto config = app.config_dir();
  if (!config) return shell::reject("app_config_dir resolve 실패: " + config.error());
  return ladder_design_to_json(load_design_settings(*config));
}

Reply save_design_settings_command(shell::App& app, const shell::Arguments& args) {
  VELKA_ARG(design, args.required<velkac::LadderDesignConfig>("settings"));
  auto config = app.config_dir();
  if (!config) return shell::reject("app_config_dir resolve 실패: " + config.error());
  if (auto saved = save_design_settings(*config, design); !saved) return shell::reject(saved.error());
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
