// The hand-over from the splash window to the main window: never earlier
// than 1500 ms after the splash was first painted, at once after the main
// page reports ready, at the latest 8 s after the set-up hook started; once.
#pragma once

#include <chrono>

#include <velka/platform/runtime.hpp>
#include <velka/shell/app.hpp>

namespace velka::startup {

inline constexpr std::chrono::milliseconds kSplashMinimum{1500};
inline constexpr std::chrono::seconds kSplashFallback{8};

// Closes `splashscreen` and shows and focuses `main`, the first time only.
void finish_splash(shell::App& app);

// Sleeps 8 s on the runtime's timer, then finishes the splash.
platform::Task<void> splash_fallback_task(shell::App& app);

// The time still to wait after `elapsed` since the first paint (zero when
// the minimum has passed).
std::chrono::nanoseconds splash_remaining(std::chrono::steady_clock::duration elapsed);

}  // namespace velka::startup
