/*
 * Tests the program's folders and its setup lock inside a private home. data_dir creates and
 * returns the quillfen folder under roaming app data, while codex_home only names .codex under
 * home. acquire_setup_lock is tried against itself and against child processes. Those children are
 * started through named ChildRole entries, which run the lambdas registered here with the lock
 * path as their argument.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/folders.h"
#include "support/harness.h"
#include "support/text.h"

namespace quillfen {
namespace {

using testing::PrivateHome;

TEST(FoldersTest, DataDirIsCreatedAndStable) {
  PrivateHome home;
  const auto first = data_dir();
  ASSERT_TRUE(first) << error_message(first.error());
  EXPECT_EQ(*first, home.roaming() / "quillfen");
  EXPECT_TRUE(std::filesystem::is_directory(*first));
  // A second call finds the folder already there and gives the same path.
  EXPECT_EQ(data_dir().value(), *first);
}

TEST(FoldersTest, DataDirCreatesMissingParents) {
  PrivateHome home;
  // Points roaming app data at a folder whose parents do not exist yet.
  home.move(platform::KnownFolder::RoamingAppData, home.root() / "a" / "b");
  ASSERT_TRUE(data_dir());
  EXPECT_TRUE(std::filesystem::is_directory(home.root() / "a" / "b" / "quillfen"));
}

TEST(FoldersTest, FileInTheWayIsAnIoError) {
  PrivateHome home;
  // A regular file where the folder belongs cannot become a folder.
  testing::write_file(home.roaming() / "quillfen", "x");
  const auto dir = data_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind, AppError::Kind::Io);
}

TEST(FoldersTest, CodexHomeIsNotCreated) {
  PrivateHome home;
  const auto dir = codex_home();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, home.home() / ".codex");
  EXPECT_FALSE(std::filesystem::exists(*dir));
}

// Another process: takes the lock at the path given; exits 0 when it got it.
const testing::ChildRole kTakeLock("take-setup-lock", [](const std::string& path) {
  // Exit status 0 or 1 is what child_gets_lock reads.
  return acquire_setup_lock(text::to_path(path)) ? 0 : 1;
});
// Takes the lock, reports it in the file "PATH.held" and keeps it until it is killed.
const testing::ChildRole kHoldLock("hold-setup-lock", [](const std::string& path) {
  auto held = acquire_setup_lock(text::to_path(path));
  if (!held) return 1;
  testing::write_file(text::to_path(path + ".held"), "");
  // The kill test ends the child long before this; 3 would show it ran out of time instead.
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 3;
});

class SetupLockTest : public ::testing::Test {
 protected:
  PrivateHome home;
  std::filesystem::path lock_path = home.root() / "setup.lock";

  // Runs `acquire_setup_lock` in a child process; true when the child got the lock.
  bool child_gets_lock() { return testing::ChildProcess("take-setup-lock", text::path_text(lock_path)).wait() == 0; }
};

TEST_F(SetupLockTest, SecondHolderIsRefusedAtOnce) {
  auto first = acquire_setup_lock(lock_path);
  ASSERT_TRUE(first);
  const auto second = acquire_setup_lock(lock_path);
  ASSERT_FALSE(second);
  EXPECT_EQ(error_message(second.error()), "配置错误: 另一个 Quillfen 正在配置，请稍后重试");
  // Refused both in the same process and from another process while first is alive.
  EXPECT_FALSE(child_gets_lock());
}

TEST_F(SetupLockTest, GrantedAfterRelease) {
  {
    auto held = acquire_setup_lock(lock_path);
    ASSERT_TRUE(held);
  }
  // held went out of scope above, which released the lock.
  EXPECT_TRUE(child_gets_lock());
  EXPECT_TRUE(acquire_setup_lock(lock_path));
  EXPECT_TRUE(std::filesystem::exists(lock_path));  // the file stays
}

TEST_F(SetupLockTest, GrantedAfterTheHolderProcessWasKilled) {
  testing::ChildProcess holder("hold-setup-lock", text::path_text(lock_path));
  // Waits for the child's report so that the refusal below really meets a held lock.
  ASSERT_TRUE(testing::wait_for_file(text::to_path(text::path_text(lock_path) + ".held")));
  EXPECT_FALSE(acquire_setup_lock(lock_path));
  holder.kill();
  holder.wait();
  // Killing the holder frees the lock without any release code of its own running.
  EXPECT_TRUE(acquire_setup_lock(lock_path));
}

TEST_F(SetupLockTest, UnopenableFileIsAnIoError) {
  // The missing folder is not created for the lock file.
  const auto r = acquire_setup_lock(home.root() / "missing" / "setup.lock");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::Io);
}

}  // namespace
}  // namespace quillfen
