// The application handle: host, runtime, the managed states by type and
// the per-user folders.
#include <velka/shell/app.hpp>

#include <cstdio>

namespace velka::shell {

// Tells which states are managed and in what order, resolves the two per-user folders into one
// value or one error, and ends the process when a state is used before it was registered.
App::App(platform::Host& host, platform::Runtime& runtime, FolderSource folders)
    : host_(host), runtime_(runtime), folders_(std::move(folders)) {}

std::vector<std::string> App::state_order() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& entry : states_) names.emplace_back(entry.type.name());
  return names;
}

// The configuration folder is asked first, so when both fail only its error is reported.
std::expected<AppDirs, std::string> resolve_app_dirs(const App& app) {
  auto config = app.config_dir();
  if (!config) return std::unexpected("app_config_dir resolve 실패: " + config.error());
  auto data = app.data_dir();
  if (!data) return std::unexpected("app_data_dir resolve 실패: " + data.error());
  return AppDirs{*config, *data};
}

void App::missing_state(const char* type) {
  std::fprintf(stderr, "state not managed for type %s; register it before use\n", type);
  std::fflush(stderr);
  std::abort();
}

}  // namespace velka::shell
