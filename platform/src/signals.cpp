// SIGTERM, SIGINT and SIGHUP turned into a call on a watcher thread.
#include <velka/platform/signals.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

namespace velka::platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe, read by the handler.
std::atomic<int> g_signal_pipe{-1};

void on_termination_signal(int sig) {
  const int saved = errno;
  const int fd = g_signal_pipe.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(sig);
    // Non-blocking: when the pipe is full, signals enough are already
    // waiting to be read.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

bool watch_termination_signals(std::function<void(int signal)> on_signal) {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return false;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  const int read_end = fds[0];
  try {
    std::thread([read_end, on_signal = std::move(on_signal)] {
      for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(read_end, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        on_signal(static_cast<int>(byte));
      }
    }).detach();
  } catch (const std::system_error&) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  g_signal_pipe.store(fds[1]);

  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int sig : kSignals) ::sigaction(sig, &action, nullptr);
  return true;
}

}  // namespace velka::platform
