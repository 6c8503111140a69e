// The program's fatal start-up path, run as the real executable.
#include <sys/wait.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/test_paths.h"

namespace quillfen {
namespace {

TEST(FatalTest, WithoutADisplayTheProgramSaysWhyAndFails) {
  testing::PrivateHome home;
  const auto err = home.root() / "stderr.txt";
  // Both display variables are unset so no window can open; input is empty and standard error goes
  // to a file in the private home for inspection.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" + quillfen::testing::binary_dir() +
                              "/larchmere' </dev/null >/dev/null 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  // std::system returns a wait status; WIFEXITED rules out death by a signal before the exit code
  // is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  const std::string text = testing::read_file(err);
  EXPECT_NE(text.find("running the application failed: "), std::string::npos) << text;
  // The failed start must leave no settings file in the private data folder.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json")) << "nothing is written";
}

}  // namespace
}  // namespace quillfen
