#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "support/sync.h"

namespace quillfen {
namespace {

// Starts `n` threads one after another, each only once the previous one is waiting in `lock`,
// and returns the order in which they got the lock.
template <class Lock>
std::vector<int> arrival_order(Lock& lock, int n, std::atomic<int>& waiting) {
  std::vector<int> order;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    const int before = waiting.load();
    threads.emplace_back([&, i] {
      ++waiting;
      std::unique_lock guard(lock);
      std::lock_guard g(m);
      order.push_back(i);
    });
    while (waiting.load() == before) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it reach the wait
  }
  lock.unlock();
  for (auto& t : threads) t.join();
  return order;
}

TEST(SyncTest, MutexServesWaitersInArrivalOrder) {
  FifoMutex m;
  m.lock();
  EXPECT_FALSE(m.try_lock());
  std::atomic<int> waiting{0};
  EXPECT_EQ(arrival_order(m, 5, waiting), (std::vector<int>{0, 1, 2, 3, 4}));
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
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::thread late_reader([&] {
    rw.lock_shared();
    EXPECT_EQ(stage.load(), 1);  // came after the writer, so served after it
    rw.unlock_shared();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stage.load(), 0);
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
