// Hosts beyond the wpt data: the CheckBidi and CheckJoiners rules (which
// IdnaTestV2.json leaves out), the UTS #46 options libidn2 cannot be given,
// Punycode itself, and IPv6 compression choices.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/url/host.h"
#include "support/url/punycode.h"
#include "support/url/url.h"

namespace quillfen::url {
namespace {

struct HostCase {
  const char* input;     // host text, parsed as https://<input>/
  const char* hostname;  // nullptr: the URL must fail
};

void expect_hosts(std::initializer_list<HostCase> cases) {
  for (const auto& c : cases) {
    const auto u = parse(std::string("https://") + c.input + "/");
    if (c.hostname == nullptr) {
      EXPECT_FALSE(u) << c.input << " parsed as " << u->hostname();
    } else {
      ASSERT_TRUE(u) << c.input;
      EXPECT_EQ(u->hostname(), c.hostname) << c.input;
    }
  }
}

TEST(DomainToAscii, CheckBidi) {
  expect_hosts({
      {"\u05d0\u05d1.example", "xn--4dbc.example"},  // RTL label, LTR label
      {"\u05d0\u05b0", "xn--7cb7d"},                 // R then NSM at the end
      {"\u05d01", "xn--1-zhc"},                      // RTL label may end in EN
      {"\u0627\u0644\u0639\u0631\u0628\u064a\u0629", "xn--mgbcd4a2b0d2b"},
      {"1\u05d0", nullptr},        // rule 1: starts with EN
      {"\u05d0a", nullptr},        // rule 2: L in an RTL label
      {"\u05d0-", nullptr},        // rule 3: ends in ES
      {"\u05d01\u0661", nullptr},  // rule 4: EN and AN
      {"a\u0661", nullptr},        // rule 5: AN in an LTR label
      {"a-.\u05d0", nullptr},      // rule 6 applies to ASCII labels too
      {"1a.\u05d0", nullptr},      // rule 1 likewise
      {"a1.\u05d0", "a1.xn--4db"},
      {"1a.example", "1a.example"},  // no Bidi domain name: no rules
  });
}

TEST(DomainToAscii, CheckJoiners) {
  expect_hosts({
      {"\u0915\u094d\u200d\u0937", "xn--11b2ezcw70k"},  // ZWJ after a virama
      {"\u0915\u094d\u200c", "xn--11b6iv14e"},          // ZWNJ after a virama
      {"\u0628\u200c\u0628", "xn--ngba799q"},           // ZWNJ between dual-joining letters
      {"a\u200db", nullptr},
      {"a\u200cb", nullptr},
      {"\u200c\u0628", nullptr},  // nothing joins before it
      {"\u0628\u200c", nullptr},  // nothing joins after it
  });
}

TEST(DomainToAscii, OptionsLibidn2CannotTake) {
  const std::string long_label(140, 'a');
  std::string long_unicode;
  for (int i = 0; i < 70; ++i) long_unicode += "\u00e4";
  const std::string long_ace = "xn--4ca" + std::string(69, 'a');
  expect_hosts({
      // CheckHyphens=false
      {"-\u00e4-", "xn-----via"},
      {"ab--\u00e4", "xn--ab---ooa"},
      {"-x-.example", "-x-.example"},
      {"\uff0d\u00e4", "xn----0fa"},  // U+FF0D maps to "-"
      // Non-transitional: deviations stay.
      {"fa\u00df.example", "xn--fa-hia.example"},
      {"\u03c2\u03c3", "xn--3xac"},
      // Symbols valid in UTS #46 though not in IDNA2008.
      {"\u2615.example", "xn--53h.example"},
      {"\u00a1", "xn--7a"},
      // VerifyDnsLength=false
      {long_label.c_str(), long_label.c_str()},
      {long_unicode.c_str(), long_ace.c_str()},
      // NFC across the code points this module maps itself.
      {"a\u0308", "xn--4ca"},
      {"=\u0338", "xn--1ch"},
      {"\u00df\u0301", "xn--zca60i"},
      {"\u0301a", nullptr},  // a label may not start with a mark
  });
}

TEST(DomainToAscii, ALabels) {
  expect_hosts({
      {"XN--FA-HIA.example", "xn--fa-hia.example"},
      {"xn--53h", "xn--53h"},
      {"xn--", nullptr},             // decodes to nothing
      {"xn--abc-", nullptr},         // decodes to ASCII only
      {"xn--a-ccb.ru", nullptr},     // not NFC ("a" + U+0308)
      {"xn--7ba", nullptr},          // decodes to U+00C4, which is mapped, not valid
      {"xn--99999999999", nullptr},  // overflows
      {"xn--\u00e4", nullptr},       // an A-label must be ASCII
  });
}

TEST(Punycode, Rfc3492Samples) {
  struct Case {
    std::u32string unicode;
    const char* ace;
  };
  const Case cases[] = {
      {U"\u0644\u064a\u0647\u0645\u0627\u0628\u062a\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064a"
       U"\u061f",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ed6\u4eec\u4e3a\u4ec0\u4e48\u4e0d\u8bf4\u4e2d\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"3\u5e74B\u7d44\u91d1\u516b\u5148\u751f", "3B-ww4c5e180e575a65lsy2b"},
      {U"\u3072\u3068\u3064\u5c4b\u6839\u306e\u4e0b2", "2-u9tlzr9756bt3uc0v"},
      {U"b\u00fccher", "bcher-kva"},
      {U"abc", "abc-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::punycode_encode(c.unicode), c.ace);
    EXPECT_EQ(detail::punycode_decode(c.ace), c.unicode) << c.ace;
  }
}

TEST(Punycode, RejectsWhatIsNotPunycode) {
  for (const char* bad : {"a-b!", "99999999999999", "a-", "x-\xc3\xa9", "zzzzzzzz"}) {
    const auto decoded = detail::punycode_decode(bad);
    if (std::string_view(bad) == "a-") {
      EXPECT_EQ(decoded, U"a");  // only basic code points: valid Punycode, refused later
    } else {
      EXPECT_FALSE(decoded) << bad;
    }
  }
}

TEST(Ipv6Serializer, CompressesTheFirstLongestZeroRun) {
  struct Case {
    detail::Ipv6Address address;
    const char* text;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
      {{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},       // the longer run wins
      {{1, 0, 0, 2, 0, 0, 3, 4}, "1::2:0:0:3:4"},     // equal runs: the first
      {{1, 0, 2, 3, 4, 5, 6, 7}, "1:0:2:3:4:5:6:7"},  // a single zero is not compressed
      {{0x2001, 0xdb8, 0, 0, 0, 0xff00, 0x42, 0x8329}, "2001:db8::ff00:42:8329"},
      {{0, 0, 0, 0, 0, 0xffff, 0xc000, 0x280}, "::ffff:c000:280"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::serialize_ipv6(c.address), c.text);
    const auto parsed = detail::parse_ipv6(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.address) << c.text;
  }
}

}  // namespace
}  // namespace quillfen::url
