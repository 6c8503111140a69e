#include "support/tasks.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quillfen::tasks {
namespace {

class Pool {
 public:
  void spawn(std::function<void()> task) {
    std::unique_lock guard(m_);
    queue_.push_back(std::move(task));
    if (idle_ >= queue_.size()) {
      guard.unlock();
      cv_.notify_one();
      return;
    }
    std::thread([this] { work(); }).detach();
  }

 private:
  void work() {
    std::unique_lock guard(m_);
    for (;;) {
      while (!queue_.empty()) {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        try {
          task();
        } catch (...) {}
        guard.lock();
      }
      ++idle_;
      const bool woke = cv_.wait_for(guard, std::chrono::seconds(30), [&] { return !queue_.empty(); });
      --idle_;
      if (!woke) return;  // idle long enough: let the thread go
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
};

// Never destroyed: detached workers may still be running when the process ends.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void spawn(std::function<void()> task) { pool().spawn(std::move(task)); }

}  // namespace quillfen::tasks
