// Lists 10,000 tokens in 100 pages from the test gateway with list_all_tokens, against two
// references fetching the same 100 pages from the same server over one kept-alive connection:
// the floor, libcurl in this process (one easy handle, each body collected in memory, nothing
// parsed), and one curl process (which also pays for its own start).
//   tokens_bench [rounds]
// Prints one line per reference: the median and the range of our time over the reference's,
// rounds interleaved (the order turns from round to round), each round the fastest of three turns
// of each.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gateway/gateway.h"
#include "setup/token_listing.h"
#include "support/http/http.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using quillfen::testgw::json;

constexpr int kTokens = 10'000;
constexpr int kTurns = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double ours(const std::string& base, const std::string& access) {
  const auto start = Clock::now();
  auto client = quillfen::http::Client::create({});
  if (!client) std::abort();
  auto tokens = quillfen::setup::list_all_tokens(**client, base, access, std::nullopt);
  const double took = seconds_since(start);
  if (!tokens || tokens->size() != kTokens) {
    std::fprintf(stderr, "listing failed\n");
    std::exit(1);
  }
  return took;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

double in_process(const std::vector<std::string>& urls, const std::string& access) {
  const auto start = Clock::now();
  CURL* easy = curl_easy_init();
  if (easy == nullptr) std::abort();
  const std::string authorization = "Authorization: Bearer " + access;
  curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
  std::string body;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  for (const std::string& url : urls) {
    body.clear();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    long status = 0;
    if (curl_easy_perform(easy) != CURLE_OK || curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 200 || body.empty()) {
      std::fprintf(stderr, "in-process fetch failed\n");
      std::exit(1);
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return seconds_since(start);
}

double curl(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ) != 0) std::abort();
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = seconds_since(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return took;
}

}  // namespace

// A benchmark that meets an exception may end on it.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  // The gateway runs in a process of its own, so both clients meet the same server from outside.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::abort();
  const pid_t server = fork();
  if (server == 0) {
    close(pipe_fds[0]);
    quillfen::testgw::Gateway gateway;
    gateway.add_account({"alice", "alice-password", json{{"display_name", "Alice"}, {"role", 1}}, {}});
    const std::string access = gateway.issue_token("alice");
    gateway.with_state([](quillfen::testgw::State& s) {
      for (int i = 1; i <= kTokens; ++i) {
        quillfen::testgw::GatewayToken t;
        t.owner = "alice";
        t.record = json{{"id", i},
                        {"user_id", 1},
                        {"name", fmt::format("token {}", i)},
                        {"status", 1},
                        {"created_time", 1767225600},
                        {"accessed_time", 1767225600},
                        {"expired_time", -1},
                        {"remain_quota", 500000},
                        {"unlimited_quota", false},
                        {"used_quota", 0},
                        {"group", ""}};
        t.key = fmt::format("{:048}", i);
        s.tokens.push_back(std::move(t));
      }
    });
    const std::string hello = fmt::format("{} {}", gateway.base_url(), access);
    if (write(pipe_fds[1], hello.data(), hello.size()) < 0) std::abort();
    close(pipe_fds[1]);
    pause();  // until the parent ends it
    std::_Exit(0);
  }
  close(pipe_fds[1]);
  std::string hello(256, '\0');
  const ssize_t got = read(pipe_fds[0], hello.data(), hello.size());
  if (got <= 0) std::abort();
  hello.resize(static_cast<std::size_t>(got));
  const std::string base = hello.substr(0, hello.find(' '));
  const std::string access = hello.substr(hello.find(' ') + 1);
  std::vector<std::string> urls;
  for (int p = 1; p <= kTokens / quillfen::setup::kTokenPageSize; ++p) {
    urls.push_back(fmt::format("{}/api/token/?p={}&page_size={}", base, p, quillfen::setup::kTokenPageSize));
  }
  std::vector<std::string> args = {"curl", "-s", "--fail", "-H", "Authorization: Bearer " + access};
  args.insert(args.end(), urls.begin(), urls.end());

  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Warm all up: page cache, the gateway's first replies.
  ours(base, access);
  in_process(urls, access);
  curl(args);
  enum { kOurs, kFloor, kCurl, kRuns };
  const auto run = [&](int which) {
    switch (which) {
      case kOurs: return ours(base, access);
      case kFloor: return in_process(urls, access);
      default: return curl(args);
    }
  };
  std::vector<double> times[kRuns];
  for (int r = 0; r < rounds; ++r) {
    // The fastest of a few turns each: the machine is shared, and a slow turn is someone else's.
    double best[kRuns] = {1e9, 1e9, 1e9};
    for (int turn = 0; turn < kTurns; ++turn) {
      for (int i = 0; i < kRuns; ++i) {
        const int which = (r + turn + i) % kRuns;
        best[which] = std::min(best[which], run(which));
      }
    }
    for (int i = 0; i < kRuns; ++i) times[i].push_back(best[i]);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);

  auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  const auto line = [&](int reference, const char* name) {
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) ratios.push_back(times[kOurs][r] / times[reference][r]);
    std::ranges::sort(ratios);
    fmt::print("token listing, {} tokens in {} pages: {:.2f} × {} (median of {} rounds; {:.2f}–{:.2f})\n", kTokens,
               kTokens / quillfen::setup::kTokenPageSize, median(ratios), name, rounds, ratios.front(), ratios.back());
  };
  line(kFloor, "libcurl in process");
  line(kCurl, "curl");
  fmt::print("  (ms: ours {:.1f}, libcurl in process {:.1f}, curl {:.1f})\n", median(times[kOurs]) * 1000,
             median(times[kFloor]) * 1000, median(times[kCurl]) * 1000);
}
