#include "integration/setup/auto_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "core/folders.h"
#include "setup/run_hooks.h"
#include "support/harness.h"

namespace quillfen::setup::autotest {
namespace {

std::string g_stop_point;

// Tell the parent, then wait to be killed; a parent that never does so is not waited for long.
[[noreturn]] void ready_and_wait() {
  detail::report_ready();
  std::this_thread::sleep_for(std::chrono::minutes(2));
  std::_Exit(3);
}

void stop_at(std::string_view point) {
  if (point == g_stop_point) ready_and_wait();
}

std::string env_or_empty(const char* name) { return testing::process_variable(name).value_or(""); }

}  // namespace

// The child's side. In the ordinary test run there is no role and nothing to do.
TEST(AutoChild, Main) {
  const std::string role = env_or_empty(detail::kRoleVar);
  if (role.empty()) GTEST_SKIP() << "only runs as a child of the setup tests";

  if (role == "lock") {
    auto dir = data_dir();
    ASSERT_TRUE(dir);
    auto lock = acquire_setup_lock(*dir / "setup.lock");
    ASSERT_TRUE(lock);
    ready_and_wait();
  }
  ASSERT_EQ(role, "run");
  const std::string base = env_or_empty("QUILLFEN_CHILD_BASE");
  auto client = http::Client::create(shared_client_options());
  ASSERT_TRUE(client);
  auto state = std::make_shared<AppState>(std::move(*client), Settings{base, "gpt-4o"});
  state->session.write(
      [&](Session& s) { establish_session(s, env_or_empty("QUILLFEN_CHILD_TOKEN"), json::object(), base); });
  g_stop_point = env_or_empty("QUILLFEN_CHILD_STOP");
  setup_hooks().at_point = stop_at;
  const auto out = testing::call(state, "ensure_codex_setup", json::object(), std::chrono::minutes(2));
  ASSERT_TRUE(out);
}

}  // namespace quillfen::setup::autotest
