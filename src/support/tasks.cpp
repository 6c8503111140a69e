#include "support/tasks.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quillfen::tasks {

using Clock = std::chrono::steady_clock;

struct Pool::State {
  struct Job {
    std::function<void()> task;
    Clock::time_point queued;
  };

  PoolOptions options;
  std::mutex m;
  std::condition_variable cv;       // work queued, a worker freed, or the pool closing
  std::condition_variable gone_cv;  // a thread left
  std::deque<Job> queue;
  std::size_t threads = 0;  // alive, including ones still starting
  std::size_t running = 0;  // running a task
  std::size_t allowed = 0;  // most tasks running at once; grows while tasks block
  std::size_t started = 0;
  bool watching = false;  // a free thread is timing the queue's oldest task
  bool closing = false;
  Clock::time_point last_growth{};

  // With `m` held. Starts a thread when none is free to take or time the queue.
  void ensure_free_thread() {
    if (threads > running || closing) return;
    ++threads;
    ++started;
    std::thread([this] { work(); }).detach();
  }

  void work() {
    std::unique_lock guard(m);
    for (;;) {
      if (!queue.empty() && running < allowed) {
        Job job = std::move(queue.front());
        queue.pop_front();
        ++running;
        if (!queue.empty()) ensure_free_thread();
        guard.unlock();
        try {
          job.task();
        } catch (...) {}
        job.task = nullptr;  // whatever it holds goes before the next task starts
        guard.lock();
        --running;
        continue;
      }
      if (closing && queue.empty()) break;
      if (!queue.empty() && !watching) {
        // Every allowed worker is busy: if the oldest task is still waiting a moment from now,
        // they are blocked, and one more may run. Growth is spaced so a queue of quick tasks
        // behind blocked ones does not start a thread each.
        watching = true;
        auto due = [&] { return std::max(queue.front().queued, last_growth) + options.grow_after; };
        cv.wait_until(guard, due());
        watching = false;
        if (!queue.empty() && running >= allowed && Clock::now() >= due()) {
          ++allowed;
          last_growth = Clock::now();
        }
        cv.notify_one();  // hand the watch on if this thread now takes a task
        continue;
      }
      if (!queue.empty()) {
        cv.wait(guard);  // another thread times the queue
        continue;
      }
      const bool idle_out = cv.wait_for(guard, options.idle_for) == std::cv_status::timeout;
      if (idle_out && queue.empty() && !closing) {
        if (allowed > options.warm) --allowed;
        if (threads > options.warm) break;
      }
    }
    --threads;
    gone_cv.notify_all();
  }
};

Pool::Pool(PoolOptions options) : state_(new State) {
  if (options.warm == 0) options.warm = std::max(1u, std::thread::hardware_concurrency());
  state_->options = options;
  state_->allowed = options.warm;
}

Pool::~Pool() {
  {
    std::unique_lock guard(state_->m);
    state_->closing = true;
    state_->cv.notify_all();
    state_->gone_cv.wait(guard, [&] { return state_->threads == 0; });
  }
  delete state_;
}

void Pool::spawn(std::function<void()> task) {
  std::lock_guard guard(state_->m);
  state_->queue.push_back({std::move(task), Clock::now()});
  state_->ensure_free_thread();
  state_->cv.notify_one();
}

std::size_t Pool::threads_started() const {
  std::lock_guard guard(state_->m);
  return state_->started;
}

namespace {

// Never destroyed: workers may still be running when the process ends.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void spawn(std::function<void()> task) { pool().spawn(std::move(task)); }

}  // namespace quillfen::tasks
