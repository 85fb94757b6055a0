// The set-up hook: splash fall-back, first-start interface language, dark
// title bar, diagnostics bootstrap and the sweep of stale folders.
#include <velka/startup/setup.hpp>

#include <mutex>

#include <support/fs.hpp>
#include <support/text.hpp>
#include <velka/settings/settings_file.hpp>
#include <velka/startup/cleanup.hpp>
#include <velka/startup/folders.hpp>
#include <velka/shell/log.hpp>
#include <velka/startup/splash.hpp>

namespace velka::startup {

// The start-up layer builds on the shell: the application, its log and
// the commands.
using namespace shell;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "velka_studio_lib::setup";

std::string installer_language(const fs::path& program_dir) {
  auto bytes = support::read_file(program_dir / "install-locale");
  if (!bytes || !support::is_valid_utf8(*bytes)) return "ko";
  const std::string_view text = support::trim(*bytes);
  if (text == "ko" || text == "en" || text == "ja") return std::string(text);
  return "ko";
}

}  // namespace

void settle_first_language(const std::expected<fs::path, std::string>& program_dir,
                           const std::expected<fs::path, std::string>& config_dir) {
  if (!program_dir) {
    log::warn(kTarget, "설치 폴더 resolve 실패(언어 확정 skip): {}", program_dir.error());
    return;
  }
  if (!config_dir) {
    log::warn(kTarget, "app_config_dir resolve 실패(언어 확정 skip): {}", config_dir.error());
    return;
  }
  std::lock_guard lock(settings::settings_lock());
  if (settings::load_app_language(*config_dir)) return;
  support::toml::Value table = support::toml::Value::make_table();
  table.entries.push_back({"language", std::nullopt, support::toml::Value::make_string(installer_language(*program_dir))});
  auto saved = settings::save_settings_section(*config_dir, "app", table);
  if (!saved) log::warn(kTarget, "설치 판 기본 언어 확정 실패(ko 로 진행): {}", saved.error());
}

void setup_app(App& app) {
  // 1. The splash goes away after 8 s even if the main page never reports.
  app.runtime().spawn([&app]() { return splash_fallback_task(app); });

  // 2. The interface language of a first start.
  settle_first_language(exe_dir(), app.config_dir());

  // 3. The dark title bar: the host gives every window of the configuration
  // its dark theme when it creates it; nothing is left to do here.

  // 4. Diagnostics.
  if (const auto& bootstrap = registered_diagnostics_bootstrap()) {
    auto started = bootstrap(app);
    if (!started) log::warn(kTarget, "diagnostics bootstrap 실패(진단 비활성): {}", started.error());
  }

  // 5. Folders that processes which no longer run left behind.
  sweep_stale_instance_dirs(app);
}

}  // namespace velka::startup
