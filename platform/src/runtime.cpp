// The asynchronous runtime: the task and blocking pools, timers, the
// one-permit lock, and the report of a task that panicked.
#include <velka/platform/runtime.hpp>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/bind_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

namespace velka::platform {

namespace {

std::string panic_text(std::uint64_t id, std::exception_ptr error) {
  std::string text = "task " + std::to_string(id) + " panicked";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text += " with message \"" + std::string(e.what()) + "\"";
  } catch (...) {
  }
  return text;
}

std::atomic<PanicObserver> g_panic_observer{nullptr};

void observe_panic() {
  if (PanicObserver observer = g_panic_observer.load()) observer();
}

JoinError cancelled(std::uint64_t id) {
  return {JoinError::Kind::Cancelled, "task " + std::to_string(id) + " was cancelled"};
}

}  // namespace

void set_panic_observer(PanicObserver observer) { g_panic_observer.store(observer); }
PanicObserver panic_observer() { return g_panic_observer.load(); }

struct Runtime::State {
  struct Job {
    std::uint64_t id;
    std::function<void()> work;
    std::function<void(std::optional<JoinError>)> finish;
  };

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work_guard{io.get_executor()};
  std::vector<std::thread> task_threads;
  std::atomic<std::uint64_t> next_id{1};

  // The blocking pool: threads start when a job finds no idle one, up to
  // `blocking_cap`, and then stay for the next jobs.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  std::vector<std::thread> blocking_threads;
  std::size_t idle = 0;
  std::size_t blocking_cap = 1;
  bool stopping = false;

  void blocking_loop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        ++idle;
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        --idle;
        if (stopping) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      std::optional<JoinError> error;
      try {
        job.work();
      } catch (...) {
        observe_panic();
        error = JoinError{JoinError::Kind::Panicked, panic_text(job.id, std::current_exception())};
      }
      if (!error) {
        std::lock_guard lock(mutex);
        if (stopping) error = cancelled(job.id);
      }
      job.finish(std::move(error));
    }
  }
};

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads) : state_(std::make_unique<State>()) {
  if (task_threads == 0) task_threads = std::max(1u, std::thread::hardware_concurrency());
  state_->blocking_cap = std::max(1u, blocking_threads);
  for (unsigned i = 0; i < task_threads; ++i) {
    state_->task_threads.emplace_back([state = state_.get()] { state->io.run(); });
  }
}

Runtime::~Runtime() {
  State& s = *state_;
  std::deque<State::Job> never_ran;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    never_ran.swap(s.queue);
  }
  s.wake.notify_all();
  for (State::Job& job : never_ran) job.finish(cancelled(job.id));
  for (std::thread& t : s.blocking_threads) t.join();

  // Let the tasks that were waiting on blocking jobs take their "cancelled"
  // result: everything posted so far runs before the marker does.
  std::promise<void> drained;
  asio::post(s.io, [&] { drained.set_value(); });
  drained.get_future().wait();

  s.work_guard.reset();
  s.io.stop();
  for (std::thread& t : s.task_threads) t.join();
}

asio::any_io_executor Runtime::executor() { return state_->io.get_executor(); }

void Runtime::spawn(std::function<Task<void>()> task) {
  std::uint64_t id = state_->next_id++;
  asio::co_spawn(state_->io, std::move(task), [id](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (...) {
      observe_panic();
    }
    std::fprintf(stderr, "%s\n", panic_text(id, error).c_str());
  });
}

void Runtime::submit_blocking(std::function<void()> work,
                              std::function<void(std::optional<JoinError>)> finish) {
  State& s = *state_;
  std::uint64_t id = s.next_id++;
  bool queued = false;
  {
    std::lock_guard lock(s.mutex);
    if (!s.stopping) {
      s.queue.push_back({id, std::move(work), std::move(finish)});
      queued = true;
      if (s.queue.size() > s.idle && s.blocking_threads.size() < s.blocking_cap) {
        try {
          s.blocking_threads.emplace_back([&s] { s.blocking_loop(); });
        } catch (const std::system_error&) {
          // No new thread: the job waits for a running one, when there is one.
          if (s.blocking_threads.empty()) {
            finish = std::move(s.queue.back().finish);
            s.queue.pop_back();
            queued = false;
          }
        }
      }
    }
  }
  if (queued) {
    s.wake.notify_one();
  } else {
    finish(cancelled(id));
  }
}

Task<void> Runtime::sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(state_->io, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// A task waiting for the permit. It lives in the frame of lock(); its timer
// never expires and is cancelled to wake the task, so that a waiting task is
// an ordinary pending operation of its runtime.
struct AsyncLock::Waiter {
  AsyncLock& lock;
  asio::steady_timer timer;
  bool queued = true;    // in lock.waiters_; with lock.mutex_ held
  bool granted = false;  // the permit was handed to this waiter; with lock.mutex_ held
  bool taken = false;    // a guard was made of the permit

  Waiter(AsyncLock& l, const asio::any_io_executor& ex)
      : lock(l), timer(ex, asio::steady_timer::time_point::max()) {}
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // A task destroyed while it waits (its runtime shut down) leaves the
  // queue, or passes on a permit it was handed but never took.
  ~Waiter() {
    std::lock_guard guard(lock.mutex_);
    if (queued) {
      std::erase(lock.waiters_, this);
    } else if (granted && !taken) {
      lock.hand_over();
    }
  }
};

Task<AsyncLock::Guard> AsyncLock::lock() {
  Waiter waiter(*this, co_await asio::this_coro::executor);
  bool free = false;
  {
    std::lock_guard guard(mutex_);
    if (!locked_) {
      locked_ = true;
      waiter.queued = false;
      free = true;
    } else {
      waiters_.push_back(&waiter);
    }
  }
  if (!free) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
          std::lock_guard guard(mutex_);
          auto ex = asio::get_associated_executor(handler);
          if (waiter.granted) {
            asio::post(ex, std::move(handler));
          } else {
            waiter.timer.async_wait(asio::bind_executor(
                ex, [h = std::move(handler)](std::error_code) mutable { std::move(h)(); }));
          }
        },
        asio::use_awaitable);
  }
  waiter.taken = true;
  co_return Guard(this);
}

std::optional<AsyncLock::Guard> AsyncLock::try_lock() {
  std::lock_guard guard(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

bool AsyncLock::locked() const {
  std::lock_guard guard(mutex_);
  return locked_;
}

void AsyncLock::release() {
  std::lock_guard guard(mutex_);
  hand_over();
}

void AsyncLock::hand_over() {
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  next->queued = false;
  next->granted = true;
  next->timer.cancel();
}

std::expected<void, std::string> run_on_thread_with_stack(std::size_t bytes, std::function<void()> fn) {
  struct Call {
    std::function<void()> fn;
    std::optional<std::string> error;
  } call{std::move(fn), std::nullopt};

  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return std::unexpected(std::string("cannot prepare a thread: ") + std::strerror(rc));
  }
  int rc = pthread_attr_setstacksize(&attr, bytes);
  std::string what = "cannot set a thread stack of " + std::to_string(bytes) + " bytes: ";
  pthread_t thread{};
  if (rc == 0) {
    what = "cannot start a thread with a stack of " + std::to_string(bytes) + " bytes: ";
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          auto* c = static_cast<Call*>(arg);
          try {
            c->fn();
          } catch (const std::exception& e) {
            c->error = e.what();
          } catch (...) {
            c->error = "the thread ended with an exception that is not a std::exception";
          }
          return nullptr;
        },
        &call);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(what + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (call.error) return std::unexpected(*call.error);
  return {};
}

}  // namespace velka::platform
