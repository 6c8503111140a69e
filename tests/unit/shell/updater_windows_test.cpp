// Installing on Windows: the verified package is an installer, started from the temporary folder,
// after which the application ends with exit code 0.
#include <gtest/gtest.h>

#include "shell/updater.h"
#include "support/harness.h"
#include "support/test_paths.h"
#include "support/text.h"

namespace quillfen::shell {
namespace {

namespace fs = std::filesystem;
using quillfen::testing::read_file;
using quillfen::testing::TempDir;

class WindowsInstallTest : public ::testing::Test {
 protected:
  // The temporary known folder is moved to temp_, so packages land where the test can list them.
  void SetUp() override { folders_.move(platform::KnownFolder::Temp, temp_.path()); }

  // The package is created for exe_; the first test checks that its file lies in the temporary
  // folder.
  PackageFile downloaded(std::string_view bytes) {
    auto package = PackageFile::create(exe_);
    EXPECT_TRUE(package) << package.error();
    EXPECT_TRUE(package->append(bytes));
    return std::move(*package);
  }

  std::vector<fs::path> in_temp() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(temp_.path())) found.push_back(e.path());
    return found;
  }

  TempDir temp_;
  quillfen::testing::KnownFolders folders_;
  fs::path exe_ = temp_.path() / "Program Files" / "Larchmere" / "larchmere.exe";
  // The fake installer is read from the build's binary folder and is the package content in the
  // first test.
  std::string installer_ = read_file(fs::path(quillfen::testing::binary_dir()) / "quillfen_fake_installer.exe");
};

TEST_F(WindowsInstallTest, TheInstallerIsStartedFromTheTemporaryFolderAndStays) {
  auto package = downloaded(installer_);
  const fs::path file = package.path();
  EXPECT_EQ(file.parent_path(), temp_.path());
  // The downloaded file's name must match the form the updater recognises as its own.
  EXPECT_TRUE(is_package_file_name(exe_, text::path_text(file.filename()))) << text::path_text(file);
  ASSERT_TRUE(install_update(exe_, std::move(package)));
  // The installer's run is shown by a file named after the package with ".ran" added.
  EXPECT_TRUE(quillfen::testing::wait_for_file(fs::path(file.native() + L".ran"))) << "the installer ran";
  EXPECT_EQ(read_file(file), installer_) << "the installer runs from its file, which stays";
}

TEST_F(WindowsInstallTest, AnInstallerThatCannotStartIsAnErrorAndGoes) {
  // The bytes begin with "MZ" but are no program, so starting them fails.
  auto started = install_update(exe_, downloaded("MZ but not a program"));
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("无法启动更新安装程序"), std::string::npos) << started.error();
  EXPECT_NE(started.error().find("请"), std::string::npos) << started.error();
  // The failed package file is removed, and so is one that is dropped without being installed.
  EXPECT_TRUE(in_temp().empty()) << "nothing is left behind";
  { const PackageFile dropped = downloaded("a download that was never installed"); }
  EXPECT_TRUE(in_temp().empty());
}

TEST(WindowsPackageNames, OnlyTheUpdatersOwnNames) {
  const fs::path exe = L"C:\\Program Files\\Larchmere\\larchmere.exe";
  // Going by these cases, a name needs the prefix, exactly six letters or digits, and ".exe".
  // Rejected here: no extension, five characters, a "!", another prefix, and an extra suffix.
  EXPECT_TRUE(is_package_file_name(exe, "larchmere-update-a1B2c3.exe"));
  for (const char* name : {"larchmere-update-a1B2c3", "larchmere-update-a1B2c.exe", "larchmere-update-a1B2c!.exe",
                           "other-update-a1B2c3.exe", "larchmere-update-a1B2c3.exe.ran"}) {
    EXPECT_FALSE(is_package_file_name(exe, name)) << name;
  }
}

// The update's last step, in a process of its own: it ends there and then, with exit code 0.
const quillfen::testing::ChildRole kEndAfterUpdate("end-after-update", [](const std::string&) {
  // after_update_installed ends the process with code 0, so the 7 is returned only if it comes
  // back, and the test then fails.
  after_update_installed();
  return 7;
});

TEST(WindowsUpdateEnd, TheApplicationEndsWithExitCodeZero) {
  // The child runs the role above in a process of its own, so ending the process does not stop the
  // test runner.
  EXPECT_EQ(quillfen::testing::ChildProcess("end-after-update", "").wait(), 0);
}

}  // namespace
}  // namespace quillfen::shell
