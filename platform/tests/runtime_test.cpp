/*
 * Exercises a coroutine runtime with its asynchronous lock and its blocking jobs, and a helper
 * that runs a function on a thread with a chosen stack. The test bodies stay on an ordinary
 * thread: they spawn tasks and learn the outcome through promises and futures. Several tests use a
 * single task thread, which fixes the order of events and exposes anything that holds the thread
 * while it waits. Others destroy the runtime with work still pending and check what the tasks are
 * told and what is released.
 */
#include <velka/platform/runtime.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velka::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Events of several tasks in the order they happened.
class Events {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Returns a copy made under the lock, so a matcher never reads the list while a task adds to it.
  // The mutex is mutable so that this const method can take it.
  std::vector<std::string> list() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// The future is taken by reference, but get uses it up, so each future can pass through here only
// once. It works for void as well, where get only waits or rethrows.
template <class T>
T get_within(std::future<T>& future, std::chrono::seconds limit = 20s) {
  EXPECT_EQ(future.wait_for(limit), std::future_status::ready) << "the task did not end";
  return future.get();
}

TEST(AsyncLock, SecondTakerWaitsUntilTheFirstGuardIsReleased) {
  AsyncLock lock;
  Events events;
  std::promise<void> second_done;
  {
    Runtime runtime(1);  // the waiting taker must not hold the only thread
    runtime.spawn([&]() -> Task<void> {
      auto guard = co_await lock.lock();
      events.add("first locked");
      runtime.spawn([&]() -> Task<void> {
        events.add("second waits");
        auto second = co_await lock.lock();
        events.add("second locked");
        second_done.set_value();
      });
      // The sleep gives the only thread away while the guard stays held, so the second taker can
      // reach its own lock call and queue there.
      co_await runtime.sleep(50ms);
      events.add(lock.try_lock() ? "try_lock took it" : "try_lock refused");
      // The guard is released when this coroutine ends, just after this entry, so "second locked"
      // can only come later.
      events.add("first releases");
    });
    auto done = second_done.get_future();
    get_within(done);
  }
  EXPECT_THAT(events.list(), ElementsAre("first locked", "second waits", "try_lock refused",
                                         "first releases", "second locked"));
  // Checked outside the runtime's scope because second_done is set while the second guard is still
  // held.
  EXPECT_FALSE(lock.locked());
}

TEST(AsyncLock, WaitersAreServedInArrivalOrderAndNobodyOvertakesThem) {
  AsyncLock lock;
  Events events;
  std::promise<void> all_done;
  std::atomic<int> finished = 0;
  Runtime runtime(1);
  // Taken outside any task, so all three waiters find the lock held and have to queue.
  auto held = lock.try_lock();
  ASSERT_TRUE(held);
  for (int i = 1; i <= 3; ++i) {
    // i is copied because the loop has moved on by the time the task uses it.
    runtime.spawn([&, i]() -> Task<void> {
      auto guard = co_await lock.lock();
      events.add("waiter " + std::to_string(i));
      co_await runtime.sleep(5ms);
      // Unlocks by hand before counting, so the lock is already free when the last waiter reports
      // and locked() can be checked right after.
      guard.unlock();
      if (++finished == 3) all_done.set_value();
    });
  }
  // Runs after the three are queued (one thread, tasks start in order).
  runtime.spawn([&]() -> Task<void> {
    // The release passes the permit straight to the first waiter. The lock is therefore never free
    // in between, and the try_lock below fails although waiter 1 has not yet run on the only
    // thread.
    held.reset();
    events.add(lock.try_lock() ? "try_lock overtook" : "try_lock refused");
    co_return;
  });
  auto done = all_done.get_future();
  get_within(done);
  EXPECT_THAT(events.list(), ElementsAre("try_lock refused", "waiter 1", "waiter 2", "waiter 3"));
  EXPECT_FALSE(lock.locked());
}

TEST(AsyncLock, OneHolderAtATimeOnSeveralThreads) {
  constexpr int kTasks = 200;
  AsyncLock lock;
  int counter = 0;  // guarded by the lock only
  std::atomic<int> finished = 0;
  std::promise<void> all_done;
  Runtime runtime(4);
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn([&]() -> Task<void> {
      auto guard = co_await lock.lock();
      // Read and write are separated by a suspension on purpose. With two tasks inside at once,
      // both could read 5 and both write 6, and the final count would fall short of 200.
      int seen = counter;
      // Suspends while holding the permit; another thread may resume it.
      co_await asio::post(runtime.executor(), asio::use_awaitable);
      counter = seen + 1;
      guard.unlock();
      if (++finished == kTasks) all_done.set_value();
    });
  }
  auto done = all_done.get_future();
  get_within(done);
  // A plain read is enough: every task writes the counter before its atomic increment, and the
  // last increment leads to the promise waited for above.
  EXPECT_EQ(counter, kTasks);
}

TEST(AsyncLock, TryLockAndGuardMoves) {
  AsyncLock lock;
  auto first = lock.try_lock();
  ASSERT_TRUE(first);
  EXPECT_TRUE(lock.locked());
  EXPECT_FALSE(lock.try_lock());
  // The optional still holds a guard after the move, but an empty one. Destroying it must not
  // release the permit, which now belongs to moved.
  AsyncLock::Guard moved = std::move(*first);
  first.reset();  // the moved-from guard releases nothing
  EXPECT_TRUE(lock.locked());
  moved.unlock();
  EXPECT_FALSE(lock.locked());
  EXPECT_TRUE(lock.try_lock());  // a temporary guard: taken and released
  EXPECT_FALSE(lock.locked());
}

TEST(Runtime, BlockingJobResultResumesTheTaskOnTheTaskPool) {
  Runtime runtime(1);
  std::promise<std::string> result;
  runtime.spawn([&]() -> Task<void> {
    const std::thread::id task_thread = std::this_thread::get_id();
    // The id is copied into the job, which compares it on its own thread.
    auto job = co_await runtime.blocking([task_thread] {
      return std::this_thread::get_id() == task_thread ? std::string("on the task thread")
                                                       : std::string("on a blocking thread");
    });
    auto nothing = co_await runtime.blocking([] {});
    // With a single task thread, equal ids prove that the coroutine returned to the task pool and
    // did not carry on where the job ran.
    bool back = std::this_thread::get_id() == task_thread;
    result.set_value((job ? *job : job.error().text) + (nothing ? ", void ok" : ", void failed") +
                     (back ? ", resumed on the task thread" : ", resumed elsewhere"));
  });
  auto text = result.get_future();
  EXPECT_EQ(get_within(text), "on a blocking thread, void ok, resumed on the task thread");
}

TEST(Runtime, BlockingJobThatThrowsGivesThePanickedText) {
  struct Case {
    std::function<int()> job;
    std::string pattern;
  };
  // Only a std::exception has a message to quote; the thrown 7 gives the short text. MatchesRegex
  // compares the whole text, so the second pattern also shows that nothing follows "panicked".
  const Case cases[] = {
      {[]() -> int { throw std::runtime_error("disk on fire"); },
       R"(task [0-9]+ panicked with message "disk on fire")"},
      {[]() -> int { throw 7; }, "task [0-9]+ panicked"},
  };
  Runtime runtime(2, 2);
  for (const Case& c : cases) {
    std::promise<std::expected<int, JoinError>> outcome;
    runtime.spawn([&]() -> Task<void> { outcome.set_value(co_await runtime.blocking(c.job)); });
    auto future = outcome.get_future();
    auto result = get_within(future);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, JoinError::Kind::Panicked);
    EXPECT_THAT(result.error().text, MatchesRegex(c.pattern));
  }
}

// The observer sees the failure on the job's own thread, with the error
// still in flight, before the task gets its join error.
std::string g_observed;
// The observer lambda captures nothing and therefore reports through globals. They have no lock:
// they are written before the task resumes and read only afterwards.
std::thread::id g_observer_thread;

TEST(Runtime, PanicObserverSeesTheJobsErrorOnItsThread) {
  set_panic_observer([] {
    g_observer_thread = std::this_thread::get_id();
    try {
      // Throws the error being handled once more to find out its type. This relies on being called
      // during that handling; with no current exception, a bare throw ends the program.
      throw;
    } catch (const std::exception& e) {
      g_observed = e.what();
    } catch (...) {
      g_observed = "other";
    }
  });
  Runtime runtime(1, 1);
  std::promise<std::pair<std::thread::id, std::string>> outcome;
  const std::function<int()> job = [] () -> int { throw std::runtime_error("disk on fire"); };
  std::thread::id job_thread;
  // Notes its thread before it throws, so the observer's thread can be compared with it.
  const std::function<int()> traced = [&]() -> int {
    job_thread = std::this_thread::get_id();
    return job();
  };
  runtime.spawn([&]() -> Task<void> {
    auto result = co_await runtime.blocking(traced);
    // By the time the task resumes, the observer has run.
    outcome.set_value({g_observer_thread, result ? std::string("no error") : g_observed});
  });
  auto future = outcome.get_future();
  const auto [thread, text] = get_within(future);
  // The observer outlives the runtime that used it, so it is removed here before other tests run.
  set_panic_observer(nullptr);
  EXPECT_EQ(text, "disk on fire");
  EXPECT_EQ(thread, job_thread);
  EXPECT_EQ(panic_observer(), nullptr);
}

TEST(Runtime, ShutdownCancelsJobsThatHaveNotRunOrNotFinished) {
  auto owner = std::make_unique<Runtime>(1, 1);  // one blocking thread: the second job queues
  Runtime& runtime = *owner;
  std::promise<void> running_started;
  std::promise<void> both_submitted;
  std::promise<void> release_running;
  auto release = release_running.get_future().share();
  std::promise<std::expected<int, JoinError>> running_outcome;
  std::promise<std::expected<int, JoinError>> queued_outcome;
  std::atomic<bool> queued_ran = false;

  runtime.spawn([&]() -> Task<void> {
    // Holds the only blocking thread until release_running is set, which keeps the second job in
    // the queue.
    running_outcome.set_value(co_await runtime.blocking([&] {
      running_started.set_value();
      release.wait();
      return 1;
    }));
  });
  runtime.spawn([&]() -> Task<void> {
    queued_outcome.set_value(co_await runtime.blocking([&] {
      queued_ran = true;
      return 2;
    }));
  });
  // One task thread: this runs once both tasks wait for their jobs.
  runtime.spawn([&]() -> Task<void> {
    both_submitted.set_value();
    co_return;
  });
  // After these two waits the state is fixed: the first job is running and the second is queued
  // behind it.
  running_started.get_future().wait();
  both_submitted.get_future().wait();

  // Destroyed on another thread because the destructor has to wait for the running job, which is
  // released only further down. Doing it here would block the test for good.
  std::thread shutdown([&] { owner.reset(); });
  // The queued job is cancelled at once, while the running one still runs.
  auto queued = queued_outcome.get_future();
  auto queued_result = get_within(queued);
  release_running.set_value();
  shutdown.join();
  auto running = running_outcome.get_future();
  auto running_result = get_within(running);

  EXPECT_FALSE(queued_ran);
  ASSERT_FALSE(queued_result);
  EXPECT_EQ(queued_result.error().kind, JoinError::Kind::Cancelled);
  EXPECT_THAT(queued_result.error().text, MatchesRegex("task [0-9]+ was cancelled"));
  ASSERT_FALSE(running_result);
  // The job did return 1, but only after the shutdown had begun, so the task is told that it was
  // cancelled and the value is dropped.
  EXPECT_EQ(running_result.error().kind, JoinError::Kind::Cancelled);
  EXPECT_THAT(running_result.error().text, MatchesRegex("task [0-9]+ was cancelled"));
  // The number in the text belongs to the single job, so two cancelled jobs never share a text.
  EXPECT_NE(queued_result.error().text, running_result.error().text);
}

TEST(Runtime, SleepingTasksDoNotHoldTheThread) {
  Events events;
  std::promise<void> both;
  std::atomic<int> finished = 0;
  auto start = std::chrono::steady_clock::now();
  Runtime runtime(1);
  runtime.spawn([&]() -> Task<void> {
    events.add("long starts");
    co_await runtime.sleep(300ms);
    events.add("long ends");
    if (++finished == 2) both.set_value();
  });
  runtime.spawn([&]() -> Task<void> {
    events.add("short starts");
    co_await runtime.sleep(100ms);
    events.add("short ends");
    if (++finished == 2) both.set_value();
  });
  auto done = both.get_future();
  get_within(done);
  // The short sleeper starts second and ends first (100 ms against 300 ms), which one thread can
  // only manage when a sleep does not occupy it.
  EXPECT_THAT(events.list(), ElementsAre("long starts", "short starts", "short ends", "long ends"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(Runtime, AnExceptionEscapingATaskIsReportedAndTheRuntimeGoesOn) {
  std::promise<void> after;
  ::testing::internal::CaptureStderr();
  {
    Runtime runtime(1);
    runtime.spawn([]() -> Task<void> {
      // The co_return below is never reached, but it makes the lambda a coroutine. Without it the
      // lambda would be an ordinary function that throws as soon as it is called.
      throw std::logic_error("broken invariant");
      co_return;
    });
    runtime.spawn([&]() -> Task<void> {
      after.set_value();
      co_return;
    });
    auto done = after.get_future();
    get_within(done);
  }  // the report was queued before the second task ran, so shutting down prints it
  std::string err = ::testing::internal::GetCapturedStderr();
  // The whole output has to match, so the failure is reported exactly once and nothing else is
  // printed.
  EXPECT_THAT(err, MatchesRegex("task [0-9]+ panicked with message \"broken invariant\"\n"));
}

TEST(Runtime, DestructionWithPendingTasksReleasesEverything) {
  AsyncLock lock;  // outlives the runtime and its waiting tasks
  // Each of the eight tasks captures a copy, so the count falls back to 1 only when all of them
  // have been destroyed.
  auto alive = std::make_shared<int>(0);
  std::promise<void> holder_sleeping;
  {
    Runtime runtime(2, 1);
    runtime.spawn([&, alive]() -> Task<void> {
      auto guard = co_await lock.lock();
      holder_sleeping.set_value();
      co_await runtime.sleep(1h);
    });
    // Makes sure the holder has the permit before the next three tasks ask for it, so those end up
    // waiting in lock().
    holder_sleeping.get_future().wait();
    for (int i = 0; i < 3; ++i) {
      runtime.spawn([&, alive]() -> Task<void> {
        auto guard = co_await lock.lock();
        co_await runtime.sleep(1h);
      });
    }
    // The single blocking thread runs these jobs one after another for at least 60 ms in all, so
    // the 50 ms pause below normally ends while one is still unfinished. The destructor then meets
    // sleeping tasks, lock waiters and a blocking job together.
    for (int i = 0; i < 3; ++i) {
      runtime.spawn([&, alive]() -> Task<void> {
        auto slept = co_await runtime.blocking([] { std::this_thread::sleep_for(20ms); });
        co_await runtime.sleep(1h);
        (void)slept;
      });
    }
    runtime.spawn([&, alive]() -> Task<void> { co_await runtime.sleep(1h); });
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(alive.use_count(), 1) << "a task frame outlived its runtime";
  EXPECT_FALSE(lock.locked()) << "a destroyed task kept the permit";
}

TEST(RunOnThreadWithStack, RunsWithTheRequestedStack) {
  constexpr std::size_t kEightMiB = 8 * 1024 * 1024;
  std::size_t stack = 0;
  bool other_thread = false;
  auto caller = std::this_thread::get_id();
  // The call returns only after the function has ended, so the locals captured by reference stay
  // alive and can be read right after it.
  auto result = run_on_thread_with_stack(kEightMiB, [&] {
    pthread_attr_t attr;
    // A failing ASSERT leaves only this lambda, not the test; stack then stays 0 and the size
    // check below fails.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = std::this_thread::get_id() != caller;
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(other_thread);
  // At least, because the system may round a stack size up.
  EXPECT_GE(stack, kEightMiB);
}

TEST(RunOnThreadWithStack, ReportsWhatTheFunctionThrewAndAStackItCannotHave) {
  // 1 << 20 is 1 MiB, large enough for the thread to start, so the error comes from the function
  // and not from the setup.
  auto thrown = run_on_thread_with_stack(1 << 20, [] { throw std::runtime_error("no windows"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "no windows");

  auto other = run_on_thread_with_stack(1 << 20, [] { throw 1; });
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "the thread ended with an exception that is not a std::exception");

  bool ran = false;
  // One byte is below the smallest stack a thread may have, so the setup fails and the function
  // must not run on some other stack instead.
  auto tiny = run_on_thread_with_stack(1, [&] { ran = true; });
  ASSERT_FALSE(tiny);
  EXPECT_FALSE(ran);
  EXPECT_THAT(tiny.error(), ::testing::StartsWith("cannot set a thread stack of 1 bytes: "));
}

}  // namespace
}  // namespace velka::platform
