// The asynchronous runtime of the application: a task pool that runs
// command tasks as coroutines, a blocking pool for work that waits (file
// scans, tool runs, serial waits, HTTP sends), timers, and a lock with one
// permit whose second taker waits without holding a thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace velka::platform {

template <class T>
using Task = asio::awaitable<T>;

// Why a blocking job did not deliver its result. `text` is the runtime's
// description: "task 7 panicked with message \"<what>\"", "task 7 panicked"
// (the job threw something that is not a std::exception) or
// "task 7 was cancelled".
struct JoinError {
  enum class Kind { Panicked, Cancelled };
  Kind kind;
  std::string text;
};

namespace detail {
// The value a blocking job produced, kept until the task resumes.
template <class R>
struct JobValue {
  std::optional<R> value;
  template <class F>
  void run(F& job) { value.emplace(job()); }
  std::expected<R, JoinError> take() { return std::move(*value); }
};
template <>
struct JobValue<void> {
  template <class F>
  void run(F& job) { job(); }
  std::expected<void, JoinError> take() { return {}; }
};
}  // namespace detail

// Tasks and jobs are numbered from 1 in the order they start; the number
// appears in the join error texts.
//
// Destroy the runtime from outside its own threads. Shutting down first
// cancels the blocking jobs that have not started and waits for the running
// ones (a blocking job must end on its own); the tasks waiting on them
// resume with "was cancelled". Then the task pool stops and every task that
// is still suspended (sleeping, waiting for a lock) is destroyed without
// running further.
class Runtime {
 public:
  // task_threads 0 = one per core; blocking_threads is the most the blocking
  // pool grows to.
  explicit Runtime(unsigned task_threads = 0, unsigned blocking_threads = 64);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor();

  // Starts a task; it runs until it ends. An exception that escapes it is
  // written to standard error and dropped.
  void spawn(std::function<Task<void>()> task);

  // Runs `job` on the blocking pool and resumes the calling task on the
  // task pool with its result, or with the join error when the job threw
  // or the runtime shut down before it ran or while it ran.
  template <class F>
  auto blocking(F job) -> Task<std::expected<std::invoke_result_t<F>, JoinError>>;

  // Waits on a timer; no thread is blocked.
  Task<void> sleep(std::chrono::steady_clock::duration d);

 private:
  // Queues `work` on the blocking pool. `finish` is called once, from a
  // blocking thread or the shutting-down thread, with nothing when `work`
  // returned normally and the join error otherwise.
  void submit_blocking(std::function<void()> work,
                       std::function<void(std::optional<JoinError>)> finish);

  struct State;
  std::unique_ptr<State> state_;
};

template <class F>
auto Runtime::blocking(F job) -> Task<std::expected<std::invoke_result_t<F>, JoinError>> {
  using R = std::invoke_result_t<F>;
  using Result = std::expected<R, JoinError>;
  static_assert(!std::is_reference_v<R>, "a blocking job returns a value");

  auto initiate = [this](auto handler, F job) {
    using Handler = decltype(handler);
    struct Slot {
      Handler handler;
      F job;
      detail::JobValue<R> value;
    };
    auto slot = std::make_shared<Slot>(Slot{std::move(handler), std::move(job), {}});
    submit_blocking([slot] { slot->value.run(slot->job); },
                    [slot](std::optional<JoinError> error) {
                      auto ex = asio::get_associated_executor(slot->handler);
                      asio::post(ex, [slot, error = std::move(error)]() mutable {
                        Result result = error ? Result(std::unexpect, std::move(*error))
                                              : slot->value.take();
                        std::move(slot->handler)(std::move(result));
                      });
                    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      std::move(initiate), asio::use_awaitable, std::move(job));
}

// A lock with one permit: `lock()` waits (as a task, holding no thread)
// until the permit is free; waiters are served in arrival order, and a
// released permit goes straight to the first waiter, so `try_lock()` never
// overtakes them. The guard releases on destruction.
//
// The lock must outlive the tasks that wait for it; destroying the runtime
// destroys its waiting tasks, which take themselves off the queue.
class AsyncLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    // Releases the permit early; the guard is empty afterwards.
    void unlock() {
      if (lock_ != nullptr) std::exchange(lock_, nullptr)->release();
    }

   private:
    friend class AsyncLock;
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    AsyncLock* lock_;
  };

  AsyncLock() = default;
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  Task<Guard> lock();
  std::optional<Guard> try_lock();
  [[nodiscard]] bool locked() const;

 private:
  struct Waiter;
  void release();
  void hand_over();  // with mutex_ held

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<Waiter*> waiters_;
};

// Called on the thread of a blocking job or a task whose body threw, inside
// the handler that catches it (so std::current_exception() is the error),
// before the failure becomes a join error or a line on standard error. One
// process-wide observer; diagnostics sets it to report the failure.
using PanicObserver = void (*)();
void set_panic_observer(PanicObserver observer);
PanicObserver panic_observer();

// Runs `fn` on a new thread whose stack is `bytes` large and joins it at
// once. The error text says why the thread could not start, or what `fn`
// threw.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t bytes,
                                                          std::function<void()> fn);

}  // namespace velka::platform
