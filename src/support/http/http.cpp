// The client proper: one curl share per client (cookies, connections, DNS, TLS sessions) and an
// easy handle per request in flight, so any number of threads can send through the same client.
// Easy handles are kept for the client's next requests (reset to no options in between): a new
// one costs more than a small reply takes. libcurl (and with it the TLS library) starts with the
// first request, not with the client: the program builds its client at start-up and may never
// send anything.
#include "support/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/http/ca_roots.h"
#include "support/text.h"

namespace quillfen::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

constexpr long kStreamBufferSize = 128L * 1024;

// State one transfer's callbacks share with send().
struct Transfer {
  const Request* request = nullptr;
  CURL* easy = nullptr;
  bool follow = false;        // redirects are followed (by send, hop by hop)
  bool body_skipped = false;  // the caller decided by the status; the transfer stopped there
  bool redirect = false;      // a redirect to follow; its body is not read
  Response response;
  bool reply_started = false;  // a line of a reply has arrived
  bool headers_done = false;   // the blank line after the current reply's headers has arrived
  bool replied = false;        // on_reply has seen the final reply
  bool aborted = false;        // on_chunk asked to stop
  bool stalled = false;        // no data within the stall limit
  Clock::time_point last_data = Clock::now();
  Clock::duration stall_limit{};
  std::exception_ptr failure;             // thrown by on_chunk; must not unwind through libcurl
  std::optional<std::uint64_t> max_body;  // for a body collected in memory
  std::string refused;                    // why the reply was refused before or while reading its body
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request of a chain of redirects.
struct Hop {
  std::string url;
  Method method;
  const std::string* body;    // nullptr: none (a POST then sends an empty one)
  bool with_sensitive;        // false once the chain left the first origin
  bool without_content_type;  // the body was dropped, and its type with it
};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string value(out);
  curl_free(out);
  return value;
}

// A Location value, relative or absolute, resolved against the address it came from.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  return url_part(u.get(), CURLUPART_URL);
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  auto lower = [](std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
  };
  return Origin{lower(*scheme), lower(*host), url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("")};
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool is_https(std::string_view url) { return url.size() >= 8 && text::iequals_ascii(url.substr(0, 8), "https://"); }

// Whether the environment names a proxy that is spoken to over TLS (the names libcurl reads).
bool https_proxy_in_environment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && is_https(trim(value))) return true;
  }
  return false;
}

// Hands the final reply's status and headers to on_reply, once; false when it wants to stop.
bool notify_reply(Transfer& t) {
  if (t.replied || !t.request->on_reply) return true;
  t.replied = true;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  return t.request->on_reply(t.response);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view raw(data, length);
  const std::string_view line = trim(raw);
  t.last_data = Clock::now();
  t.reply_started = true;
  if (raw.starts_with("HTTP/")) {
    // A new reply (after a redirect or an interim 1xx): only the final one's headers count.
    t.response.headers.clear();
    t.headers_done = false;
  } else if (line.empty()) {
    t.headers_done = true;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return length;  // interim: the final reply follows
    if (t.follow && is_redirect(status) && t.response.header("Location")) {
      t.redirect = true;
      return 0;
    }
    if (t.request->skip_body_for) {
      try {
        if (t.request->skip_body_for(static_cast<int>(status))) {
          t.body_skipped = true;
          return 0;
        }
      } catch (...) {
        t.failure = std::current_exception();
        return 0;
      }
    }
    if (t.max_body) {
      // A body too large for memory is refused before it is read; so is a length that is no
      // byte count ("-1"), rather than read as a huge one.
      if (const auto announced = t.response.header("Content-Length")) {
        const auto length_value = parse_content_length(*announced);
        if (!length_value) {
          t.refused = fmt::format("the reply's Content-Length \"{}\" is not a byte count", *announced);
          return 0;
        }
        if (*length_value > *t.max_body) {
          t.refused = fmt::format("the reply announces {} bytes, more than the {} allowed", *length_value, *t.max_body);
          return 0;
        }
        t.response.body.reserve(static_cast<std::size_t>(*length_value));  // one allocation, no regrowth
      }
    }
    if (!notify_reply(t)) {
      t.aborted = true;
      return 0;
    }
  } else if ((raw.front() == ' ' || raw.front() == '\t') && !t.response.headers.empty()) {
    auto& value = t.response.headers.back().second;
    value += ' ';
    value += line;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t.response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                    std::string(trim(line.substr(colon + 1))));
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.last_data = Clock::now();
  if (!t.request->on_chunk) {
    if (t.max_body && t.response.body.size() + length > *t.max_body) {
      t.refused = fmt::format("the body is larger than the {} bytes allowed", *t.max_body);
      return CURL_WRITEFUNC_ERROR;
    }
    t.response.body.append(data, length);
    return length;
  }
  try {
    if (!notify_reply(t)) {
      t.aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (t.request->on_chunk(std::string_view(data, length))) return length;
    t.aborted = true;
  } catch (...) {
    t.failure = std::current_exception();
  }
  return CURL_WRITEFUNC_ERROR;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (Clock::now() - t.last_data > t.stall_limit) {
    t.stalled = true;
    return 1;
  }
  return 0;
}

std::string with_query(std::string_view url, const std::vector<std::pair<std::string, std::string>>& query) {
  if (query.empty()) return std::string(url);
  const auto hash = url.find('#');
  std::string out(url.substr(0, hash));
  if (out.find('?') == std::string::npos) {
    out += '?';
  } else if (!out.ends_with('?') && !out.ends_with('&')) {
    out += '&';
  }
  out += form_urlencode(query);
  if (hash != std::string_view::npos) out += url.substr(hash);
  return out;
}

std::string password_of(std::string_view url) {
  const std::string shown = without_password(url);
  if (shown.size() == url.size()) return {};
  // The removed part is ":password"; find where the two strings first differ.
  std::size_t i = 0;
  while (i < shown.size() && shown[i] == url[i]) ++i;
  return std::string(url.substr(i + 1, url.size() - shown.size() - 1));
}

void redact(std::string& s, std::string_view secret) { text::replace_all(s, secret, "<redacted>"); }

constexpr std::size_t kMinRedacted = 4;

// The `&`-separated parts of the address's query.
std::vector<std::string_view> query_parts(std::string_view url) {
  std::vector<std::string_view> parts;
  const auto question = url.find('?');
  if (question == std::string_view::npos) return parts;
  std::string_view query = url.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const auto amp = query.find('&');
    parts.push_back(query.substr(0, amp));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return parts;
}

Error::Kind kind_of(CURLcode code, const Transfer& t) {
  if (t.aborted) return Error::Kind::Aborted;
  if (t.stalled) return Error::Kind::Timeout;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return Error::Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED: return Error::Kind::Connect;
    case CURLE_URL_MALFORMAT: return Error::Kind::Build;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2_STREAM: return t.headers_done ? Error::Kind::Body : Error::Kind::Send;
    default: return Error::Kind::Send;
  }
}

// How far a failed transfer got.
enum class Phase { Connecting, Waiting, Receiving };

Phase phase_of(CURL* easy, const Transfer& t) {
  if (t.headers_done) return Phase::Receiving;
  if (t.reply_started) return Phase::Waiting;
  // Nothing of the request went out before the connection (and its TLS handshake) was up.
  long sent = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
  return sent > 0 ? Phase::Waiting : Phase::Connecting;
}

// The sentence that leads the text of a common transport failure: what happened, in the user's
// words, and what to check. Empty for the rest, whose own text is all there is to say.
std::string_view lead_of(CURLcode code, const Transfer& t, Phase phase) {
  if (t.stalled || code == CURLE_OPERATION_TIMEDOUT) {
    switch (phase) {
      case Phase::Connecting: return "连接服务器超时：请检查网络和地址后重试。";
      case Phase::Waiting: return "服务器在限定时间内没有回复：请稍后重试。";
      case Phase::Receiving: return "接收服务器的回复超时：网络太慢或连接不稳定，请稍后重试。";
    }
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "找不到服务器：请检查地址是否写对、网络是否已连接。";
    case CURLE_COULDNT_RESOLVE_PROXY: return "找不到代理服务器：请检查系统的代理设置。";
    case CURLE_COULDNT_CONNECT: return "无法连接到服务器：请确认地址和端口正确、服务已启动，并检查网络和防火墙。";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "服务器的安全证书未通过验证，连接已中止：请确认地址正确；若所在网络会拦截加密连接，请联系网络管理员。";
    case CURLE_SSL_CONNECT_ERROR: return "无法与服务器建立加密连接：请确认地址（https 或 http）和端口正确后重试。";
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return phase == Phase::Receiving ? "服务器的回复在传输中断开：请稍后重试。"
                                       : "连接在服务器回复前断开：请稍后重试。";
    default: return {};
  }
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user);
void unlock_share(CURL*, curl_lock_data data, void* user);

// libcurl's own start, once per process. Safe beside other threads: the libcurl linked is built
// thread-safe (CURL_VERSION_THREADSAFE), and OpenSSL 3 starts itself thread-safely.
CURLcode start_curl_once() {
  static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  return started;
}

Error build_error(std::string_view why) {
  return Error{Error::Kind::Build, fmt::format("error building the HTTP client: {}", why)};
}

}  // namespace

struct Client::Impl {
  ClientOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::once_flag started;
  std::optional<Error> start_error;

  // Starts libcurl and the share with the first request; the error of a failed start is every
  // request's.
  std::expected<void, Error> start();

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    for (CURL* easy : idle) curl_easy_cleanup(easy);  // before the share they use
    if (share != nullptr) curl_share_cleanup(share);
  }

  // Easy handles no transfer uses, reset; as many are kept as were ever in flight at once, up to
  // a few.
  static constexpr std::size_t kKeptHandles = 8;
  std::mutex idle_m;
  std::vector<CURL*> idle;

  // One transfer's easy handle: back to `idle` afterwards unless dropped.
  class Lease {
   public:
    Lease(Impl& impl, CURL* easy) : impl_(impl), easy_(easy) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (easy_ == nullptr) return;
      if (!keep_) {
        curl_easy_cleanup(easy_);
        return;
      }
      curl_easy_reset(easy_);
      std::lock_guard guard(impl_.idle_m);
      if (impl_.idle.size() < kKeptHandles) {
        impl_.idle.push_back(easy_);
        return;
      }
      curl_easy_cleanup(easy_);
    }
    CURL* get() const { return easy_; }
    explicit operator bool() const { return easy_ != nullptr; }
    // Closes the handle afterwards instead of keeping it for another request.
    void drop() { keep_ = false; }

   private:
    Impl& impl_;
    CURL* easy_;
    bool keep_ = true;
  };

  Lease lease() {
    {
      std::lock_guard guard(idle_m);
      if (!idle.empty()) {
        CURL* easy = idle.back();
        idle.pop_back();
        return Lease(*this, easy);
      }
    }
    return Lease(*this, curl_easy_init());
  }

  curl_blob roots() const {
    curl_blob blob{};
    if (options.ca_pem) {
      blob.data = const_cast<char*>(options.ca_pem->data());
      blob.len = options.ca_pem->size();
    } else {
      blob.data = const_cast<unsigned char*>(detail::kCaRoots);
      blob.len = detail::kCaRootsSize;
    }
    blob.flags = CURL_BLOB_NOCOPY;  // both outlive every transfer of the client
    return blob;
  }
};

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Client::Impl*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<Client::Impl*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
}

}  // namespace

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

std::expected<void, Error> Client::Impl::start() {
  std::call_once(started, [this] {
    if (const CURLcode code = start_curl_once(); code != CURLE_OK) {
      start_error = build_error(curl_easy_strerror(code));
      return;
    }
    share = curl_share_init();
    if (share == nullptr) {
      start_error = build_error(curl_share_strerror(CURLSHE_NOMEM));
      return;
    }
    for (const CURLSHcode code : {
             curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock_share),
             curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock_share),
             curl_share_setopt(share, CURLSHOPT_USERDATA, this),
             curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
             curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION),
             curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT),
             options.cookie_jar ? curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) : CURLSHE_OK,
         }) {
      if (code != CURLSHE_OK) {
        start_error = build_error(curl_share_strerror(code));
        return;
      }
    }
  });
  if (start_error) return std::unexpected(*start_error);
  return {};
}

std::expected<std::shared_ptr<Client>, Error> Client::create(const ClientOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  return std::make_shared<Client>(std::move(impl));
}

std::expected<Response, Error> Client::send(const Request& request) const {
  if (auto started = impl_->start(); !started) return std::unexpected(started.error());
  const ClientOptions& options = impl_->options;
  const std::string url = with_query(request.url, request.query);
  const std::string shown_url = shown_address(url);

  // The query's values are left out of the address shown, and of whatever text curl adds.
  std::vector<std::string> query_values;
  for (const auto& [name, value] : request.query) {
    query_values.push_back(value);
    query_values.push_back(form_urlencode({{"", value}}).substr(1));
  }
  for (const std::string_view part : query_parts(url)) {
    if (const auto eq = part.find('='); eq != std::string_view::npos) query_values.emplace_back(part.substr(eq + 1));
  }

  auto scrub = [&](std::string text) {
    redact(text, password_of(url));
    // Short values (page numbers) would mangle the text and hide nothing.
    for (const std::string& value : query_values) {
      if (value.size() >= kMinRedacted) redact(text, value);
    }
    for (const Header& h : request.headers) {
      if (!h.sensitive) continue;
      redact(text, h.value);
      if (const auto space = h.value.rfind(' '); space != std::string::npos) {
        redact(text, std::string_view(h.value).substr(space + 1));
      }
    }
    return text;
  };

  // A line break or NUL in a header would end the header early and let the rest of the value
  // pass as headers of its own (or cut it short): such a request is never sent.
  for (const Header& h : request.headers) {
    const auto breaks = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; };
    if (breaks(h.name) || breaks(h.value)) {
      return std::unexpected(Error{Error::Kind::Build, fmt::format("error building request for url ({}): "
                                                                   "header {} holds a line break or NUL",
                                                                   shown_url, scrub(h.name))});
    }
  }

  const bool follow = request.follow_redirects.value_or(options.follow_redirects);
  auto timeout = request.timeout ? request.timeout : options.timeout;
  if (!timeout && !request.on_chunk) timeout = options.exchange_timeout;
  const Clock::time_point deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();

  // Redirects are followed here rather than by libcurl, which would follow https to http and send
  // a 307/308's body, a password perhaps, on to any host.
  Hop hop{url, request.method, request.body ? &*request.body : nullptr, true, false};
  for (long redirects = 0;; ++redirects) {
    const std::string hop_shown = shown_address(hop.url);
    Impl::Lease easy = impl_->lease();
    if (!easy) {
      return std::unexpected(Error{Error::Kind::Build, fmt::format("error building request for url ({}): "
                                                                   "could not create a transfer handle",
                                                                   hop_shown)});
    }
    CURL* h = easy.get();

    Transfer t;
    t.request = &request;
    t.easy = h;
    t.follow = follow;
    if (!request.on_chunk && hop.method != Method::Head) t.max_body = request.max_body.value_or(options.max_body);
    std::array<char, CURL_ERROR_SIZE> error_buffer{};

    HeaderList headers;
    auto add_header = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next == nullptr) return false;
      static_cast<void>(headers.release());
      headers.reset(next);
      return true;
    };

    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };

    set(CURLOPT_URL, hop.url.c_str());
    set(CURLOPT_SHARE, impl_->share);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_ERRORBUFFER, error_buffer.data());
    set(CURLOPT_VERBOSE, 0L);
    set(CURLOPT_FOLLOWLOCATION, 0L);

    if (timeout) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return std::unexpected(Error{Error::Kind::Timeout, fmt::format("error sending request for url ({}): the "
                                                                       "time limit ran out while following redirects",
                                                                       hop_shown)});
      }
      set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    } else {
      set(CURLOPT_TIMEOUT_MS, 0L);
    }
    if (request.fresh_connection) {
      set(CURLOPT_FRESH_CONNECT, 1L);
      set(CURLOPT_FORBID_REUSE, 1L);
      easy.drop();  // nothing of this transfer is kept for another
    }
    if (options.connect_timeout) {
      set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(options.connect_timeout->count(), 1)));
    }
    if (options.low_speed_time && !(request.on_chunk && request.stall_limit)) {
      set(CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
      set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(options.low_speed_time->count(), 1)));
    }

    if (options.user_agent) set(CURLOPT_USERAGENT, options.user_agent->c_str());
    if (options.cookie_jar) {
      set(CURLOPT_COOKIEFILE, "");  // engine on, nothing read or written
      // A reset handle keeps the list this option adds to, so a reused one would grow it.
      easy.drop();
    }

    // Trust only the compiled-in roots (or the caller's), never what the machine has installed.
    // libcurl copies a CA blob into the settings of every transfer, TLS or not (a copy of some
    // 200 KB each time): the roots go only where TLS is spoken, to an https address or an https
    // proxy. Without them no certificate is trusted at all.
    curl_blob roots = impl_->roots();
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (is_https(hop.url)) set(CURLOPT_CAINFO_BLOB, &roots);
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    if (https_proxy_in_environment()) set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &t);

    bool has_content_type = false;
    for (const Header& header : request.headers) {
      // A token is for the origin it was given to.
      if (header.sensitive && !hop.with_sensitive) continue;
      if (hop.without_content_type && text::iequals_ascii(header.name, "Content-Type")) continue;
      has_content_type = has_content_type || text::iequals_ascii(header.name, "Content-Type");
      // curl drops a header given as "Name:"; "Name;" is its way to send an empty value.
      ok = ok && add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (request.range_start) ok = ok && add_header(fmt::format("Range: bytes={}-", *request.range_start));

    switch (hop.method) {
      case Method::Get: set(CURLOPT_HTTPGET, 1L); break;
      case Method::Head: set(CURLOPT_NOBODY, 1L); break;
      case Method::Post: {
        const std::string_view body = hop.body != nullptr ? std::string_view(*hop.body) : std::string_view();
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        set(CURLOPT_POSTFIELDS, body.data() != nullptr ? body.data() : "");
        // The body goes as is: no invented form content type, no wait for "100 Continue".
        if (!has_content_type) ok = ok && add_header("Content-Type:");
        ok = ok && add_header("Expect:");
        break;
      }
    }
    if (headers) set(CURLOPT_HTTPHEADER, headers.get());

    // Streamed bodies come in larger pieces: fewer callbacks and writes per megabyte.
    if (request.on_chunk) set(CURLOPT_BUFFERSIZE, kStreamBufferSize);
    if (request.on_chunk && request.stall_limit) {
      t.stall_limit = *request.stall_limit;
      set(CURLOPT_XFERINFOFUNCTION, &on_progress);
      set(CURLOPT_XFERINFODATA, &t);
      set(CURLOPT_NOPROGRESS, 0L);
    }

    if (!ok) {
      return std::unexpected(
          Error{Error::Kind::Build, fmt::format("error building request for url ({}): unsupported option", hop_shown)});
    }

    t.last_data = Clock::now();
    const CURLcode code = curl_easy_perform(h);
    if (t.failure) std::rethrow_exception(t.failure);

    if (code != CURLE_OK && !t.body_skipped && !t.redirect) {
      const Error::Kind kind = kind_of(code, t);
      std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer.data()) : curl_easy_strerror(code);
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
      std::string text;
      if (!t.refused.empty()) {
        return std::unexpected(Error{Error::Kind::Body, scrub(fmt::format("error reading response body from url "
                                                                          "({}): {}",
                                                                          hop_shown, t.refused))});
      }
      const Phase phase = phase_of(h, t);
      if (kind == Error::Kind::Aborted) {
        text = fmt::format("request for url ({}) aborted while receiving its body", hop_shown);
      } else if (t.stalled) {
        text = fmt::format("error {} from url ({}): no data for more than {} ms",
                           phase == Phase::Receiving ? "reading response body" : "waiting for the reply", hop_shown,
                           request.stall_limit->count());
      } else if (t.headers_done && (kind == Error::Kind::Body || kind == Error::Kind::Timeout)) {
        text = fmt::format("error reading response body from url ({}): {}", hop_shown, detail);
      } else if (kind == Error::Kind::Build) {
        text = fmt::format("error building request for url ({}): {}", hop_shown, detail);
      } else {
        text = fmt::format("error sending request for url ({}): {}", hop_shown, detail);
      }
      text = scrub(std::move(text));
      if (const std::string_view lead = lead_of(code, t, phase); !lead.empty()) {
        text = fmt::format("{}详情：{}", lead, text);
      }
      return std::unexpected(Error{kind, std::move(text)});
    }

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    t.response.url = without_password(hop.url);
    if (!t.redirect) {
      // A streamed reply without a body has not been announced yet.
      if (request.on_chunk && !t.body_skipped && !notify_reply(t)) {
        return std::unexpected(Error{Error::Kind::Aborted,
                                     fmt::format("request for url ({}) aborted while receiving its body", hop_shown)});
      }
      return std::move(t.response);
    }

    auto refuse = [&](std::string_view why) {
      return std::unexpected(
          Error{Error::Kind::Send, scrub(fmt::format("error following redirect for url ({}): {}", shown_url, why))});
    };
    if (redirects >= kMaxRedirects) return refuse(fmt::format("more than {} redirects", kMaxRedirects));
    const auto next = resolve_location(hop.url, std::string(*t.response.header("Location")));
    const auto from = origin_of(hop.url);
    const auto to = next ? origin_of(*next) : std::nullopt;
    if (!from || !to) return refuse("the Location header holds no usable address");
    if (to->scheme != "http" && to->scheme != "https") return refuse("the new address is neither http nor https");
    if (from->scheme == "https" && to->scheme == "http") {
      return refuse(fmt::format("refusing to leave https for plain http ({})", shown_address(*next)));
    }
    // As browsers do: 303 turns everything but HEAD into GET, 301 and 302 turn POST into GET;
    // 307 and 308 keep the method and the body.
    if ((status == 303 && hop.method != Method::Head) ||
        ((status == 301 || status == 302) && hop.method == Method::Post)) {
      hop.method = Method::Get;
      hop.body = nullptr;
      hop.without_content_type = true;
    }
    const bool same_origin = *from == *to;
    if (hop.method == Method::Post && !same_origin) {
      return refuse(
          fmt::format("refusing to send the request body again to another origin ({})", shown_address(*next)));
    }
    if (!same_origin) hop.with_sensitive = false;
    hop.url = *next;
  }
}

}  // namespace quillfen::http
