// The public API as its consumers use it, and what the wpt data does not
// reach: invalid UTF-8, the record accessors, serializer stability.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "support/url/url.h"

namespace quillfen::url {
namespace {

// The gateway comparison: strip trailing "/" from both texts, parse both,
// compare href(). Texts that do not parse are never the same gateway.
bool same_gateway(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    while (s.ends_with('/')) s.remove_suffix(1);
    return s;
  };
  const auto ua = parse(strip(a));
  const auto ub = parse(strip(b));
  // Both texts must parse, so the identical ":99999" pair is false: that port is out of range and
  // parse fails.
  return ua && ub && ua->href() == ub->href();
}

// The gateway check: http(s), a host, no credentials, no query, no fragment.
bool acceptable_gateway(std::string_view text) {
  const auto u = parse(text);
  // has_query() rather than search() is what rejects "?": an empty query is still a query.
  return u && (u->scheme() == "http" || u->scheme() == "https") && u->has_host() && u->username().empty() &&
         u->password().empty() && !u->has_query() && !u->has_fragment();
}

TEST(GatewayComparison, ComparesNormalisedAddresses) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The true cases rely on normalisation: default ports dropped, host lowercased, the hex IPv4
  // part read as a number, IPv6 compressed, IDNA applied, dot segments removed. The false ones
  // show what stays distinct: port, scheme, path case, a query, a trailing host dot, and
  // percent-escapes that are not decoded.
  const Case cases[] = {
      {"HTTPS://Example.COM:443/v1", "https://example.com/v1", true},
      {"https://example.com/v1/", "https://example.com/v1", true},
      {"https://example.com//", "https://example.com", true},
      {"http://EXAMPLE.com:80", "http://example.com/", true},
      {"https://0x7f.1/v1", "https://127.0.0.1/v1", true},
      {"https://[0:0::1]:443/", "https://[::1]", true},
      {"https://b\u00fccher.example/v1", "https://xn--bcher-kva.example/v1", true},
      {"https://example.com/a/./b/../v1", "https://example.com/a/v1", true},
      {"https://example.com:8443/v1", "https://example.com/v1", false},
      {"http://example.com/v1", "https://example.com/v1", false},
      {"https://example.com/V1", "https://example.com/v1", false},
      {"https://example.com/v1?x", "https://example.com/v1", false},
      {"https://example.com./v1", "https://example.com/v1", false},
      {"https://example.com/%7Ev1", "https://example.com/~v1", false},
      {"https://example.com:99999", "https://example.com:99999", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_gateway(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(GatewayCheck, AcceptsOnlyPlainHttpAddresses) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"https://gateway.larchmere.example:88", true},
      {"http://127.0.0.1:8080/v1", true},
      {"https://[::1]/", true},
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"mailto:ops@example.com", false},
      {"gateway.larchmere.example:88", false},
      {"https://user@example.com/", false},
      {"https://:secret@example.com/", false},
      {"https://example.com/?", false},  // empty query: search() is "" but there is one
      {"https://example.com/#", false},
      {"https://example.com/?a=1", false},
      {"https://", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acceptable_gateway(c.text), c.ok) << c.text;
  }
}

TEST(RecordAccessors, TellPresenceApartFromEmptiness) {
  struct Case {
    const char* input;
    bool has_host;
    std::optional<HostKind> kind;
    bool opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"https://example.com/", true, HostKind::domain, false, std::nullopt, std::nullopt, std::nullopt},
      {"https://example.com/?#", true, HostKind::domain, false, "", "", std::nullopt},
      {"https://example.com:443/?a#b", true, HostKind::domain, false, "a", "b", std::nullopt},
      {"https://example.com:444/", true, HostKind::domain, false, std::nullopt, std::nullopt, 444},
      {"http://10.0.0.1/", true, HostKind::ipv4, false, std::nullopt, std::nullopt, std::nullopt},
      {"http://[::1]:0/", true, HostKind::ipv6, false, std::nullopt, std::nullopt, 0},
      {"sc://h%C3%A9/", true, HostKind::opaque, false, std::nullopt, std::nullopt, std::nullopt},
      {"sc:///p", true, HostKind::empty, false, std::nullopt, std::nullopt, std::nullopt},
      {"file:///tmp", true, HostKind::empty, false, std::nullopt, std::nullopt, std::nullopt},
      {"file://localhost/tmp", true, HostKind::empty, false, std::nullopt, std::nullopt, std::nullopt},
      {"sc:/p", false, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt},
      {"mailto:a@b?subject=x", false, std::nullopt, true, "subject=x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto u = parse(c.input);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->has_host(), c.has_host);
    // Turns the host record into an optional kind so that a missing host compares with nullopt.
    EXPECT_EQ(u->host_record() ? std::optional(u->host_record()->kind) : std::nullopt, c.kind);
    EXPECT_EQ(u->has_opaque_path(), c.opaque_path);
    EXPECT_EQ(u->query(), c.query);
    EXPECT_EQ(u->has_query(), c.query.has_value());
    EXPECT_EQ(u->fragment(), c.fragment);
    EXPECT_EQ(u->has_fragment(), c.fragment.has_value());
    EXPECT_EQ(u->port_number(), c.port);
  }
}

TEST(RecordAccessors, SerializeCanLeaveOutTheFragment) {
  const auto u = parse("https://example.com/a?b#c");
  ASSERT_TRUE(u);
  // true leaves out the fragment, and the query stays.
  EXPECT_EQ(u->serialize(true), "https://example.com/a?b");
  EXPECT_EQ(u->serialize(), "https://example.com/a?b#c");
}

// Invalid UTF-8 reads as U+FFFD per maximal subpart (Encoding Standard), so
// each shows up as %EF%BF%BD where it is percent-encoded.
TEST(InvalidUtf8, BecomesReplacementCharacters) {
  constexpr std::string_view kFffd = "%EF%BF%BD";
  struct Case {
    std::string input;
    std::optional<std::string> href;
  };
  // A std::string, because string literal + string_view does not compile while string literal +
  // std::string does.
  const std::string r1(kFffd);
  const Case cases[] = {
      {"https://example.com/\xff", "https://example.com/" + r1},
      {"https://example.com/\xc3", "https://example.com/" + r1},                             // truncated at the end
      {"https://example.com/\xe2\x82x", "https://example.com/" + r1 + "x"},                  // truncated mid-text
      {"https://example.com/\xed\xa0\x80", "https://example.com/" + r1 + r1 + r1},           // encoded surrogate
      {"https://example.com/\xc0\xaf", "https://example.com/" + r1 + r1},                    // overlong "/"
      {"https://example.com/\xf4\x90\x80\x80", "https://example.com/" + r1 + r1 + r1 + r1},  // > U+10FFFF
      {"https://example.com/?\xfe#\x80", "https://example.com/?" + r1 + "#" + r1},
      {"https://us\xffr@example.com/", "https://us" + r1 + "r@example.com/"},
      {"sc:\xff", "sc:" + r1},
      {"sc://\xff/", "sc://" + r1 + "/"},
      {"https://\xff.example/", std::nullopt},                                // U+FFFD is disallowed in a domain
      {"https://example.com/\xe2\x82\xac", "https://example.com/%E2%82%AC"},  // valid text is untouched
  };
  for (const auto& c : cases) {
    const auto u = parse(c.input);
    // A parse failure turns into nullopt, which is the expected value for the disallowed-domain
    // case.
    EXPECT_EQ(u ? std::optional(u->href()) : std::nullopt, c.href) << c.input;
  }
}

TEST(Parse, EmbeddedNulIsData) {
  // The explicit length of 6 keeps the NUL in the view; a plain const char* would end at it.
  const auto u = parse(std::string_view("sc:a\0b", 6));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "sc:a%00b");
  // In a special URL's host the NUL makes parsing fail, where in the opaque path above it was
  // percent-encoded.
  EXPECT_FALSE(parse(std::string_view("http://a\0b/", 11)));
}

TEST(Parse, BaseIsOnlyReadNotChanged) {
  const auto base = parse("https://user:pw@example.com:8080/a/b?q#f");
  ASSERT_TRUE(base);
  const std::string before = base->href();
  // "../c" against /a/b resolves to /c; credentials, host and port come from the base, and its
  // query and fragment are replaced.
  const auto u = parse("../c?x", &*base);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://user:pw@example.com:8080/c?x");
  EXPECT_EQ(base->href(), before);
}

// Inputs made of URL-ish tokens in random order: whatever parses must
// serialize to an href that parses to itself.
TEST(Parse, HrefOfAnyParsedUrlIsStable) {
  // "." appears twice, so it is drawn twice as often as any other token.
  const std::string_view tokens[] = {
      "http:",     "https:", "file:",    "sc:",
      "ws:",       "//",     "/",        "\\",
      "..",        ".",      "%2e",      "@",
      ":",         "::",     "[",        "]",
      "?",         "#",      "a",        "B",
      "1",         "0x",     "255",      ".",
      "C:",        "c|",     "%",        "%41",
      " ",         "\t",     "\xc3\xa9", "\xe2\x98\x95",
      "\xff",      "xn--",   "-",        "\xe3\x80\x82",
      "localhost", "80",     "443",      "\xef\xbf\xbd",
      "\x7f",      "^",      "|",
  };
  // A fixed seed makes every run build the same 20000 inputs, so a reported failure can be
  // reproduced.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(tokens) - 1);
  std::uniform_int_distribution<int> count(1, 10);
  const auto base = parse("http://base.example/dir/file?q#f");
  ASSERT_TRUE(base);
  std::string failures;
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    for (int n = count(rng); n > 0; --n) input += tokens[pick(rng)];
    // Each input is parsed both with no base and against the http base.
    for (const Url* b : {static_cast<const Url*>(nullptr), &*base}) {
      const auto u = parse(input, b);
      if (!u) continue;
      // href is absolute, so it is reparsed with no base.
      const auto again = parse(u->href());
      if (!again || again->href() != u->href()) {
        // Failures are collected and reported together instead of stopping at the first.
        failures += input + " -> " + u->href() + " -> " + (again ? again->href() : "failure") + "\n";
      }
    }
  }
  EXPECT_TRUE(failures.empty()) << failures;
}

}  // namespace
}  // namespace quillfen::url
