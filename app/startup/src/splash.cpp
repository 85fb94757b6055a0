// The splash commands and the hand-over from the splash window to the main
// window, with its minimum and maximum waits. The hand-over shows main and
// closes the splash once main is on the screen, so that some window of the
// studio shows all along.
#include <velka/startup/splash.hpp>

#include <velka/shell/commands.hpp>
#include <velka/shell/log.hpp>
#include <velka/shell/states.hpp>

namespace velka::startup {

// The start-up layer builds on the shell: the application, its log and
// the commands.
using namespace shell;

namespace {
constexpr std::string_view kTarget = "velka_studio_lib::splash";

Reply splash_shown(App& app, const Arguments&) {
  SplashState& state = app.state<SplashState>();
  {
    // A paint that comes once the hand-over is decided changes nothing:
    // main is being shown already.
    std::lock_guard lock(state.mutex);
    bool expected = false;
    if (!state.hand_over_decided && state.render_recorded.compare_exchange_strong(expected, true)) {
      state.shown_at = std::chrono::steady_clock::now();
    }
  }
  log::debug(kTarget, "스플래시 카드 렌더 완료 — 최소 표시 시간 기준을 갱신했다");
  return nullptr;
}

platform::Task<Reply> frontend_ready(App& app, Arguments) {
  SplashState& state = app.state<SplashState>();
  // The splash may paint while we wait (the main page can be ready first):
  // the minimum then counts from that paint, so the time is read again
  // after every wait.
  for (;;) {
    std::chrono::nanoseconds remaining{};
    {
      // The decision and the paint's record exclude each other: a paint
      // either delays this hand-over or comes after it.
      std::lock_guard lock(state.mutex);
      remaining = splash_remaining(std::chrono::steady_clock::now() - state.shown_at);
      if (remaining.count() <= 0 || state.handed_over) {
        state.hand_over_decided = true;
        break;
      }
    }
    co_await app.runtime().sleep(remaining);
  }
  finish_splash(app);
  co_return nullptr;
}

}  // namespace

std::chrono::nanoseconds splash_remaining(std::chrono::steady_clock::duration elapsed) {
  if (elapsed.count() < 0) elapsed = {};
  const auto done = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
  if (done >= kSplashMinimum) return std::chrono::nanoseconds{0};
  return std::chrono::nanoseconds(kSplashMinimum) - done;
}

void finish_splash(App& app) {
  SplashState& state = app.state<SplashState>();
  {
    std::lock_guard lock(state.mutex);
    state.hand_over_decided = true;
  }
  bool expected = false;
  if (!state.handed_over.compare_exchange_strong(expected, true)) return;
  platform::Host& host = app.host();
  const auto close_splash = [&host] {
    if (host.has_window("splashscreen")) host.close_window("splashscreen");
  };
  if (!host.has_window("main")) {
    close_splash();
    log::error(kTarget, "스플래시 종료: '{}' 창을 찾지 못했다", "main");
    return;
  }
  // Main first, and the splash goes once main is on the screen: a window
  // shown may wait for its page's first paint at its size, and the bare
  // desktop would show in between.
  host.show_window("main");
  host.focus_window("main");
  host.when_window_shown("main", close_splash);
  log::debug(kTarget, "스플래시 종료 — main 창을 보이고 포커스를 줬다");
}

platform::Task<void> splash_fallback_task(App& app) {
  co_await app.runtime().sleep(kSplashFallback);
  finish_splash(app);
}

VELKA_SYNC_COMMAND(splash_shown, splash_shown);
VELKA_ASYNC_COMMAND(frontend_ready, frontend_ready);

}  // namespace velka::startup
