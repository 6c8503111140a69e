// Percent-encode sets and percent-decoding (URL Standard §1.3). The
// component set is used by nothing the wpt data reaches.
#include "support/url/encoding.h"
#include "support/url/url.h"

#include <gtest/gtest.h>

#include <string>

namespace quillfen::url::detail {
namespace {

// Every byte outside U+0020..U+007E, including 0x7F and all non-ASCII bytes, must be in every set.
// A printable byte must be in a set only when it is listed for that set.
TEST(EncodeSets, HoldExactlyTheirPrintableAsciiCodePoints) {
  struct Case {
    EncodeSet set;
    std::string_view printable;  // the U+0020..U+007E members
  };
  const Case cases[] = {
      {EncodeSet::c0_control, ""},
      {EncodeSet::fragment, " \"<>`"},
      {EncodeSet::query, " \"#<>"},
      {EncodeSet::special_query, " \"#'<>"},
      {EncodeSet::path, " \"#<>?^`{}"},
      {EncodeSet::userinfo, " \"#/:;<=>?@[\\]^`{|}"},
      {EncodeSet::component, " \"#$%&+,/:;<=>?@[\\]^`{|}"},
      {EncodeSet::segment, " !\"#$%&'()*+,/:;<=>?@[\\]^`{|}"},
  };
  for (const auto& c : cases) {
    for (int b = 0; b < 256; ++b) {
      const bool printable = b >= 0x20 && b <= 0x7E;
      const bool expected = !printable || c.printable.find(static_cast<char>(b)) != std::string_view::npos;
      EXPECT_EQ(in_encode_set(static_cast<unsigned char>(b), c.set), expected)
          << "byte 0x" << std::hex << b << " in set " << static_cast<int>(c.set);
    }
  }
}

TEST(PercentEncode, EncodesEachUtf8ByteOfAMember) {
  // The component set encodes '/' but the path set leaves it. Both encode the space and each byte
  // of the two-byte UTF-8 sequence, in uppercase hex.
  EXPECT_EQ(percent_encode("a b\xc3\xa9/", EncodeSet::component), "a%20b%C3%A9%2F");
  EXPECT_EQ(percent_encode("a b\xc3\xa9/", EncodeSet::path), "a%20b%C3%A9/");
  // The C0 control set takes 0x7F but not '~'.
  EXPECT_EQ(percent_encode("\x7f~", EncodeSet::c0_control), "%7F~");
}

TEST(EncodePathSegment, LeavesOnlyUnreservedCharacters) {
  // Letters, digits and "-._~" pass through. Every other byte is encoded, '%' included, as "%25"
  // shows.
  EXPECT_EQ(encode_path_segment("Az09-._~"), "Az09-._~");
  EXPECT_EQ(encode_path_segment("pack/x y+%.zip"), "pack%2Fx%20y%2B%25.zip");
  EXPECT_EQ(encode_path_segment("a\\b:?#"), "a%5Cb%3A%3F%23");
  EXPECT_EQ(encode_path_segment("!'()*"), "%21%27%28%29%2A");
  EXPECT_EQ(encode_path_segment("技"), "%E6%8A%80");
}

TEST(PercentDecode, DecodesOnlyCompleteHexPairs) {
  struct Case {
    std::string_view in;
    std::string out;
  };
  // A '%' not followed by two hex digits is copied as it is, and decoding resumes right after it,
  // so "%%41" gives "%A". Hex digits of either case decode, and "%00" yields a NUL byte.
  const Case cases[] = {
      {"%41%62", "Ab"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
      {"100%", "100%"},
      {"%c3%A9", "\xc3\xa9"},
      {"%00", std::string(1, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quillfen::url::detail
