// Installing on Linux: the verified package replaces the program file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "shell/updater.h"
#include "support/harness.h"

namespace quillfen::shell {
namespace {

namespace fs = std::filesystem;
using quillfen::testing::read_file;
using quillfen::testing::TempDir;
using quillfen::testing::write_file;

// Failures are recorded without stopping, so callers still get an object; the package is created
// for `target` and holds `bytes`.
PackageFile downloaded(const fs::path& target, std::string_view bytes) {
  auto package = PackageFile::create(target);
  EXPECT_TRUE(package) << package.error();
  EXPECT_TRUE(package->append(bytes));
  return std::move(*package);
}

// Counts the directory's entries; the tests expect only the program file, so any temporary or
// package file left behind raises the count.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(InstallTest, ReplacesTheProgramFileAndKeepsItsMode) {
  TempDir dir;
  const fs::path exe = dir.path() / "larchmere";
  write_file(exe, "old");
  ASSERT_EQ(::chmod(exe.c_str(), 0750), 0);
  ASSERT_TRUE(install_update(exe, downloaded(exe, "new program")));
  EXPECT_EQ(read_file(exe), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so
  // 0750 must come through unchanged.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(entries(dir.path()), 1u) << "no temporary file left";
}

TEST(InstallTest, AFailedReplaceLeavesEverythingAsItWas) {
  TempDir dir;
  const fs::path target = dir.path() / "larchmere";  // a folder: nothing can be renamed over it
  fs::create_directories(target / "inside");
  auto r = install_update(target, downloaded(target, "new"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("无法安装更新"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(entries(dir.path()), 1u) << "no temporary file left";
}

TEST(InstallTest, AMissingProgramFileIsAnErrorAndAnUninstalledPackageGoes) {
  TempDir dir;
  // The program file never existed, so installing fails and must not create it.
  EXPECT_FALSE(install_update(dir.path() / "gone", downloaded(dir.path() / "gone", "new")));
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
  { const PackageFile dropped = downloaded(dir.path() / "gone", "new"); }
  // A PackageFile destroyed without being installed removes its file, leaving the folder empty.
  EXPECT_EQ(entries(dir.path()), 0u);
}

}  // namespace
}  // namespace quillfen::shell
