// How transfers fail: error kinds, what the texts name and keep out, time limits, streaming.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/http/http.h"
#include "unit/http/loopback.h"

namespace quillfen::http {
namespace {

using namespace std::chrono_literals;
using testing::Loopback;

constexpr std::string_view kToken = "sk-very-secret-token-4711";

std::shared_ptr<Client> make_client(const ClientOptions& options = {}) {
  auto client = Client::create(options);
  EXPECT_TRUE(client.has_value()) << client.error().text;
  return client ? *client : nullptr;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

TEST(ClientFailure, ConnectionRefusedNamesTheAddress) {
  const std::string base = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  Request request;
  request.url = base + "/api/x";
  request.query = {{"a", "1"}};
  request.bearer(kToken);
  const auto response = make_client()->send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, Error::Kind::Connect);
  EXPECT_TRUE(response.error().text.starts_with("error sending request for url (" + base + "/api/x?a=1): "))
      << response.error().text;
  EXPECT_FALSE(contains(response.error().text, kToken)) << response.error().text;
}

TEST(ClientFailure, UserinfoPasswordIsLeftOut) {
  const std::string port = std::to_string(testing::unused_port());
  Request request;
  request.url = "http://gate:pa55word@127.0.0.1:" + port + "/v1";
  const auto response = make_client()->send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_FALSE(contains(response.error().text, "pa55word")) << response.error().text;
  EXPECT_TRUE(contains(response.error().text, "(http://gate@127.0.0.1:" + port + "/v1)")) << response.error().text;
}

TEST(ClientFailure, UnresolvableHostIsConnect) {
  Request request;
  request.url = "http://no-such-host.invalid/x";
  const auto response = make_client()->send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, Error::Kind::Connect) << response.error().text;
  EXPECT_TRUE(contains(response.error().text, "(http://no-such-host.invalid/x)")) << response.error().text;
}

// ---- Time limits -----------------------------------------------------------------------------

class Stalling : public ::testing::Test {
 protected:
  void SetUp() override {
    // Answers only when the test lets it, long after any limit below.
    server.routes().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      server.hold();
      res.set_content("late", "text/plain");
    });
    // One chunk, then silence until released.
    server.routes().Get("/pause", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        if (offset > 0) server.hold();
        sink.write("first", 5);
        if (offset > 0) sink.done();
        return true;
      });
    });
    // Thirty chunks 40 ms apart: well over a second in all, never a long gap.
    server.routes().Get("/steady", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [count = 0](size_t, httplib::DataSink& sink) mutable {
        if (count > 0) std::this_thread::sleep_for(40ms);
        if (count++ == 30) {
          sink.done();
        } else {
          sink.write("tick;", 5);
        }
        return true;
      });
    });
    server.start();
  }
  Loopback server;
};

TEST_F(Stalling, TotalTimeoutOfClient) {
  ClientOptions options;
  options.timeout = 500ms;
  Request request;
  request.url = server.url("/stall");
  request.bearer(kToken);
  const auto response = make_client(options)->send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, Error::Kind::Timeout) << response.error().text;
  EXPECT_TRUE(contains(response.error().text, server.url("/stall"))) << response.error().text;
  EXPECT_FALSE(contains(response.error().text, kToken)) << response.error().text;
}

TEST_F(Stalling, RequestTimeoutOverridesClient) {
  ClientOptions options;
  options.timeout = 60s;
  Request request;
  request.url = server.url("/stall");
  request.timeout = 300ms;
  const auto response = make_client(options)->send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, Error::Kind::Timeout) << response.error().text;
}

TEST_F(Stalling, StreamFailsWhenPauseExceedsStallLimit) {
  std::string received;
  Request request;
  request.url = server.url("/pause");
  request.on_chunk = [&](std::string_view chunk) {
    received += chunk;
    return true;
  };
  request.stall_limit = 300ms;
  const auto response = make_client()->send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, Error::Kind::Timeout) << response.error().text;
  EXPECT_TRUE(contains(response.error().text, server.url("/pause"))) << response.error().text;
  EXPECT_EQ(received, "first");
}

TEST_F(Stalling, StreamWithinStallLimitMayRunLonger) {
  std::string received;
  Request request;
  request.url = server.url("/steady");
  request.on_chunk = [&](std::string_view chunk) {
    received += chunk;
    return true;
  };
  request.stall_limit = 500ms;
  const auto response = make_client()->send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->body.empty());  // the chunks went to on_chunk
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += "tick;";
  EXPECT_EQ(received, expected);
}

TEST_F(Stalling, StreamAbortedByReceiver) {
  int calls = 0;
  Request request;
  request.url = server.url("/steady");
  request.on_chunk = [&](std::string_view) { return ++calls < 3; };
  const auto response = make_client()->send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, Error::Kind::Aborted) << response.error().text;
  EXPECT_EQ(calls, 3);
}

TEST(ClientFailure, BodyCutShortIsBodyError) {
  Loopback server;
  // Promises 100 bytes, delivers 10, then drops the connection.
  server.routes().Get("/short", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write("0123456789", 10);
      return true;
    });
  });
  server.start();
  Request request;
  request.url = server.url("/short");
  const auto response = make_client()->send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, Error::Kind::Body) << response.error().text;
  EXPECT_TRUE(contains(response.error().text, server.url("/short"))) << response.error().text;
}

}  // namespace
}  // namespace quillfen::http
