/*
 * Checks the JSON wrapper in support/json.h. parse accepts one value with only JSON white space
 * around it, returns an expected whose error is text, can refuse duplicate object keys on request,
 * and stops at kMaxDepth levels of nesting. as_i64 takes only integers within int64_t. dump writes
 * compact text with keys in sorted order and UTF-8 unescaped.
 */
#include <gtest/gtest.h>

#include "support/json.h"

namespace quillfen::jsonx {
namespace {

// Empty text, trailing text, a second value, U+00A0 and leading bytes before the value are all
// refused. CR, LF and tab around the value are accepted.
TEST(JsonTest, ParseAcceptsOneValueWithJsonWhiteSpace) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {" {\"a\":1}\r\n\t", true},
      {"\xEF\xBB\xBF{}", false},
      {"", false},
      {"{} x", false},
      {"{}{}", false},
      {"\u00a0{}", false},
      {"[1,2]", true},
      // nlohmann-json stops at a NUL byte as at the end of the text; what follows must not pass.
      {std::string("{}\0", 3), false},
      {std::string("{}\0<html>", 9), false},
      {std::string("[\"a\0\"]", 6), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.ok) << c.text;
}

// Without options the inner duplicate c passes. With reject_duplicate_keys the error names the key
// in backticks. The same key in two different objects is not a duplicate.
TEST(JsonTest, DuplicateKeysRefusedOnlyWhenAsked) {
  const std::string text = R"({"a":1,"b":{"c":1,"c":2}})";
  EXPECT_TRUE(parse(text));
  const auto strict = parse(text, {.reject_duplicate_keys = true});
  ASSERT_FALSE(strict);
  EXPECT_NE(strict.error().find("`c`"), std::string::npos);
  EXPECT_TRUE(parse(R"({"a":{"x":1},"b":{"x":2}})", {.reject_duplicate_keys = true}));
}

// Exactly the int64_t range passes, with both ends included. One above INT64_MAX fails, as does
// the uint64_t maximum. Floats fail even with a zero fraction, and so do exponent forms, strings
// and booleans.
TEST(JsonTest, SignedIntegerRange) {
  const struct {
    std::string text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"-5", -5},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"3.0", std::nullopt},
      {"1e3", std::nullopt},
      {"\"3\"", std::nullopt},
      {"true", std::nullopt},
  };
  // Every row is valid JSON, so the parse result is dereferenced unchecked.
  for (const auto& c : cases) EXPECT_EQ(as_i64(*parse(c.text)), c.value) << c.text;
}

// 500000.0 keeps its fraction rather than printing as an integer. The slash in the URL is not
// escaped. The non-ASCII name is written as raw UTF-8.
TEST(JsonTest, CompactWriterKeepsTextAsIs) {
  json v = {{"url", "https://x/y"}, {"name", "登录"}, {"f", 500000.0}};
  EXPECT_EQ(dump(v), R"({"f":500000.0,"name":"登录","url":"https://x/y"})");
}

TEST(JsonTest, NestingBeyondTheLimitIsRefused) {
  // Returns levels openers then levels closers; nested(2, '[', ']') gives "[[]]".
  const auto nested = [](int levels, char open, char close) {
    return std::string(static_cast<std::size_t>(levels), open) + std::string(static_cast<std::size_t>(levels), close);
  };
  EXPECT_TRUE(parse(nested(kMaxDepth, '[', ']')));
  const auto deeper = parse(nested(kMaxDepth + 1, '[', ']'));
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error(), "nesting deeper than 128 levels at line 1, column 129");
  // An input 200000 levels deep must be refused as well as one just over the limit.
  EXPECT_FALSE(parse(nested(200000, '[', ']')));
  std::string objects;
  // Builds kMaxDepth + 1 objects, each holding the next under key a, closed by 1 and as many
  // braces. This shows that object nesting counts toward the same limit as arrays.
  for (int i = 0; i <= kMaxDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxDepth + 1, '}');
  EXPECT_FALSE(parse(objects));
  // Brackets inside strings, escaped quotes included, are text, not nesting.
  EXPECT_TRUE(parse("[\"" + nested(500, '[', '{') + "\\\"[[[\"]"));
}

}  // namespace
}  // namespace quillfen::jsonx
