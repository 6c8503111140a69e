// HTTP/1.1 client over libcurl. Knows nothing of the gateway: callers build addresses and judge replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillfen::http {

struct Error {
  enum class Kind { Build, Connect, Timeout, Send, Body, Decode, Aborted };
  Kind kind = Kind::Send;
  // Names the failure and the request's address (shown_address); never holds a sensitive header
  // value or a query value. A common transport failure (no such host, no connection, a time
  // limit, a refused certificate, a broken connection) starts with a Chinese sentence saying what
  // to check, then "详情：" and libcurl's account of it.
  std::string text;
};

// The most a reply body collected in memory may hold unless a request says otherwise.
inline constexpr std::uint64_t kMaxBody = std::uint64_t{16} * 1024 * 1024;

struct ClientOptions {
  bool cookie_jar = false;                // in memory, shared by every request of the client
  std::optional<std::string> user_agent;  // none: no User-Agent header at all
  // At most 10; never from https to http, and a request body never to another origin (a 307
  // or 308 there fails; 301, 302 and 303 go on as GET). Sensitive headers stay with the first.
  bool follow_redirects = true;
  std::optional<std::chrono::milliseconds> timeout;  // total per request; none: no limit
  // Total per request whose body is collected in memory (no on_chunk), when neither the request
  // nor `timeout` sets one: an end to short exchanges that a server drips out slowly enough to
  // pass the low-speed limit, while a streamed download keeps only its own limits.
  std::optional<std::chrono::milliseconds> exchange_timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;  // none: libcurl's own (300 s)
  // A transfer, waiting for the reply included, that moves fewer than low_speed_bytes per second
  // for low_speed_time fails (Kind::Timeout); none: no such limit. A request with a stall limit
  // keeps only that.
  std::optional<std::chrono::seconds> low_speed_time;
  long low_speed_bytes = 1;
  std::optional<std::string> ca_pem;  // replaces the compiled-in roots (tests only)
  std::uint64_t max_body = kMaxBody;  // collected bodies (not on_chunk, not HEAD)
};

enum class Method { Get, Post, Head };

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // kept out of every diagnostic text
};

struct Response;

// Whether a status is one of success (2xx).
constexpr bool is_success(int status) { return status >= 200 && status <= 299; }

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> query;  // form-urlencoded, appended in order
  std::vector<Header> headers;
  std::optional<std::string> body;                   // sent as is; POST without body sends an empty one
  std::optional<bool> follow_redirects;              // overrides the client's
  std::optional<std::chrono::milliseconds> timeout;  // overrides the client's
  std::optional<std::uint64_t> range_start;          // "Range: bytes=N-"
  // A connection of its own, closed afterwards. For requests whose repetition matters: libcurl
  // silently sends a request again when a reused connection dies before the first reply byte.
  bool fresh_connection = false;
  // When it returns true for the final reply's status, the body is not read: the reply comes back
  // with its status and headers and an empty body as soon as the headers are in (the connection
  // is closed). For callers that judge such replies by the status line alone, so a body cut short
  // cannot turn the status into a transfer failure.
  std::function<bool(int status)> skip_body_for;
  // The most the collected body may hold (overrides the client's). A reply announcing more, or a
  // Content-Length that is no byte count, fails before its body is read (Kind::Body).
  std::optional<std::uint64_t> max_body;
  // Streaming: when set, the body is handed over chunk by chunk instead of being collected.
  // Returning false aborts the transfer (Error::Kind::Aborted).
  std::function<bool(std::string_view)> on_chunk;
  // With on_chunk: called once with the final reply's status and headers, before its first
  // chunk (or, for an empty body, before send returns). Returning false aborts the transfer.
  std::function<bool(const Response&)> on_reply;
  // With on_chunk: longest wait for the next chunk before the transfer fails (Kind::Timeout).
  std::optional<std::chrono::milliseconds> stall_limit;

  Request& bearer(std::string_view token);          // sensitive Authorization header
  Request& json_body(const nlohmann::json& value);  // compact JSON, Content-Type application/json
  Request& header(std::string name, std::string value);
};

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, of the final reply
  std::string body;
  std::string url;  // the address the final reply came from

  bool is_success() const { return http::is_success(status); }
  std::optional<std::string_view> header(std::string_view name) const;  // case-insensitive
  // The body as JSON (no byte-order mark, nothing after the value); the error names the address.
  std::expected<nlohmann::json, Error> json() const;
};

class Client {
 public:
  static std::expected<std::shared_ptr<Client>, Error> create(const ClientOptions& options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Any number of threads may send at once.
  std::expected<Response, Error> send(const Request& request) const;

  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// "Not Found" for 404; "<unknown status code>" for codes without a standard phrase.
std::string_view reason_phrase(int status);
// "404 Not Found"
std::string status_text(int status);
// The address without the password of its userinfo.
std::string without_password(std::string_view url);
// The address as error texts show it: no password, no fragment, and every query value replaced
// by "…" while the names stay ("/api/token/search?p=…&token=…"), since queries carry keys.
std::string shown_address(std::string_view url);
// A Content-Length value: decimal digits only, within 64 bits; nullopt for anything else
// ("-1", "+5", "1e3", an empty text).
std::optional<std::uint64_t> parse_content_length(std::string_view value);
// application/x-www-form-urlencoded: a space becomes "+", reserved bytes are percent-encoded.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace quillfen::http
