// Boots diagnostics as the studio's set-up hook does, with the per-user
// folders given on the command line, then does what the crash tests ask:
//   harness <data> <config> wait        prints "ready" and waits to be killed
//   harness <data> <config> start       prints the pending crash and exits
//   harness <data> <config> job-throw   a blocking job throws; exits after
//   harness <data> <config> terminate   an exception leaves a thread
//   harness <data> <config> abort       abort()
//   harness <data> <config> segv        a write to an unmapped address
// A folder given as "-" does not resolve. The session marker stays in
// place (no clean exit), so that the breadcrumb can be read; only "start"
// ends as the studio does.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <velka/diagnostics/bootstrap.hpp>
#include <velka/diagnostics/foundations.hpp>
#include <velka/shell/app.hpp>
#include <velka/startup/cleanup.hpp>
#include <velka/shell/log.hpp>

#include "fake_host.hpp"

namespace fs = std::filesystem;
using namespace velka;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: harness <data> <config> <mode>\n");
    return 2;
  }
  const fs::path data = argv[1];
  const fs::path config = argv[2];
  const std::string mode = argv[3];
  const bool data_ok = data != "-";
  const bool config_ok = config != "-";
  log::Plan plan;
  if (data_ok) plan.log_folder = data / "logs";
  if (auto problem = log::install(plan)) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    return 2;
  }
  shell::testing::FakeHost host;
  static platform::Runtime runtime(1, 2);
  static shell::App app(host, runtime,
                        shell::FolderSource{[config, config_ok]() -> std::expected<fs::path, std::string> {
                                              if (!config_ok) return std::unexpected(std::string("no config folder"));
                                              return config;
                                            },
                                            [data, data_ok]() -> std::expected<fs::path, std::string> {
                                              if (!data_ok) return std::unexpected(std::string("no data folder"));
                                              return data;
                                            }});
  // A failed bootstrap is logged by the set-up hook and start-up goes on.
  if (auto booted = diagnostics::bootstrap_diagnostics(app); !booted) {
    std::fprintf(stderr, "bootstrap: %s\n", booted.error().c_str());
  }
  if (mode == "wait") {
    std::printf("ready %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (mode == "start") {
    auto state = app.try_state<diagnostics::DiagnosticsState>();
    if (!state) {
      std::printf("no state\n");
      std::fflush(stdout);
      std::_Exit(0);
    }
    std::lock_guard lock(state->pending_mutex);
    if (state->pending_crash) {
      std::printf("%s %s %s\n", state->pending_crash->report_id.c_str(), state->pending_crash->app_version.c_str(),
                  state->pending_crash->created_at.c_str());
    } else {
      std::printf("none\n");
    }
    std::fflush(stdout);
    // A clean exit: the marker goes as at the end of the studio.
    startup::remove_session_marker(data);
    std::_Exit(0);
  }
  if (mode == "job-throw") {
    std::promise<std::string> answer;
    runtime.spawn([&]() -> platform::Task<void> {
      const auto job = []() -> int { throw std::runtime_error("disk on fire"); };
      auto joined = co_await runtime.blocking(job);
      answer.set_value(joined ? std::string("no error") : joined.error().text);
    });
    std::printf("%s\n", answer.get_future().get().c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (mode == "terminate") {
    std::thread([] { throw std::logic_error("broken invariant"); }).join();
  }
  if (mode == "abort") std::abort();
  if (mode == "segv") {
    volatile int* unmapped = reinterpret_cast<int*>(std::uintptr_t{16});
    *unmapped = 1;
  }
  return 4;
}
