// A failure of the writing step never shows the key it was about to write.
#include <gtest/gtest.h>

#include "integration/setup/auto_fixture.h"
#include "setup/codex_setup.h"
#include "setup/run_hooks.h"
#include "support/harness.h"
#include "support/text.h"

namespace quillfen::setup::autotest {
namespace {

constexpr const char* kKey = "sk-SecretKey4242";
constexpr const char* kBody = "SecretKey4242";

std::filesystem::path g_config;

// Between the choice of the key and the writing step, config.toml turns into bytes that are not
// UTF-8 text; the re-read then fails with a text that names the file.
void spoil_config(std::string_view point) {
  if (point == run_point::kWriting) testing::write_file(g_config, "model = \"\xff\"\n");
}

TEST(AutoMaskingTest, WritingFailureHidesTheKeyWithAndWithoutPrefix) {
  Fixture f;
  // A profile folder whose path holds the key in both forms, so the failure's text does too.
  const std::filesystem::path home = f.home.root() / kKey / kBody;
  std::filesystem::create_directories(home);
  f.home.move(platform::KnownFolder::Profile, home);
  g_config = home / ".codex" / "config.toml";
  f.add_token({{"name", "t"}}, kKey);

  setup_hooks().at_point = spoil_config;
  const auto out = f.run();
  setup_hooks().at_point = nullptr;

  ASSERT_FALSE(out.ok);
  const std::string text = out.value().get<std::string>();
  EXPECT_TRUE(text.starts_with("IO 错误: ")) << text;
  EXPECT_EQ(text.find(kBody), std::string::npos) << text;
  const std::filesystem::path hidden = text::to_path("[已隐藏]");
  const std::filesystem::path shown = std::filesystem::path("x") / hidden / hidden / ".codex" / "config.toml";
  EXPECT_NE(text.find(text::path_text(shown).substr(1)), std::string::npos) << text;
  EXPECT_EQ(f.env("NEWAI_API_KEY"), std::nullopt);
}

TEST(MaskKeyTest, Table) {
  const struct {
    AppError error;
    std::string key;
    std::string out;
  } cases[] = {
      {AppError::io("a sk-K1 b K1 c"), "sk-K1", "IO 错误: a [已隐藏] b [已隐藏] c"},
      {AppError::config("K1K1 sk-K1"), "sk-K1", "配置错误: [已隐藏][已隐藏] [已隐藏]"},
      {AppError::message("sk-sk-K1"), "sk-K1", "sk-[已隐藏]"},
      {AppError::io("nothing here"), "sk-K1", "IO 错误: nothing here"},
      {AppError::io("K2 and K2"), "K2", "IO 错误: [已隐藏] and [已隐藏]"},
  };
  for (const auto& c : cases) {
    const AppError masked = mask_key(c.error, c.key);
    EXPECT_EQ(masked.kind, AppError::Kind::Message) << c.out;
    EXPECT_EQ(error_message(masked), c.out);
  }
}

}  // namespace
}  // namespace quillfen::setup::autotest
