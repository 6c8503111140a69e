/*
 * Tests `download_package` against a local test gateway that serves a 300,000-byte package. It
 * covers fresh downloads, resuming a partial file with Range and If-Range, starting over when the
 * server ignores or breaks a range or the package has changed, progress events, retry pauses,
 * giving up, and errors that end at once. The `Download` fixture records pauses instead of
 * sleeping and collects progress events. `change` alters how the gateway serves the package, and
 * `gets` and `ranges` read back the GETs that were sent. A `PackageRecord` saved beside the file
 * holds a validator and a total, and decides whether a later run trusts the bytes on disk.
 */
#include "install/download.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gateway/gateway.h"
#include "support/harness.h"

namespace quillfen::install {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::read_file;
using testing::write_file;

constexpr const char* kPath = "/resources/codex/codex-setup.zip";

// A fixed seed and a multiply-add step on a 32-bit state that wraps give the same bytes on every
// run. The top 8 bits of each state become one byte.
std::string package_bytes() {
  std::string s;
  s.reserve(300'000);
  std::uint32_t x = 12345;
  for (int i = 0; i < 300'000; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>(x >> 24));
  }
  return s;
}

// Lowercase hex, two digits per digest byte, so 64 characters.
std::string sha256_hex(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  std::string out;
  for (unsigned char c : d) out += fmt::format("{:02x}", c);
  return out;
}

class Download : public ::testing::Test {
 public:
  // `file` is built from `dir`, which is declared earlier and so constructed first.
  Download() : bytes(package_bytes()), file(dir.path() / "codex-setup.zip") {
    client = *http::Client::create({});
    gw.with_state([&](testgw::State& s) { s.resources[kPath] = {.bytes = bytes}; });
    // The wait for the next chunk is shortened so stall cases end quickly. It is shorter than the
    // 700 ms stall used further down.
    options.chunk_wait = milliseconds(300);
    // Replacing the sleep makes retry back-offs instant and lets tests compare their lengths in
    // milliseconds.
    options.sleep = [this](milliseconds d) { pauses.push_back(d.count()); };
    options.progress = [this](const InstallProgress& p) { events.push_back(p); };
  }

  std::string url() const { return gw.base_url() + kPath; }
  Result<std::uint64_t> run() { return download_package(*client, url(), file, options); }
  void change(const std::function<void(testgw::Resource&)>& f) {
    gw.with_state([&](testgw::State& s) { f(s.resources[kPath]); });
  }
  // Only GETs are kept, because each run may also send a HEAD to the same path; see the
  // HEAD-plus-six-GETs count in `AlwaysNotFound`.
  std::vector<testgw::RecordedRequest> gets() const {
    std::vector<testgw::RecordedRequest> out;
    for (auto& r : gw.requests_to(kPath)) {
      if (r.method == "GET") out.push_back(r);
    }
    return out;
  }
  // The record an earlier run would have left for bytes of the package as it is served.
  PackageRecord served_record(std::uint64_t total) const { return {testgw::resource_etag(bytes), total}; }
  std::vector<std::optional<std::string>> ranges() const {
    std::vector<std::optional<std::string>> out;
    for (const auto& r : gets()) out.push_back(r.header("Range"));
    return out;
  }
  // Every event is a "download" with growing counts and the same total.
  void expect_events_consistent(std::uint64_t total) const {
    std::uint64_t last = 0;
    for (const auto& e : events) {
      EXPECT_EQ(e.phase, "download");
      EXPECT_EQ(e.total, total);
      EXPECT_GE(e.downloaded, last);
      last = e.downloaded;
    }
  }

  testing::TempDir dir;
  testgw::Gateway gw;
  std::shared_ptr<http::Client> client;
  std::string bytes;
  fs::path file;
  DownloadOptions options;
  std::vector<long> pauses;  // ms
  std::vector<InstallProgress> events;
};

TEST_F(Download, Fresh) {
  const auto r = run();
  ASSERT_TRUE(r) << r.error().detail;
  // A fresh download returns the package size.
  EXPECT_EQ(*r, bytes.size());
  EXPECT_EQ(read_file(file), bytes);
  // One GET, without a Range header.
  EXPECT_EQ(ranges(), std::vector<std::optional<std::string>>{std::nullopt});
  ASSERT_FALSE(events.empty());
  expect_events_consistent(bytes.size());
  EXPECT_EQ(events.back().downloaded, bytes.size());
  EXPECT_EQ(events.back().pct, 100);
  // The first event is below 100%, so progress is reported while bytes arrive, not only at the
  // end.
  EXPECT_LT(events.front().pct, 100);
  EXPECT_TRUE(pauses.empty());
}

// With 100,000 bytes on disk and a matching record, the run asks only for the rest.
TEST_F(Download, ResumesAtTheBytesOnDiskAndLeavesThemAlone) {
  // Bytes that differ from the package show that the first part is neither rewritten nor read.
  write_file(file, std::string(100'000, 'X'));
  ASSERT_FALSE(save_package_record(file, served_record(bytes.size())));
  ASSERT_TRUE(run());
  EXPECT_EQ(ranges(), std::vector<std::optional<std::string>>{"bytes=100000-"});
  // The If-Range value is the ETag from the saved record.
  EXPECT_EQ(gets().at(0).header("If-Range"), testgw::resource_etag(bytes));
  // The prefix of X bytes is kept, so the resume appends and never checks what is already on disk.
  EXPECT_EQ(read_file(file), std::string(100'000, 'X') + bytes.substr(100'000));
  ASSERT_FALSE(events.empty());
  // Downloaded counts include the bytes already on disk.
  EXPECT_GT(events.front().downloaded, 100'000u);
  EXPECT_EQ(events.back().downloaded, bytes.size());
  expect_events_consistent(bytes.size());
}

TEST_F(Download, RangeIgnoredStartsAgainFromZero) {
  // The server answers the Range with the whole package. The file is rewritten from zero, and
  // counting restarts below 100,000.
  change([](auto& r) { r.ignore_range = true; });
  write_file(file, std::string(100'000, 'X'));
  ASSERT_FALSE(save_package_record(file, served_record(bytes.size())));
  ASSERT_TRUE(run());
  EXPECT_EQ(ranges(), std::vector<std::optional<std::string>>{"bytes=100000-"});
  EXPECT_EQ(read_file(file), bytes);
  ASSERT_FALSE(events.empty());
  EXPECT_LT(events.front().downloaded, 100'000u);
}

// When the file size equals the record's total, no GET is sent. A single 100% event is emitted,
// with this JSON shape.
TEST_F(Download, CompleteFileOfKnownSizeSendsNoGet) {
  write_file(file, bytes);
  ASSERT_FALSE(save_package_record(file, served_record(bytes.size())));
  const auto r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, bytes.size());
  EXPECT_TRUE(gets().empty());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(jsonx::dump(install_progress_json(events[0])),
            fmt::format(R"({{"phase":"download","downloaded":{0},"total":{0},"pct":100}})", bytes.size()));
}

// With total 0 and no length from the HEAD, a Range starting at the file's size is sent. The 416
// reply is taken as complete: the run returns 0, sends no events and leaves the file untouched.
TEST_F(Download, CompleteFileOfUnknownSizeEndsAt416) {
  change([](auto& r) { r.head_length = false; });
  write_file(file, bytes);
  ASSERT_FALSE(save_package_record(file, served_record(0)));
  const auto r = run();
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(ranges(), std::vector<std::optional<std::string>>{fmt::format("bytes={}-", bytes.size())});
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(read_file(file), bytes);
}

// Without a record, a file larger than the package is deleted and fetched fresh, with no Range.
TEST_F(Download, OversizePartialIsDeletedFirst) {
  write_file(file, bytes + "left over from a larger package");
  ASSERT_TRUE(run());
  EXPECT_EQ(ranges(), std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_EQ(read_file(file), bytes);
}

// Neither HEAD nor GET gives a length. The run resumes from 100,000 and returns 0. Every event
// carries total 100,000, the size on disk when the run began, and pct 100.
TEST_F(Download, ResumedWithoutLengthAndUnknownTotalShowsFull) {
  change([](auto& r) {
    r.head_length = false;
    r.get_length = false;
  });
  write_file(file, bytes.substr(0, 100'000));
  ASSERT_FALSE(save_package_record(file, served_record(0)));
  const auto r = run();
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(read_file(file), bytes);
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_EQ(e.pct, 100);
  expect_events_consistent(100'000);
}

// From an empty start with no length, every event has total 0 and pct 0, while the downloaded
// count still grows to the full size.
TEST_F(Download, FreshWithoutLengthAndUnknownTotalShowsNothing) {
  change([](auto& r) {
    r.head_length = false;
    r.get_length = false;
  });
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(file), bytes);
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_EQ(e.pct, 0);
  expect_events_consistent(0);
  EXPECT_EQ(events.back().downloaded, bytes.size());
}

struct FaultCase {
  const char* label;
  std::function<void(testgw::Resource&)> fault;
  std::uint64_t resume_at;  // where the second attempt's Range starts
};

class DownloadRetry : public Download, public ::testing::WithParamInterface<FaultCase> {};

// One fault costs exactly one 1-second pause. The second GET's Range starts where the first one
// stopped.
TEST_P(DownloadRetry, PausesOneSecondThenResumes) {
  change(GetParam().fault);
  const auto r = run();
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(read_file(file), bytes);
  EXPECT_EQ(pauses, std::vector<long>{1000});
  EXPECT_EQ(ranges(),
            (std::vector<std::optional<std::string>>{std::nullopt, fmt::format("bytes={}-", GetParam().resume_at)}));
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadRetry,
                         ::testing::Values(FaultCase{"stall_after_half",
                                                     [](auto& r) {
                                                       // The first response stalls after 150,000 bytes,
                                                       // longer than `chunk_wait`.
                                                       r.stalls = 1;
                                                       r.stall_after = 150'000;
                                                     },
                                                     150'000},
                                           FaultCase{"body_cut_short_of_its_length",
                                                     [](auto& r) {
                                                       // The first body stops at 120,000 bytes while its
                                                       // headers promise more.
                                                       r.cut_bodies = 1;
                                                       r.cut_after = 120'000;
                                                     },
                                                     120'000},
                                           FaultCase{"body_ends_short_of_the_size",
                                                     [](auto& r) {
                                                       // The first body ends at 90,000 bytes, short of the
                                                       // package size.
                                                       r.short_bodies = 1;
                                                       r.short_to = 90'000;
                                                     },
                                                     90'000}),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

// Other bytes than package_bytes(), `size` of them.
std::string other_bytes(std::size_t size) {
  std::string s(size, '\0');
  // Derives each byte from its index. The test only needs bytes that differ from
  // `package_bytes()`.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 7) % 253);
  return s;
}

// An HTML page answered with status 200 in place of the package.
const std::string kPortalPage = "<html><body>请先登录本网络 / Sign in to this network</body></html>";

struct KeptCase {
  const char* label;
  // What an earlier run left, and what changed on the server since.
  std::function<void(Download&)> before;
  std::vector<std::optional<std::string>> ranges;  // of this run's GETs
  std::vector<long> pauses = {};
};

class KeptPackage : public Download, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(KeptPackage, IsResumedOrUsedOnlyWhileItIsWhatTheServerHas) {
  // After the setup, faults, the request log and the recorded pauses are cleared, so only this
  // run's GETs and pauses are compared.
  GetParam().before(*this);
  gw.clear_faults();
  gw.clear_log();
  pauses.clear();
  const auto r = run();
  ASSERT_TRUE(r) << r.error().detail;
  const std::string served = gw.with_state([](testgw::State& s) { return s.resources[kPath].bytes; });
  EXPECT_EQ(read_file(file), served);
  EXPECT_EQ(ranges(), GetParam().ranges);
  EXPECT_EQ(pauses, GetParam().pauses);
  // A Range header must always come with If-Range, and If-Range only with Range.
  for (const auto& get : gets()) {
    EXPECT_EQ(get.header("If-Range").has_value(), get.header("Range").has_value())
        << "a tail asked for unconditionally";
  }
}

// `kFresh` is a single GET with no Range. `kNoGet` means no GET at all.
const auto kFresh = std::vector<std::optional<std::string>>{std::nullopt};
const auto kNoGet = std::vector<std::optional<std::string>>{};

// Attempt 1 ends after 100,000 bytes; attempt 2 asks for the rest and gets the broken answer;
// attempt 3 starts from zero.
const auto kRestartedAfterABrokenRange =
    std::vector<std::optional<std::string>>{std::nullopt, "bytes=100000-", std::nullopt};

void cut_once_at_100000(testgw::Resource& r) {
  r.cut_bodies = 1;
  r.cut_after = 100'000;
}

// An earlier run that ends with 100,000 bytes on disk: every attempt is sent the package whole
// and cut there.
void leave_a_partial(Download& t) {
  // Ignoring ranges and cutting every attempt means each retry restarts and ends at 100,000 bytes.
  // The run fails and leaves exactly that much, and normal serving is restored afterwards.
  t.change([](auto& r) {
    r.ignore_range = true;
    r.cut_bodies = testgw::kAlways;
    r.cut_after = 100'000;
  });
  EXPECT_FALSE(t.run());
  EXPECT_EQ(std::filesystem::file_size(t.file), 100'000u);
  t.change([](auto& r) {
    r.ignore_range = false;
    r.cut_bodies = 0;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptPackage,
    ::testing::Values(KeptCase{"new_content_of_the_same_size",
                               [](Download& d) {
                                 ASSERT_TRUE(d.run());
                                 // Same size, different content: the saved ETag no longer matches,
                                 // so the run starts over instead of taking the file as complete.
                                 d.change([](auto& r) { r.bytes = other_bytes(r.bytes.size()); });
                               },
                               kFresh},
                      KeptCase{"new_content_larger",
                               [](Download& d) {
                                 ASSERT_TRUE(d.run());
                                 d.change([](auto& r) { r.bytes = other_bytes(400'000); });
                               },
                               kFresh},
                      KeptCase{"new_content_larger_named_by_date_only",
                               [](Download& d) {
                                 // With no ETag, the Last-Modified date is the only validator, and
                                 // its change triggers a fresh download.
                                 d.change([](auto& r) {
                                   r.send_etag = false;
                                   r.last_modified = "Mon, 01 Jan 2024 00:00:00 GMT";
                                 });
                                 ASSERT_TRUE(d.run());
                                 d.change([](auto& r) {
                                   r.bytes = other_bytes(400'000);
                                   r.last_modified = "Tue, 02 Jan 2024 00:00:00 GMT";
                                 });
                               },
                               kFresh},
                      // The size request tells nothing: If-Range has the server send the new package whole.
                      KeptCase{"new_content_larger_size_request_silent",
                               [](Download& d) {
                                 ASSERT_TRUE(d.run());
                                 // The HEAD now gives no validators and no length, so the run can
                                 // only send a Range from 300,000 with If-Range.
                                 d.change([](auto& r) {
                                   r.head_validators = false;
                                   r.head_length = false;
                                   r.bytes = other_bytes(400'000);
                                 });
                               },
                               {"bytes=300000-"}},
                      KeptCase{"new_content_of_the_same_size_size_request_silent",
                               [](Download& d) {
                                 ASSERT_TRUE(d.run());
                                 d.change([](auto& r) {
                                   r.head_validators = false;
                                   r.head_length = false;
                                   r.bytes = other_bytes(r.bytes.size());
                                 });
                               },
                               {"bytes=300000-"}},
                      KeptCase{"unchanged_size_request_silent_ends_at_416",
                               [](Download& d) {
                                 ASSERT_TRUE(d.run());
                                 // Nothing changed, so the Range past the end gets a 416 and the
                                 // kept file is used.
                                 d.change([](auto& r) {
                                   r.head_validators = false;
                                   r.head_length = false;
                                 });
                               },
                               {"bytes=300000-"}},
                      KeptCase{"captive_portal_page",
                               [](Download& d) {
                                 // The portal page is stored as if it were the package. The next
                                 // run must not trust it and fetches the real package with one
                                 // fresh GET.
                                 for (const char* method : {"HEAD", "GET"}) {
                                   d.gw.inject(method, kPath, testgw::Fault::reply(200, kPortalPage, "text/html"));
                                 }
                                 ASSERT_TRUE(d.run());
                                 EXPECT_EQ(read_file(d.file), kPortalPage);
                               },
                               kFresh},
                      KeptCase{"captive_portal_page_then_a_server_without_validators",
                               [](Download& d) {
                                 for (const char* method : {"HEAD", "GET"}) {
                                   d.gw.inject(method, kPath, testgw::Fault::reply(200, kPortalPage, "text/html"));
                                 }
                                 ASSERT_TRUE(d.run());
                                 d.change([](auto& r) { r.send_etag = false; });
                               },
                               kFresh},
                      KeptCase{"range_answered_from_zero",
                               [](Download& d) {
                                 // The first attempt is cut at 100,000. The next Range is answered
                                 // from byte zero, a broken answer, so a third attempt starts
                                 // over. The pauses double: 1,000 ms, then 2,000 ms.
                                 d.change([](auto& r) {
                                   cut_once_at_100000(r);
                                   r.ranges_from_zero = 1;
                                 });
                               },
                               kRestartedAfterABrokenRange,
                               {1000, 2000}},
                      KeptCase{"short_416",
                               [](Download& d) {
                                 // Here the server refuses the Range with 416 although the file is
                                 // short of the package, which also forces a restart.
                                 d.change([](auto& r) {
                                   cut_once_at_100000(r);
                                   r.ranges_refused = 1;
                                 });
                               },
                               kRestartedAfterABrokenRange,
                               {1000, 2000}},
                      KeptCase{"short_416_of_unknown_size",
                               [](Download& d) {
                                 d.change([](auto& r) {
                                   r.head_length = false;
                                   r.get_length = false;
                                   cut_once_at_100000(r);
                                   r.ranges_refused = 1;
                                 });
                               },
                               kRestartedAfterABrokenRange,
                               {1000, 2000}},
                      KeptCase{"partial_from_an_earlier_run_is_resumed", leave_a_partial, {"bytes=100000-"}},
                      KeptCase{"partial_of_a_changed_package_starts_over",
                               [](Download& d) {
                                 leave_a_partial(d);
                                 // The package changed after the partial was left, so its bytes
                                 // are dropped and fetched fresh.
                                 d.change([](auto& r) { r.bytes = other_bytes(r.bytes.size()); });
                               },
                               kFresh},
                      KeptCase{"partial_without_validators_starts_over",
                               [](Download& d) {
                                 // Without an ETag, the partial cannot be matched to the server's
                                 // package and is fetched fresh.
                                 d.change([](auto& r) { r.send_etag = false; });
                                 leave_a_partial(d);
                               },
                               kFresh},
                      // Nothing can tell it from a new package of its size; unpacking and the sha256 judge it.
                      KeptCase{"complete_without_validators_is_taken",
                               [](Download& d) {
                                 d.change([](auto& r) { r.send_etag = false; });
                                 ASSERT_TRUE(d.run());
                               },
                               kNoGet}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST_F(Download, TheRecordNamesTheBytesOnDisk) {
  change([](auto& r) { r.last_modified = "Mon, 01 Jan 2024 00:00:00 GMT"; });
  ASSERT_TRUE(run());
  // When both an ETag and a date are served, the ETag is recorded.
  EXPECT_EQ(load_package_record(file), served_record(bytes.size()));  // the ETag before the date

  change([](auto& r) {
    r.send_etag = false;
    r.bytes = other_bytes(200'000);
  });
  ASSERT_TRUE(run());
  // With only a date, the record holds that date and the new total of 200,000.
  EXPECT_EQ(load_package_record(file), (PackageRecord{"Mon, 01 Jan 2024 00:00:00 GMT", 200'000}));

  change([](auto& r) {
    r.last_modified.reset();
    r.bytes = other_bytes(100'000);
  });
  ASSERT_TRUE(run());
  EXPECT_FALSE(fs::exists(package_record_path(file))) << "bytes that nothing names keep no record";
}

struct FailureCase {
  const char* label;
  std::function<void(testgw::Resource&)> fault;
  std::string error;  // "{size}" and "{url}" filled in
};

class DownloadGivesUp : public Download, public ::testing::WithParamInterface<FailureCase> {};

// Each of the six GETs fails. The pauses double from 1 second to 32 seconds, and the error is of
// kind Api.
TEST_P(DownloadGivesUp, AfterSixAttemptsAndSixPauses) {
  change(GetParam().fault);
  const auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::Api);
  EXPECT_EQ(error_message(r.error()),
            fmt::format(fmt::runtime(GetParam().error), fmt::arg("size", bytes.size()), fmt::arg("url", url())));
  EXPECT_EQ(pauses, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 32000}));
  EXPECT_EQ(gets().size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadGivesUp,
                         ::testing::Values(FailureCase{"always_stalled",
                                                       [](auto& r) {
                                                         // Every response stalls from its first byte for 700
                                                         // ms, longer than `chunk_wait`.
                                                         r.stalls = testgw::kAlways;
                                                         r.stall_after = 0;
                                                         r.stall_for = milliseconds(700);
                                                       },
                                                       "New API 返回错误: 下载停滞：30s 未收到数据，正在重试…"},
                                           FailureCase{"always_short",
                                                       [](auto& r) {
                                                         // Every attempt is sent from byte zero and cut at
                                                         // 1,000 bytes, so no retry ever gets further.
                                                         r.ignore_range = true;
                                                         r.short_bodies = testgw::kAlways;
                                                         r.short_to = 1000;
                                                       },
                                                       "New API 返回错误: 下载不完整：1000/{size} 字节，正在续传…"}),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

TEST_F(Download, AlwaysNotFound) {
  const std::string missing = gw.base_url() + "/resources/codex/absent.zip";
  const auto r = download_package(*client, missing, file, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(error_message(r.error()), "New API 返回错误: 下载失败 HTTP 404 Not Found：" + missing);
  EXPECT_EQ(pauses, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 32000}));
  // A 404 is retried like any other failure. No file is created and no progress is reported.
  EXPECT_EQ(gw.requests_to("/resources/codex/absent.zip").size(), 7u);  // one HEAD, six GETs
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(events.empty());
}

TEST_F(Download, NoServerIsANetworkFailure) {
  // Nothing listens on port 1 of localhost. The failure is of kind Network and is retried six
  // times.
  const auto r = download_package(*client, "http://127.0.0.1:1/resources/codex/x.zip", file, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::Network);
  EXPECT_EQ(pauses.size(), 6u);
}

TEST_F(Download, FullDiskEndsAtOnce) {
  // Every write to it fails with "No space left on device".
  const auto full = testing::always_full_file();
  if (!full) GTEST_SKIP() << "this system has no file that is always full";
  const auto r = download_package(*client, url(), *full, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::Io);
  // 28 is the OS error number of the no-space failure. A write error ends the run after one GET,
  // with no pause.
  EXPECT_NE(r.error().detail.find("(os error 28)"), std::string::npos) << r.error().detail;
  EXPECT_EQ(gets().size(), 1u);
  EXPECT_TRUE(pauses.empty());
}

TEST_F(Download, FileSizeLimitEndsAtOnce) {
  // In a child process whose files may not grow past 64 KiB, writes beyond it fail as on a full disk.
  const auto status = testing::run_with_file_size_limit(std::uint64_t{64} * 1024, [&] {
    const auto r = run();
    // The child exits 0 only when the run failed with an Io error and never paused.
    return !r && r.error().kind == AppError::Kind::Io && pauses.empty() ? 0 : 1;
  });
  // An empty status means the limit could not be set, and the test is skipped.
  if (!status) GTEST_SKIP() << "this system has no file size limit for a process";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(gets().size(), 1u);
  // The write stops at exactly the limit.
  EXPECT_EQ(fs::file_size(file), 64u * 1024);
}

TEST_F(Download, FileThatCannotBeCreatedEndsAtOnce) {
  // The parent folder does not exist, so the file cannot be created and the run fails at once with
  // Io.
  const auto r = download_package(*client, url(), dir.path() / "no-such-folder" / "x.zip", options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::Io);
  EXPECT_TRUE(pauses.empty());
}

TEST_F(Download, Sha256MatchPassesAndMismatchDeletes) {
  // When a sha256 is given, it is checked against the file after download.
  options.sha256 = sha256_hex(bytes);
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(file), bytes);

  // The same name once held an older package: by size the file looks complete.
  std::string older = bytes;
  // Flipping bits in one byte keeps the size but changes the digest. The record from the run above
  // still holds, so no GET is made and the check must catch it.
  older[10] ^= 0x5A;
  write_file(file, older);
  const auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::Api);
  EXPECT_NE(r.error().detail.find("codex-setup.zip"), std::string::npos) << r.error().detail;
  // A mismatch deletes the file and fails with an Api error naming it.
  EXPECT_FALSE(fs::exists(file));
  // The next run downloads afresh.
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(file), bytes);
}

}  // namespace
}  // namespace quillfen::install
