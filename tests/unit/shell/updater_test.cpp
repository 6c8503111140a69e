/*
 * Tests reading a release description, the update address rule, and the Updater's check, download,
 * verify and install path against a loopback release server. The UpdaterTest fixture serves the
 * description and several package routes whose handlers read fixture fields at request time.
 * updater() builds a fresh Updater from those fields on each call, so a test changes fields first
 * and calls update() afterwards. The package is signed with a real minisign key the first time it
 * is checked. The table-driven tests reset the fields at the start of each case, because a change
 * made by one case would otherwise carry into the next.
 */
#include "shell/updater.h"

#include <gtest/gtest.h>

#include "core/state.h"
#include "support/harness.h"
#include "unit/http/loopback.h"
#include "unit/shell/install_site.h"
#include "unit/shell/signing.h"

namespace quillfen::shell {
namespace {

namespace fs = std::filesystem;
using quillfen::testing::read_file;
using quillfen::testing::TempDir;
using quillfen::testing::write_file;
using testing::SigningKey;

// The platforms value is passed through unchecked, so cases can leave out or break entries.
json description(const std::string& version, json platforms) {
  return {{"version", version},
          {"notes", "修复了一些问题"},
          {"pub_date", "2025-06-01T00:00:00Z"},
          {"platforms", platforms}};
}

TEST(ReleaseTest, OnlyANewerVersionIsAnUpdate) {
  const json linux_entry = {{"linux-x86_64", {{"url", "https://u/p"}, {"signature", "c2ln"}}}};
  // The same version yields a success holding an empty optional, even with no platform entries.
  auto same = read_release(description("1.0.245", json::object()), "1.0.245", "linux-x86_64");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same) << "no update, and the missing platform does not matter then";

  // The offered "1.0.246" is newer than the running "1.0.245", so an entry for this platform is
  // required and returned.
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
  // Each case must fail, and its message must contain `says`; "bad version" expects the rejected
  // text "1.0" to be quoted.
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

TEST(AddressTest, OnlyHttpsOrLoopback) {
  // Plain http is accepted only for loopback hosts, in both IPv4 and bracketed IPv6 form.
  for (const char* ok : {"https://example.com/u.json", "http://127.0.0.1:8080/p", "http://[::1]/p"}) {
    EXPECT_TRUE(check_update_address(ok)) << ok;
  }
  // "127.0.0.1.example" is a domain name, not a loopback address, so the host must match as a
  // whole and not by prefix.
  for (const char* bad : {"http://example.com/u.json", "http://127.0.0.1.example/p", "ftp://example.com/p",
                          "file:///tmp/p", "not a url"}) {
    auto r = check_update_address(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("https"), std::string::npos) << r.error();
  }
}

// A release server on loopback: the description and the package, with the signature of the
// package as released.
class UpdaterTest : public ::testing::Test {
 protected:
  // The package is written to signed_file_ so minisign can sign it. Each handler captures `this`
  // and reads version_, served_ or redirect_to_ only when a request arrives.
  void SetUp() override {
    write_file(signed_file_, package_);
    server_.routes().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      const json platforms = {{"linux-x86_64", {{"url", package_url_}, {"signature", signature_}}}};
      res.set_content(jsonx::dump(description(version_, platforms)), "application/json");
    });
    server_.routes().Get(kPackagePath, [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(served_, "application/octet-stream");
    });
    server_.routes().Get("/moved/larchmere-1.0.246",
                         [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(redirect_to_); });
    // The first call writes 1000 bytes; each later call goes through server_.hold() first, and the
    // stalled-download case pairs this route with a 300 ms stall limit.
    server_.routes().Get("/stalling/larchmere-1.0.246", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset > 0) server_.hold();
        sink.write(package_.data(), 1000);
        return true;
      });
    });
    // "/quiet-head/": the size request states no length, the package reply does; "/unsized/":
    // neither does.
    for (const bool sized_get : {true, false}) {
      // With sized_get, a GET gets the package with its length and only HEAD is chunked; without
      // it, every reply is chunked and states no length.
      server_.routes().Get(sized_get ? "/quiet-head/larchmere-1.0.246" : "/unsized/larchmere-1.0.246",
                           [this, sized_get](const httplib::Request& req, httplib::Response& res) {
                             if (sized_get && req.method != "HEAD") {
                               res.set_content(package_, "application/octet-stream");
                               return;
                             }
                             res.set_chunked_content_provider(
                                 "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                                   // The package is sent in slices of at most 4096 bytes, so 10000
                                   // bytes go as 4096, 4096 and 1808, followed by done().
                                   if (offset >= package_.size()) {
                                     sink.done();
                                     return true;
                                   }
                                   return sink.write(package_.data() + offset,
                                                     std::min<std::size_t>(4096, package_.size() - offset));
                                 });
                           });
    }
    server_.start();
    // The address is known only once the server has started and has its port.
    package_url_ = server_.url(kPackagePath);
  }

  // Signs the package as the release process would, and reads the description.
  std::expected<std::optional<Release>, std::string> publish_and_check() {
    // The package is signed only while signature_ is empty. Clearing it makes the next check sign
    // again with the current comment_ and mode_, and setting it keeps a signature made elsewhere.
    if (signature_.empty()) signature_ = testing::base64(key_.sign(signed_file_, mode_, comment_));
    return updater().check();
  }

  // Without endpoints, it checks the fixture's description. The running version and platform are
  // fixed at "1.0.245" and "linux-x86_64".
  Updater updater(std::vector<std::string> endpoints = {}) {
    if (endpoints.empty()) endpoints = {server_.url("/latest.json")};
    auto client = http::Client::create({});
    EXPECT_TRUE(client);
    return Updater({endpoints, key_.public_key(), "1.0.245", "linux-x86_64", exe_, stall_limit_, max_package_},
                   *client);
  }

  // Check errors get a "check:" prefix so a failed check is not mistaken for a failed install;
  // progress reports are dropped.
  std::expected<void, std::string> update() {
    auto found = publish_and_check();
    if (!found) return std::unexpected("check: " + found.error());
    if (!*found) return std::unexpected("check: no update");
    return updater().download_and_install(**found, [](const DownloadReport&) {});
  }

  static constexpr const char* kPackagePath = "/releases/larchmere-1.0.246";
  TempDir dir_;
  SigningKey key_{dir_.path(), "release"};
  fs::path exe_ = dir_.path() / "bin" / "larchmere";
  testing::InstallSite site_{exe_};
  const std::string package_ = site_.package();
  fs::path signed_file_ = dir_.path() / "larchmere-1.0.246";
  // minisign's own form with the version added, as releases are signed.
  static constexpr const char* kComment = "timestamp:1700000000\tfile:larchmere-1.0.246\tversion:1.0.246";
  std::string comment_ = kComment;
  SigningKey::Mode mode_ = SigningKey::Mode::Prehashed;
  std::string signature_;  // made by publish_and_check unless a test sets it
  std::string version_ = "1.0.246";
  std::string served_ = package_;
  std::string package_url_;
  std::string redirect_to_;
  std::chrono::milliseconds stall_limit_ = std::chrono::seconds(10);
  // The default limit is 512 MiB, 536870912 bytes.
  std::uint64_t max_package_ = 512ull << 20;
  http::testkit::Loopback server_;
};

TEST_F(UpdaterTest, DownloadsToDiskVerifiesAndInstallsWithProgress) {
  auto found = publish_and_check();
  ASSERT_TRUE(found && *found) << (found ? "" : found.error());

  std::vector<DownloadReport> reports;
  std::size_t received = 0;
  // Each Progress report adds its chunk length, and the bytes already in the download file must
  // equal that running total.
  auto done = updater().download_and_install(**found, [&](const DownloadReport& r) {
    reports.push_back(r);
    if (r.kind != DownloadReport::Kind::Progress) return;
    received += r.chunk_length;
    // What has arrived is already in a file, not held in memory.
    EXPECT_EQ(site_.downloading(), received);
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(site_.installed(), package_);
  EXPECT_EQ(site_.leftovers(), 0u) << "no temporary file left";

  // At least Started, one Progress and Finished; Started must already carry the full size.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().kind, DownloadReport::Kind::Started);
  EXPECT_EQ(reports.front().content_length, std::optional<std::uint64_t>(package_.size()));
  EXPECT_EQ(reports.back().kind, DownloadReport::Kind::Finished);
  EXPECT_EQ(received, package_.size());
}

TEST_F(UpdaterTest, TrustedCommentsThatAgreeWithTheReleaseAreInstalled) {
  struct Case {
    const char* name;
    std::string comment;
    std::string package_path;
  };
  const Case cases[] = {
      {"file and version, with spaces", "timestamp:1 file:larchmere-1.0.246 version:1.0.246", kPackagePath},
      {"version first, with tabs", "version:1.0.246\tfile:larchmere-1.0.246", kPackagePath},
      {"redirected on loopback, named by the offered address", comment_, "/moved/larchmere-1.0.246"},
  };
  // Each case starts from a cleared site and a fresh signature. redirect_to_ points /moved at the
  // real package path on loopback.
  for (const Case& c : cases) {
    site_.reset();
    comment_ = c.comment;
    signature_.clear();
    package_url_ = server_.url(c.package_path);
    redirect_to_ = kPackagePath;
    auto done = update();
    ASSERT_TRUE(done) << c.name << ": " << done.error();
    EXPECT_EQ(site_.installed(), package_) << c.name;
  }
}

TEST_F(UpdaterTest, NothingIsInstalledThatTheSignatureDoesNotVouchFor) {
  SigningKey stranger(dir_.path(), "stranger");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* says;
    bool package_fetched;  // false: refused before the download
  };
  // Each case must also leave nothing installed and no temporary file, and its message must
  // contain "请".
  const std::vector<Case> cases = {
      // An old release, signed by us, offered as the new version.
      {"rollback", [&] { comment_ = "timestamp:1 file:larchmere-1.0.246 version:1.0.240"; }, "1.0.240", false},
      {"another platform's file",
       [&] { comment_ = "timestamp:1\tfile:larchmere-1.0.246-windows-x86_64.exe\tversion:1.0.246"; }, "windows", false},
      // Each of these would let a signed package stand in for another release or platform.
      {"minisign's default comment: no version",
       [&] { comment_ = "timestamp:1700000000\tfile:larchmere-1.0.246\thashed"; }, "version:", false},
      {"no file named", [&] { comment_ = "timestamp:1 version:1.0.246"; }, "file:", false},
      {"free text", [&] { comment_ = "release of Larchmere 1.0.246"; }, "可信注释", false},
      {"an empty file name, for an address without one",
       [&] {
         // The address ends in "/", so it names no file, and an empty "file:" value must not count
         // as a match.
         comment_ = "file: version:1.0.246";
         package_url_ = server_.url("/releases/");
       },
       "可信注释", false},
      {"http package address", [&] { package_url_ = "http://203.0.113.7/larchmere-1.0.246"; }, "https", false},
      {"redirect to http",
       [&] {
         package_url_ = server_.url("/moved/larchmere-1.0.246");
         redirect_to_ = "http://203.0.113.7/larchmere-1.0.246";
       },
       "不安全", false},
      {"tampered package", [&] { served_ = package_ + "!"; }, "签名校验失败", true},
      {"another key", [&] { signature_ = testing::base64(stranger.sign(signed_file_, mode_, comment_)); }, "签名",
       false},
      {"legacy signature", [&] { mode_ = SigningKey::Mode::Legacy; }, "旧格式", false},
      {"stalled download",
       [&] {
         package_url_ = server_.url("/stalling/larchmere-1.0.246");
         stall_limit_ = std::chrono::milliseconds(300);
       },
       "下载更新失败", true},
      // One byte over the limit, by the size request, by the package reply's length, or only as it arrives.
      {"larger than the limit", [&] { max_package_ = package_.size() - 1; }, "上限", false},
      {"larger than the limit, said by the package reply",
       [&] {
         max_package_ = package_.size() - 1;
         package_url_ = server_.url("/quiet-head/larchmere-1.0.246");
       },
       "上限", true},
      {"larger than the limit, found while downloading",
       [&] {
         max_package_ = package_.size() - 1;
         package_url_ = server_.url("/unsized/larchmere-1.0.246");
       },
       "上限", true},
  };
  // Every field a case's arrange may change is reset here first.
  for (const Case& c : cases) {
    comment_ = kComment;
    mode_ = SigningKey::Mode::Prehashed;
    max_package_ = 512ull << 20;
    signature_.clear();
    served_ = package_;
    package_url_ = server_.url(kPackagePath);
    c.arrange();
    // Only requests made during this case are counted.
    const std::size_t requests_before = server_.seen().size();
    auto done = update();
    ASSERT_FALSE(done) << c.name;
    EXPECT_NE(done.error().find(c.says), std::string::npos) << c.name << ": " << done.error();
    EXPECT_NE(done.error().find("请"), std::string::npos) << c.name << ": says what to do";
    EXPECT_EQ(site_.installed(), std::nullopt) << c.name;
    EXPECT_EQ(site_.leftovers(), 0u) << c.name << ": no temporary file left";
    bool fetched = false;
    const auto seen = server_.seen();
    for (std::size_t i = requests_before; i < seen.size(); ++i) {
      // A fetch is a GET naming the package; HEAD size requests and the /moved redirect step do
      // not count.
      fetched = fetched || (seen[i].method == "GET" && seen[i].target.find("larchmere-1.0.246") != std::string::npos &&
                            !seen[i].target.starts_with("/moved"));
    }
    EXPECT_EQ(fetched, c.package_fetched) << c.name;
  }
}

TEST(UpdaterClientTest, WaitsForAConnectionAsLongAsTheSharedClient) {
  EXPECT_EQ(update_client_options().connect_timeout, shared_client_options().connect_timeout);
}

TEST_F(UpdaterTest, TheRunningVersionIsNoUpdate) {
  // version_ is what the server advertises; it equals the running version here.
  version_ = "1.0.245";
  auto found = publish_and_check();
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
}

TEST_F(UpdaterTest, AnUnreachableFailingOrPlainHttpEndpointIsAnError) {
  auto missing = updater({server_.url("/nothing-here.json")}).check();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();

  // Plain http to loopback passes the address rule, so this failure comes from the closed port.
  const std::string closed = "http://127.0.0.1:" + std::to_string(http::testkit::unused_port()) + "/latest.json";
  auto unreachable = updater({closed}).check();
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().find("检查更新失败"), std::string::npos);

  // A plain-http address outside loopback is refused for its scheme.
  auto plain = updater({"http://203.0.113.7/latest.json"}).check();
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().find("https"), std::string::npos) << plain.error();
}

}  // namespace
}  // namespace quillfen::shell
