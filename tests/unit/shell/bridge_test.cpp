#include "shell/bridge.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "core/events.h"
#include "support/harness.h"

namespace quillfen::shell {
namespace {

using namespace std::chrono_literals;

// Records what would reach the page. post() queues like the main loop does; pump() runs the
// queue on the test's thread, which stands for the main thread.
class FakeHost final : public BridgeHost {
 public:
  struct Settled {
    std::int64_t id;
    Reply reply;
  };

  void post(std::function<void()> task) override {
    {
      std::lock_guard g(m_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_all();
  }
  void settle(std::int64_t id, const Reply& reply) override {
    main_thread_only();
    settled.push_back({id, reply});
  }
  void report(std::int64_t id, const std::string& json) override {
    main_thread_only();
    reports.emplace_back(id, json);
  }
  void deliver(std::string_view event, const std::string& payload) override {
    main_thread_only();
    delivered.emplace_back(std::string(event), payload);
  }

  std::uint64_t page_generation() const override { return page; }

  // Runs posted tasks until `done` holds; gives up after a generous bound so a lost reply fails
  // the test instead of hanging it.
  void pump_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      std::unique_lock g(m_);
      if (!cv_.wait_until(g, give_up, [&] { return !queue_.empty(); })) break;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      g.unlock();
      task();
    }
  }
  void pump() {
    for (;;) {
      std::unique_lock g(m_);
      if (queue_.empty()) return;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      g.unlock();
      task();
    }
  }

  std::vector<Settled> settled;
  std::vector<std::pair<std::int64_t, std::string>> reports;
  std::vector<std::pair<std::string, std::string>> delivered;
  std::thread::id main = std::this_thread::get_id();
  std::uint64_t page = 0;

 private:
  void main_thread_only() const {
    EXPECT_EQ(std::this_thread::get_id(), main) << "touched the page off the main thread";
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

class BridgeTest : public ::testing::Test {
 protected:
  quillfen::testing::PrivateHome home_;
  std::shared_ptr<AppState> state_ = quillfen::testing::make_state();
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  std::shared_ptr<Bridge> bridge_ =
      std::make_shared<Bridge>(host_, Grant::for_main_window(),
                               [state = state_](Call call) { return dispatch_command(state, std::move(call)); });

  Reply answer(const std::string& message) {
    const std::size_t before = host_->settled.size();
    bridge_->receive(message);
    host_->pump_until([&] { return host_->settled.size() > before; });
    EXPECT_EQ(host_->settled.size(), before + 1) << message;
    if (host_->settled.size() == before) return {};
    return host_->settled.back().reply;
  }
};

TEST_F(BridgeTest, CallsAreAnsweredByTheDispatcherOrByTheShell) {
  struct Case {
    const char* message;
    bool ok;
    std::string reply;  // JSON text
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"get_settings","args":{}})", true,
       R"({"newapi_base":"https://gateway.larchmere.example:88","model":"gpt-5.6-luna"})"},
      {R"({"id":2,"cmd":"get_settings"})", true,
       R"({"newapi_base":"https://gateway.larchmere.example:88","model":"gpt-5.6-luna"})"},
      {R"({"id":3,"cmd":"Get_settings","args":{}})", false, R"("command Get_settings not found")"},
      {R"({"id":4,"cmd":"get_settings ","args":{}})", false, R"("command get_settings  not found")"},
      {R"({"id":5,"cmd":"exit","args":{}})", false, R"("command exit not found")"},
      {R"({"id":6,"cmd":"shell:process|exit","args":{}})", false,
       R"("shell:process|exit not allowed: the window's permissions do not grant it")"},
      {R"({"id":7,"cmd":"plugin:fs|read_file","args":{"path":"/etc/passwd"}})", false,
       R"("plugin:fs|read_file not allowed: the window's permissions do not grant it")"},
      {R"({"id":8,"cmd":"shell:automation|emit","args":{"event":"x"}})", false,
       R"("shell:automation|emit not allowed: the window's permissions do not grant it")"},
      {R"({"id":9,"cmd":5})", false, R"("invalid call: `cmd` must be a command name")"},
  };
  for (const Case& c : cases) {
    const Reply r = answer(c.message);
    EXPECT_EQ(r.ok, c.ok) << c.message;
    EXPECT_EQ(r.json, c.reply) << c.message;
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(host_->settled[i].id, static_cast<std::int64_t>(i + 1));
}

TEST_F(BridgeTest, AMissingArgumentIsRefusedByName) {
  const Reply r = answer(R"({"id":1,"cmd":"update_settings","args":{}})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("update_settings"), std::string::npos) << r.json;
  EXPECT_NE(r.json.find("settings"), std::string::npos) << r.json;
}

TEST_F(BridgeTest, MessagesThatAreNotCallsAreDropped) {
  for (const char* message : {"", "not json", "[1,2]", R"({"cmd":"get_settings"})",
                              R"({"id":"1","cmd":"get_settings"})", R"({"id":1.5,"cmd":"get_settings"})"}) {
    bridge_->receive(message);
  }
  host_->pump();  // a reply to any of them would have been posted before receive returned
  EXPECT_TRUE(host_->settled.empty());
}

TEST_F(BridgeTest, AServiceReportsProgressBeforeItsReplyFromAnyThread) {
  bridge_->add_service(service::kUpdateInstall, [](ServiceCall call) {
    std::thread([call = std::move(call)] {
      EXPECT_TRUE(call.args.is_object());
      call.report({{"event", "Started"}});
      call.report({{"event", "Finished"}});
      call.ok(nullptr);
    }).detach();
  });
  const Reply r = answer(R"({"id":42,"cmd":"shell:updater|download_and_install"})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(host_->reports, (std::vector<std::pair<std::int64_t, std::string>>{{42, R"({"event":"Started"})"},
                                                                               {42, R"({"event":"Finished"})"}}));
}

TEST_F(BridgeTest, AnswersForAReplacedPageAreDropped) {
  std::function<void(const ojson&)> report;
  std::function<void(Reply)> reply;
  bridge_->add_service(service::kUpdateCheck, [&](ServiceCall call) {
    report = call.report;
    reply = call.reply;
  });
  bridge_->receive(R"({"id":1,"cmd":"shell:updater|check"})");
  ASSERT_TRUE(reply);
  host_->page = 1;  // the page was reloaded; its next call will be id 1 again
  report({{"event", "Started"}});
  reply(Reply{true, "null"});
  host_->pump();
  EXPECT_TRUE(host_->settled.empty());
  EXPECT_TRUE(host_->reports.empty());

  const Reply fresh = answer(R"({"id":1,"cmd":"get_settings"})");
  EXPECT_TRUE(fresh.ok);
}

TEST_F(BridgeTest, AGrantedServiceThatIsNotAttachedIsRefused) {
  const Reply r = answer(R"({"id":1,"cmd":"shell:updater|check"})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("not allowed"), std::string::npos);
}

TEST_F(BridgeTest, EventsFromTheCoreReachThePageOnTheMainThread) {
  set_event_sink(
      [bridge = bridge_](std::string_view event, std::string payload) { bridge->emit(event, std::move(payload)); });
  std::thread([] {
    emit_event("codex-install-progress", {{"phase", "download"}, {"downloaded", 5}, {"total", 10}, {"pct", 50}});
  }).join();
  set_event_sink({});
  emit_event("codex-install-progress", {{"phase", "done"}});  // no sink: goes nowhere
  host_->pump();
  EXPECT_EQ(host_->delivered,
            (std::vector<std::pair<std::string, std::string>>{
                {"codex-install-progress", R"({"phase":"download","downloaded":5,"total":10,"pct":50})"}}));
}

}  // namespace
}  // namespace quillfen::shell
