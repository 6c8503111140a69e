/*
 * Checks the version rules in shell/version.h. is_newer is expected to give true only when the
 * candidate ranks above the running version under semantic-versioning precedence, and false when
 * it ranks equal or below. Both is_newer and parse_version are expected to give an empty result
 * for text that is not a strict major.minor.patch version.
 */
#include "shell/version.h"

#include <gtest/gtest.h>

namespace quillfen::shell {
namespace {

// Each candidate is compared with the running version 1.0.245. A leading v is accepted. A
// pre-release of a higher version is still newer. A pre-release of the same version ranks below
// it.
TEST(VersionTest, AnUpdateIsOnlyANewerRelease) {
  struct Case {
    const char* candidate;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.246", true},
      {"1.0.245", false},
      {"1.0.244", false},
      {"1.0.1000", true},  // numeric, not textual
      {"1.1.0", true},
      {"2.0.0", true},
      {"0.9.999", false},
      {"v1.0.246", true},
      {"1.0.246-beta.1", true},
      {"1.0.245-rc.1", false},     // a pre-release of the running one
      {"1.0.245+build.7", false},  // build metadata does not count
  };
  for (const Case& c : cases) {
    // Streaming the candidate makes a failing row name itself.
    EXPECT_EQ(is_newer(c.candidate, "1.0.245"), std::optional<bool>(c.newer)) << c.candidate;
  }
}

// Each neighbouring pair is checked both ways, so the list must form a strict order. For example,
// beta.2 comes before beta.11 because numeric identifiers compare as numbers. alpha comes before
// alpha.1 because the shorter identifier list ranks lower when the rest match.
TEST(VersionTest, PreReleasesRankAsSemanticVersioningOrdersThem) {
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_EQ(is_newer(ascending[i + 1], ascending[i]), std::optional<bool>(true)) << ascending[i + 1];
    EXPECT_EQ(is_newer(ascending[i], ascending[i + 1]), std::optional<bool>(false)) << ascending[i];
  }
}

// The rows cover too few or too many parts, non-digits, leading zeros, and empty pre-release or
// build sections. They also cover empty parts, surrounding white space and a part too big to hold.
// is_newer must then give an empty optional, not false.
TEST(VersionTest, MalformedVersionsAreNotCompared) {
  for (const char* text : {"", "1.0", "1.0.0.0", "1.0.x", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1..0", " 1.0.0",
                           "1.0.0-a..b", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_version(text)) << text;
    EXPECT_FALSE(is_newer(text, "1.0.245")) << text;
  }
}

}  // namespace
}  // namespace quillfen::shell
