// Contract of the exclusive file lock, the same for every system: one open handle holds it,
// against other handles of this process and against other processes, until it is closed or its
// process ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/file_lock.h"
#include "support/platform_harness.h"

namespace quillfen::platform {
namespace {

constexpr int kGranted = 0;
constexpr int kBusy = 3;
constexpr int kOpenFailed = 4;

// Takes the lock, reports it by creating "<path>.held", and keeps it until the process is killed
// (or, should the test itself die first, for five minutes).
const testing::ChildRole kHolder("lock-holder", [](const std::string& path) {
  auto lock = lock_file_exclusive(path);
  if (!lock) return lock.error().failure == LockFailure::Busy ? kBusy : kOpenFailed;
  testing::write_file(path + ".held", "");
  for (int i = 0; i < 300; ++i) std::this_thread::sleep_for(std::chrono::seconds(1));
  return kGranted;
});

// Tries the lock once and says how it went in its exit code.
const testing::ChildRole kTrier("lock-try", [](const std::string& path) {
  auto lock = lock_file_exclusive(path);
  if (lock) return kGranted;
  return lock.error().failure == LockFailure::Busy ? kBusy : kOpenFailed;
});

class FileLockTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::filesystem::path path = dir.path() / "setup.lock";

  bool busy() {
    auto lock = lock_file_exclusive(path);
    return !lock && lock.error().failure == LockFailure::Busy;
  }
  int child_try() { return testing::ChildProcess("lock-try", path.string()).wait(); }
};

TEST_F(FileLockTest, CreatesAMissingFileAndNeverTruncates) {
  {
    auto lock = lock_file_exclusive(path);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->held());
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  testing::write_file(path, "left by someone");
  auto lock = lock_file_exclusive(path);
  ASSERT_TRUE(lock);
  EXPECT_EQ(testing::read_file(path), "left by someone");
}

TEST_F(FileLockTest, SecondHandleOfThisProcessIsRefusedUntilTheFirstCloses) {
  auto first = lock_file_exclusive(path);
  ASSERT_TRUE(first);
  EXPECT_TRUE(busy()) << "same thread";
  bool busy_elsewhere = false;
  std::thread([&] { busy_elsewhere = busy(); }).join();
  EXPECT_TRUE(busy_elsewhere) << "another thread";

  FileLock moved = std::move(*first);
  EXPECT_FALSE(first->held());
  EXPECT_TRUE(busy()) << "a moved lock is still held";
  moved = FileLock();
  EXPECT_FALSE(busy()) << "closing the handle releases";
}

TEST_F(FileLockTest, OtherProcessIsRefusedWhileHeld) {
  {
    auto lock = lock_file_exclusive(path);
    ASSERT_TRUE(lock);
    EXPECT_EQ(child_try(), kBusy);
  }
  EXPECT_EQ(child_try(), kGranted);
}

TEST_F(FileLockTest, HolderThatIsKilledLeavesTheLockFree) {
  testing::ChildProcess holder("lock-holder", path.string());
  ASSERT_TRUE(testing::wait_for_file(path.string() + ".held")) << "the holder never took the lock";
  EXPECT_TRUE(busy());
  holder.kill();
  holder.wait();
  auto lock = lock_file_exclusive(path);
  EXPECT_TRUE(lock) << "a dead holder keeps nothing";
}

TEST_F(FileLockTest, AWaitingLockIsGrantedOnlyOnceTheHolderEnds) {
  testing::ChildProcess holder("lock-holder", path.string());
  ASSERT_TRUE(testing::wait_for_file(path.string() + ".held")) << "the holder never took the lock";
  std::atomic<bool> released{false};
  bool granted_after_release = false;
  std::thread waiter([&] {
    auto lock = wait_for_file_lock(path);
    granted_after_release = lock && lock->held() && released.load();
  });
  released = true;  // before the holder ends, so a grant while it held the lock shows as false
  holder.kill();
  holder.wait();
  waiter.join();
  EXPECT_TRUE(granted_after_release);
}

TEST_F(FileLockTest, FileThatCannotBeOpenedIsAnOpenFailure) {
  for (auto* take : {&lock_file_exclusive, &wait_for_file_lock}) {
    auto lock = take(dir.path() / "missing" / "setup.lock");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().failure, LockFailure::Open);
    EXPECT_TRUE(lock.error().code);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
  }
}

}  // namespace
}  // namespace quillfen::platform
