/*
 * Checks the key and model helpers of the setup step with case tables. normalize_key trims, adds
 * the prefix and refuses some inputs, and is_valid_key must agree with it row by row. format_key
 * trims and prefixes without refusing anything. is_text_model and choose_model pick a chat model
 * out of a listed set.
 */
#include <gtest/gtest.h>

#include "setup/model_checks.h"
#include "setup/token_keys.h"

namespace quillfen::setup {
namespace {

// Each row gives a raw input and the key expected after normalizing, or nullopt where it must be
// refused. The refused rows cover an empty body after the prefix, blanks, masked text with
// asterisks, a non-ASCII letter and an inner space.
TEST(TokenKeysTest, NormalizeTable) {
  const struct {
    std::string in;
    std::optional<std::string> out;  // nullopt: refused
  } cases[] = {
      {"  sk-abc_DEF-09 \t", "sk-abc_DEF-09"},
      {"abc123", "sk-abc123"},
      {"sk-sk-abc", "sk-sk-abc"},        // only one prefix comes off
      {"\u3000sk-abc\u00a0", "sk-abc"},  // Unicode white space
      {"sk-", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"sk-abc****xyz", std::nullopt},
      {"sk-abcé", std::nullopt},
      {"sk-ab cd", std::nullopt},
      {"sk", "sk-sk"},  // too short to carry the prefix
  };
  for (const auto& c : cases) {
    auto got = normalize_key(c.in);
    // is_valid_key is checked against the same row, so the two functions cannot drift apart on
    // what they accept.
    EXPECT_EQ(is_valid_key(c.in), c.out.has_value()) << c.in;
    if (c.out) {
      EXPECT_EQ(got.value_or("<error>"), *c.out) << c.in;
    } else {
      // Every refusal must carry one and the same message, whatever caused it.
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(error_message(got.error()), "New API 返回错误: 密钥为空、包含无效字符或仍是脱敏值");
    }
  }
}

// Unlike normalize_key, format_key keeps masked text and a bare prefix: "ab**cd" gains the prefix
// and "sk-" comes back unchanged.
TEST(TokenKeysTest, FormatKeyDoesNotCheck) {
  EXPECT_EQ(format_key("  sk-ab**cd  "), "sk-ab**cd");
  EXPECT_EQ(format_key("ab**cd"), "sk-ab**cd");
  EXPECT_EQ(format_key("sk-"), "sk-");
}

TEST(ModelChoiceTest, IsTextModel) {
  // An empty id and mixed-case ids count as text models, while "text-EMBEDDING-3" is refused
  // despite its letter case.
  for (const char* id : {"gpt-4o", "", "o3-mini", "GPT-5.6-luna"}) EXPECT_TRUE(is_text_model(id)) << id;
  for (const char* id : {"gpt-image-1", "text-EMBEDDING-3", "tts-1", "whisper-1", "gpt-4o-audio", "gpt-realtime",
                         "dall-e-3", "video-x", "sora-2"}) {
    EXPECT_FALSE(is_text_model(id)) << id;
  }
}

// The rows trace the order of choice. The preferred id wins if it is listed and is a text model,
// then the fallback, then the first listed text model named as a gpt model in any letter case,
// even with a leading space. Otherwise the result is nullopt, and preferred and fallback are
// compared byte for byte.
TEST(ModelChoiceTest, ChooseTable) {
  using Ids = std::vector<std::string>;
  const struct {
    const char* name;
    std::string preferred, fallback;
    Ids ids;
    std::optional<std::string> out;
  } cases[] = {
      {"preferred listed", "gpt-4.1", "gpt-4o", {"gpt-4o", "gpt-4.1", "gpt-5.6-luna"}, "gpt-4.1"},
      {"preferred not a text model", "gpt-4o-audio", "gpt-4o", {"gpt-4o-audio", "gpt-4o"}, "gpt-4o"},
      {"fallback", "x", "gpt-4o", {"gpt-4o", "gpt-5.6-luna"}, "gpt-4o"},
      {"last resort", "x", "y", {"gpt-4o", "gpt-5.6-luna"}, "gpt-5.6-luna"},
      {"first gpt text model, as listed", "x", "y", {"text-embedding-3", "GPT-4o", "gpt-4.1"}, "GPT-4o"},
      {"only non-text", "x", "y", {"gpt-image-1", "dall-e-3"}, std::nullopt},
      {"no gpt", "x", "y", {"claude-3", "o3"}, std::nullopt},
      {"byte for byte", "GPT-4o", "y", {"gpt-4o"}, "gpt-4o"},
      {"leading space kept", "x", "y", {" gpt-4o"}, " gpt-4o"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_model(c.preferred, c.fallback, c.ids), c.out) << c.name;
}

}  // namespace
}  // namespace quillfen::setup
