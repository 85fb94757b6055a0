/*
 * Tests the change from the splash window to the main window on a fake host that logs its window
 * calls. The hand-over can be started by finish_splash, by the frontend_ready command or by the
 * fallback timer, and they all work on one SplashState, which also holds the time the splash was
 * painted. The tests check the order of the window calls, that the hand-over happens once, and how
 * long it waits.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <velka/shell/commands.hpp>
#include <velka/startup/splash.hpp>
#include <velka/shell/states.hpp>

#include "fake_host.hpp"

namespace velka::startup {

using namespace shell;
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The result is 1500 ms less the time passed, kept between 0 and 1500: 1499 ms leaves 1 ms, 2 s
// leaves nothing, and a negative time counts as none passed.
TEST(SplashRemaining, CountsDownFromTheMinimum) {
  EXPECT_EQ(splash_remaining(0ms), 1500ms);
  EXPECT_EQ(splash_remaining(500ms), 1000ms);
  EXPECT_EQ(splash_remaining(1499ms), 1ms);
  EXPECT_EQ(splash_remaining(1500ms), 0ms);
  EXPECT_EQ(splash_remaining(2s), 0ms);
  EXPECT_EQ(splash_remaining(-5ms), 1500ms);
}

class Splash : public ::testing::Test {
 protected:
  Splash() : app(host, runtime, FolderSource{}) {
    // The state is handed to the app before any command runs, and the test keeps its own pointer
    // to look at the flags afterwards.
    state = std::make_shared<SplashState>(Clock::now());
    app.manage(state);
  }
  testing::FakeHost host;
  platform::Runtime runtime{2, 2};
  App app;
  std::shared_ptr<SplashState> state;
};

TEST_F(Splash, HandsOverOnceWhoeverComesFirst) {
  finish_splash(app);
  // The second call must add nothing to the log, since the hand-over has already been made.
  finish_splash(app);
  EXPECT_EQ(host.call_log(), (std::vector<std::string>{"show main", "focus main", "close splashscreen"}));
  EXPECT_TRUE(host.is_window_visible("main"));
}

TEST_F(Splash, TheSplashStaysUntilMainIsOnTheScreen) {
  // Holds back the fake host's report that main is on the screen until show_held(). Closing the
  // splash before that report would leave a moment with no window at all.
  host.hold_shown = true;
  finish_splash(app);
  EXPECT_EQ(host.call_log(), (std::vector<std::string>{"show main", "focus main"}));
  EXPECT_TRUE(host.has_window("splashscreen"));
  host.show_held();
  EXPECT_EQ(host.call_log(), (std::vector<std::string>{"show main", "focus main", "close splashscreen"}));
  EXPECT_FALSE(host.has_window("splashscreen"));
}

TEST_F(Splash, AClosedSplashWindowDoesNotStopTheHandOver) {
  host.remove_window("splashscreen");
  finish_splash(app);
  EXPECT_EQ(host.call_log(), (std::vector<std::string>{"show main", "focus main"}));
}

TEST_F(Splash, WithoutAMainWindowNothingIsShown) {
  host.remove_window("main");
  finish_splash(app);
  EXPECT_EQ(host.call_log(), (std::vector<std::string>{"close splashscreen"}));
  // The hand-over counts as made even with no main window to show, and the splash is still closed.
  EXPECT_TRUE(state->handed_over);
}

TEST_F(Splash, AReadyPageWaitsOutTheMinimumFromAPaintThatCameWhileItWaited) {
  platform::Request ready{"frontend_ready", "main", nlohmann::json::object(), platform::Responder([](bool, std::string) {})};
  platform::Request shown{"splash_shown", "splashscreen", nlohmann::json::object(), platform::Responder([](bool, std::string) {})};
  const auto start = Clock::now();
  ASSERT_TRUE(dispatch_command(app, ready));
  // The page is ready at 0 ms and the paint comes at about 700 ms, so the hand-over is due at
  // about 2200 ms. A wait worked out only once, at the start, would end near 1500 ms and fail the
  // last check.
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(dispatch_command(app, shown));
  Clock::time_point painted;
  {
    // The waiting task uses the same state from a runtime thread, so the paint time is read under
    // the lock.
    std::lock_guard lock(state->mutex);
    painted = state->shown_at;
  }
  while (!state->handed_over && Clock::now() - start < 10s) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(state->handed_over);
  EXPECT_GE(Clock::now() - painted, 1500ms);
}

TEST_F(Splash, APaintAfterTheHandOverIsDecidedChangesNothing) {
  // Two seconds is past the 1500 ms minimum, so frontend_ready has nothing left to wait for.
  const auto start = Clock::now() - 2s;
  state->shown_at = start;
  std::promise<void> done;
  platform::Request ready{"frontend_ready", "main", nlohmann::json::object(),
                          platform::Responder([&](bool, std::string) { done.set_value(); })};
  ASSERT_TRUE(dispatch_command(app, ready));
  // Waiting for the answer puts the paint after the decision; sent earlier, it could still move
  // the start time.
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  platform::Request shown{"splash_shown", "splashscreen", nlohmann::json::object(), platform::Responder([](bool, std::string) {})};
  ASSERT_TRUE(dispatch_command(app, shown));
  std::lock_guard lock(state->mutex);
  EXPECT_TRUE(state->hand_over_decided);
  EXPECT_FALSE(state->render_recorded);
  EXPECT_EQ(state->shown_at, start);
}

TEST_F(Splash, TheFallbackWaitsEightSecondsOnTheRuntimeTimer) {
  // The fallback task is a timer, not a blocked thread: a one-thread pool
  // still runs other tasks meanwhile.
  std::promise<void> other;
  const auto start = Clock::now();
  runtime.spawn([this] { return splash_fallback_task(app); });
  runtime.spawn([&]() -> platform::Task<void> {
    other.set_value();
    co_return;
  });
  // Two seconds is well short of the eight the fallback takes, so this task has to finish while
  // the fallback is still waiting.
  ASSERT_EQ(other.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(state->handed_over);
  while (!state->handed_over && Clock::now() - start < 20s) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(state->handed_over);
  // The start was taken before the task was spawned, so the time measured can only be longer than
  // the timer's own. The 20 s limit above merely ends the loop if the hand-over never comes.
  EXPECT_GE(Clock::now() - start, 8s);
}

}  // namespace
}  // namespace velka::startup
