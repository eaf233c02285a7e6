// Tests of the webhook runtime: jobs and timers on both forms, workers running side by side,
// and a shutdown that joins every thread and drops pending work without running it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "events/runtime.hpp"

namespace velmora::events {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A flag that a job sets and the test waits for, with a bound.
class Signal {
 public:
  // Notifies under the lock, so that a waiter that returns and destroys the signal cannot do so
  // while the notification is still under way.
  void set() {
    std::lock_guard lock(m_);
    set_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds bound = 5s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, bound, [&] { return set_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

Runtime make(RuntimeFlavor flavor) {
  auto runtime =
      flavor == RuntimeFlavor::MultiThread ? Runtime::multi_thread(2) : Runtime::current_thread();
  EXPECT_TRUE(runtime.has_value()) << runtime.error();
  return std::move(*runtime);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 5s) {
  const auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class RuntimeForms : public ::testing::TestWithParam<RuntimeFlavor> {};

TEST_P(RuntimeForms, RunsJobsOnItsOwnThreads) {
  Runtime runtime = make(GetParam());
  const RuntimeHandle handle = runtime.handle();
  Signal ran;
  bool on_runtime = false;
  handle.spawn([&] {
    const auto current = RuntimeHandle::current();
    on_runtime = current.has_value() && *current == handle;
    ran.set();
  });
  ASSERT_TRUE(ran.wait());
  EXPECT_TRUE(on_runtime);
  EXPECT_FALSE(RuntimeHandle::current().has_value());
}

TEST_P(RuntimeForms, FiresTimersInDeadlineOrderAndNeverEarly) {
  Runtime runtime = make(GetParam());
  std::mutex m;
  std::vector<int> order;
  std::vector<Clock::duration> waited(3);
  Signal all;
  const auto start = Clock::now();
  const std::chrono::milliseconds delays[] = {60ms, 20ms, 40ms};
  for (int i = 0; i < 3; ++i) {
    runtime.handle().spawn_after(delays[i], [&, i] {
      std::lock_guard lock(m);
      waited[i] = Clock::now() - start;
      order.push_back(i);
      if (order.size() == 3) all.set();
    });
  }
  ASSERT_TRUE(all.wait());
  std::lock_guard lock(m);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0}));
  for (int i = 0; i < 3; ++i) EXPECT_GE(waited[i], delays[i]);
}

TEST_P(RuntimeForms, ShutdownJoinsAndDropsPendingWorkUnrun) {
  Runtime runtime = make(GetParam());
  const RuntimeHandle handle = runtime.handle();
  auto token = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  handle.spawn_after(std::chrono::hours(1), [token, &ran] { ran = true; });
  EXPECT_EQ(token.use_count(), 2);

  const auto start = Clock::now();
  runtime.shutdown();
  EXPECT_LT(Clock::now() - start, 5s);  // nothing waits for the hour-long timer
  EXPECT_EQ(handle.live_threads(), 0u);
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1);  // the timer's captures are gone

  // Work handed to a runtime that has shut down is dropped at once.
  handle.spawn([token, &ran] { ran = true; });
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(ran);
}

TEST_P(RuntimeForms, CanBeShutDownFromItsOwnJob) {
  auto runtime = std::make_unique<Runtime>(make(GetParam()));
  const RuntimeHandle handle = runtime->handle();
  Signal done;
  handle.spawn([&] {
    runtime->shutdown();
    done.set();
  });
  ASSERT_TRUE(done.wait());
  EXPECT_TRUE(wait_until([&] { return handle.live_threads() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Flavors, RuntimeForms,
                         ::testing::Values(RuntimeFlavor::MultiThread,
                                           RuntimeFlavor::CurrentThread),
                         [](const ::testing::TestParamInfo<RuntimeFlavor>& info) {
                           return info.param == RuntimeFlavor::MultiThread ? "MultiThread"
                                                                           : "CurrentThread";
                         });

TEST(MultiThreadRuntime, RunsAsManyJobsAtOnceAsItHasWorkers) {
  auto runtime = Runtime::multi_thread(3);
  ASSERT_TRUE(runtime.has_value());
  const RuntimeHandle handle = runtime->handle();
  EXPECT_EQ(handle.worker_count(), 3u);
  EXPECT_EQ(handle.live_threads(), 4u);  // the workers and the driver
  std::atomic<int> arrived{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    handle.spawn([&] {
      ++arrived;
      // Ends only once all three are running together.
      wait_until([&] { return arrived.load() == 3; });
      ++finished;
    });
  }
  EXPECT_TRUE(wait_until([&] { return finished.load() == 3; }));
}

TEST(MultiThreadRuntime, DefaultsToOneWorkerPerProcessor) {
  auto runtime = Runtime::multi_thread();
  ASSERT_TRUE(runtime.has_value());
  EXPECT_EQ(runtime->handle().worker_count(), available_processors());
  EXPECT_EQ(runtime->handle().live_threads(), available_processors() + 1);
}

TEST(CurrentThreadRuntime, RunsEverythingOnOneThread) {
  auto runtime = Runtime::current_thread();
  ASSERT_TRUE(runtime.has_value());
  const RuntimeHandle handle = runtime->handle();
  EXPECT_EQ(handle.live_threads(), 1u);
  std::mutex m;
  std::vector<std::thread::id> threads;
  Signal done;
  for (int i = 0; i < 4; ++i) {
    handle.spawn([&] {
      std::lock_guard lock(m);
      threads.push_back(std::this_thread::get_id());
      if (threads.size() == 4) done.set();
    });
  }
  ASSERT_TRUE(done.wait());
  std::lock_guard lock(m);
  for (const auto& id : threads) EXPECT_EQ(id, threads.front());
}

}  // namespace
}  // namespace velmora::events
