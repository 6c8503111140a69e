/*
 * Exercises the first-come locks in support/sync.h by parking threads on a held lock and polling
 * the lock's own counters until each is queued. This fixes arrival order before any release.
 * FifoMutex must serve waiters in queue order and refuse try_lock while anyone waits. FifoRwLock
 * must let readers share yet hold back a reader that arrives after a waiting writer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "support/sync.h"

namespace quillfen {
namespace {

// Polls every millisecond with no timeout, so a test whose state never comes hangs instead of
// failing.
void wait_until(const std::function<bool()>& ready) {
  while (!ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Starts `n` threads one after another, each only once the previous one is queued on the held
// mutex, and returns the order in which they got it.
std::vector<int> arrival_order(FifoMutex& lock, int n) {
  std::vector<int> order;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      std::unique_lock guard(lock);
      std::lock_guard g(m);
      order.push_back(i);
    });
    // queued() counts the holder as well as the waiters. The caller holds the lock, so thread i is
    // in line once the count reaches i + 2, and only then does the next thread start.
    wait_until([&] { return lock.queued() == static_cast<std::uint64_t>(i) + 2; });
  }
  // arrival_order expects the caller to hold the lock on entry. Releasing it here lets the queued
  // threads take it one by one.
  lock.unlock();
  for (auto& t : threads) t.join();
  return order;
}

TEST(SyncTest, MutexServesWaitersInArrivalOrder) {
  FifoMutex m;
  m.lock();
  EXPECT_FALSE(m.try_lock());
  EXPECT_EQ(arrival_order(m, 5), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

TEST(SyncTest, TryLockFailsWhileSomeoneWaits) {
  FifoMutex m;
  m.lock();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    m.lock();
    got = true;
    m.unlock();
  });
  wait_until([&] { return m.queued() == 2; });
  EXPECT_FALSE(m.try_lock());
  m.unlock();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

TEST(SyncTest, ReadersShareAndAWaitingWriterHoldsBackLaterReaders) {
  FifoRwLock rw;
  rw.lock_shared();
  rw.lock_shared();  // two readers at once
  std::atomic<int> stage{0};
  std::thread writer([&] {
    rw.lock();
    stage = 1;
    rw.unlock();
  });
  // waiting() counts only blocked threads, so 1 means the writer is parked behind the two readers.
  wait_until([&] { return rw.waiting() == 1; });
  std::thread late_reader([&] {
    rw.lock_shared();
    EXPECT_EQ(stage.load(), 1);  // came after the writer, so served after it
    rw.unlock_shared();
  });
  // The late reader blocks even though only readers hold the lock, because the writer is ahead of
  // it.
  wait_until([&] { return rw.waiting() == 2; });
  EXPECT_EQ(stage.load(), 0);
  // Once both readers leave, the writer runs first and sets stage to 1, and the late reader
  // follows.
  rw.unlock_shared();
  rw.unlock_shared();
  writer.join();
  late_reader.join();
}

TEST(SyncTest, ProtectedValueCopiesAndReplaces) {
  RwProtected<std::string> v{"a"};
  EXPECT_EQ(v.copy(), "a");
  v.replace("b");
  EXPECT_EQ(v.read([](const std::string& s) { return s.size(); }), 1u);
  EXPECT_EQ(v.copy(), "b");
}

}  // namespace
}  // namespace quillfen
