// The signals that ask a program to end (SIGTERM from kill or a shutdown,
// SIGINT from a terminal's Ctrl-C, SIGHUP when the terminal or the session
// goes), turned into an ordinary call on a thread of its own, so that the
// application can end through its normal exit path.
#pragma once

#include <functional>

namespace velka::platform {

// Installs handlers for SIGTERM, SIGINT and SIGHUP that only write the
// signal's number into a pipe (all a handler may safely do); a thread of its
// own reads the pipe and calls `on_signal` with the number for every signal
// that arrives, outside any signal handler. Fatal signals (SIGSEGV, SIGABRT
// and the like) and SIGKILL are left alone. Programs started afterwards get
// the default handling (exec resets handled signals). Installed once per
// process: a later call changes nothing and answers false; false too when
// the pipe or the thread cannot be made (the signals then keep their
// default handling).
bool watch_termination_signals(std::function<void(int signal)> on_signal);

}  // namespace velka::platform
