// The settings view of the interface, read from settings.toml on every
// call, and the library root as the settings store it.
#include <velka/settings/app_settings.hpp>

#include <support/text.hpp>
#include <velka/settings/settings_file.hpp>

namespace velka::settings {

namespace fs = std::filesystem;

// Each reader called here opens and parses the file for itself and falls back instead of failing,
// so the view is complete even without a file: no `user_root`, language "ko", sending on, notice
// unseen. The readers share one parse of all three tables, so a value of the wrong type in one of
// them sends the whole view to its defaults.
AppSettings load_app_settings(const fs::path& config_dir, const fs::path& data_dir) {
  AppSettings settings;
  // `user_root` is the stored folder, while `library_dir` has "libraries" added: a stored
  // "/home/a/Arduino" gives "/home/a/Arduino/libraries".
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
  // An unset root is written as null and not left out, so the object has the same keys in every
  // reply.
  out["user_root"] = settings.user_root ? nlohmann::ordered_json(*settings.user_root) : nlohmann::ordered_json(nullptr);
  out["library_dir"] = settings.library_dir;
  out["language"] = settings.language;
  out["diagnostics_auto_send"] = settings.diagnostics_auto_send;
  out["diagnostics_notice_seen"] = settings.diagnostics_notice_seen;
  return out;
}

namespace {

// Folds only A to Z by hand, so the result does not depend on the locale: "Libraries" matches,
// "libraries2" already fails on its length.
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

// `user_library_dir` appends "libraries" to the stored root, so storing a chosen
// "/home/a/Arduino/Libraries/" unchanged would lead to a doubled folder. Here the trailing
// separator is cut, the last name matches, and "/home/a/Arduino" is stored.
std::string library_root_to_store(std::string_view chosen) {
  std::string_view trimmed = chosen;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const auto slash = trimmed.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  // A bare "libraries" has no parent to store. In this branch the text goes back untrimmed,
  // trailing separators included.
  if (slash == std::string_view::npos || !is_libraries(last)) {
    return std::string(chosen);
  }
  // Repeated separators before the name are cut too: "/a//libraries" first leaves "/a/", then
  // "/a".
  std::string_view parent = trimmed.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  // A folder named libraries right under the root stores the root.
  if (parent.empty()) return "/";
  return std::string(parent);
}

}  // namespace velka::settings
