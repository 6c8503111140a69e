// Locks that serve waiters first come, first served (std::mutex and std::shared_mutex promise no order).
// Waiting blocks the calling thread; the task runner adds threads so that a blocked task never
// holds up another.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace quillfen {

class FifoMutex {
 public:
  void lock();
  bool try_lock();  // only when nobody holds it and nobody waits
  void unlock();
  // Holder and waiters together; lets callers see that a waiter has really queued.
  std::uint64_t queued();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
};

class FifoRwLock {
 public:
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();
  // Waiters not yet served.
  std::size_t waiting();

 private:
  struct Waiter {
    bool writer;
    bool granted = false;
  };
  void grant_waiters();  // with m_ held

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Waiter*> queue_;
  int readers_ = 0;
  bool writer_ = false;
};

// A value behind a FifoRwLock; callers only ever copy it out or replace it.
template <class T>
class RwProtected {
 public:
  explicit RwProtected(T value) : value_(std::move(value)) {}

  T copy() const {
    std::shared_lock guard(lock_);
    return value_;
  }
  template <class F>
  auto read(F&& f) const {
    std::shared_lock guard(lock_);
    return f(static_cast<const T&>(value_));
  }
  template <class F>
  auto write(F&& f) {
    std::unique_lock guard(lock_);
    return f(value_);
  }
  void replace(T value) {
    std::unique_lock guard(lock_);
    value_ = std::move(value);
  }

 private:
  mutable FifoRwLock lock_;
  T value_;
};

}  // namespace quillfen
