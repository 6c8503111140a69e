// Runs each command as a task of its own on a pool of warm workers (as many as the machine has
// cores). A task blocked on the network, a file or a lock never keeps another from starting:
// when a queued task has waited a moment while every allowed worker is busy, the pool's standby
// thread allows one more worker and takes the task itself. Workers beyond the warm ones leave
// after a few seconds idle.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace quillfen::tasks {

// Starts `task` and returns at once. Anything the task throws is caught and dropped; callers that
// need to answer a throw catch it themselves.
void spawn(std::function<void()> task);

struct PoolOptions {
  std::size_t warm = 0;                      // 0: the machine's core count
  std::chrono::milliseconds grow_after{20};  // a queued task's longest wait before one more worker is allowed
  std::chrono::milliseconds idle_for{5000};  // a worker beyond the warm ones leaves after this long idle
};

// The pool behind spawn(); tests make pools of their own.
class Pool {
 public:
  explicit Pool(PoolOptions options = {});
  // Waits for every thread to leave; tasks still running must be about to end.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void spawn(std::function<void()> task);

  // Threads started since the pool was made (a test hook).
  std::size_t threads_started() const;

  struct State;

 private:
  State* state_;
};

}  // namespace quillfen::tasks
