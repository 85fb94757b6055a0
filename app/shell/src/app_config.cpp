// The application configuration: identity, the two windows, the granted
// plug-in commands, the update feed and the assets.
#include <velka/shell/app_config.hpp>

#include <array>

// The update feed of a release build, given to CMake; empty by default
// (the updater then answers that no feed is configured).
#ifndef VELKA_UPDATE_HOST
#define VELKA_UPDATE_HOST ""
#endif
#ifndef VELKA_UPDATE_PUBLIC_KEY
// A value defined by the build wins; this one applies only where none is given. Either way it is
// fixed when the program is compiled and cannot be changed at run time.
#define VELKA_UPDATE_PUBLIC_KEY ""
#endif

namespace velka::shell {

namespace {

// Builds one configuration value that holds the identity, the assets, two windows and the update
// feed. The grant list is the one source for both the main window's allowed plug-in commands and
// granted_plugin_commands, so a grant added here reaches both. The array size is spelled out and
// must equal the sum of the group counts, 102: an extra name fails to compile, while a missing one
// leaves an empty entry at the end.
constexpr std::array<std::string_view, 102> kGrants{
    // app (7)
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|framework_version", "plugin:app|version",
    // clipboard (2)
    "plugin:clipboard|read_text", "plugin:clipboard|write_text",
    // dialog (2)
    "plugin:dialog|open", "plugin:dialog|save",
    // event (4)
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image (5)
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size",
    // menu (21)
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|popup",
    "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    // path (8)
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    // process (2)
    "plugin:process|exit", "plugin:process|restart",
    // resources (1)
    "plugin:resources|close",
    // tray (11)
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    // updater (4)
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
    "plugin:updater|install",
    // webview (4)
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window (31)
    "plugin:window|available_monitors", "plugin:window|close", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|minimize",
    "plugin:window|monitor_from_point", "plugin:window|outer_position", "plugin:window|outer_size",
    "plugin:window|primary_monitor", "plugin:window|scale_factor", "plugin:window|set_title",
    "plugin:window|start_dragging", "plugin:window|theme", "plugin:window|title", "plugin:window|toggle_maximize",
};

}  // namespace

std::span<const std::string_view> granted_plugin_commands() { return kGrants; }

// The result keeps a pointer to `assets`, not a copy, so the table must outlive the configuration
// and whatever uses it.
AppConfig build_app_config(const platform::AssetTable& assets) {
  AppConfig config;
  config.host.product_name = std::string(kProductName);
  config.host.version = std::string(kVersion);
  config.host.identifier = "com.velka.studio2";
  config.host.assets = &assets;

  platform::WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = std::string(kProductName);
  main.width = 1400;
  main.height = 900;
  main.min_size = std::pair{800, 600};
  // Main starts hidden and the splash window visible, so the splash is what the user sees first.
  main.visible = false;
  main.maximized = true;
  main.centered = false;
  main.resizable = true;
  // With no system frame, the page has to offer moving, minimising and closing itself;
  // start_dragging, minimize, toggle_maximize and close in kGrants are what let it do so.
  main.decorations = false;
  main.always_on_top = false;
  main.skip_taskbar = false;
  main.file_drop = false;
  main.background = "#1E1E1E";
  main.dark = true;
  // Only this window receives the grants; the splash window's plug-in list is left as it was
  // created.
  for (auto grant : kGrants) main.allowed_plugin_commands.emplace_back(grant);

  platform::WindowConfig splash;
  splash.label = "splashscreen";
  splash.page = "splashscreen.html";
  splash.title = std::string(kProductName);
  splash.width = 440;
  splash.height = 260;
  splash.visible = true;
  splash.maximized = false;
  splash.centered = true;
  splash.resizable = false;
  splash.decorations = false;
  splash.always_on_top = true;
  splash.skip_taskbar = true;
  splash.file_drop = true;
  // Same colour as the main window; change the two together, or the background changes visibly at
  // the hand-over.
  splash.background = "#1E1E1E";
  splash.dark = true;
  // The splash page reports its first paint and may do nothing else.
  splash.allowed_app_commands = {"splash_shown"};

  // Main comes first, then the splash window. Both locals are moved from here, so every setting
  // must be made above this line.
  config.host.windows = {std::move(main), std::move(splash)};

  // The host is given without scheme or trailing slash, since both are added here. With no host
  // given, the endpoint is left untouched and no address is built.
  if (const std::string host = VELKA_UPDATE_HOST; !host.empty()) {
    config.update.endpoint = "https://" + host + "/VELKA/studio2/latest.json";
  }
  config.update.public_key = VELKA_UPDATE_PUBLIC_KEY;
  return config;
}

}  // namespace velka::shell
