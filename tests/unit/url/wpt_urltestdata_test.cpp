// Runs urltestdata.json (web-platform-tests) and our extra_cases.json, which
// has the same shape, through the parser: one test per case.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/url/url.h"
#include "unit/url/wpt_data.h"

namespace quillfen::url::testing {
namespace {

// What differs between the parse result and the case; empty when it passes.
std::string url_mismatches(const nlohmann::json& tc) {
  const std::string input = tc.at("input").get<std::string>();
  // As in wpt's harness (new URL(input, base)): a base that fails to parse
  // makes the whole case a failure.
  std::optional<Url> base;
  bool base_failed = false;
  if (!tc.at("base").is_null()) {
    base = parse(tc.at("base").get<std::string>());
    base_failed = !base.has_value();
  }
  const std::optional<Url> url = base_failed ? std::nullopt : parse(input, base ? &*base : nullptr);

  if (tc.value("failure", false)) {
    return url ? "parsed as " + url->href() + " but should fail" : "";
  }
  if (!url) return base_failed ? "base failed to parse" : "failed to parse";

  const std::pair<const char*, std::string> fields[] = {
      {"href", url->href()},         {"origin", url->origin()},     {"protocol", url->protocol()},
      {"username", url->username()}, {"password", url->password()}, {"host", url->host()},
      {"hostname", url->hostname()}, {"port", url->port()},         {"pathname", url->pathname()},
      {"search", url->search()},     {"hash", url->hash()},
  };
  std::string out;
  for (const auto& [name, actual] : fields) {
    if (!tc.contains(name)) continue;  // origin is only given for some cases
    const std::string expected = tc.at(name).get<std::string>();
    if (expected != actual) out += std::string(name) + ": expected \"" + expected + "\", got \"" + actual + "\"\n";
  }
  return out;
}

class UrlTestData : public ::testing::TestWithParam<JsonCase> {};

TEST_P(UrlTestData, MatchesExpectedComponents) {
  const JsonCase& tc = GetParam();
  const nlohmann::json data = tc.data();
  ASSERT_TRUE(data.is_object());
  const std::string input = data.at("input").get<std::string>();
  const std::string problems = url_mismatches(data);
  const auto& allowed = allow_list(tc.file);
  if (const auto it = allowed.find(tc.index); it != allowed.end()) {
    ASSERT_EQ(it->second.input, input) << "allowlist.json entry points at another case";
    EXPECT_FALSE(problems.empty()) << "allow-listed case passes now; remove it from allowlist.json";
    return;
  }
  EXPECT_TRUE(problems.empty()) << "input: " << input << "\n" << problems;
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData,
                         ::testing::ValuesIn(load_cases(data_path(wpt_path("urltestdata.json")), "urltestdata.json")),
                         param_name);
INSTANTIATE_TEST_SUITE_P(Extra, UrlTestData,
                         ::testing::ValuesIn(load_cases(data_path(local_path("extra_cases.json")), "extra_cases.json")),
                         param_name);

TEST(UrlTestDataFiles, Load) {
  EXPECT_TRUE(load_json(wpt_path("urltestdata.json")).is_array());
  EXPECT_TRUE(load_json(local_path("extra_cases.json")).is_array());
  EXPECT_TRUE(load_json(local_path("allowlist.json")).is_object());
}

// Serializing then parsing again must give the same URL (URL Standard §4.5
// goal), for every URL the data makes.
TEST(UrlTestDataFiles, HrefReparsesToItself) {
  std::string failures;
  for (const JsonCase& tc : load_cases(data_path(wpt_path("urltestdata.json")), "urltestdata.json")) {
    const nlohmann::json data = tc.data();
    if (data.value("failure", false)) continue;
    const std::string href = data.at("href").get<std::string>();
    const auto url = parse(href);
    if (!url || url->href() != href) {
      failures += "case_" + std::to_string(tc.index) + ": " + href + " -> " + (url ? url->href() : "failure") + "\n";
    }
  }
  EXPECT_TRUE(failures.empty()) << failures;
}

}  // namespace
}  // namespace quillfen::url::testing
