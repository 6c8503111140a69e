#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "support/tasks.h"

namespace quillfen::tasks {
namespace {

using namespace std::chrono_literals;

// Holds every task that waits on it until opened.
class Gate {
 public:
  void wait() {
    std::unique_lock guard(m_);
    cv_.wait(guard, [&] { return open_; });
  }
  void open() {
    std::lock_guard guard(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A hang guard only: the tasks under test take microseconds.
constexpr auto kHang = 60s;

TEST(TasksTest, BlockedTasksNeverKeepAnotherFromRunning) {
  for (const std::size_t warm : {1u, 3u}) {
    SCOPED_TRACE(warm);
    Gate gate;
    Pool pool({.warm = warm, .grow_after = 1ms});
    // Every warm worker, and then some, blocked at once.
    for (std::size_t i = 0; i < warm + 2; ++i) pool.spawn([&] { gate.wait(); });
    std::promise<void> ran;
    pool.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(kHang), std::future_status::ready);
    gate.open();
  }
}

TEST(TasksTest, BurstRunsOnTheWarmWorkers) {
  constexpr int kTasks = 1000;
  constexpr std::size_t kWarm = 4;
  // Neither growth nor leaving within the test's time, so the count shows the burst alone.
  Pool pool({.warm = kWarm, .grow_after = 1h, .idle_for = 1h});
  std::atomic<int> done = 0;
  std::promise<void> all;
  for (int i = 0; i < kTasks; ++i) {
    pool.spawn([&] {
      if (done.fetch_add(1) + 1 == kTasks) all.set_value();
    });
  }
  ASSERT_EQ(all.get_future().wait_for(kHang), std::future_status::ready);
  // The warm workers and the one standby that times the queue.
  EXPECT_LE(pool.threads_started(), kWarm + 1);
}

TEST(TasksTest, ThrowingTaskLeavesTheWorkerServing) {
  Pool pool({.warm = 1});
  pool.spawn([] { throw 1; });
  std::promise<void> ran;
  pool.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(kHang), std::future_status::ready);
}

}  // namespace
}  // namespace quillfen::tasks
