// Runs IdnaTestV2.json (web-platform-tests) the way wpt does: each input is
// parsed as the host of "https://<input>/x".
#include <gtest/gtest.h>

#include <string>

#include "support/url/url.h"
#include "unit/url/wpt_data.h"

namespace quillfen::url::testing {
namespace {

// Returns "" when everything matches. A null "output" means the host must be rejected, so the only
// mismatch then is a successful parse.
std::string host_mismatches(const nlohmann::json& tc) {
  const std::string input = tc.at("input").get<std::string>();
  const auto url = parse("https://" + input + "/x");
  if (tc.at("output").is_null()) return url ? "parsed with host " + url->host() + " but should fail" : "";
  if (!url) return "failed to parse";
  const std::string output = tc.at("output").get<std::string>();
  std::string out;
  if (url->host() != output) out += "host: got " + url->host() + "\n";
  if (url->hostname() != output) out += "hostname: got " + url->hostname() + "\n";
  if (url->pathname() != "/x") out += "pathname: got " + url->pathname() + "\n";
  if (url->href() != "https://" + output + "/x") out += "href: got " + url->href() + "\n";
  return out;
}

class IdnaTestV2 : public ::testing::TestWithParam<JsonCase> {};

TEST_P(IdnaTestV2, DomainToAscii) {
  const JsonCase& tc = GetParam();
  const nlohmann::json data = tc.data();
  ASSERT_TRUE(data.is_object());
  const std::string input = data.at("input").get<std::string>();
  if (input.empty()) GTEST_SKIP() << "wpt skips the empty input: it cannot be written as a URL's host";
  const std::string problems = host_mismatches(data);
  const auto& allowed = allow_list(tc.file);
  // An allow-listed case must still fail and still have the recorded input; otherwise a shifted
  // index or a stale entry shows up as a failure.
  if (const auto it = allowed.find(tc.index); it != allowed.end()) {
    ASSERT_EQ(it->second.input, input) << "allowlist.json entry points at another case";
    EXPECT_FALSE(problems.empty()) << "allow-listed case passes now; remove it from allowlist.json";
    return;
  }
  EXPECT_TRUE(problems.empty()) << "input: " << input << " expected: " << data.at("output").dump() << "\n" << problems;
}

// If the file is missing, load_cases() returns no cases and this suite is empty; the Loads test
// below fails in that case.
INSTANTIATE_TEST_SUITE_P(Wpt, IdnaTestV2,
                         ::testing::ValuesIn(load_cases(data_path(wpt_path("IdnaTestV2.json")), "IdnaTestV2.json")),
                         param_name);

TEST(IdnaTestV2File, Loads) { EXPECT_TRUE(load_json(wpt_path("IdnaTestV2.json")).is_array()); }

}  // namespace
}  // namespace quillfen::url::testing
