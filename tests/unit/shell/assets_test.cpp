/*
 * Checks the embedded web page against the built files and the build's own configuration. Every
 * file under ui/dist must be embedded, stored compressed and loaded back byte for byte. The page
 * must name its one script and one style sheet by exact path. Lookups that differ from an embedded
 * path in any way fail, and the window icon and configuration have the expected shapes.
 */
#include "shell/assets.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "shell/config.h"
#include "support/harness.h"
#include "support/test_paths.h"

namespace quillfen::shell {
namespace {

namespace fs = std::filesystem;
// Built page root in the source tree; the first test walks it recursively, so a file added to the
// build must also be embedded or the set comparison fails.
const fs::path kDist = fs::path(quillfen::testing::source_dir()) / "ui" / "dist";

TEST(AssetsTest, EveryFileOfThePageBuildIsServedAsBuilt) {
  std::set<std::string> on_disk, embedded;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    // Paths are made relative to kDist with forward slashes and a leading "/", e.g.
    // ui/dist/assets/a.js becomes "/assets/a.js", the same form load_asset and embedded_assets
    // use.
    if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), kDist).generic_string());
  }
  for (const auto& a : embedded_assets()) {
    embedded.insert(std::string(a.path));
    EXPECT_LT(a.size, a.original_size + 16) << a.path;  // stored compressed, not as is plus framing
  }
  // Set equality catches both a built file that was not embedded and an embedded path with no file
  // behind it.
  ASSERT_EQ(embedded, on_disk);
  for (const auto& path : on_disk) {
    auto asset = load_asset(path);
    ASSERT_TRUE(asset) << path;
    // substr(1) drops the leading "/"; an absolute right operand would make operator/ replace
    // kDist instead of appending to it.
    EXPECT_EQ(asset->body, quillfen::testing::read_file(kDist / path.substr(1))) << path;
  }
}

TEST(AssetsTest, ThePageIsOneDocumentOneScriptOneStyleSheetAndTheLogo) {
  std::set<std::string> types;
  int scripts = 0, sheets = 0;
  auto document = load_asset("/index.html");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->mime, "text/html");
  for (const auto& a : embedded_assets()) {
    const std::string path(a.path);
    if (path.starts_with("/assets/") && path.ends_with(".js")) {
      ++scripts;
      EXPECT_EQ(load_asset(path)->mime, "text/javascript");
      EXPECT_NE(document->body.find("src=\"" + path + "\""), std::string::npos) << "the document names " << path;
    }
    if (path.starts_with("/assets/") && path.ends_with(".css")) {
      ++sheets;
      EXPECT_EQ(load_asset(path)->mime, "text/css");
      EXPECT_NE(document->body.find("href=\"" + path + "\""), std::string::npos) << "the document names " << path;
    }
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(sheets, 1);
  auto logo = load_asset("/brand-mark.svg");
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->mime, "image/svg+xml");
  EXPECT_NE(logo->body.find("viewBox=\"0 0 1024 1024\""), std::string::npos);
}

TEST(AssetsTest, PathsOutsideThePageAreNotFound) {
  // Each path is empty, lacks the leading slash, has a trailing slash, changes letter case, has a
  // parent step or carries a query; load_asset must refuse it rather than normalise it.
  for (const char* path : {"", "/", "index.html", "/index.html/", "/INDEX.HTML", "/missing.js", "/assets/",
                           "/../index.html", "/index.html?x=1"}) {
    EXPECT_FALSE(load_asset(path)) << path;
  }
}

TEST(AssetsTest, TheWindowIconIs32By32Rgba) {
  EXPECT_EQ(window_icon_rgba().size(), 32u * 32u * 4u);
  // Pixels are 4 bytes of RGBA, one row of 32 after another, so byte 3 is the corner pixel's alpha
  // and (16*32+16)*4 = 2112 starts the pixel at row 16, column 16.
  EXPECT_EQ(window_icon_rgba()[0 * 4 + 3], 0) << "the corner lies outside the rounded square";
  const std::size_t centre = (std::size_t{16} * 32 + 16) * 4;
  EXPECT_EQ(window_icon_rgba()[centre + 3], 255);
}

TEST(ConfigTest, TheBuildsOwnConfigurationIsUsable) {
  auto config = build_app_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->identity.version, "1.0.245");
  // The key length and the endpoint's shape are fixed by the build's settings; the window's start
  // page must also be one of the embedded assets.
  EXPECT_EQ(config->updater.pubkey.size(), 152u);
  ASSERT_EQ(config->updater.endpoints.size(), 1u);
  EXPECT_TRUE(config->updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(config->updater.endpoints[0].ends_with("/resources/updates/latest.json"));
  EXPECT_TRUE(load_asset(config->window.page));
}

}  // namespace
}  // namespace quillfen::shell
