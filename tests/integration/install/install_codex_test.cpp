// install_codex through the dispatcher, against the stand-in gateway's resource folder, with fake
// installer programs on PATH and the known folders private to the test.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>

#include "core/events.h"
#include "core/folders.h"
#include "gateway/gateway.h"
#include "install/download.h"
#include "platform/process.h"
#include "support/fake_programs.h"
#include "support/harness.h"
#include "support/zip_builder.h"

namespace quillfen::install {
namespace {

namespace fs = std::filesystem;
using testing::FakePrograms;

// Package files are served next to this manifest under /resources/codex/, and request checks
// compare against this path.
constexpr const char* kManifest = "/resources/codex/manifest.json";
// The exact reply to an install_codex call made while another install holds the locks.
constexpr const char* kBusy = "正在配置或安装 Codex，请完成后重试";

// One progress event as the sink decodes it. Defaulted equality lets a test compare whole events,
// e.g. {"download", 29, 29, 100} for the 29-byte kExe package.
struct Event {
  std::string phase;
  std::uint64_t downloaded, total;
  int pct;
  bool operator==(const Event&) const = default;
};

// Each test gets a private home, fake installer programs, a fresh gateway and an app state whose
// client points at it. Events are guarded by mutex because the sink may be called off the test
// thread.
class InstallCodexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fakes go on PATH before any install runs, so each program the install starts is recorded
    // instead of run.
    for (const char* p : {"powershell", "cmd", "msiexec", "explorer.exe"}) fakes.add(p);
    Settings settings = default_settings();
    settings.newapi_base = gateway.base_url() + "/";
    state = testing::make_state_with_client(settings);
    // Checks each event's name and records the payload's key order and its four fields. at()
    // throws on a missing field, which fails the test.
    set_event_sink([this](std::string_view name, std::string payload) {
      const auto j = ojson::parse(payload);
      const std::lock_guard guard(mutex);
      EXPECT_EQ(name, "codex-install-progress");
      auto& keys = payload_keys.emplace_back();
      for (const auto& item : j.items()) keys.push_back(item.key());
      events.push_back({j.at("phase").get<std::string>(), j.at("downloaded").get<std::uint64_t>(),
                        j.at("total").get<std::uint64_t>(), j.at("pct").get<int>()});
    });
  }
  // Clearing the sink keeps a later test from calling into this destroyed fixture.
  void TearDown() override { set_event_sink({}); }

  // Replaces the served manifest with {"files": files}.
  void manifest(const json& files) {
    gateway.with_state([&](testgw::State& s) { s.resources[kManifest] = {.bytes = json{{"files", files}}.dump()}; });
  }
  void package(const std::string& name, const std::string& bytes) {
    gateway.with_state([&](testgw::State& s) { s.resources["/resources/codex/" + name] = {.bytes = bytes}; });
  }
  // Runs install_codex through the dispatcher and waits for the reply. A null name lets the
  // install choose from the manifest.
  testing::Outcome install(const json& name) const { return *testing::call(state, "install_codex", {{"name", name}}); }
  // Returns a copy taken under the lock, so later events cannot change it.
  std::vector<Event> seen() {
    const std::lock_guard guard(mutex);
    return events;
  }
  void forget_events() {
    const std::lock_guard guard(mutex);
    events.clear();
  }
  // Both locks are free again: a caller gets each at once.
  void expect_locks_released() const {
    // The account lock is probed with try_lock and released at once.
    ASSERT_TRUE(state->account_lock.try_lock());
    state->account_lock.unlock();
    // Only success is tested. The setup lock must be free for another taker.
    EXPECT_TRUE(acquire_setup_lock(home.data_dir() / "setup.lock"));
  }

  // Packages are downloaded here and kept between runs, under the private home.
  fs::path download_dir() const { return home.root() / "tmp" / "quillfen" / "codex"; }
  // The unpack folder sits inside the download folder, which is why a package named "extracted"
  // collides with it.
  fs::path unpack_dir() const { return download_dir() / "extracted"; }

  testing::PrivateHome home;
  FakePrograms fakes;
  testgw::Gateway gateway;
  std::shared_ptr<AppState> state;
  std::mutex mutex;
  std::vector<Event> events;
  std::vector<std::vector<std::string>> payload_keys;
};

// Served as every non-zip package. It is 29 bytes long, which sizes the download events.
const std::string kExe = "MZ this is not a program here";

TEST_F(InstallCodexTest, ThePackageChoice) {
  struct Case {
    json files;
    json name;
    // Entries earlier in the list win when they match. An explicit name must match exactly, case
    // and spaces included. The no-match text joins all names with "、", e.g. "a.dmg、b.tar.gz", and
    // is empty for an empty list.
    std::string chosen;  // empty: the reply is `error`
    std::string error = {};
  };
  const Case cases[] = {
      {json::array({{{"name", "Codex.dmg"}, {"platform", "macOS"}}, {{"name", "Codex-Setup.exe"}}}), nullptr,
       "Codex-Setup.exe"},
      {json::array({{{"name", "codex-universal.pkg"}, {"platform", "darwin"}}, {{"name", "Codex.exe"}}}), nullptr,
       "codex-universal.pkg"},
      {json::array({{{"name", "codex-build.bin"}, {"platform", " \t"}, {"description", "For Windows 11"}},
                    {{"name", "b.exe"}}}),
       nullptr, "codex-build.bin"},
      {json::array({{{"name", "codex.tar.gz"}, {"platform", "linux"}, {"description", "not windows"}},
                    {{"name", "Codex.msi"}, {"platform", nullptr}}}),
       nullptr, "Codex.msi"},
      {json::array({{{"name", "Codex.dmg"}, {"platform", "macOS"}}, {{"name", "Codex-Setup.exe"}}}), "Codex.dmg",
       "Codex.dmg"},
      {json::array({{{"name", "Codex-Setup.exe"}}}), "codex-setup.exe", "", "清单中没有: codex-setup.exe"},
      {json::array({{{"name", "Codex-Setup.exe"}}}), " Codex-Setup.exe", "", "清单中没有:  Codex-Setup.exe"},
      {json::array(), nullptr, "", "未在清单中找到匹配当前系统的安装包。可选：（可手动指定）"},
      {json::array({{{"name", "a.dmg"}, {"platform", "macOS"}}, {{"name", "b.tar.gz"}, {"platform", "linux"}}}),
       nullptr, "", "未在清单中找到匹配当前系统的安装包。可选：a.dmg、b.tar.gz（可手动指定）"},
  };
  for (const auto& c : cases) {
    manifest(c.files);
    // Every entry is served, so whichever one is chosen can be downloaded and started.
    for (const auto& f : c.files) package(f.at("name"), kExe);
    const auto reply = install(c.name);
    if (c.chosen.empty()) {
      EXPECT_FALSE(reply.ok) << reply.json;
      EXPECT_EQ(reply.value(), c.error);
    } else {
      ASSERT_TRUE(reply.ok) << reply.json;
      EXPECT_EQ(reply.value().at("file_name"), c.chosen);
      // Waiting for the one started program before clearing keeps a late call out of the next
      // case's count.
      fakes.wait_for_calls(1);
      fakes.clear();
    }
    // Checked after refusals as well as successes, or the next case would be refused instead of
    // tested.
    expect_locks_released();
  }
}

// Each name that is not a plain file name is refused after only the manifest fetch: no package
// request, no download folder, and no progress events. The reply quotes the name.
TEST_F(InstallCodexTest, ANameThatIsNoPlainFileNameIsRefusedBeforeAnyRequest) {
  for (const char* name : {"../Codex-Setup.exe", "sub/Codex-Setup.exe", "sub\\Codex-Setup.exe", "C:Codex-Setup.exe",
                           "..", ".", "Codex|Setup.exe", "NUL.exe", "Codex-Setup.exe."}) {
    // The platform makes the entry the automatic choice, so the name check is what refuses it.
    manifest(json::array({{{"name", name}, {"platform", "windows"}}}));
    // Clears the log so the request count covers this iteration only.
    gateway.clear_log();
    const auto reply = install(nullptr);
    ASSERT_FALSE(reply.ok) << name;
    const std::string text = reply.value();
    EXPECT_NE(text.find(name), std::string::npos) << text;
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1U) << name;
    EXPECT_EQ(requests[0].path, kManifest);
    EXPECT_FALSE(fs::exists(download_dir())) << name;
    expect_locks_released();
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(InstallCodexTest, APackageThatIsNoArchiveIsStartedAfterTheUnpackFolderWasEmptied) {
  // A leftover from an earlier run inside the unpack folder.
  testing::write_file(unpack_dir() / "stale" / "old.txt", "from an earlier run");
  manifest(json::array({{{"name", "Codex Setup.exe"}, {"version", "1.2.3"}}}));
  package("Codex Setup.exe", kExe);

  // The package has no archive extension, so it is started as it is.
  const auto reply = install(nullptr);

  ASSERT_TRUE(reply.ok) << reply.json;
  const fs::path installer = download_dir() / "Codex Setup.exe";
  // completed is false because the installer was only started. version comes from the manifest
  // entry.
  EXPECT_EQ(reply.json, ojson({{"file_name", "Codex Setup.exe"},
                               {"version", "1.2.3"},
                               {"installer_path", installer.string()},
                               {"completed", false}})
                            .dump());
  // The unpack folder still exists but is emptied, even though nothing was unpacked into it.
  EXPECT_TRUE(fs::is_directory(unpack_dir()));
  EXPECT_TRUE(fs::is_empty(unpack_dir()));
  EXPECT_EQ(testing::read_file(installer), kExe);  // kept for the next run
  const auto requests = gateway.requests_to("/resources/codex/Codex Setup.exe");
  ASSERT_FALSE(requests.empty());
  const auto calls = fakes.wait_for_calls(1);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].program, "powershell");  // the package cannot be started itself here
  EXPECT_EQ(calls[0].args.back(), "Start-Process -FilePath '" + installer.string() + "'");

  // Any number of download events come first, the last at 100% with downloaded == total == 29.
  // Exactly extract, run and done follow, each carrying the final sizes.
  const auto got = seen();
  const std::uint64_t size = kExe.size();
  ASSERT_GE(got.size(), 4U);
  for (std::size_t i = 0; i + 3 < got.size(); ++i) EXPECT_EQ(got[i].phase, "download");
  EXPECT_EQ(got[got.size() - 4], (Event{"download", size, size, 100}));
  EXPECT_EQ(std::vector<Event>(got.end() - 3, got.end()),
            (std::vector<Event>{{"extract", size, size, 100}, {"run", size, size, 100}, {"done", size, size, 100}}));
  // Every payload had exactly these keys, in this order.
  for (const auto& keys : payload_keys)
    EXPECT_EQ(keys, (std::vector<std::string>{"phase", "downloaded", "total", "pct"}));
}

// The upper-case .ZIP is still unpacked. The installer found is Codex/bin/install.cmd, not
// Codex/setup.exe.
TEST_F(InstallCodexTest, AZipArchiveIsUnpackedAndItsInstallerStarted) {
  const std::string zip = testing::libzip_archive(
      {{"Codex/readme.txt", "hi"}, {"Codex/bin/install.cmd", "@echo"}, {"Codex/setup.exe", kExe}});
  manifest(json::array({{{"name", "Codex-Win.ZIP"}}}));
  package("Codex-Win.ZIP", zip);

  // cmd's arguments are its own command line, which the stand-in would read by other rules: what
  // was asked for is compared.
  std::vector<platform::ProcessSpec> specs;
  // Records each ProcessSpec as requested. It is cleared right after the call, so no later process
  // is observed.
  platform::set_process_observer([&](const platform::ProcessSpec& s) { specs.push_back(s); });
  const auto reply = install("Codex-Win.ZIP");
  platform::set_process_observer({});

  ASSERT_TRUE(reply.ok) << reply.json;
  const fs::path installer = unpack_dir() / "Codex" / "bin" / "install.cmd";
  EXPECT_EQ(reply.value().at("installer_path"), installer.string());
  EXPECT_EQ(reply.value().at("completed"), false);
  const auto calls = fakes.wait_for_calls(1);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].program, "cmd");
  // Canonical paths are compared, so that differences in spelling of the same folder do not
  // matter.
  EXPECT_EQ(fs::canonical(calls[0].cwd), fs::canonical(installer.parent_path()));
  ASSERT_EQ(specs.size(), 1U);
  // cmd runs in the script's own folder with a relative path, quoted once more as a whole for /s
  // /c.
  EXPECT_EQ(specs[0].args, (std::vector<std::string>{"/d", "/v:off", "/s", "/c", "\"\".\\install.cmd\"\""}));
  EXPECT_EQ(testing::read_file(unpack_dir() / "Codex" / "readme.txt"), "hi");
}

// The .msix is chosen over setup.exe, and the reply reports completed true.
TEST_F(InstallCodexTest, AStorePackageInTheArchiveWinsOverAnInstaller) {
  const std::string zip =
      testing::libzip_archive({{"setup.exe", kExe}, {"pkg/Codex.msix", "msix"}, {"pkg/apikey.txt", "CODEX_EXTRA=1\n"}});
  manifest(json::array({{{"name", "codex.zip"}, {"version", "2"}, {"description", "Windows x64"}}}));
  package("codex.zip", zip);

  const auto reply = install(nullptr);

  ASSERT_TRUE(reply.ok) << reply.json;
  const fs::path msix = unpack_dir() / "pkg" / "Codex.msix";
  EXPECT_EQ(
      reply.json,
      ojson({{"file_name", "codex.zip"}, {"version", "2"}, {"installer_path", msix.string()}, {"completed", true}})
          .dump());
  // Four program runs: the second adds the package by its quoted path, and the fourth starts
  // explorer.exe.
  const auto calls = fakes.wait_for_calls(4);
  ASSERT_EQ(calls.size(), 4U);
  EXPECT_NE(calls[1].args.back().find("Add-AppxPackage -Path '" + msix.string() + "'"), std::string::npos);
  EXPECT_EQ(calls[3].program, "explorer.exe");
  const auto got = seen();
  ASSERT_GE(got.size(), 3U);
  EXPECT_EQ(got[got.size() - 3].phase, "extract");
  EXPECT_EQ(got[got.size() - 2].phase, "run");
  EXPECT_EQ(got.back().phase, "done");
}

TEST_F(InstallCodexTest, AStorePackageFailureEndsTheRunAfterTheRunEvent) {
  manifest(json::array({{{"name", "codex.zip"}}}));
  package("codex.zip", testing::libzip_archive({{"Codex.msix", "msix"}}));
  // The fake PowerShell answers exit code 1 to the Add-AppxPackage run.
  fakes.answer("powershell", 1, "", "", "Add-AppxPackage");
  const auto reply = install("codex.zip");
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value(), "安装 Codex(MSIX) 失败：PowerShell 返回非零退出码");
  const auto got = seen();
  ASSERT_GE(got.size(), 2U);
  // The run event was sent but no done event follows, and the locks are still released.
  EXPECT_EQ(got.back().phase, "run");
  expect_locks_released();
}

TEST_F(InstallCodexTest, AnArchiveWithNothingToRunIsListed) {
  struct Case {
    std::string zip;
    std::string listing;
  };
  // A directory entry is listed with "/" and a file with "\". An empty zip gives a fixed text in
  // place of a listing.
  const Case cases[] = {
      {testing::libzip_archive({{"docs/readme.txt", "hi"}}), "docs/\ndocs\\readme.txt"},
      {testing::build_zip({}), "（空 —— 解压可能失败）"},
  };
  for (const auto& c : cases) {
    manifest(json::array({{{"name", "codex.zip"}}}));
    package("codex.zip", c.zip);
    // Removes the kept package so each case downloads the archive it serves, not the one left by
    // the previous case.
    fs::remove(download_dir() / "codex.zip");
    const auto reply = install("codex.zip");
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value(),
              "在 " + unpack_dir().string() +
                  " 里没找到可执行的安装程序（.exe/.msi/.msix/.appx/.dmg/.pkg）。\n解压出的内容如下（最多列 40 "
                  "项）：\n" +
                  c.listing);
    expect_locks_released();
  }
  // No program was started in either case.
  EXPECT_TRUE(fakes.calls().empty());
}

// A kept package that fails to open as a zip is deleted along with its record. The next run then
// downloads it again and succeeds.
TEST_F(InstallCodexTest, APackageThatDoesNotUnpackIsDeletedSoTheNextRunDownloadsItAfresh) {
  const std::string zip = testing::libzip_archive({{"Codex/setup.exe", kExe}});
  const char* path = "/resources/codex/codex.zip";
  struct Case {
    const char* label;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a captive portal's page",
       [&] {
         // HEAD and GET both get an HTML page with status 200, so the download itself succeeds.
         for (const char* method : {"HEAD", "GET"}) {
           gateway.inject(method, path, testgw::Fault::reply(200, "<html>请先登录本网络</html>", "text/html"));
         }
       }},
      // Nothing tells it from the package: by size it is complete.
      {"a kept file of the package's size from a server without validators",
       [&] {
         gateway.with_state([&](testgw::State& s) { s.resources[path].send_etag = false; });
         // Same size as the real zip but filled with 'J'. Without an ETag it is taken as already
         // complete.
         testing::write_file(download_dir() / "codex.zip", std::string(zip.size(), 'J'));
       }},
  };
  for (const auto& c : cases) {
    manifest(json::array({{{"name", "codex.zip"}}}));
    package("codex.zip", zip);
    // Starts each case from an empty download folder.
    fs::remove_all(download_dir());
    c.arrange();

    const auto failed = install("codex.zip");
    ASSERT_FALSE(failed.ok) << c.label;
    const std::string text = failed.value();
    EXPECT_TRUE(text.starts_with("安装包 codex.zip 无法解压（zip 打开失败: ")) << c.label << ": " << text;
    EXPECT_TRUE(text.ends_with("已删除安装包，请重试")) << c.label << ": " << text;
    EXPECT_FALSE(fs::exists(download_dir() / "codex.zip")) << c.label;
    // The record kept beside the package is removed too, so nothing marks the package as complete.
    EXPECT_FALSE(fs::exists(package_record_path(download_dir() / "codex.zip"))) << c.label;
    expect_locks_released();

    // With the injected replies gone, the retry fetches the real zip.
    gateway.clear_faults();
    const auto next = install("codex.zip");
    ASSERT_TRUE(next.ok) << c.label << ": " << next.json;
    EXPECT_EQ(testing::read_file(download_dir() / "codex.zip"), zip) << c.label;
    fakes.wait_for_calls(1);
    fakes.clear();
  }
}

// The package downloads to the path the unpack folder uses, so unpacking fails with an IO error.
// The package file stays in place.
TEST_F(InstallCodexTest, APackageNamedLikeTheUnpackFolderIsAnIoError) {
  manifest(json::array({{{"name", "extracted"}, {"platform", "win"}}}));
  package("extracted", kExe);
  const auto reply = install(nullptr);
  ASSERT_FALSE(reply.ok);
  EXPECT_TRUE(reply.value().get<std::string>().starts_with("IO 错误: ")) << reply.json;
  EXPECT_EQ(testing::read_file(unpack_dir()), kExe);  // the package file itself
  expect_locks_released();
}

TEST_F(InstallCodexTest, AnotherInstanceHoldingTheSetupLock) {
  manifest(json::array({{{"name", "Codex-Setup.exe"}}}));
  fs::create_directories(home.data_dir());
  // Kept alive until the test ends, so the lock stays held during the install.
  auto other = acquire_setup_lock(home.data_dir() / "setup.lock");
  ASSERT_TRUE(other);
  const auto reply = install(nullptr);
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value(), "配置错误: 另一个 Quillfen 正在配置，请稍后重试");
  // Refused before any request, and the account lock is left free.
  EXPECT_TRUE(gateway.requests().empty());
  ASSERT_TRUE(state->account_lock.try_lock());
  state->account_lock.unlock();
}

// The first install blocks inside PowerShell until the release file exists. The fake marks its
// start with release + ".started".
TEST_F(InstallCodexTest, WhileOneRunsTheOthersWaitOrAreRefused) {
  gateway.add_account({"alice", "pw-alice", json::object(), std::nullopt});
  manifest(json::array({{{"name", "codex.zip"}, {"platform", "windows"}}}));
  package("codex.zip", testing::libzip_archive({{"Codex.msix", "msix"}}));
  const fs::path release = home.root() / "release";
  fakes.add_waiting("powershell", release);

  std::mutex order_mutex;
  std::vector<std::string> order;
  // Dispatches without waiting and records the order in which replies arrive.
  auto start = [&](const std::string& name, json args) {
    auto reply = std::make_shared<std::promise<Reply>>();
    auto future = reply->get_future();
    EXPECT_TRUE(dispatch_command(state, Call{name, std::move(args), [&, name, reply](Reply r) {
                                               {
                                                 const std::lock_guard g(order_mutex);
                                                 order.push_back(name);
                                               }
                                               reply->set_value(std::move(r));
                                             }}));
    return future;
  };
  auto first = start("install_codex", {{"name", nullptr}});
  // The install is inside its first PowerShell run, holding both locks.
  for (int i = 0; i < 2000 && !fs::exists(release.string() + ".started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(release.string() + ".started"));

  // A second install is refused at once with kBusy, while list_codex_files still succeeds.
  const auto second = install(nullptr);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value(), kBusy);
  const auto listed = testing::call(state, "list_codex_files");
  ASSERT_TRUE(listed && listed->ok) << (listed ? listed->json : "");

  auto login = start("login", {{"username", "alice"}, {"password", "pw-alice"}, {"remember", false}});
  auto setup = start("ensure_codex_setup", json::object());
  // login and ensure_codex_setup queue on the account lock. The count of 3 includes the install
  // holding it.
  for (int i = 0; i < 2000 && state->account_lock.queued() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state->account_lock.queued(), 3U);  // the install, and the two waiting behind it
  // login has not reached the gateway yet.
  EXPECT_TRUE(gateway.requests_to("/api/user/login").empty());
  {
    const std::lock_guard g(order_mutex);
    EXPECT_TRUE(order.empty());  // neither the install nor the two behind it has replied
  }

  // Releasing PowerShell lets the install finish, and then each queued call gets the lock in turn.
  testing::write_file(release, "");
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(first.get().ok);
  ASSERT_EQ(login.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(login.get().ok);
  ASSERT_EQ(setup.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(gateway.requests_to("/api/user/login").empty());
  // The install's four program runs, as in the store package test.
  fakes.wait_for_calls(4);
}

}  // namespace
}  // namespace quillfen::install
