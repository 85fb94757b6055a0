// Process start-up and the main loop: logging, host, states, set-up hook,
// command handler and exit clean-up.
#include <velka/startup/run.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <velka/platform/gtk_host.hpp>
#include <velka/platform/loopback_host.hpp>
#include <velka/platform/process.hpp>
#include <velka/platform/runtime.hpp>
#include <velka/platform/signals.hpp>
#include <velka/shell/app_config.hpp>
#include <velka/startup/cleanup.hpp>
#include <velka/shell/commands.hpp>
#include <velka/startup/folders.hpp>
#include <velka/shell/host_extensions.hpp>
#include <velka/startup/launch.hpp>
#include <velka/shell/log.hpp>
#include <velka/startup/setup.hpp>
#include <velka/shell/states.hpp>

namespace velka::startup {

// The start-up layer builds on the shell: the application, its log and
// the commands.
using namespace shell;

namespace {

bool has_argument(const std::vector<std::string>& arguments, std::string_view option) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == option) return true;
  }
  return false;
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

void run(const RunOptions& options) {
  // 1. Logging, before anything else.
  log::init_logging();
  set_command_line(options.arguments);
  // The program file is named before anything can replace it (a restart
  // after an update starts the new one).
  (void)platform::program_path();

  for (const auto& problem : registration_problems()) log::error("velka_studio_lib::commands", "{}", problem);

  // The configuration is built on a thread of its own with an 8 MiB stack,
  // joined at once.
  static const platform::AssetTable assets(options.assets);
  std::optional<AppConfig> config;
  auto built = platform::run_on_thread_with_stack(8 * 1024 * 1024, [&] { config = build_app_config(assets); });
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    fail("애플리케이션 설정을 만드는 중 실패했다");
  }

  // The host: the desktop web view, or the loopback transport where there is
  // no display (or when asked for with --loopback).
  std::unique_ptr<platform::Host> host;
  const bool loopback = has_argument(options.arguments, "--loopback");
  std::string desktop_problem;
  if (!loopback) {
    platform::GtkHostOptions gtk;
    gtk.automation = has_argument(options.arguments, "--automation");
    // The page builds a project opened anew and lets go of the one before.
    gtk.release_memory_after = {"open_project"};
    auto made = platform::make_gtk_host(config->host, gtk);
    if (made) {
      host = std::move(*made);
    } else {
      desktop_problem = made.error();
    }
  }
  std::string address;
  platform::LoopbackHost* loopback_host = nullptr;
  if (!host) {
    platform::LoopbackOptions loop;
    auto made = platform::make_loopback_host(config->host, loop);
    if (!made) fail("애플리케이션 실행 실패: " + made.error());
    address = (*made)->address();
    loopback_host = made->get();
    host = std::move(*made);
  }

  static platform::Runtime runtime;
  static App app(*host, runtime, xdg_folder_source());

  register_managed_states(app);
  extend_host(app, *config);

  host->set_setup_hook([] { setup_app(app); });
  host->set_command_handler([](platform::Request& request) { return dispatch_command(app, request); });
  host->set_run_event_handler([](std::string_view event) { cleanup_instance_on_exit(app, event); });

  // A request to end (kill, Ctrl-C, logout) ends the application as closing
  // its window does: the exit events run the clean-up, so the next start
  // reports no crash. The exit code tells the parent which signal it was.
  platform::watch_termination_signals([h = host.get()](int sig) { h->exit(128 + sig); });

  if (!address.empty()) {
    std::printf("%s runs without a desktop%s%s.\nOpen this address in a browser on this machine:\n%s\n",
                config->host.product_name.c_str(), desktop_problem.empty() ? "" : " (",
                desktop_problem.empty() ? "" : (desktop_problem + ")").c_str(), address.c_str());
    std::fflush(stdout);
  }

  const int code = host->run();
  // Nothing the studio started runs on after it: tools, the language
  // server and the web view's own helper processes.
  platform::end_child_processes(std::chrono::seconds(2));
  std::fflush(stdout);
  std::fflush(stderr);
  // The desktop host starts the program again itself; over loopback the
  // process does it once the server has stopped.
  if (loopback_host != nullptr && loopback_host->restart_requested()) {
    std::fprintf(stderr, "restart: %s\n", platform::reexec_program(options.arguments).c_str());
    std::_Exit(1);
  }
  std::_Exit(code);
}

}  // namespace velka::startup
