// The client against a scripted loopback server: what goes on the wire and how replies come back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/http/http.h"
#include "support/platform_harness.h"
#include "unit/http/loopback.h"

namespace quillfen::http {
namespace {

using namespace std::chrono_literals;
using testkit::Loopback;

using testkit::make_client;

// A GET to url; every other field keeps its default.
Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

// ---- What the request puts on the wire ------------------------------------------------------

struct QueryCase {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::string target;  // what the server must see
};

// Query pairs are form-encoded, with a space as '+', a plus as %2B and UTF-8 as percent bytes,
// then appended in order. Repeated keys stay, a query already in the URL stays ahead of them, and
// a bare '?' is not doubled.
TEST(ClientRequest, QueryPairsAreEncodedAndAppendedInOrder) {
  Loopback server;
  server.routes().Get("/q",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  // Routes must be registered before start.
  server.start();
  auto client = make_client();

  const std::vector<QueryCase> cases = {
      {"/q", {}, "/q"},
      {"/q", {{"b", "2"}, {"a", "1"}}, "/q?b=2&a=1"},
      {"/q", {{"text", "a b+c"}}, "/q?text=a+b%2Bc"},
      {"/q", {{"name", "Zoë 日"}}, "/q?name=Zo%C3%AB+%E6%97%A5"},
      {"/q", {{"k", "v"}, {"k", "w"}}, "/q?k=v&k=w"},
      {"/q?z=0", {{"a", "1"}}, "/q?z=0&a=1"},
      {"/q?", {{"a", "1"}}, "/q?a=1"},
      {"/q?z=0", {}, "/q?z=0"},
  };
  for (const auto& c : cases) {
    Request request = get(server.url(c.path));
    request.query = c.query;
    const auto response = client->send(request);
    ASSERT_TRUE(response.has_value()) << response.error().text;
    // server.last is the request just sent, since the cases run one at a time.
    EXPECT_EQ(server.last().target, c.target);
  }
}

// One POST to check: the request as built, and what the server must receive.
struct BodyCase {
  std::string name;
  Request request;
  std::string body;          // what the server must receive
  std::string content_type;  // empty: no Content-Type header at all
};

// Every body arrives whole with a matching Content-Length. Content-Type is present only when the
// caller set one or used json_body, and no Expect header is sent even for the large body.
TEST(ClientRequest, PostBodiesAndContentTypes) {
  Loopback server;
  server.routes().Post("/p",
                       [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  auto client = make_client();

  std::vector<BodyCase> cases;
  {
    Request r;
    r.method = Method::Post;
    r.json_body(nlohmann::json{{"prompt", "hi there"}, {"n", 1}});
    // The server sees the keys sorted, n before prompt, as nlohmann::json keeps object members in
    // key order.
    cases.push_back({"json", r, R"({"n":1,"prompt":"hi there"})", "application/json"});
  }
  {
    Request r;
    r.method = Method::Post;
    // No body: Content-Length 0 and no Content-Type.
    cases.push_back({"no body", r, "", ""});
  }
  {
    Request r;
    r.method = Method::Post;
    r.body = "raw bytes";
    cases.push_back({"raw body keeps no invented type", r, "raw bytes", ""});
  }
  {
    Request r;
    r.method = Method::Post;
    // form_urlencode turns the space into '+'; the type comes only from the header set here.
    r.body = form_urlencode({{"a", "1 2"}});
    r.header("Content-Type", "application/x-www-form-urlencoded");
    cases.push_back({"form", r, "a=1+2", "application/x-www-form-urlencoded"});
  }
  {
    Request r;
    r.method = Method::Post;
    r.body = std::string(std::size_t{200} * 1024, 'x');  // large enough for curl to consider "Expect: 100-continue"
    cases.push_back({"large", r, std::string(std::size_t{200} * 1024, 'x'), ""});
  }

  for (auto& c : cases) {
    c.request.url = server.url("/p");
    const auto response = client->send(c.request);
    ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error().text;
    EXPECT_EQ(response->status, 200) << c.name;
    const auto seen = server.last();
    EXPECT_EQ(seen.method, "POST") << c.name;
    // Sizes are compared first, and the bodies only as a bool, so a failure does not print 200 KiB
    // of text.
    EXPECT_EQ(seen.body.size(), c.body.size()) << c.name;
    EXPECT_TRUE(seen.body == c.body) << c.name;
    // Content-Length is sent even when it is 0.
    EXPECT_EQ(seen.get("Content-Length"), std::to_string(c.body.size())) << c.name;
    EXPECT_EQ(seen.get("Content-Type"), c.content_type) << c.name;
    EXPECT_FALSE(seen.has("Expect")) << c.name;
  }
}

// Headers chain on one request. range_start 4 asks for bytes from offset 4 to the end, which the
// server answers with 206 and the last six of its ten bytes.
TEST(ClientRequest, HeadersBearerAndRange) {
  Loopback server;
  server.routes().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("0123456789", "application/octet-stream");
  });
  server.start();
  auto client = make_client();

  Request request = get(server.url("/file"));
  request.bearer("tok-abc").header("X-Trace", "t1");
  request.range_start = 4;
  const auto response = client->send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  const auto seen = server.last();
  EXPECT_EQ(seen.get("Authorization"), "Bearer tok-abc");
  EXPECT_EQ(seen.get("X-Trace"), "t1");
  EXPECT_EQ(seen.get("Range"), "bytes=4-");
  EXPECT_EQ(response->status, 206);
  EXPECT_EQ(response->body, "456789");

  // Without range_start no Range header goes out and the whole body comes back.
  const auto whole = client->send(get(server.url("/file")));
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(server.last().has("Range"));
  EXPECT_EQ(whole->body, "0123456789");
}

// One client's requests run on the same few transfer handles: nothing of one may carry into the
// next (method, body, headers, streaming).
TEST(ClientRequest, NothingOfOneRequestCarriesIntoTheNext) {
  Loopback server;
  server.routes().Post(
      "/any", [](const httplib::Request&, httplib::Response& res) { res.set_content("posted", "text/plain"); });
  server.routes().Get("/any",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("got", "text/plain"); });
  server.start();
  auto client = make_client();

  // The first request sets everything that could leak: POST, a JSON body, a bearer and a custom
  // header.
  Request post;
  post.method = Method::Post;
  post.url = server.url("/any");
  post.bearer("tok-abc").header("X-Trace", "t1").json_body({{"a", 1}});
  ASSERT_TRUE(client->send(post).has_value());

  std::string streamed;
  Request chunked = get(server.url("/any"));
  // With on_chunk the body is handed to the callback, which returns true to go on, and the
  // response body stays empty.
  chunked.on_chunk = [&](std::string_view chunk) {
    streamed += chunk;
    return true;
  };
  const auto first = client->send(chunked);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ(streamed, "got");
  EXPECT_EQ(first->body, "");

  const auto plain = client->send(get(server.url("/any")));
  ASSERT_TRUE(plain.has_value()) << plain.error().text;
  EXPECT_EQ(plain->body, "got");
  // The plain request left the earlier callback unused.
  EXPECT_EQ(streamed, "got");
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  // Both GETs after the POST arrive with no body and none of its headers.
  for (const auto& later : {seen[1], seen[2]}) {
    EXPECT_EQ(later.method, "GET");
    EXPECT_EQ(later.body, "");
    EXPECT_FALSE(later.has("Authorization"));
    EXPECT_FALSE(later.has("X-Trace"));
    EXPECT_FALSE(later.has("Content-Type"));
  }
}

// User-Agent is sent only when set in ClientOptions; otherwise no such header at all, not even a
// library default.
TEST(ClientRequest, UserAgentOnlyWhenConfigured) {
  Loopback server;
  server.routes().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  server.start();

  ClientOptions with;
  with.user_agent = "Larchmere/1.0.245";
  ASSERT_TRUE(make_client(with)->send(get(server.url("/"))).has_value());
  EXPECT_EQ(server.last().get("User-Agent"), "Larchmere/1.0.245");

  ASSERT_TRUE(make_client()->send(get(server.url("/"))).has_value());
  EXPECT_FALSE(server.last().has("User-Agent"));
}

// ---- What the reply gives back ---------------------------------------------------------------

TEST(ClientReply, StatusHeadersAndBody) {
  Loopback server;
  server.routes().Get("/r", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Reply", "yes");
    res.set_content(R"({"ok":true})", "application/json");
  });
  server.routes().Get("/busy", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_header("Retry-After", "7");
    res.set_content("try later", "text/plain");
  });
  server.start();
  auto client = make_client();

  const auto ok = client->send(get(server.url("/r")));
  ASSERT_TRUE(ok.has_value()) << ok.error().text;
  EXPECT_EQ(ok->status, 200);
  // Header lookup ignores case.
  EXPECT_EQ(ok->header("x-reply"), "yes");
  EXPECT_EQ(ok->header("content-type"), "application/json");
  EXPECT_EQ(ok->body, R"({"ok":true})");
  // url is where the reply came from, here the request's own URL.
  EXPECT_EQ(ok->url, server.url("/r"));
  // json() gives the parsed body or an error.
  const auto parsed = ok->json();
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["ok"], true);

  // A failure status is a reply like any other, not an error.
  const auto busy = client->send(get(server.url("/busy")));
  ASSERT_TRUE(busy.has_value()) << busy.error().text;
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->header("Retry-After"), "7");
  EXPECT_EQ(busy->body, "try later");
  const auto not_json = busy->json();
  ASSERT_FALSE(not_json.has_value());
  // The parse error names the URL the body came from.
  EXPECT_NE(not_json.error().text.find(server.url("/busy")), std::string::npos);
}

// The server answers HEAD through its GET route; the length of the body it would send comes back,
// but no body.
TEST(ClientReply, HeadHasHeadersButNoBody) {
  Loopback server;
  server.routes().Get("/file",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  server.start();
  Request request = get(server.url("/file"));
  request.method = Method::Head;
  const auto response = make_client()->send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(server.last().method, "HEAD");
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->header("Content-Length"), "5");
  EXPECT_TRUE(response->body.empty());
}

TEST(ClientReply, ConnectionIsReusedAcrossRequests) {
  Loopback server;
  server.routes().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  server.start();
  auto client = make_client();
  ASSERT_TRUE(client->send(get(server.url("/"))).has_value());
  ASSERT_TRUE(client->send(get(server.url("/"))).has_value());
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  // The same client port on both requests shows that one connection served both.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
}

// ---- Redirects -------------------------------------------------------------------------------

class Redirects : public ::testing::Test {
 protected:
  // Registered in SetUp, before start, for every redirect test.
  void SetUp() override {
    // /hop/N answers 302 to /hop/N-1 until /hop/0, which answers "landed".
    server.routes().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // Hop number from the path's capture group.
      const int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("landed", "text/plain");
      } else {
        res.set_redirect("/hop/" + std::to_string(n - 1));
      }
    });
    server.start();
  }
  Loopback server;
};

// Ten redirects from /hop/10 make eleven requests in all; url reports the last one.
TEST_F(Redirects, FollowedUpToTen) {
  const auto response = make_client()->send(get(server.url("/hop/10")));
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "landed");
  EXPECT_EQ(response->url, server.url("/hop/0"));
  EXPECT_EQ(server.seen().size(), 11u);
}

// Eleven redirects is one too many: a Send error that names the URL first asked for.
TEST_F(Redirects, EleventhFails) {
  const auto response = make_client()->send(get(server.url("/hop/11")));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, Error::Kind::Send);
  EXPECT_NE(response.error().text.find(server.url("/hop/11")), std::string::npos) << response.error().text;
}

// With redirects off the 302 itself comes back, with Location left relative.
TEST_F(Redirects, NotFollowedWhenDisabled) {
  ClientOptions options;
  options.follow_redirects = false;
  const auto response = make_client(options)->send(get(server.url("/hop/3")));
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("Location"), "/hop/2");
  EXPECT_EQ(server.seen().size(), 1u);
}

// A request's own follow_redirects wins over the client's, in either direction.
TEST_F(Redirects, RequestOverridesClient) {
  ClientOptions off;
  off.follow_redirects = false;
  Request follow = get(server.url("/hop/2"));
  follow.follow_redirects = true;
  const auto followed = make_client(off)->send(follow);
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->status, 200);

  Request stay = get(server.url("/hop/2"));
  stay.follow_redirects = false;
  const auto stayed = make_client()->send(stay);
  ASSERT_TRUE(stayed.has_value());
  EXPECT_EQ(stayed->status, 302);
}

// ---- Cookies ---------------------------------------------------------------------------------

class Cookies : public ::testing::Test {
 protected:
  // /set sets a cookie named by the name parameter, session when absent; /echo returns whatever
  // Cookie header arrived.
  void SetUp() override {
    server.routes().Get("/set", [](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.has_param("name") ? req.get_param_value("name") : "session";
      res.set_header("Set-Cookie", name + "=v-" + name + "; Path=/");
      res.set_content("set", "text/plain");
    });
    server.routes().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    server.start();
  }
  Loopback server;
};

TEST_F(Cookies, SentBackOnlyWithCookieJar) {
  // Each pass uses a fresh client, so the jar-less one cannot see the first pass's cookie.
  for (const bool jar : {true, false}) {
    ClientOptions options;
    options.cookie_jar = jar;
    auto client = make_client(options);
    ASSERT_TRUE(client->send(get(server.url("/set"))).has_value());
    const auto echo = client->send(get(server.url("/echo")));
    ASSERT_TRUE(echo.has_value());
    // An absent header reads as empty.
    EXPECT_EQ(server.last().get("Cookie"), jar ? "session=v-session" : "") << "cookie_jar=" << jar;
  }
}

// Two clients with jars do not share cookies.
TEST_F(Cookies, JarBelongsToOneClient) {
  ClientOptions options;
  options.cookie_jar = true;
  auto first = make_client(options);
  auto second = make_client(options);
  ASSERT_TRUE(first->send(get(server.url("/set"))).has_value());
  ASSERT_TRUE(second->send(get(server.url("/echo"))).has_value());
  EXPECT_FALSE(server.last().has("Cookie"));
}

// Eight threads each set their own cookie, c0 to c7, through one client at once.
TEST_F(Cookies, SharedAcrossThreads) {
  ClientOptions options;
  options.cookie_jar = true;
  auto client = make_client(options);
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Request request = get(server.url("/set"));
      request.query = {{"name", "c" + std::to_string(i)}};
      if (!client->send(request)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(failures.load(), 0);

  // Every cookie set on some thread is visible to requests from every other thread.
  threads.clear();
  // Each thread writes only its own slot, so no lock is needed.
  std::vector<std::string> echoed(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto response = client->send(get(server.url("/echo")));
      if (response) echoed[static_cast<std::size_t>(i)] = response->body;
    });
  }
  for (auto& t : threads) t.join();
  // A failed echo leaves its slot empty, and the checks below then report every cookie as missing.
  for (const auto& cookies : echoed) {
    for (int i = 0; i < kThreads; ++i) {
      const std::string c = "c" + std::to_string(i) + "=v-c" + std::to_string(i);
      EXPECT_NE(cookies.find(c), std::string::npos) << c << " missing from: " << cookies;
    }
  }
}

// The working directory is switched to an empty folder so that a jar saved under a relative name
// would land there.
TEST_F(Cookies, NeverWrittenToDisk) {
  namespace fs = std::filesystem;
  const fs::path before = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("quillfen-cookies-" + quillfen::testing::unique_tag());
  fs::create_directories(dir);
  fs::current_path(dir);
  {
    ClientOptions options;
    options.cookie_jar = true;
    auto client = make_client(options);
    ASSERT_TRUE(client->send(get(server.url("/set"))).has_value());
    ASSERT_TRUE(client->send(get(server.url("/echo"))).has_value());
  }  // the client and its jar are gone here: nothing may have been saved
  // Restored before the folder is checked and removed.
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

// ---- Concurrency -----------------------------------------------------------------------------

TEST(ClientConcurrency, ManyThreadsThroughOneClient) {
  // A pool of 32 workers lets the server answer all 16 client threads at once.
  auto http = std::make_unique<httplib::Server>();
  http->new_task_queue = [] { return new httplib::ThreadPool(32); };
  Loopback server(std::move(http));
  server.routes().Get("/n", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("n=" + req.get_param_value("i"), "text/plain");
  });
  server.start();
  auto client = make_client();

  // 160 requests in all, each with its own value of i, so a reply sent to the wrong request shows.
  constexpr int kThreads = 16;
  constexpr int kEach = 10;
  std::atomic<int> good{0};
  std::vector<std::string> problems(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) {
        const std::string i = std::to_string(t * kEach + k);
        Request request = get(server.url("/n"));
        request.query = {{"i", i}};
        const auto response = client->send(request);
        if (!response) {
          // Each thread keeps only its latest problem, in its own slot.
          problems[static_cast<std::size_t>(t)] = response.error().text;
        } else if (response->status != 200 || response->body != "n=" + i) {
          problems[static_cast<std::size_t>(t)] = "wrong reply " + response->body + " for " + i;
        } else {
          ++good;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
  for (const auto& p : problems) EXPECT_EQ(p, "");
}

}  // namespace
}  // namespace quillfen::http
