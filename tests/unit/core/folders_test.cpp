#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/folders.h"
#include "support/harness.h"

namespace quillfen {
namespace {

using testing::PrivateHome;

TEST(FoldersTest, DataDirIsCreatedAndStable) {
  PrivateHome home;
  const auto first = data_dir();
  ASSERT_TRUE(first) << error_message(first.error());
  EXPECT_EQ(*first, home.roaming() / "quillfen");
  EXPECT_TRUE(std::filesystem::is_directory(*first));
  EXPECT_EQ(data_dir().value(), *first);
}

TEST(FoldersTest, DataDirCreatesMissingParents) {
  PrivateHome home;
  testing::EnvVar config("XDG_CONFIG_HOME", (home.root() / "a" / "b").string());
  ASSERT_TRUE(data_dir());
  EXPECT_TRUE(std::filesystem::is_directory(home.root() / "a" / "b" / "quillfen"));
}

TEST(FoldersTest, FileInTheWayIsAnIoError) {
  PrivateHome home;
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

class SetupLockTest : public ::testing::Test {
 protected:
  PrivateHome home;
  std::filesystem::path lock_path = home.root() / "setup.lock";

  // Runs `acquire_setup_lock` in a child process; true when the child got the lock.
  bool child_gets_lock() {
    const pid_t pid = ::fork();
    if (pid == 0) _exit(acquire_setup_lock(lock_path) ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(SetupLockTest, SecondHolderIsRefusedAtOnce) {
  auto first = acquire_setup_lock(lock_path);
  ASSERT_TRUE(first);
  const auto second = acquire_setup_lock(lock_path);
  ASSERT_FALSE(second);
  EXPECT_EQ(error_message(second.error()), "配置错误: 另一个 Quillfen 正在配置，请稍后重试");
  EXPECT_FALSE(child_gets_lock());
}

TEST_F(SetupLockTest, GrantedAfterRelease) {
  {
    auto held = acquire_setup_lock(lock_path);
    ASSERT_TRUE(held);
  }
  EXPECT_TRUE(child_gets_lock());
  EXPECT_TRUE(acquire_setup_lock(lock_path));
  EXPECT_TRUE(std::filesystem::exists(lock_path));  // the file stays
}

TEST_F(SetupLockTest, GrantedAfterTheHolderProcessWasKilled) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto held = acquire_setup_lock(lock_path);
    const char c = held ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(acquire_setup_lock(lock_path));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(acquire_setup_lock(lock_path));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(SetupLockTest, UnopenableFileIsAnIoError) {
  const auto r = acquire_setup_lock(home.root() / "missing" / "setup.lock");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::Io);
}

}  // namespace
}  // namespace quillfen
