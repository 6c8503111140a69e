/*
 * Tests command dispatch: exact name lookup in the command table, argument parsing and its error
 * text, a thrown exception becoming the reply, commands running side by side, and callers waiting
 * on the account lock. Table commands are reached through `call` with shared state. One-off
 * `CommandEntry` values go through `start_command`, with the reply callback fulfilling a promise
 * the test blocks on. The account lock tests first take the lock themselves, then poll `queued()`
 * until each caller is waiting, so the order of arrival is fixed before the lock is released.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "app/commands.h"
#include "shell/grant.h"
#include "support/harness.h"

namespace quillfen {
namespace {

using testing::call;
using testing::make_state;

TEST(DispatchTest, NamesMatchExactly) {
  auto state = make_state();
  // Each of these differs from a real name only by case, surrounding whitespace, one character
  // more or less, or a trailing newline. Lookup must miss all of them, so it does no trimming or
  // case folding.
  for (const char* name : {"Get_settings", "GET_SETTINGS", " get_settings", "get_settings ", "get_setting",
                           "get_settingss", "", "get_settings\n", "list_codex_file"}) {
    EXPECT_FALSE(call(state, name)) << '"' << name << '"';
    EXPECT_EQ(find_command(name), nullptr);
  }
  EXPECT_TRUE(call(state, "get_settings"));
  // The name is put into the text as it stands, without quotes.
  EXPECT_EQ(shell::not_found_text("nope"), "command nope not found");
}

TEST(DispatchTest, EveryTableNameIsFoundAndFitsTheLengthRule) {
  for (const auto& e : command_table()) {
    EXPECT_EQ(find_command(e.name), &e);
    // The table keeps names between 5 and 19 characters, inclusive.
    EXPECT_GE(e.name.size(), 5u);
    EXPECT_LE(e.name.size(), 19u);
    // Comparing the two null tests with != is an exclusive or: it fails when both handlers are set
    // and when neither is.
    EXPECT_NE(e.with_state == nullptr, e.without_state == nullptr) << e.name << " needs exactly one handler";
  }
}

// Runs a one-off entry through the same task path as a table command.
testing::Outcome run_entry(const CommandEntry& entry, const json& args) {
  // The callback runs on whatever thread finishes the command and captures `p` by reference.
  // `f.get()` blocks until it has run, so `p` outlives it.
  std::promise<testing::Outcome> p;
  auto f = p.get_future();
  start_command(make_state(), entry, Call{std::string(entry.name), args, [&p](Reply r) {
                                            p.set_value({r.ok, r.json});
                                          }});
  return f.get();
}

Result<ojson> echo_args(const Args& args) {
  ojson o = ojson::object();
  // TRY returns the error at once, so a bad key stops parsing before the later keys. For example,
  // `{"amount":1}` fails on `forget` only after `amount` has passed.
  o["amount"] = TRY(args.i64("amount"));
  o["forget"] = TRY(args.boolean("forget"));
  const auto name = TRY(args.optional_text("name"));
  // A missing key and an explicit null both come back as an empty optional, and both are echoed as
  // null.
  o["name"] = name ? ojson(*name) : ojson(nullptr);
  return o;
}

TEST(DispatchTest, ArgumentTable) {
  // Fields by position: name, a handler that takes state (none here), and a handler that takes
  // only the args.
  const CommandEntry entry{"echo_args", nullptr, echo_args};
  // Each case gives the args, whether the reply is ok, and the exact reply JSON. Extra keys are
  // dropped from the echo. `1e3` is refused as floating point even though its value is whole. 2^63
  // is refused as out of range. The string `"10"` is not coerced. Every error names the key and
  // the command.
  const struct {
    std::string args;
    bool ok;
    std::string reply;
  } cases[] = {
      {R"({"amount":-5,"forget":true})", true, R"({"amount":-5,"forget":true,"name":null})"},
      {R"({"amount":9223372036854775807,"forget":false,"name":null})", true,
       R"({"amount":9223372036854775807,"forget":false,"name":null})"},
      {R"({"amount":1,"forget":false,"name":"x","extra":[1]})", true, R"({"amount":1,"forget":false,"name":"x"})"},
      {R"({"amount":10.5,"forget":true})", false,
       R"("invalid args `amount` for command `echo_args`: invalid type: floating point `10.5`, expected i64")"},
      {R"({"amount":1e3,"forget":true})", false,
       R"("invalid args `amount` for command `echo_args`: invalid type: floating point `1000.0`, expected i64")"},
      {R"({"amount":9223372036854775808,"forget":true})", false,
       R"("invalid args `amount` for command `echo_args`: invalid value: integer `9223372036854775808`, expected i64")"},
      {R"({"amount":"10","forget":true})", false,
       R"("invalid args `amount` for command `echo_args`: invalid type: string \"10\", expected i64")"},
      {R"({"amount":1})", false,
       R"("invalid args `forget` for command `echo_args`: command echo_args missing required key forget")"},
      {R"({"amount":1,"forget":"yes"})", false,
       R"("invalid args `forget` for command `echo_args`: invalid type: string \"yes\", expected a boolean")"},
      {R"({"amount":1,"forget":true,"name":5})", false,
       R"("invalid args `name` for command `echo_args`: invalid type: integer `5`, expected a string")"},
  };
  for (const auto& c : cases) {
    const auto out = run_entry(entry, json::parse(c.args));
    EXPECT_EQ(out.ok, c.ok) << c.args;
    EXPECT_EQ(out.json, c.reply) << c.args;
  }
}

TEST(DispatchTest, SettingsArgumentAcceptsObjectAndPair) {
  // Gives the test its own home, so the settings file checked below lands under `home.data_dir()`.
  testing::PrivateHome home;
  auto state = make_state();
  // A two-element array is read by position as base, then model. The reply always lists
  // `newapi_base` before `model`.
  auto out = call(state, "update_settings", {{"settings", {"http://a", "m1"}}});
  ASSERT_TRUE(out->ok) << out->json;
  EXPECT_EQ(out->json, R"({"newapi_base":"http://a","model":"m1"})");
  // As an object, key order does not matter and the unknown key `x` is ignored.
  out = call(state, "update_settings", {{"settings", {{"model", "m2"}, {"newapi_base", "http://a"}, {"x", 1}}}});
  EXPECT_EQ(out->json, R"({"newapi_base":"http://a","model":"m2"})");
  out = call(state, "update_settings", {{"settings", {{"newapi_base", "http://a"}}}});
  EXPECT_FALSE(out->ok);
  EXPECT_EQ(out->json, R"("invalid args `settings` for command `update_settings`: missing field `model`")");
  // The failed update leaves the settings from the previous successful call in place.
  EXPECT_EQ(state->settings.copy().model, "m2");
}

TEST(DispatchTest, AThrowBecomesTheReplyText) {
  // The handler throws instead of returning an error. The reply is not ok, and its JSON is the
  // exception message as a string.
  const CommandEntry entry{"throws", nullptr, [](const Args&) -> Result<ojson> { throw std::runtime_error("boom"); }};
  const auto out = run_entry(entry, json::object());
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.json, "\"boom\"");
}

TEST(DispatchTest, SlowCommandsRunAtTheSameTime) {
  // Two calls that each wait for the other to have started: they finish only if both run at once.
  static std::atomic<int> started;
  // `started` is static so the captureless handler can reach it. It is reset because a static
  // outlives a single run of the test.
  started = 0;
  const CommandEntry entry{"rendezvous", nullptr, [](const Args&) -> Result<ojson> {
                             ++started;
                             // The 20-second deadline keeps a dispatcher that runs one command at
                             // a time from hanging forever. The handler then replies false and the
                             // expectations fail.
                             const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                             while (started.load() < 2 && std::chrono::steady_clock::now() < deadline) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(1));
                             }
                             return ojson(started.load() >= 2);
                           }};
  std::promise<std::string> a, b;
  start_command(make_state(), entry, Call{"rendezvous", json::object(), [&](Reply r) { a.set_value(r.json); }});
  start_command(make_state(), entry, Call{"rendezvous", json::object(), [&](Reply r) { b.set_value(r.json); }});
  EXPECT_EQ(a.get_future().get(), "true");
  EXPECT_EQ(b.get_future().get(), "true");
}

// Waits until `n` tickets (holder included) are queued on the account lock.
void wait_queued(AppState& state, std::uint64_t n) {
  while (state.account_lock.queued() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(DispatchTest, AccountLockWaitersStartOnlyAfterTheHolderReplied) {
  testing::PrivateHome home;
  auto state = make_state();
  // The test holds the lock itself, so it counts as the first ticket.
  state->account_lock.lock();  // the holder
  std::promise<std::string> reply;
  // `dispatch_command` returns true once the name is found. The reply comes later, after the lock
  // frees.
  ASSERT_TRUE(dispatch_command(
      state, Call{"update_settings", {{"settings", {"http://a", "m"}}}, [&](Reply r) { reply.set_value(r.json); }}));
  // Two tickets means the holder plus the waiting `update_settings`.
  wait_queued(*state, 2);
  // A command that takes no lock is not held up by the waiting one.
  EXPECT_TRUE(call(state, "get_settings")->ok);
  // Unchanged settings and no file on disk show that the waiting command has not started its work.
  EXPECT_EQ(state->settings.copy(), default_settings());
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json"));
  state->account_lock.unlock();
  EXPECT_EQ(reply.get_future().get(), R"({"newapi_base":"http://a","model":"m"})");
}

TEST(DispatchTest, AccountLockWaitersAreServedInArrivalOrder) {
  static std::mutex m;
  static std::vector<std::int64_t> order;
  order.clear();
  // The handler takes `account_lock` itself. `m` only guards `order` against the handler threads
  // and the check below.
  const CommandEntry entry{"locked", [](AppState& s, const Args& args) -> Result<ojson> {
                             const auto i = TRY(args.i64("i"));
                             std::lock_guard account(s.account_lock);
                             std::lock_guard g(m);
                             order.push_back(i);
                             return ojson(i);
                           }};
  auto state = make_state();
  state->account_lock.lock();
  std::vector<std::promise<void>> done(3);
  // Each caller must be queued before the next starts. For i = 0 the wait is for 2 tickets (holder
  // plus caller 0), for i = 1 it is 3, and so on, so arrival order is 0, 1, 2.
  for (int i = 0; i < 3; ++i) {
    start_command(state, entry, Call{"locked", {{"i", i}}, [&done, i](Reply) { done[i].set_value(); }});
    wait_queued(*state, static_cast<std::uint64_t>(i) + 2);
  }
  {
    std::lock_guard g(m);
    // While the test holds the lock, no handler has recorded its number.
    EXPECT_TRUE(order.empty());
  }
  state->account_lock.unlock();
  // Waits for every reply before `order` is read.
  for (auto& d : done) d.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::int64_t>{0, 1, 2}));
}

}  // namespace
}  // namespace quillfen
