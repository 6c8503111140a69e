// Lists 10,000 tokens in 100 pages from the test gateway with list_all_tokens, against one curl
// process fetching the same 100 pages from the same server over one kept-alive connection.
//   tokens_bench [rounds]
// Prints one line: the median and the range of our time over curl's, rounds interleaved, each
// round the fastest of three turns of each.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

int main(int argc, char** argv) {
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
  std::vector<std::string> args = {"curl", "-s", "--fail", "-H", "Authorization: Bearer " + access};
  for (int p = 1; p <= kTokens / quillfen::setup::kTokenPageSize; ++p) {
    args.push_back(fmt::format("{}/api/token/?p={}&page_size={}", base, p, quillfen::setup::kTokenPageSize));
  }

  ours(base, access);  // warm both up: page cache, the gateway's first replies
  curl(args);
  std::vector<double> ratios;
  std::vector<double> our_times;
  std::vector<double> curl_times;
  for (int r = 0; r < rounds; ++r) {
    // The fastest of a few turns each: the machine is shared, and a slow turn is someone else's.
    double a = 1e9;
    double b = 1e9;
    for (int turn = 0; turn < kTurns; ++turn) {
      if ((r + turn) % 2 == 0) {
        a = std::min(a, ours(base, access));
        b = std::min(b, curl(args));
      } else {
        b = std::min(b, curl(args));
        a = std::min(a, ours(base, access));
      }
    }
    ratios.push_back(a / b);
    our_times.push_back(a);
    curl_times.push_back(b);
  }
  auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  std::ranges::sort(ratios);
  fmt::print("token listing, {} tokens in {} pages: {:.2f} × curl (median of {} rounds; {:.2f}–{:.2f})\n", kTokens,
             kTokens / quillfen::setup::kTokenPageSize, median(ratios), rounds, ratios.front(), ratios.back());
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  fmt::print("  (ms: ours {:.1f}, curl {:.1f})\n", median(our_times) * 1000, median(curl_times) * 1000);
}
