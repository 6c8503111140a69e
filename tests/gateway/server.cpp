// The HTTP side of the stand-in gateway: the server thread, the request log and the fault layer.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "gateway/hang_up.h"
#include "gateway/routes.h"

namespace quillfen::testgw {
namespace {

// Gives the value of one hexadecimal digit in either case, or -1 for any other character, which
// form_decode takes as "not an escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding: "+" is a space, %XX a byte.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // Only a '%' followed by two hex digits is decoded: "%41" becomes the byte 0x41 and both
      // digits are skipped. A lone or malformed '%', as in "%G1" or a trailing "%4", is copied
      // unchanged.
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits a raw query on '&' into decoded name/value pairs, keeping their order and any duplicates.
// Empty parts are skipped and a part without '=' gets an empty value, so "a=1&&b" gives (a, "1")
// and (b, "").
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    const auto amp = raw.find('&');
    const std::string_view part = raw.substr(0, amp);
    if (!part.empty()) {
      const auto eq = part.find('=');
      out.emplace_back(form_decode(part.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : form_decode(part.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    raw.remove_prefix(amp + 1);
  }
  return out;
}

// ranges::equal also fails when the lengths differ. Each char goes through unsigned char first so
// tolower stays defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

// Header names are matched case-insensitively, and the first matching entry wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Parses without exceptions: a body that is not JSON gives a discarded value rather than throwing.
json RecordedRequest::json_body() const { return json::parse(body, nullptr, false); }

struct Gateway::Server {
  struct FaultEntry {
    std::string method;
    std::string path;
    Fault fault;
    int remaining;  // kAlways: never used up
  };

  httplib::Server http;
  std::thread thread;
  int port = 0;

  mutable std::mutex log_mutex;
  mutable std::condition_variable log_changed;
  std::vector<RecordedRequest> log;
  std::vector<FaultEntry> faults;  // under log_mutex

  // Faults are tried in the order they were injected, and the first entry for this exact method
  // and path is used. A counted entry is erased when its last use is taken; kAlways entries stay
  // until clear_faults.
  std::optional<Fault> take_fault(const std::string& method, const std::string& path) {
    std::lock_guard guard(log_mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->method != method || it->path != path) continue;
      Fault f = it->fault;
      if (it->remaining != kAlways && --it->remaining == 0) faults.erase(it);
      return f;
    }
    return std::nullopt;
  }

  // Logging comes before any fault acts, so tests also see requests that were delayed, answered by
  // a fault or hung up on. The notify wakes wait_for, which then recounts under the lock.
  void record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    if (const auto q = req.target.find('?'); q != std::string::npos) r.raw_query = req.target.substr(q + 1);
    r.query = parse_query(r.raw_query);
    for (const auto& [key, value] : req.headers) r.headers.emplace_back(key, value);
    r.body = req.body;
    {
      std::lock_guard guard(log_mutex);
      log.push_back(std::move(r));
    }
    log_changed.notify_all();
  }

  void serve(const httplib::Request& req, httplib::Response& res, const Handler& handler) {
    record(req);
    const auto fault = take_fault(req.method, req.path);
    // Fault effects apply in a fixed order: the delay, then the gathering, then a hang-up, drop or
    // canned body, and last the status override after a normal handler run.
    if (fault && fault->delay.count() > 0) std::this_thread::sleep_for(fault->delay);
    if (fault && fault->gathering) {
      auto& g = *fault->gathering;
      // Each arriving request counts itself and waits until `expected` have arrived, so several
      // requests are released together. If the rest do not come within 20 seconds, this one
      // answers 503 instead.
      std::unique_lock guard(g.mutex);
      ++g.arrived;
      g.all_here.notify_all();
      if (!g.all_here.wait_for(guard, std::chrono::seconds(20), [&] { return g.arrived >= g.expected; })) {
        reply_json(res, fail_envelope("gathering timed out"), 503);
        return;
      }
    }
    if (fault && fault->hang_up) {
      // With `handled` set, the handler runs first, so its changes to the state take effect even
      // though no reply reaches the client.
      if (fault->handled) handler(req, res);
      hang_up(req.remote_port, port);
      return;
    }
    if (fault && fault->drop) {
      // Announce a body and close the connection without sending it.
      res.status = fault->status.value_or(200);
      // The response announces a 1024-byte body, but the provider fails on its first call, so
      // httplib stops writing after the headers.
      res.set_content_provider(1024, fault->content_type,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (fault && fault->body) {
      res.status = fault->status.value_or(200);
      // A canned body replaces the handler entirely; it never runs, so the state stays unchanged.
      res.set_content(*fault->body, fault->content_type);
      return;
    }
    handler(req, res);
    // A status-only fault keeps the handler's body and changes only its status.
    if (fault && fault->status) res.status = *fault->status;
  }
};

void Routes::get(const std::string& path, Handler handler) {
  // Each registered path gets a closure holding copies of serve_ and the handler, so every route
  // passes through the fault layer.
  server_.Get(path, [serve = serve_, handler = std::move(handler)](
                        const httplib::Request& req, httplib::Response& res) { serve(req, res, handler); });
}

void Routes::post(const std::string& path, Handler handler) {
  server_.Post(path, [serve = serve_, handler = std::move(handler)](
                         const httplib::Request& req, httplib::Response& res) { serve(req, res, handler); });
}

Gateway::Gateway(int port) : server_(std::make_unique<Server>()) {
  Server& s = *server_;
  // Idle keep-alive connections hold a server thread; let them go soon so stopping is quick.
  s.http.set_keep_alive_timeout(1);
  // Replies go out at once rather than waiting ~40 ms for the client's delayed ACK; accepted
  // sockets inherit the option from the listening one.
  s.http.set_socket_options([](socket_t sock) {
    const int yes = 1;
    const auto* value = reinterpret_cast<const char*>(&yes);  // what Winsock takes; POSIX takes any pointer
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, value, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, value, sizeof yes);
  });
  // Routes are installed before binding, so they already exist when the first request arrives.
  install_routes();
  if (port == 0) {
    // bind_to_any_port returns the port the system chose, or a negative value on failure. A failed
    // bind_to_port leaves port at 0, so both failures reach the throw below.
    s.port = s.http.bind_to_any_port("127.0.0.1");
  } else if (s.http.bind_to_port("127.0.0.1", port)) {
    s.port = port;
  }
  if (s.port <= 0) throw std::runtime_error("test gateway: cannot listen on 127.0.0.1");
  // The thread captures `s` by reference; it lives in server_ until the destructor has joined this
  // thread.
  s.thread = std::thread([&s] { s.http.listen_after_bind(); });
  // stop() does nothing to a server that has not started listening yet, so a gateway destroyed
  // at once would wait for ever: it counts as started only once it listens.
  for (int i = 0; i < 20000 && !s.http.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above allows about 20 seconds (20000 one-millisecond sleeps). Stopping and joining
  // before the throw keeps the thread from outliving the half-built gateway.
  if (!s.http.is_running()) {
    s.http.stop();
    s.thread.join();
    throw std::runtime_error("test gateway: the server did not start");
  }
}

// stop() makes listen_after_bind return, so the join ends before server_ and its Server are freed.
Gateway::~Gateway() {
  server_->http.stop();
  if (server_->thread.joinable()) server_->thread.join();
}

int Gateway::port() const { return server_->port; }

std::string Gateway::base_url() const { return "http://127.0.0.1:" + std::to_string(server_->port); }

void Gateway::install_routes() {
  Server& s = *server_;
  // The serve function captures the Server by reference, so every route shares its log and fault
  // list.
  Routes routes(s.http, [&s](const httplib::Request& req, httplib::Response& res, const Handler& handler) {
    s.serve(req, res, handler);
  });
  install_account_routes(*this, routes);
  install_wallet_routes(*this, routes);
  install_token_routes(*this, routes);
  install_model_routes(*this, routes);
  install_resource_routes(*this, routes);
  // Last: whatever no route took is logged and answered 404, as the real gateway does.
  routes.get(".*", [](const httplib::Request&, httplib::Response& res) { not_found(res); });
  routes.post(".*", [](const httplib::Request&, httplib::Response& res) { not_found(res); });
}

void Gateway::inject(std::string method, std::string path, Fault fault, int times) {
  // A count of 0 adds nothing; any other value, kAlways included, is stored as the entry's
  // remaining count.
  if (times == 0) return;
  std::lock_guard guard(server_->log_mutex);
  server_->faults.push_back({std::move(method), std::move(path), std::move(fault), times});
}

void Gateway::clear_faults() {
  std::lock_guard guard(server_->log_mutex);
  server_->faults.clear();
}

// Returns a copy taken under the lock, so the caller can read it while server threads go on
// logging.
std::vector<RecordedRequest> Gateway::requests() const {
  std::lock_guard guard(server_->log_mutex);
  return server_->log;
}

// Compares the path only, which excludes the query string, and the comparison is exact.
std::vector<RecordedRequest> Gateway::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  std::lock_guard guard(server_->log_mutex);
  for (const auto& r : server_->log) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void Gateway::clear_log() {
  std::lock_guard guard(server_->log_mutex);
  server_->log.clear();
}

// Requests logged before the call count too, so a count already reached returns true at once;
// clear_log first to count only new ones. Gives false when the limit passes before the count is
// reached.
bool Gateway::wait_for(std::string_view path, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock guard(server_->log_mutex);
  return server_->log_changed.wait_for(guard, limit, [&] {
    return static_cast<std::size_t>(
               std::ranges::count_if(server_->log, [&](const auto& r) { return r.path == path; })) >= count;
  });
}

// Shared helpers of the route groups.

json ok_envelope(json data) { return json{{"success", true}, {"message", ""}, {"data", std::move(data)}}; }

json fail_envelope(std::string_view message) { return json{{"success", false}, {"message", message}}; }

void reply_json(httplib::Response& res, const json& body, int status) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void not_found(httplib::Response& res) {
  res.status = 404;
  res.set_content("404 page not found", "text/plain");
}

// Invalid JSON becomes a discarded value, which fails is_object just as arrays and scalars do, and
// so gets the 400 fail envelope.
std::optional<json> json_object_body(const httplib::Request& req, httplib::Response& res) {
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) {
    reply_json(res, fail_envelope("无效的参数"), 400);
    return std::nullopt;
  }
  return body;
}

// Splits the Cookie header on ';' and trims leading spaces. The first pair whose name matches
// exactly, case-sensitively, wins, and its value is returned undecoded. A missing header is an
// empty string and gives nullopt.
std::optional<std::string> cookie(const httplib::Request& req, std::string_view name) {
  const std::string all = req.get_header_value("Cookie");
  std::string_view rest = all;
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    std::string_view part = rest.substr(0, semi);
    while (part.starts_with(' ')) part.remove_prefix(1);
    if (const auto eq = part.find('='); eq != std::string_view::npos && part.substr(0, eq) == name) {
      return std::string(part.substr(eq + 1));
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

// The prefix must be exactly "Bearer " with one space, and the token is everything after those
// seven characters. The token must map to a user who still has an account; otherwise the
// invalid-token envelope is sent.
std::optional<std::string> authenticate(State& state, const httplib::Request& req, httplib::Response& res) {
  const std::string auth = req.get_header_value("Authorization");
  if (!auth.starts_with("Bearer ")) {
    reply_json(res, fail_envelope("无权进行此操作，未登录且未提供 access token"), 401);
    return std::nullopt;
  }
  const auto it = state.access_tokens.find(auth.substr(7));
  if (it == state.access_tokens.end() || !state.accounts.contains(it->second)) {
    reply_json(res, fail_envelope("无权进行此操作，access token 无效"), 401);
    return std::nullopt;
  }
  return it->second;
}

// Fields already set in account.user win, and a non-object user starts from an empty object. An
// account without an id shows id 1.
json user_object(const Account& account) {
  json user = account.user.is_object() ? account.user : json::object();
  if (!user.contains("username")) user["username"] = account.username;
  if (!user.contains("id")) user["id"] = 1;
  return user;
}

void user_api_route(Routes& routes, Gateway& gateway, const std::string& method, const std::string& suffix,
                    Handler handler) {
  // Each iteration copies the prefix, so every closure owns its own string.
  for (const std::string prefix : {"/api/user/self/", "/api/user/"}) {
    auto guarded = [&gateway, prefix, handler](const httplib::Request& req, httplib::Response& res) {
      // The check runs at request time, so a test can switch State::user_api_prefix between
      // requests without registering routes again.
      const bool served = gateway.with_state([&](State& s) { return s.user_api_prefix == prefix; });
      if (!served) return not_found(res);
      handler(req, res);
    };
    // Any method other than "GET" is registered as POST.
    if (method == "GET") {
      routes.get(prefix + suffix, guarded);
    } else {
      routes.post(prefix + suffix, guarded);
    }
  }
}

}  // namespace quillfen::testgw
