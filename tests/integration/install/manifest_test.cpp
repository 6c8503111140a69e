/*
 * Checks list_codex_files and parse_codex_manifest against manifest bodies served by a local
 * gateway. The parameterised suite serves one body per case, calls the command through the
 * harness, and expects either the exact JSON reply or the one invalid-manifest text. A separate
 * test covers HTTP status and broken-body failures with injected replies. A last test parses
 * directly to show how sha256 values are filtered and that they never appear in the reply form of
 * an entry.
 */
#include <gtest/gtest.h>

#include <string>

#include "gateway/gateway.h"
#include "install/manifest.h"
#include "support/harness.h"

namespace quillfen::install {
namespace {

using testing::call;
using testing::make_state_with_client;
// Requested below the base URL; failure texts quote the base followed by this path.
constexpr const char* kManifestPath = "/resources/codex/manifest.json";

// One manifest case; label also names the generated test.
struct ManifestCase {
  const char* label;
  std::string body;
  const char* reply;  // list_codex_files' JSON reply; nullptr: the invalid-manifest failure
};

// Only the parameter is needed: each test builds its own home, gateway and state.
class ListCodexFiles : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ListCodexFiles, RepliesWithEveryEntryOrTheInvalidText) {
  testing::PrivateHome home;
  testgw::Gateway gw;
  // The body is served byte for byte, so malformed JSON reaches the parser unchanged.
  gw.with_state([&](testgw::State& s) { s.resources[kManifestPath] = {.bytes = GetParam().body}; });
  auto state = make_state_with_client(Settings{gw.base_url(), "m"});
  const auto out = call(state, "list_codex_files");
  ASSERT_TRUE(out);
  if (GetParam().reply != nullptr) {
    ASSERT_TRUE(out->ok) << out->json;
    EXPECT_EQ(out->json, GetParam().reply);
  } else {
    ASSERT_FALSE(out->ok) << out->json;
    // Every invalid body gives this one text, whichever rule it breaks, with the full manifest URL
    // in it.
    EXPECT_EQ(out->value(), "New API 返回错误: " + gw.base_url() + kManifestPath + " 返回的不是有效清单 JSON");
  }
  // Exactly one fetch per call, sent without an Authorization header.
  EXPECT_EQ(gw.requests_to(kManifestPath).size(), 1u);
  EXPECT_FALSE(gw.requests_to(kManifestPath).at(0).header("Authorization"));
}

// Reply entries keep manifest order and duplicates; a missing version or description becomes "",
// and a missing or null platform becomes null, while "" stays "". Unknown keys at either level are
// ignored. A missing or null name, a non-string field, a duplicated key, a non-list files, a
// non-object entry or document, trailing text, two values, and an empty or blank body all fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListCodexFiles,
    ::testing::Values(
        ManifestCase{"empty_files", R"({"files": []})", "[]"},
        ManifestCase{"only_name", R"({"files": [{"name": "a.zip"}]})",
                     R"([{"name":"a.zip","version":"","description":"","platform":null}])"},
        ManifestCase{"platforms_null_missing_empty",
                     R"( {"files": [{"name": "n", "platform": null}, {"name": "m"},
                        {"name": "e", "platform": ""}, {"name": "w", "version": "1.2", "description": "d",
                        "platform": "windows-x64"}]} )",
                     R"([{"name":"n","version":"","description":"","platform":null},)"
                     R"({"name":"m","version":"","description":"","platform":null},)"
                     R"({"name":"e","version":"","description":"","platform":""},)"
                     R"({"name":"w","version":"1.2","description":"d","platform":"windows-x64"}])"},
        ManifestCase{"order_kept", R"({"files": [{"name": "z"}, {"name": "a"}, {"name": "z"}]})",
                     R"([{"name":"z","version":"","description":"","platform":null},)"
                     R"({"name":"a","version":"","description":"","platform":null},)"
                     R"({"name":"z","version":"","description":"","platform":null}])"},
        ManifestCase{"unknown_keys_ignored",
                     R"({"v": 2, "files": [{"name": "a", "size": 12, "sha256": "AB", "x": {"y": 1}}], "extra": null})",
                     R"([{"name":"a","version":"","description":"","platform":null}])"},
        ManifestCase{"no_name", R"({"files": [{"name": "a"}, {"version": "1"}]})", nullptr},
        ManifestCase{"null_name", R"({"files": [{"name": null}]})", nullptr},
        ManifestCase{"number_version", R"({"files": [{"name": "a", "version": 1}]})", nullptr},
        ManifestCase{"null_description", R"({"files": [{"name": "a", "description": null}]})", nullptr},
        ManifestCase{"object_platform", R"({"files": [{"name": "a", "platform": {}}]})", nullptr},
        ManifestCase{"files_twice", R"({"files": [], "files": []})", nullptr},
        ManifestCase{"name_twice", R"({"files": [{"name": "a", "name": "b"}]})", nullptr},
        ManifestCase{"no_files", R"({"file": []})", nullptr},
        ManifestCase{"files_not_list", R"({"files": {}})", nullptr},
        ManifestCase{"entry_not_object", R"({"files": ["a.zip"]})", nullptr},
        ManifestCase{"not_object", R"([])", nullptr}, ManifestCase{"trailing_text", R"({"files": []} x)", nullptr},
        ManifestCase{"two_values", R"({"files": []}{})", nullptr}, ManifestCase{"empty_body", "", nullptr},
        ManifestCase{"blank_body", " \n\t ", nullptr}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Nothing is served here, so the first fetch gets a 404 with its reason phrase in the text.
TEST(ListCodexFilesFailures, StatusAndNetwork) {
  testing::PrivateHome home;
  testgw::Gateway gw;
  // Trailing slashes on the base still give one "/" before "resources".
  auto state = make_state_with_client(Settings{gw.base_url() + "///", "m"});
  const auto missing = call(state, "list_codex_files");
  ASSERT_TRUE(missing && !missing->ok);
  // The URL in the text has a single slash before "resources" despite the base ending in "///".
  EXPECT_EQ(missing->value(), "New API 返回错误: 拉取清单失败 HTTP 404 Not Found：" + gw.base_url() + kManifestPath);
  ASSERT_EQ(gw.requests_to(kManifestPath).size(), 1u);

  // A status without a known reason phrase is shown as "<unknown status code>".
  gw.inject("GET", kManifestPath, testgw::Fault::reply(599, "boom"));
  const auto odd = call(state, "list_codex_files");
  EXPECT_EQ(odd->value(),
            "New API 返回错误: 拉取清单失败 HTTP 599 <unknown status code>：" + gw.base_url() + kManifestPath);

  // A broken body is a network failure whatever the status says.
  gw.inject("GET", kManifestPath, [] {
    // The connection drops even though a 404 is set, so the call fails as a network error rather
    // than an HTTP status.
    auto f = testgw::Fault::dropped();
    f.status = 404;
    return f;
  }());
  const auto dropped = call(state, "list_codex_files");
  ASSERT_FALSE(dropped->ok);
  EXPECT_TRUE(dropped->value().get<std::string>().starts_with("网络请求失败: ")) << dropped->json;
}

// A 64-digit hex string is kept and lower-cased; "xyz" and the number 5 are dropped without
// failing the parse.
TEST(CodexManifest, Sha256IsKeptOnlyWhenWellFormed) {
  const std::string hex = "0123456789ABCDEFabcdef0123456789abcdef0123456789abcdef0123456789";
  const auto files = parse_codex_manifest(R"({"files": [{"name": "a", "sha256": ")" + hex +
                                          R"("}, {"name": "b", "sha256": "xyz"}, {"name": "c", "sha256": 5}]})");
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 3u);
  // The upper-case ABCDEF from the input comes back as abcdef.
  EXPECT_EQ(files->at(0).sha256, "0123456789abcdefabcdef0123456789abcdef0123456789abcdef0123456789");
  EXPECT_FALSE(files->at(1).sha256);
  EXPECT_FALSE(files->at(2).sha256);
  // The reply form of an entry has no sha256 field even when one was kept.
  EXPECT_EQ(jsonx::dump(resource_file_json(files->at(0))),
            R"({"name":"a","version":"","description":"","platform":null})");
}

}  // namespace
}  // namespace quillfen::install
