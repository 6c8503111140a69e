/*
 * Drives Bridge through a fake host that stands in for the main loop and the page. Calls arrive as
 * JSON text through receive and are answered by dispatch_command or by services attached with
 * add_service. Replies, progress reports and emitted events go out through the host's post,
 * post_after and deliver. Tests run posted tasks on their own thread with pump or pump_until and
 * run flushes with fire_timers, while FakeHost checks that deliver and responders run only on that
 * thread. Further tests check whether an HTTP request counts as a call and how its reply body is
 * shaped.
 */
#include "shell/bridge.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands.h"
#include "core/events.h"
#include "support/harness.h"

namespace quillfen::shell {
namespace {

using namespace std::chrono_literals;

// Records what would reach the page. post() queues like the main loop does, post_after() into
// timers of its own; pump() runs the posted tasks on the test's thread, which stands for the main
// thread, and fire_timers() the timers.
class FakeHost final : public BridgeHost {
 public:
  // One answer as the page saw it, with how many reports and events had been delivered before it,
  // so tests can check that progress arrived ahead of the reply.
  struct Settled {
    std::int64_t id;
    Reply reply;
    std::size_t reports_before, delivered_before;  // what had reached the page by then
  };

  // The lock is released before notify; cv_ wakes pump_until when a background thread posts.
  void post(std::function<void()> task) override {
    {
      std::lock_guard g(m_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_all();
  }
  // Timers are only recorded with their delay and run when the test calls fire_timers, so the test
  // decides when a frame's flush happens.
  void post_after(std::chrono::steady_clock::duration delay, std::function<void()> task) override {
    std::lock_guard g(m_);
    delays.push_back(delay);
    timers_.push_back(std::move(task));
  }
  // Splits each delivery into reports keyed by request id and events keyed by name, in arrival
  // order; deliveries counts the calls so a test can see many items go out in one.
  void deliver(const std::vector<Outbox::Item>& items) override {
    main_thread_only();
    ++deliveries;
    for (const auto& item : items) {
      if (item.report) {
        reports.emplace_back(item.id, item.json);
      } else {
        delivered.emplace_back(item.event, item.json);
      }
    }
  }

  // Tests raise `page` to stand for a reloaded page.
  std::uint64_t page_generation() const override { return page; }

  // The answer of the request with this id goes to `settled`.
  Responder responder(std::int64_t id) {
    // The sizes are read when the reply runs on the test thread, so they count only what was
    // delivered before it.
    return [this, id](const Reply& reply) {
      main_thread_only();
      settled.push_back({id, reply, reports.size(), delivered.size()});
    };
  }

  // Runs posted tasks until `done` holds; gives up after a generous bound so a lost reply fails
  // the test instead of hanging it.
  void pump_until(const std::function<bool()>& done) {
    // One deadline for the whole call, not for each wait, so the total time is bounded.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      std::unique_lock g(m_);
      // Gives up when the deadline passes with nothing queued; answer() then finds no new entry
      // and fails.
      if (!cv_.wait_until(g, give_up, [&] { return !queue_.empty(); })) break;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      // Unlocked before running so a task may post again without blocking on m_.
      g.unlock();
      task();
    }
  }
  // Runs tasks, including ones posted by earlier tasks, until the queue is empty, without waiting
  // for more.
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
  void fire_timers() {
    std::deque<std::function<void()>> due;
    {
      std::lock_guard g(m_);
      // Swapping first means timers set by a running task wait for the next fire_timers call.
      due.swap(timers_);
    }
    for (auto& task : due) task();
  }

  std::vector<Settled> settled;
  std::vector<std::pair<std::int64_t, std::string>> reports;
  std::vector<std::pair<std::string, std::string>> delivered;
  std::vector<std::chrono::steady_clock::duration> delays;
  int deliveries = 0;
  // Captured when the fixture builds the host on the test thread, which stands for the main
  // thread.
  std::thread::id main = std::this_thread::get_id();
  std::uint64_t page = 0;

 private:
  void main_thread_only() const {
    EXPECT_EQ(std::this_thread::get_id(), main) << "touched the page off the main thread";
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::deque<std::function<void()>> timers_;
};

class BridgeTest : public ::testing::Test {
 protected:
  quillfen::testing::PrivateHome home_;
  std::shared_ptr<AppState> state_ = quillfen::testing::make_state();
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  // Calls the bridge does not answer itself go to dispatch_command with the fixture's state.
  std::shared_ptr<Bridge> bridge_ =
      std::make_shared<Bridge>(host_, Grant::for_main_window(),
                               [state = state_](Call call) { return dispatch_command(state, std::move(call)); });

  // Sends one call request, tagged with the id of its message, and waits for its answer.
  FakeHost::Settled answer(const std::string& message) {
    const std::size_t before = host_->settled.size();
    // The responder is tagged with the id parsed from the message, so settled records which
    // request each reply belongs to.
    EXPECT_TRUE(bridge_->receive(message, host_->responder(json::parse(message).at("id").get<std::int64_t>())))
        << message;
    host_->pump_until([&] { return host_->settled.size() > before; });
    EXPECT_EQ(host_->settled.size(), before + 1) << message;
    // With no reply, returns an empty Settled so the remaining checks fail instead of reading a
    // missing entry.
    if (host_->settled.size() == before) return {};
    return host_->settled.back();
  }
};

TEST_F(BridgeTest, CallsAreAnsweredByTheDispatcherOrByTheShell) {
  struct Case {
    const char* message;
    bool ok;
    std::string reply;  // JSON text
  };
  // Names are matched exactly: a changed case, a trailing space or an unknown name is "not found",
  // while names of the form "x:y|z" that the main window's grant lacks are "not allowed"; a call
  // without args is answered like one with an empty object.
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
    const Reply r = answer(c.message).reply;
    EXPECT_EQ(r.ok, c.ok) << c.message;
    EXPECT_EQ(r.json, c.reply) << c.message;
  }
  // Replies settle in the order sent because answer waits for each before sending the next.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(host_->settled[i].id, static_cast<std::int64_t>(i + 1));
}

TEST_F(BridgeTest, AMissingArgumentIsRefusedByName) {
  // With args empty, the error must name both the command and its missing settings argument.
  const Reply r = answer(R"({"id":1,"cmd":"update_settings","args":{}})").reply;
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("update_settings"), std::string::npos) << r.json;
  EXPECT_NE(r.json.find("settings"), std::string::npos) << r.json;
}

TEST_F(BridgeTest, MessagesThatAreNotCallsAreDropped) {
  // Each is not JSON, not an object, has no id, or has an id that is a string or a fraction;
  // receive returns false for all.
  for (const char* message : {"", "not json", "[1,2]", R"({"cmd":"get_settings"})",
                              R"({"id":"1","cmd":"get_settings"})", R"({"id":1.5,"cmd":"get_settings"})"}) {
    EXPECT_FALSE(bridge_->receive(message, host_->responder(0))) << message;
  }
  host_->pump();  // a reply to any of them would have been posted before receive returned
  EXPECT_TRUE(host_->settled.empty());
}

TEST_F(BridgeTest, AServiceReportsProgressBeforeItsReplyFromAnyThread) {
  // The service answers from a detached thread, so its reports and reply cross threads to reach
  // the page.
  bridge_->add_service(service::kUpdateInstall, [](ServiceCall call) {
    std::thread([call = std::move(call)] {
      EXPECT_TRUE(call.args.is_object());
      call.report({{"event", "Started"}});
      call.report({{"event", "Progress"}, {"chunk", 5}});
      call.report({{"event", "Progress"}, {"chunk", 5}});
      call.report({{"event", "Finished"}});
      call.ok(nullptr);
    }).detach();
  });
  // The frame's flush is never run here: the reply itself hands over what came before it.
  const auto r = answer(R"({"id":42,"cmd":"shell:updater|download_and_install"})");
  EXPECT_TRUE(r.reply.ok);
  EXPECT_EQ(r.reply.json, "null");
  // All four reports, tagged with the request id 42, were delivered before the reply settled.
  EXPECT_EQ(r.reports_before, 4U);
  EXPECT_EQ(host_->reports,
            (std::vector<std::pair<std::int64_t, std::string>>{{42, R"({"event":"Started"})"},
                                                               {42, R"({"event":"Progress","chunk":5})"},
                                                               {42, R"({"event":"Progress","chunk":5})"},
                                                               {42, R"({"event":"Finished"})"}}));
}

TEST_F(BridgeTest, AnEventSentBeforeAReplyReachesThePageFirst) {
  // The event is emitted on a worker thread just before ok; it must reach the page before the
  // reply without any timer being fired.
  bridge_->add_service(service::kUpdateCheck, [bridge = bridge_.get()](ServiceCall call) {
    std::thread([bridge, call = std::move(call)] {
      bridge->emit("codex-install-progress", R"({"phase":"done"})");
      call.ok(nullptr);
    }).detach();
  });
  const auto r = answer(R"({"id":1,"cmd":"shell:updater|check"})");
  EXPECT_EQ(r.delivered_before, 1U);
  EXPECT_EQ(host_->delivered,
            (std::vector<std::pair<std::string, std::string>>{{"codex-install-progress", R"({"phase":"done"})"}}));
}

TEST_F(BridgeTest, AnswersForAReplacedPageAreDropped) {
  std::function<void(const ojson&)> report;
  std::function<void(Reply)> reply;
  // The service keeps the call's callbacks instead of answering, so the test can answer after the
  // page changes.
  bridge_->add_service(service::kUpdateCheck, [&](ServiceCall call) {
    report = call.report;
    reply = call.reply;
  });
  bridge_->receive(R"({"id":1,"cmd":"shell:updater|check"})", host_->responder(1));
  ASSERT_TRUE(reply);
  host_->page = 1;  // the page was reloaded; its next call will be id 1 again
  report({{"event", "Started"}});
  reply(Reply{true, "null"});
  // Running both posted tasks and timers shows that neither path delivers the old page's report or
  // reply.
  host_->pump();
  host_->fire_timers();
  EXPECT_TRUE(host_->settled.empty());
  EXPECT_TRUE(host_->reports.empty());

  // The new page reuses id 1 and is still answered.
  const Reply fresh = answer(R"({"id":1,"cmd":"get_settings"})").reply;
  EXPECT_TRUE(fresh.ok);
}

TEST_F(BridgeTest, AGrantedServiceThatIsNotAttachedIsRefused) {
  // The main window's grant covers the updater check, yet with no service attached the call is
  // refused as not allowed.
  const Reply r = answer(R"({"id":1,"cmd":"shell:updater|check"})").reply;
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("not allowed"), std::string::npos);
}

TEST_F(BridgeTest, EventsFromTheCoreReachThePageOnTheMainThread) {
  // Core events reach the page through this sink; it is cleared again below, so the later
  // emit_event has nowhere to go.
  set_event_sink(
      [bridge = bridge_](std::string_view event, std::string payload) { bridge->emit(event, std::move(payload)); });
  std::thread([] {
    emit_event("codex-install-progress", {{"phase", "download"}, {"downloaded", 5}, {"total", 10}, {"pct", 50}});
  }).join();
  set_event_sink({});
  emit_event("codex-install-progress", {{"phase", "done"}});  // no sink: goes nowhere
  host_->pump();
  host_->fire_timers();
  EXPECT_EQ(host_->delivered,
            (std::vector<std::pair<std::string, std::string>>{
                {"codex-install-progress", R"({"phase":"download","downloaded":5,"total":10,"pct":50})"}}));
}

TEST_F(BridgeTest, EventsOfOneFrameReachThePageInOneDeliveryWithTheLastOfEachStepExact) {
  std::thread([bridge = bridge_] {
    // 10001 download events, then one done event, from one thread: only the last of the download
    // run survives, followed by the done event.
    for (int i = 0; i <= 10000; ++i) {
      bridge->emit("codex-install-progress", fmt::format(R"({{"phase":"download","downloaded":{}}})", i));
    }
    bridge->emit("codex-install-progress", R"({"phase":"done","downloaded":10000})");
  }).join();
  // Only the first emit asks for a flush; every later one finds a flush already asked for.
  ASSERT_EQ(host_->delays.size(), 1U) << "one flush asked for";
  EXPECT_EQ(host_->delays[0], std::chrono::steady_clock::duration::zero()) << "the first after a quiet spell at once";
  host_->fire_timers();
  EXPECT_EQ(host_->deliveries, 1);
  EXPECT_EQ(host_->delivered, (std::vector<std::pair<std::string, std::string>>{
                                  {"codex-install-progress", R"({"phase":"download","downloaded":10000})"},
                                  {"codex-install-progress", R"({"phase":"done","downloaded":10000})"}}));

  // The next frame's events ask for a flush again, at most a frame after the last.
  bridge_->emit("codex-install-progress", R"({"phase":"done"})");
  ASSERT_EQ(host_->delays.size(), 2U);
  // After the first flush has run, the next emit asks again with a delay of at most one frame.
  EXPECT_LE(host_->delays[1], Outbox::kFrame);
}

// A call is a POST carrying the marker with either no Origin or exactly the page's own; another
// method, another origin (a look-alike prefix or "null" included) or a missing marker is not a
// call.
TEST(CallRequestTest, OnlyThePagesOwnScriptsMakeCalls) {
  constexpr std::string_view kOrigin = "larchmere://app";
  struct Case {
    const char* method;
    std::optional<std::string_view> origin, marker;
    bool call;
  };
  const Case cases[] = {
      {"POST", std::nullopt, "1", true},              // the page's own fetch
      {"POST", "larchmere://app", "1", true},         // the same, should the engine name its origin
      {"POST", "larchmere://other", "1", false},      // another origin in CORS mode
      {"POST", "null", "1", false},                   // a sandboxed frame
      {"POST", "http://127.0.0.1:8080", "1", false},  // a web page
      {"POST", "larchmere://app.evil", "1", false},   // a look-alike
      {"POST", std::nullopt, std::nullopt, false},    // no-cors mode, form posts: no marker
      {"GET", std::nullopt, "1", false},              // a link, an image
      {"OPTIONS", "larchmere://other", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_call_request(c.method, c.origin, c.marker, kOrigin), c.call)
        << c.method << " " << c.origin.value_or("(no origin)") << " " << c.marker.value_or("(no marker)");
  }
}

TEST(CallRequestTest, TheReplyBodySaysWhetherItIsAValueOrAnError) {
  // The body is a two-element JSON array of the ok flag and the reply JSON; an empty reply JSON
  // becomes null.
  EXPECT_EQ(reply_body(Reply{true, R"({"a":1})"}), R"([true,{"a":1}])");
  EXPECT_EQ(reply_body(Reply{false, R"("command x not found")"}), R"([false,"command x not found"])");
  EXPECT_EQ(reply_body(Reply{true, ""}), "[true,null]");
}

}  // namespace
}  // namespace quillfen::shell
