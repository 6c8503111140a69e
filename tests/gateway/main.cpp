// The stand-in gateway as a program, for local trials and end-to-end runs:
//   test_gateway [--port N] [--encrypt] [--kid ID] [--self-prefix] [--resources DIR]
// Serves on 127.0.0.1 until interrupted, with a few demo accounts (printed at start). With
// --resources, every file under DIR is served at /resources/ followed by its path inside DIR
// (DIR/codex/manifest.json at /resources/codex/manifest.json), read once at start.
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "gateway/gateway.h"
#include "gateway/stop.h"

using quillfen::testgw::Account;
using quillfen::testgw::Gateway;
using quillfen::testgw::json;
using quillfen::testgw::Resource;

namespace {

// Every regular file under `folder`, keyed by the path it is served at.
std::expected<std::map<std::string, Resource>, std::string> read_resource_folder(const std::filesystem::path& folder) {
  // Errors are reported through `ec` instead of exceptions, so an unreadable folder or entry
  // becomes a message that main prints.
  std::error_code ec;
  std::map<std::string, Resource> files;
  std::filesystem::recursive_directory_iterator it(folder, ec), end;
  if (ec) return std::unexpected("cannot read the resource folder " + folder.string() + ": " + ec.message());
  // increment(ec) records failures in `ec` instead of throwing, so `ec` is checked again at the
  // top of each pass.
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected("cannot read the resource folder " + folder.string() + ": " + ec.message());
    // Directories and other entries that are not regular files are walked through but not served.
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A file that failed to open leaves `in` in a failed state. That ends the whole start with an
    // error, rather than serving an empty resource.
    if (!in) return std::unexpected("cannot read " + it->path().string());
    Resource r;
    r.bytes = std::move(bytes).str();
    // Only .json files get a JSON content type; every other file keeps the octet-stream default of
    // Resource.
    if (it->path().extension() == ".json") r.content_type = "application/json";
    // generic_string uses forward slashes, so DIR/codex/manifest.json is keyed
    // /resources/codex/manifest.json on every system.
    files["/resources/" + it->path().lexically_relative(folder).generic_string()] = std::move(r);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool encrypt = false;
  std::optional<std::string> kid;
  bool self_prefix = false;
  std::optional<std::filesystem::path> resources;  // the resource folder
  // An option that takes a value needs one more argument. An unknown option or a missing value
  // prints the usage and exits with 2.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::stoi(argv[++i]);
    } else if (arg == "--encrypt") {
      encrypt = true;
    } else if (arg == "--kid" && i + 1 < argc) {
      kid = argv[++i];
    } else if (arg == "--self-prefix") {
      self_prefix = true;
    } else if (arg == "--resources" && i + 1 < argc) {
      resources = argv[++i];
    } else {
      std::fprintf(stderr, "usage: test_gateway [--port N] [--encrypt] [--kid ID] [--self-prefix] [--resources DIR]\n");
      return 2;
    }
  }

  // Before any thread starts, so that only the wait below receives the request to stop.
  quillfen::testgw::prepare_stop();

  Gateway gateway(port);
  // alice's last member is empty, so she signs in with her password alone. bob's password step
  // asks for the second factor 123456.
  gateway.add_account({"alice",
                       "alice-password",
                       json{{"display_name", "Alice"},
                            {"email", "alice@example.com"},
                            {"role", 1},
                            {"quota", 2500000},
                            {"used_quota", 500000}},
                       {}});
  gateway.add_account(
      {"bob", "bob-password",
       json{{"display_name", "Bob"}, {"email", "bob@example.com"}, {"role", 1}, {"quota", 0}, {"used_quota", 0}},
       "123456"});
  // Every change to State goes through with_state, so it happens under the state's lock while the
  // server is already running.
  gateway.with_state([&](quillfen::testgw::State& s) {
    // With --self-prefix the user API answers under /api/user/self/, and requests to plain
    // /api/user/ then get 404.
    if (self_prefix) s.user_api_prefix = "/api/user/self/";
    // Top-up settings offer two pay methods, the Stripe flow, a minimum of 1 and three preset
    // amounts.
    s.topup_info =
        json{{"enable_online_topup", true},
             {"enable_stripe_topup", true},
             {"pay_methods",
              json::array({json{{"name", "支付宝"}, {"type", "alipay"}}, json{{"name", "微信"}, {"type", "wxpay"}}})},
             {"min_topup", 1},
             {"amount_options", json::array({10, 50, 100})}};
    // Two top-up records, newest first as State expects: id 2 has succeeded, and id 1 is still
    // pending.
    s.topup_records = json::array({json{{"id", 2},
                                        {"amount", 50},
                                        {"money", 50.0},
                                        {"status", "success"},
                                        {"trade_no", "USR1NO2"},
                                        {"create_time", 1767225600}},
                                   json{{"id", 1},
                                        {"amount", 10},
                                        {"money", 10.0},
                                        {"status", "pending"},
                                        {"trade_no", "USR1NO1"},
                                        {"create_time", 1767139200}}});
    // An unused redeem code that adds 500000 to the quota of whoever redeems it.
    s.redeem_codes["DEMO-CODE-500000"] = 500000;
  });
  // --kid matters only together with --encrypt. Without it the sign-in key is sent with no `kid`.
  if (encrypt) gateway.enable_encryption(kid);
  // All files are read before any is installed, so a failure leaves the resource table empty and
  // the program exits with 2.
  if (resources) {
    auto files = read_resource_folder(*resources);
    if (!files) {
      std::fprintf(stderr, "test_gateway: %s\n", files.error().c_str());
      return 2;
    }
    gateway.with_state([&](quillfen::testgw::State& s) {
      for (auto& [path, resource] : *files) s.resources[path] = std::move(resource);
    });
  }

  // The base URL carries the port actually bound, which is the only way to learn it when --port is
  // 0 or not given.
  std::printf("test gateway at %s\n", gateway.base_url().c_str());
  std::printf("accounts: alice / alice-password; bob / bob-password (second factor 123456)\n");
  std::printf("redeem code: DEMO-CODE-500000%s\n", encrypt ? "; encrypted sign-in on" : "");
  // Flushed at once, so a process reading stdout through a pipe sees the address before any
  // request is made.
  std::fflush(stdout);

  // Blocks until a stop is requested. On return the Gateway destructor stops the server and waits
  // for it.
  quillfen::testgw::wait_for_stop();
  return 0;
}
