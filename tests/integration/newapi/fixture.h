// Commands against the stand-in gateway: a private home, a gateway of the test's own, a state
// with the real shared HTTP client, and the keyring kept private.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "gateway/gateway.h"
#include "support/harness.h"

namespace quillfen::testing {

// A command call, and the request of it that a test puts a fault on.
struct FaultedCall {
  const char* command;
  json args;
  const char* method;
  const char* path;
};

class GatewayTest : public ::testing::Test {
 protected:
  GatewayTest() {
    keep_away_from_user_credentials();
    state = make_state_with_client(Settings{gw.base_url(), "gpt-5.6-luna"});
  }

  // Every command goes through the dispatcher, exactly as the page calls it.
  Outcome run(const std::string& name, const json& args = json::object()) {
    auto out = call(state, name, args);
    if (!out) throw std::runtime_error("no command " + name);
    return *out;
  }
  // The reply text of a failed command.
  std::string error_of(const std::string& name, const json& args = json::object()) {
    const Outcome out = run(name, args);
    EXPECT_FALSE(out.ok) << name << " replied " << out.json;
    return out.ok ? std::string() : out.value().get<std::string>();
  }

  // For tests that use the real credential store (a private Secret Service on Linux).
  void use_keyring() {
    std::string why;
    ASSERT_TRUE(use_private_credential_store(&why)) << why;
  }

  // A user name of this test's own: tests share one keyring when the run provides it.
  static std::string unique(const std::string& name) {
    return name + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // Signs `username` in through the dispatcher.
  json sign_in(const std::string& username, const std::string& password, bool remember = false) {
    const Outcome out = run("login", json{{"username", username}, {"password", password}, {"remember", remember}});
    EXPECT_TRUE(out.ok) << out.json;
    return out.value();
  }

  std::size_t count_to(std::string_view path) const { return gw.requests_to(path).size(); }

  PrivateHome home;
  testgw::Gateway gw;
  std::shared_ptr<AppState> state;
};

}  // namespace quillfen::testing
