// Lists 10,000 tokens in 100 pages from the test gateway with list_all_tokens, against one curl
// process fetching the same 100 pages from the same server over one kept-alive connection.
//   tokens_bench [rounds]
// Prints one line: the median and the range of our time over curl's, rounds interleaved.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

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

  const std::string base = gateway.base_url();
  std::vector<std::string> args = {"curl", "-s", "--fail", "-H", "Authorization: Bearer " + access};
  for (int p = 1; p <= kTokens / quillfen::setup::kTokenPageSize; ++p) {
    args.push_back(fmt::format("{}/api/token/?p={}&page_size={}", base, p, quillfen::setup::kTokenPageSize));
  }

  ours(base, access);  // warm both up: page cache, the gateway's first replies
  curl(args);
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    gateway.clear_log();
    double a = 0;
    double b = 0;
    if (r % 2 == 0) {
      a = ours(base, access);
      b = curl(args);
    } else {
      b = curl(args);
      a = ours(base, access);
    }
    ratios.push_back(a / b);
  }
  std::ranges::sort(ratios);
  const double median = rounds % 2 == 1 ? ratios[rounds / 2] : (ratios[rounds / 2 - 1] + ratios[rounds / 2]) / 2;
  fmt::print("token listing, {} tokens in {} pages: {:.2f} × curl (median of {} rounds; {:.2f}–{:.2f})\n", kTokens,
             kTokens / quillfen::setup::kTokenPageSize, median, rounds, ratios.front(), ratios.back());
}
