// The parts of the user-environment steps that only Linux has: bytes in the process environment
// and in paths, file modes and symbolic links.
#include "setup/user_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/harness.h"
#include "support/text.h"

namespace quillfen::setup {
namespace {

// Bytes that are not UTF-8 can only reach the process environment where it holds bytes.
TEST(GetUserEnvVarTest, ProcessValueThatIsNotTextIsAConfigError) {
  testing::PrivateHome home;
  testing::EnvVar process("QUILLFEN_TEST_VAR", "sk-\xff");
  const auto got = get_user_env_var("QUILLFEN_TEST_VAR");
  ASSERT_FALSE(got);
  EXPECT_EQ(error_message(got.error()), "配置错误: 环境变量不是有效文本");
}

TEST(WriteFileTest, ReplacesWholeAndKeepsWhatTheUserSetUp) {
  testing::PrivateHome home;
  const auto dir = home.root() / "dotfiles";
  const auto real = dir / "config.toml";
  testing::write_file(real, "a long old content that is longer than the new one\n");
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  const auto link = home.root() / "config.toml";
  std::filesystem::create_symlink(real, link);

  ASSERT_TRUE(write_file(link, "new\n"));
  EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays a link";
  EXPECT_EQ(testing::read_file(real), "new\n");
  EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const auto fresh = home.root() / "fresh.toml";
  ASSERT_TRUE(write_file(fresh, ""));
  EXPECT_EQ(testing::read_file(fresh), "");
}

TEST(PathTextTest, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(text::path_text("/home/梅/bin"), "/home/梅/bin");
  EXPECT_EQ(text::path_text("/a\xff/b\xe6\x97/c"), "/a\xEF\xBF\xBD/b\xEF\xBF\xBD/c");
}

}  // namespace
}  // namespace quillfen::setup
