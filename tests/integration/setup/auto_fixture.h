// A signed-in account on the stand-in gateway, with the known folders and the user environment
// private to the test: what every test of the automatic configuration starts from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state.h"
#include "gateway/gateway.h"
#include "setup/provision.h"
#include "support/harness.h"

namespace quillfen::setup::autotest {

inline constexpr std::int64_t kAccountId = 7;
inline constexpr const char* kUser = "alice";

struct Fixture {
  testing::PrivateHome home;
  testgw::Gateway gateway;
  std::shared_ptr<AppState> state;

  // Configured with the gateway's address and signed in against it.
  explicit Fixture(std::string model = "gpt-5.6-luna");
  // Another configured base, with the session signed in against that base.
  void configure_base(const std::string& base);

  std::string base() const { return gateway.base_url(); }
  std::string v1_base() const { return base() + "/v1"; }
  std::filesystem::path config_path() const { return home.home() / ".codex" / "config.toml"; }
  std::filesystem::path record_path() const;

  // A token of the account whose key reaches `models` (none: the key reaches no model).
  std::int64_t add_token(json fields, const std::string& key, std::vector<std::string> models = {"gpt-4o"});

  std::optional<std::string> env(const std::string& name) const;
  void set_env(const std::string& name, const std::string& value) const;
  std::optional<Provision> record() const;
  void write_record(const Provision& record) const;

  testing::Outcome run() const;
  std::vector<testgw::RecordedRequest> creation_requests() const;
};

}  // namespace quillfen::setup::autotest
