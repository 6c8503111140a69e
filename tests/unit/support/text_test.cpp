/*
 * Checks the text helpers in support/text.h. trim strips only Unicode White_Space from both ends.
 * Lower-casing has a full Unicode form and an ASCII-only form. byte_size_text uses the largest
 * binary unit up to TiB that divides the size exactly, or else plain bytes. UTF-8/UTF-16
 * conversion refuses broken input unless the lossy form is used.
 */
#include <gtest/gtest.h>

#include "support/text.h"

namespace quillfen::text {
namespace {

TEST(TextTest, TrimsUnicodeWhiteSpaceOnly) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"  alice \r\n", "alice"},
      {"\u3000\u00a0bob\u2003", "bob"},
      {"\u200bzero-width\u200b", "\u200bzero-width\u200b"},  // U+200B is not White_Space
      {"   ", ""},
      {"", ""},
      {"a b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(TextTest, LowerCasing) {
  EXPECT_EQ(to_lower_unicode("ÀBÇ Access TOKEN"), "àbç access token");
  // U+0130 lowers to two code points, i and a combining dot, so the output can be longer than the
  // input.
  EXPECT_EQ(to_lower_unicode("\u0130"), "i\u0307");
  EXPECT_EQ(to_lower_unicode("ΣΑΣ"), "σασ");
  EXPECT_EQ(to_lower_ascii("ÀBC"), "Àbc");
  EXPECT_TRUE(iequals_ascii("C:\\Users\\Bin", "c:\\users\\bin"));
  EXPECT_FALSE(iequals_ascii("Bin ", "bin"));
}

// 1536 is 1.5 KiB, so it stays in bytes, and 64 MiB plus one is not whole either. 2^60 has no unit
// above TiB, so it prints as 1048576 TiB.
TEST(TextTest, SizesInWholeBinaryUnitsOnly) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 字节"},         {1500, "1500 字节"},     {1536, "1536 字节"},
      {1024, "1 KiB"},       {64ull << 20, "64 MiB"}, {(64ull << 20) + 1, "67108865 字节"},
      {4ull << 30, "4 GiB"}, {3ull << 40, "3 TiB"},   {1ull << 60, "1048576 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(byte_size_text(c.bytes), c.text) << c.bytes;
}

TEST(TextTest, Utf16RoundTripAndBrokenInput) {
  const std::string s = "pä😀";
  const auto u = utf8_to_utf16(s);
  ASSERT_TRUE(u);
  // One unit each for p and ä, and two for the emoji as a surrogate pair.
  EXPECT_EQ(u->size(), 4u);
  EXPECT_EQ(utf16_to_utf8(*u), s);
  EXPECT_FALSE(utf8_to_utf16("\xff"));
  const std::u16string lone = {u'a', char16_t(0xD800), u'b'};
  EXPECT_FALSE(utf16_to_utf8(lone));
  EXPECT_EQ(utf16_to_utf8_lossy(lone), "a\uFFFDb");
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
}

}  // namespace
}  // namespace quillfen::text
