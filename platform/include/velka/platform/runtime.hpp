// The asynchronous runtime of the application: a task pool that runs
// command tasks as coroutines, a blocking pool for work that waits (file
// scans, tool runs, serial waits, HTTP sends), timers, and a lock with one
// permit whose second taker waits without holding a thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/any_io_executor.hpp>

namespace velka::platform {

template <class T>
using Task = asio::awaitable<T>;

// Why a task or a blocking job did not deliver its result. `text` is the
// runtime's description, e.g. "task 7 panicked: <what>" or
// "task 7 was cancelled".
struct JoinError {
  enum class Kind { Panicked, Cancelled };
  Kind kind;
  std::string text;
};

class Runtime {
 public:
  // task_threads 0 = one per core; blocking_threads is the most the blocking
  // pool grows to.
  explicit Runtime(unsigned task_threads = 0, unsigned blocking_threads = 64);
  ~Runtime();  // stops both pools; running tasks are cancelled
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor();

  // Starts a task; it runs until it ends. An exception that escapes it is
  // logged and dropped.
  void spawn(std::function<Task<void>()> task);

  // Runs `job` on the blocking pool and resumes the calling task on the
  // task pool with its result, or with the join error when the job threw
  // or the runtime was shut down before it ran.
  template <class F>
  auto blocking(F job) -> Task<std::expected<std::invoke_result_t<F>, JoinError>>;

  // Waits on a timer; no thread is blocked.
  Task<void> sleep(std::chrono::steady_clock::duration d);
};

// A lock with one permit: `lock()` waits (as a task) until the permit is
// free; waiters are served in arrival order. The guard releases on
// destruction.
class AsyncLock {
 public:
  class Guard;
  AsyncLock();
  ~AsyncLock();
  Task<Guard> lock();
  std::optional<Guard> try_lock();
  [[nodiscard]] bool locked() const;
};

}  // namespace velka::platform
