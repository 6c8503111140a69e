// How transfers fail: error kinds, what the texts name and keep out, time limits, streaming.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "support/http/http.h"
#include "support/raw_server.h"
#include "unit/http/loopback.h"

namespace quillfen::http {
namespace {

using namespace std::chrono_literals;
using testkit::Loopback;

constexpr std::string_view kToken = "sk-very-secret-token-4711";

using testkit::make_client;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

TEST(ClientFailure, ConnectionRefusedNamesTheAddress) {
  const std::string base = "http://127.0.0.1:" + std::to_string(testkit::unused_port());
  Request request;
  request.url = base + "/api/x";
  request.query = {{"a", "1"}};
  request.bearer(kToken);
  const auto response = make_client()->send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, Error::Kind::Connect);
  EXPECT_TRUE(contains(response.error().text, "详情：error sending request for url (" + base + "/api/x?a=…): "))
      << response.error().text;
  EXPECT_FALSE(contains(response.error().text, kToken)) << response.error().text;
}

TEST(ClientFailure, UserinfoPasswordIsLeftOut) {
  const std::string port = std::to_string(testkit::unused_port());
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
    // A byte every 100 ms, a dozen in all: enough for any low-speed floor, never done quickly.
    server.routes().Get("/drip", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [count = 0](size_t, httplib::DataSink& sink) mutable {
        if (count > 0) std::this_thread::sleep_for(100ms);
        if (count++ == 12) {
          sink.done();
        } else {
          sink.write("x", 1);
        }
        return true;
      });
    });
    server.start();
  }
  Loopback server;
};

// A reply dripped out fast enough for the low-speed floor still ends at the client's limit for
// collected replies; a streamed one keeps only its stall limit and runs to its end.
TEST_F(Stalling, ExchangeTimeoutEndsCollectedRepliesOnly) {
  ClientOptions options;
  options.exchange_timeout = 400ms;
  options.low_speed_time = 1s;
  auto client = make_client(options);
  for (const bool streamed : {false, true}) {
    std::string received;
    Request request;
    request.url = server.url("/drip");
    if (streamed) {
      request.on_chunk = [&](std::string_view chunk) {
        received += chunk;
        return true;
      };
      request.stall_limit = 1s;
    }
    const auto response = client->send(request);
    if (streamed) {
      ASSERT_TRUE(response.has_value()) << response.error().text;
      EXPECT_EQ(received, std::string(12, 'x'));
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().kind, Error::Kind::Timeout) << response.error().text;
      EXPECT_TRUE(response.error().text.starts_with("接收服务器的回复超时")) << response.error().text;
    }
  }
}

// The common failures lead with a sentence that names what happened, in the phase it happened,
// and keep libcurl's account after it.
TEST_F(Stalling, CommonFailuresLeadWithWhatToCheck) {
  testing::RawServer silent(std::nullopt);
  testing::RawServer closing("");
  const std::string refused = "http://127.0.0.1:" + std::to_string(testkit::unused_port()) + "/x";
  const std::string silent_tls = "https://127.0.0.1:" + std::to_string(silent.port()) + "/x";
  const struct {
    const char* name;
    std::string url;
    bool stream;
    const char* lead;
    const char* detail;
  } cases[] = {
      {"nothing listens", refused, false, "无法连接到服务器：", "error sending request"},
      {"no such host", "http://no-such-host.invalid/x", false, "找不到服务器：", "error sending request"},
      {"no TLS handshake", silent_tls, false, "连接服务器超时：", "error sending request"},
      {"no reply", silent.base_url() + "/x", false, "服务器在限定时间内没有回复：", "error sending request"},
      {"no reply to a stream", silent.base_url() + "/x", true, "服务器在限定时间内没有回复：",
       "error waiting for the reply"},
      {"a reply too slow", server.url("/drip"), false, "接收服务器的回复超时：", "error reading response body"},
      {"a stream that pauses", server.url("/pause"), true, "接收服务器的回复超时：", "error reading response body"},
      {"closed without a reply", closing.base_url() + "/x", false, "连接在服务器回复前断开：", "error sending request"},
  };
  ClientOptions options;
  options.connect_timeout = 300ms;
  options.timeout = 300ms;
  auto client = make_client(options);
  for (const auto& c : cases) {
    Request request;
    request.url = c.url;
    if (c.stream) {
      request.on_chunk = [](std::string_view) { return true; };
      request.stall_limit = 300ms;
      request.timeout = 5s;
    }
    const auto response = client->send(request);
    ASSERT_FALSE(response.has_value()) << c.name;
    const std::string& text = response.error().text;
    EXPECT_TRUE(text.starts_with(c.lead)) << c.name << ": " << text;
    EXPECT_TRUE(contains(text, std::string("。详情：") + c.detail)) << c.name << ": " << text;
  }
}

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

TEST(ClientFailure, MalformedAddressIsBuild) {
  Request request;
  request.url = "http://[bad/x";
  request.bearer(kToken);
  const auto response = make_client()->send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, Error::Kind::Build) << response.error().text;
  EXPECT_FALSE(contains(response.error().text, kToken)) << response.error().text;
}

// A header value or name with a line break or NUL would smuggle headers of its own into the
// request: nothing is sent, and a token stays out of the text.
TEST(ClientFailure, LineBreaksInHeadersAreRefused) {
  Loopback server;
  server.routes().Get("/h",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  const std::string token(kToken);
  const struct {
    const char* what;
    std::string name, value;
    bool bearer;
  } cases[] = {
      {"LF in a token", "", token + "\nX-Injected: 1", true},
      {"CR LF in a token", "", token + "\r\nX-Injected: 1", true},
      {"trailing CR LF", "", token + "\r\n", true},
      {"NUL in a value", "X-Note", std::string("a\0b", 3), false},
      {"LF in a name", "X-A\nX-B", "v", false},
  };
  for (const auto& c : cases) {
    Request request;
    request.url = server.url("/h");
    if (c.bearer) {
      request.bearer(c.value);
    } else {
      request.header(c.name, c.value);
    }
    const auto response = make_client()->send(request);
    ASSERT_FALSE(response.has_value()) << c.what;
    EXPECT_EQ(response.error().kind, Error::Kind::Build) << c.what;
    EXPECT_TRUE(contains(response.error().text, server.url("/h"))) << response.error().text;
    EXPECT_FALSE(contains(response.error().text, kToken)) << response.error().text;
  }
  EXPECT_TRUE(server.seen().empty());
}

// Every way a request carrying a token can fail: the token stays out of the text each time.
TEST(ClientFailure, BearerTokenNeverInErrorText) {
  Loopback server;
  server.routes().Get(R"(/loop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect("/loop/" + std::to_string(std::stoi(req.matches[1]) + 1));
  });
  server.routes().Get("/stall", [&server](const httplib::Request&, httplib::Response& res) {
    server.hold();
    res.set_content("late", "text/plain");
  });
  server.routes().Get("/short", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write("0123456789", 10);
      return true;
    });
  });
  server.routes().Get("/drip", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&server](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) server.hold();
      sink.write("drop", 4);
      return true;
    });
  });
  server.start();

  struct Case {
    std::string name;
    std::string url;
    Error::Kind kind;
    bool stream;
  };
  const std::vector<Case> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(testkit::unused_port()) + "/x", Error::Kind::Connect, false},
      {"redirect loop", server.url("/loop/0"), Error::Kind::Send, false},
      {"timeout", server.url("/stall"), Error::Kind::Timeout, false},
      {"cut short", server.url("/short"), Error::Kind::Body, false},
      {"stalled stream", server.url("/drip"), Error::Kind::Timeout, true},
      {"aborted stream", server.url("/drip"), Error::Kind::Aborted, true},
  };
  ClientOptions options;
  options.timeout = 2s;
  auto client = make_client(options);
  for (const auto& c : cases) {
    Request request;
    request.url = c.url;
    request.bearer(kToken);
    request.header("X-Api-Key", std::string(kToken) + "-b");
    request.headers.back().sensitive = true;
    if (c.stream) {
      const bool keep = c.kind != Error::Kind::Aborted;
      request.on_chunk = [keep](std::string_view) { return keep; };
      request.stall_limit = 300ms;
    }
    const auto response = client->send(request);
    ASSERT_FALSE(response.has_value()) << c.name;
    EXPECT_EQ(response.error().kind, c.kind) << c.name << ": " << response.error().text;
    EXPECT_TRUE(contains(response.error().text, c.url)) << c.name << ": " << response.error().text;
    EXPECT_FALSE(contains(response.error().text, kToken)) << c.name << ": " << response.error().text;
  }
}

// The token is for the host it was given to; a redirect elsewhere must not carry it along.
TEST(ClientFailure, AuthorizationStaysWithItsHost) {
  Loopback target;
  target.routes().Get("/landing",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  target.start();
  Loopback origin;
  const std::string elsewhere = "http://localhost:" + std::to_string(target.port()) + "/landing";
  origin.routes().Get("/go", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(elsewhere); });
  origin.start();

  Request request;
  request.url = origin.url("/go");
  request.bearer(kToken);
  const auto response = make_client()->send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->body, "ok");
  EXPECT_EQ(origin.last().get("Authorization"), "Bearer " + std::string(kToken));
  EXPECT_FALSE(target.last().has("Authorization"));
}

// Proxies are the environment's business; the client must leave libcurl's handling of it alone.
TEST(ClientFailure, ProxyFromEnvironment) {
  Loopback proxy;  // no routes: it only records what it is asked for
  proxy.start();
  Loopback direct;
  direct.routes().Get("/d",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  direct.start();

  std::optional<quillfen::testing::EnvVar> http_proxy(std::in_place, "http_proxy", proxy.url(""));
  std::optional<quillfen::testing::EnvVar> no_proxy(std::in_place, "no_proxy", "localhost");
  Request via;
  via.url = "http://gateway.invalid/v1/models";
  const auto proxied = make_client()->send(via);
  Request bypass;
  bypass.url = "http://localhost:" + std::to_string(direct.port()) + "/d";
  const auto bypassed = make_client()->send(bypass);
  http_proxy.reset();
  no_proxy.reset();

  ASSERT_TRUE(proxied.has_value()) << proxied.error().text;
  EXPECT_EQ(proxied->status, 404);  // the proxy's own answer
  EXPECT_EQ(proxy.last().target, "http://gateway.invalid/v1/models");
  ASSERT_TRUE(bypassed.has_value()) << bypassed.error().text;
  EXPECT_EQ(bypassed->body, "direct");
  EXPECT_EQ(proxy.seen().size(), 1u);
}

// A body held in memory has a size limit; a length that is no byte count is refused too, before
// any of the body is read.
TEST(ClientFailure, BodiesBeyondTheLimitAreRefused) {
  const struct {
    const char* name;
    std::string reply;
    std::uint64_t limit;
    bool ok;
    const char* error_part;
  } cases[] = {
      // libcurl refuses this one itself.
      {"Content-Length -1", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n{}", kMaxBody, false, "Content-Length"},
      {"Content-Length over 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n{}", kMaxBody,
       false, "is not a byte count"},
      {"announced beyond the limit", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789a", 10, false,
       "announces 11 bytes, more than the 10 allowed"},
      {"at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 10, true, ""},
      {"unannounced, until the connection closes", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n0123456789a", 10, false,
       "larger than the 10 bytes allowed"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n5\r\n6789a\r\n0\r\n\r\n", 10,
       false, "larger than the 10 bytes allowed"},
  };
  for (const auto& c : cases) {
    testing::RawServer server(c.reply);
    Request request;
    request.url = server.base_url() + "/x";
    request.max_body = c.limit;
    const auto response = make_client()->send(request);
    ASSERT_EQ(response.has_value(), c.ok) << c.name << ": " << (response ? "" : response.error().text);
    if (!c.ok) {
      EXPECT_TRUE(contains(response.error().text, c.error_part)) << c.name << ": " << response.error().text;
    }
  }
}

// A request body (a password, say) goes again only to the origin it was sent to: a 307 or 308
// elsewhere is not followed; 301, 302 and 303 go on as a GET without it.
TEST(ClientFailure, RequestBodyNeverFollowsARedirectElsewhere) {
  Loopback target;
  target.routes().Post("/landing", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("posted " + req.body, "text/plain");
  });
  target.routes().Get("/landing", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("got " + req.body, "text/plain");
  });
  target.start();
  Loopback origin;
  const std::string elsewhere = "http://localhost:" + std::to_string(target.port()) + "/landing";
  origin.routes().Post(R"(/(\d+)/(here|elsewhere))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string to = req.matches[2] == "here" ? "/landing" : elsewhere;
    res.set_redirect(to, std::stoi(req.matches[1]));
  });
  origin.routes().Post("/landing", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("posted " + req.body, "text/plain");
  });
  origin.start();

  const struct {
    const char* path;
    std::optional<std::string> body;  // nullopt: refused
    std::size_t target_requests;
  } cases[] = {
      {"/307/here", "posted password=pw", 0}, {"/308/here", "posted password=pw", 0},
      {"/307/elsewhere", std::nullopt, 0},    {"/308/elsewhere", std::nullopt, 0},
      {"/302/elsewhere", "got ", 1},          {"/303/elsewhere", "got ", 1},
  };
  for (const auto& c : cases) {
    const std::size_t before = target.seen().size();
    Request request;
    request.method = Method::Post;
    request.url = origin.url(c.path);
    request.body = "password=pw";
    request.bearer(kToken);
    const auto response = make_client()->send(request);
    ASSERT_EQ(response.has_value(), c.body.has_value())
        << c.path << ": " << (response ? response->body : response.error().text);
    if (response) {
      EXPECT_EQ(response->body, *c.body) << c.path;
    } else {
      EXPECT_NE(response.error().text.find("refusing to send the request body again to another origin"),
                std::string::npos)
          << c.path << ": " << response.error().text;
    }
    EXPECT_EQ(target.seen().size() - before, c.target_requests) << c.path;
    if (c.target_requests > 0) {
      EXPECT_FALSE(target.last().has("Authorization")) << c.path;
    }
  }
}

}  // namespace
}  // namespace quillfen::http
