/*
 * Two first-come locks, each built on a std::mutex and a condition variable. FifoMutex is a ticket
 * lock: lock draws a ticket and sleeps until now_serving_ reaches it. FifoRwLock queues Waiter
 * records that live on the waiting threads' stacks. On each unlock, grant_waiters grants from the
 * front in order, several readers together, and stops at a writer while readers still hold the
 * lock.
 */
#include "support/sync.h"

namespace quillfen {

void FifoMutex::lock() {
  std::unique_lock guard(m_);
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(guard, [&] { return now_serving_ == ticket; });
}

bool FifoMutex::try_lock() {
  std::lock_guard guard(m_);
  if (next_ticket_ != now_serving_) return false;
  ++next_ticket_;
  return true;
}

std::uint64_t FifoMutex::queued() {
  std::lock_guard guard(m_);
  return next_ticket_ - now_serving_;
}

void FifoMutex::unlock() {
  {
    std::lock_guard guard(m_);
    ++now_serving_;
  }
  cv_.notify_all();
}

void FifoRwLock::grant_waiters() {
  while (!queue_.empty() && !writer_) {
    Waiter* w = queue_.front();
    if (w->writer) {
      if (readers_ != 0) break;
      writer_ = true;
    } else {
      ++readers_;
    }
    w->granted = true;
    queue_.pop_front();
  }
}

void FifoRwLock::lock() {
  std::unique_lock guard(m_);
  if (queue_.empty() && !writer_ && readers_ == 0) {
    writer_ = true;
    return;
  }
  Waiter me{true};
  queue_.push_back(&me);
  cv_.wait(guard, [&] { return me.granted; });
}

void FifoRwLock::lock_shared() {
  std::unique_lock guard(m_);
  // A new reader bypasses the queue only when nobody waits, so it never overtakes a queued writer.
  if (queue_.empty() && !writer_) {
    ++readers_;
    return;
  }
  Waiter me{false};
  queue_.push_back(&me);
  cv_.wait(guard, [&] { return me.granted; });
}

std::size_t FifoRwLock::waiting() {
  std::lock_guard guard(m_);
  return queue_.size();
}

void FifoRwLock::unlock() {
  {
    std::lock_guard guard(m_);
    writer_ = false;
    grant_waiters();
  }
  cv_.notify_all();
}

void FifoRwLock::unlock_shared() {
  {
    std::lock_guard guard(m_);
    --readers_;
    grant_waiters();
  }
  cv_.notify_all();
}

}  // namespace quillfen
