#include "shell/updater.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/harness.h"
#include "unit/http/loopback.h"
#include "unit/shell/signing.h"

namespace quillfen::shell {
namespace {

namespace fs = std::filesystem;
using quillfen::testing::read_file;
using quillfen::testing::TempDir;
using quillfen::testing::write_file;
using testing::SigningKey;

json description(const std::string& version, json platforms) {
  return {{"version", version},
          {"notes", "修复了一些问题"},
          {"pub_date", "2025-06-01T00:00:00Z"},
          {"platforms", platforms}};
}

TEST(ReleaseTest, OnlyANewerVersionIsAnUpdate) {
  const json linux_entry = {{"linux-x86_64", {{"url", "https://u/p"}, {"signature", "c2ln"}}}};
  auto same = read_release(description("1.0.245", json::object()), "1.0.245", "linux-x86_64");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same) << "no update, and the missing platform does not matter then";

  auto newer = read_release(description("1.0.246", linux_entry), "1.0.245", "linux-x86_64");
  ASSERT_TRUE(newer && *newer);
  EXPECT_EQ((*newer)->url, "https://u/p");
  EXPECT_EQ((*newer)->signature, "c2ln");
  EXPECT_EQ(
      jsonx::dump(release_view(**newer)),
      R"({"available":true,"version":"1.0.246","currentVersion":"1.0.245","date":"2025-06-01T00:00:00Z","body":"修复了一些问题"})");
}

TEST(ReleaseTest, UnusableDescriptionsAreErrors) {
  struct Case {
    const char* name;
    json value;
    const char* says;
  };
  const Case cases[] = {
      {"not an object", json::array(), "JSON"},
      {"no version", {{"platforms", json::object()}}, "版本号"},
      {"bad version", description("1.0", json::object()), "1.0"},
      {"no entry for this computer", description("1.1.0", {{"windows-x86_64", {{"url", "u"}, {"signature", "s"}}}}),
       "linux-x86_64"},
      {"no signature", description("1.1.0", {{"linux-x86_64", {{"url", "u"}}}}), "签名"},
  };
  for (const Case& c : cases) {
    auto r = read_release(c.value, "1.0.245", "linux-x86_64");
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.says), std::string::npos) << c.name << ": " << r.error();
  }
}

TEST(InstallTest, ReplacesTheProgramFileAndKeepsItsMode) {
  TempDir dir;
  const fs::path exe = dir.path() / "larchmere";
  write_file(exe, "old");
  ASSERT_EQ(::chmod(exe.c_str(), 0750), 0);
  ASSERT_TRUE(install_update(exe, "new program"));
  EXPECT_EQ(read_file(exe), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary file left";
}

TEST(InstallTest, AFailedReplaceLeavesEverythingAsItWas) {
  TempDir dir;
  const fs::path target = dir.path() / "larchmere";  // a folder: nothing can be renamed over it
  fs::create_directories(target / "inside");
  auto r = install_update(target, "new");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("无法安装更新"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary file left";
}

TEST(InstallTest, AMissingProgramFileIsAnError) {
  TempDir dir;
  auto r = install_update(dir.path() / "gone", "new");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

// A release server on loopback: the description and the package, with the signature of the
// package as released.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(signed_file_, package_);
    signature_ = testing::base64(key_.sign(signed_file_));
    write_file(exe_, "running program");
    server_.routes().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      const json platforms = {{"linux-x86_64", {{"url", server_.url("/pkg")}, {"signature", signature_}}}};
      res.set_content(jsonx::dump(description(version_, platforms)), "application/json");
    });
    server_.routes().Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(served_, "application/octet-stream");
    });
    server_.start();
  }

  Updater updater(std::vector<std::string> endpoints = {}) {
    if (endpoints.empty()) endpoints = {server_.url("/latest.json")};
    auto client = http::Client::create({});
    EXPECT_TRUE(client);
    return Updater({endpoints, key_.public_key(), "1.0.245", "linux-x86_64", exe_}, *client);
  }

  TempDir dir_;
  SigningKey key_{dir_.path(), "release"};
  const std::string package_ = std::string(300000, 'p') + "new program";
  fs::path signed_file_ = dir_.path() / "package.bin";
  fs::path exe_ = dir_.path() / "larchmere";
  std::string signature_;
  std::string version_ = "1.0.246";
  std::string served_ = package_;
  http::testkit::Loopback server_;
};

TEST_F(UpdaterTest, DownloadsVerifiesAndInstallsWithProgress) {
  const Updater u = updater();
  auto found = u.check();
  ASSERT_TRUE(found && *found) << (found ? "" : found.error());

  std::vector<DownloadReport> reports;
  auto done = u.download_and_install(**found, [&](const DownloadReport& r) { reports.push_back(r); });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(exe_), package_);

  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().kind, DownloadReport::Kind::Started);
  EXPECT_EQ(reports.front().content_length, std::optional<std::uint64_t>(package_.size()));
  EXPECT_EQ(reports.back().kind, DownloadReport::Kind::Finished);
  std::size_t total = 0;
  for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].kind, DownloadReport::Kind::Progress);
    total += reports[i].chunk_length;
  }
  EXPECT_EQ(total, package_.size());
}

TEST_F(UpdaterTest, ATamperedDownloadIsNotInstalled) {
  served_ = package_ + "!";
  const Updater u = updater();
  auto found = u.check();
  ASSERT_TRUE(found && *found);
  auto done = u.download_and_install(**found, [](const DownloadReport&) {});
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("未安装"), std::string::npos) << done.error();
  EXPECT_EQ(read_file(exe_), "running program");
}

TEST_F(UpdaterTest, ASignatureOfAnotherKeyIsNotInstalled) {
  SigningKey stranger(dir_.path(), "stranger");
  signature_ = testing::base64(stranger.sign(signed_file_));
  const Updater u = updater();
  auto found = u.check();
  ASSERT_TRUE(found && *found);
  ASSERT_FALSE(u.download_and_install(**found, [](const DownloadReport&) {}));
  EXPECT_EQ(read_file(exe_), "running program");
}

TEST_F(UpdaterTest, TheRunningVersionIsNoUpdate) {
  version_ = "1.0.245";
  auto found = updater().check();
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
}

TEST_F(UpdaterTest, AnUnreachableOrFailingEndpointIsAnError) {
  auto missing = updater({server_.url("/nothing-here.json")}).check();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();

  const std::string closed = "http://127.0.0.1:" + std::to_string(http::testkit::unused_port()) + "/latest.json";
  auto unreachable = updater({closed}).check();
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().find("检查更新失败"), std::string::npos);
}

}  // namespace
}  // namespace quillfen::shell
