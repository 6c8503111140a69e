// Installer discovery where folder permissions keep a reader out (POSIX permissions; Windows keeps
// readers out by access control lists instead).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "install/installer.h"
#include "support/harness.h"

namespace quillfen::install {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::make_tree;

// Runs `check` in a child that folders without permissions keep out, also when the tests run
// with privileges that ignore permissions (the child then gives them up); its exit code is the
// number of failed expectations.
int run_unprivileged(const fs::path& tree, const std::function<int()>& check) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    if (::access(tree.c_str(), R_OK | X_OK) != 0) ::_exit(101);
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

TEST(FindInTree, AFolderThatCannotBeListed) {
  TempDir dir;
  make_tree(dir.path(), {"ok/app.msix", "ok/setup.exe", "locked/inner.cmd"});
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
  }
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir.path() / "locked", fs::perms::none);
  const fs::path root = dir.path();
  const int failures = run_unprivileged(root, [root] {
    int failed = 0;
    const auto installer = find_installer(root);
    if (installer || installer.error().kind != AppError::Kind::Io) ++failed;
    if (find_msix_package(root) != root / "ok" / "app.msix") ++failed;
    const auto lines = list_extracted_entries(root);
    if (lines.size() != 4) ++failed;  // ok/, ok\app.msix, ok\setup.exe, locked/
    return failed;
  });
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
  if (failures == 101) GTEST_SKIP() << "the temporary folder is out of reach of an unprivileged child";
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace quillfen::install
