// A small stateful stand-in for a New API gateway, served by cpp-httplib on 127.0.0.1. Integration
// tests run it in process (port 0, one per test); tests/gateway/main.cpp serves it for local trials.
//
// Route groups live in files of their own (account.cpp, wallet.cpp, ...) and share the State below;
// a new group adds its install function to routes.h and one line to Gateway::install_routes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillfen::testgw {

using json = nlohmann::json;

// One request as the gateway received it.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::string raw_query;                                     // as sent, without the "?"
  std::vector<std::pair<std::string, std::string>> query;    // form-decoded, in the order sent
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  // The body parsed as JSON; a discarded value when it is not JSON.
  json json_body() const;
};

// What the gateway does instead of (or before) answering a request normally.
struct Fault {
  // Requests that share one gathering wait for each other (bounded) before they go on; one that
  // waited in vain is answered 503. Shows that requests run at the same time.
  struct Gathering {
    std::size_t expected = 0;
    std::size_t arrived = 0;
    std::mutex mutex;
    std::condition_variable all_here;
  };

  std::optional<int> status;        // the reply's status; with no `body`, the route answers as usual
  std::optional<std::string> body;  // these bytes instead of the route's reply (status 200 unless given)
  std::string content_type = "application/json";
  bool drop = false;  // the connection closes after the headers, before the body
  // The connection closes without a byte of reply; with `handled`, only after the route did its
  // work (a creation is stored, say).
  bool hang_up = false;
  bool handled = false;
  std::chrono::milliseconds delay{0};  // a pause before anything else happens
  std::shared_ptr<Gathering> gathering;

  static Fault reply(int status, std::string body, std::string content_type = "application/json") {
    Fault f;
    f.status = status;
    f.body = std::move(body);
    f.content_type = std::move(content_type);
    return f;
  }
  static Fault reply_json(const json& body, int status = 200) { return reply(status, body.dump()); }
  static Fault with_status(int status) {
    Fault f;
    f.status = status;
    return f;
  }
  static Fault dropped() {
    Fault f;
    f.drop = true;
    return f;
  }
  // The status and headers announce a body that never comes.
  static Fault cut_short(int status) {
    Fault f = dropped();
    f.status = status;
    return f;
  }
  static Fault hung_up(bool handled) {
    Fault f;
    f.hang_up = true;
    f.handled = handled;
    return f;
  }
  static Fault gather(std::size_t count) {
    Fault f;
    f.gathering = std::make_shared<Gathering>();
    f.gathering->expected = count;
    return f;
  }
  static Fault delayed(std::chrono::milliseconds pause) {
    Fault f;
    f.delay = pause;
    return f;
  }
};

inline constexpr int kAlways = -1;

struct Account {
  std::string username;
  std::string password;
  // Further members of the gateway's user object (display_name, email, role, quota, used_quota...);
  // `id` and `username` are filled in when absent.
  json user = json::object();
  // When set, the password step asks for a second factor and this is the code it accepts.
  std::optional<std::string> two_factor_code;
};

// An RSA key pair for encrypted sign-in. Key generation is slow, so tests share one per process.
struct RsaKeyPair {
  std::string public_pem;   // "PUBLIC KEY" (SubjectPublicKeyInfo)
  std::string private_pem;  // "PRIVATE KEY" (PKCS #8)
  int bits = 0;

  static std::shared_ptr<const RsaKeyPair> generate(int bits);
  static std::shared_ptr<const RsaKeyPair> shared_2048();
  // RSAES-PKCS1-v1_5 decryption of standard Base64 text; nullopt when anything does not fit.
  std::optional<std::string> decrypt_base64(std::string_view base64) const;
};

struct Encryption {
  std::shared_ptr<const RsaKeyPair> keys;
  std::optional<std::string> kid;  // sent as `kid` when present
};

// One API token of an account (tokens.cpp).
struct GatewayToken {
  std::string owner;  // the user name whose listings show it
  // The listing record (id, user_id, name, status, expired_time, remain_quota, unlimited_quota,
  // and whatever else a test puts there); `key` is added, masked, when `listed_key` is set.
  json record = json::object();
  std::string key;  // the full key, exactly as /api/token/{id}/key gives it
  bool listed_key = true;
  int hidden_listings = 0;  // listing requests still to leave it out
};

// A listing page that differs from what the tokens say.
enum class ListingFault { WrongPage, ChangedTotal, RepeatedId, NoSuccess };

// A file of the gateway's resource folder (resources.cpp), answered to GET and HEAD with a
// Range of the form "bytes=N-", and the faults a download must live through. The counted
// faults apply to the next so many GETs that would send body bytes.
struct Resource {
  std::string bytes;
  std::string content_type = "application/octet-stream";
  bool ignore_range = false;  // a Range request gets 200 and every byte
  bool head_length = true;    // HEAD states Content-Length
  bool get_length = true;     // GET replies state Content-Length; otherwise they are chunked
  // Sends `stall_after` bytes of the body, then stays silent for `stall_for` and closes.
  int stalls = 0;
  std::uint64_t stall_after = 0;
  std::chrono::milliseconds stall_for{1500};
  // Announces the whole length but closes the connection after `cut_after` bytes of body.
  int cut_bodies = 0;
  std::uint64_t cut_after = 0;
  // Serves the resource as if it ended after `short_to` bytes: a complete, shorter reply.
  int short_bodies = 0;
  std::uint64_t short_to = 0;
  // Validators, sent with every reply (HEAD ones only with `head_validators`) and compared with
  // If-Range: a Range whose If-Range differs gets 200 and every byte.
  bool send_etag = true;
  std::optional<std::string> etag{};           // none: one made from the bytes (resource_etag)
  std::optional<std::string> last_modified{};  // sent when set
  bool head_validators = true;
  // Broken range answers for the next so many Range requests: 206 with every byte from 0 (its
  // Content-Range saying so), or 416 whatever the range asked for.
  int ranges_from_zero = 0;
  int ranges_refused = 0;
  // The GET body never ends (chunked, no length), or the reply states this Content-Length
  // whatever it sends.
  bool endless = false;
  std::optional<std::uint64_t> stated_length{};
};

// The ETag a resource with these bytes gets when it names none: a strong one, new for new bytes.
std::string resource_etag(std::string_view bytes);

// Everything the routes share. Route handlers lock `mutex` while they read or change it.
struct State {
  std::mutex mutex;

  std::map<std::string, Account> accounts;           // by user name
  std::map<std::string, std::string> access_tokens;  // access token -> user name
  std::optional<Encryption> encryption;

  // Second factor: the session cookie set by the password step -> (user name, flow token).
  std::map<std::string, std::pair<std::string, std::string>> pending_two_factor;
  std::map<std::string, std::string> verification_codes;  // e-mail -> last code sent
  bool send_flow_token = true;                            // whether the password step names one

  json status = json{{"quota_per_unit", 500000}, {"system_name", "New API"}};  // `data` of /api/status
  // The prefix under which the user API answers; the other prefix gets 404.
  std::string user_api_prefix = "/api/user/";

  // Tokens (tokens.cpp), in creation order.
  std::vector<GatewayToken> tokens;
  std::int64_t next_token_id = 1;
  bool tokens_as_array = false;                               // listings answer `data` as a plain array
  std::map<std::int64_t, ListingFault> token_listing_faults;  // by requested page, for every listing
  int new_tokens_hidden_listings = 0;                         // a created token stays out of this many listings
  // The models a created token's key reaches (entered in `key_models` under "sk-" + its key).
  std::vector<std::string> new_token_models = {"gpt-4o"};
  // While set, a creation is done but its reply is held back (for at most a minute) until a
  // test clears it and notifies `creation_released`.
  bool hold_creation_replies = false;
  std::condition_variable creation_released;

  // Wallet.
  json topup_info = json::object();
  json topup_records = json::array();                // newest first
  std::map<std::string, std::int64_t> redeem_codes;  // unused code -> quota it adds
  std::string epay_url = "https://pay.example/submit.php";
  std::string stripe_link = "https://checkout.stripe.example/c/pay/cs_test";
  std::int64_t min_topup = 1;

  // Model list (GET /v1/models): the model ids each API key reaches, in the order listed, by the
  // key exactly as sent after "Bearer ". Any other key is refused with 401; a key in
  // `forbidden_keys` with 403.
  std::map<std::string, std::vector<std::string>> key_models;
  std::set<std::string> forbidden_keys;

  // The resource folder: by path, e.g. "/resources/codex/manifest.json". Paths without an
  // entry answer 404.
  std::map<std::string, Resource> resources;

  std::uint64_t counter = 0;  // for ids, tokens and cookies
  std::string next_id(std::string_view prefix) { return std::string(prefix) + std::to_string(++counter); }
};

class Gateway {
 public:
  // Starts serving on 127.0.0.1; port 0 picks a free port.
  explicit Gateway(int port = 0);
  ~Gateway();  // stops serving and waits for the server
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // State, changed under its lock.
  template <class F>
  auto with_state(F&& f) {
    std::lock_guard guard(state_.mutex);
    return f(state_);
  }
  void add_account(Account account);
  // Issues an access token for the user as a sign-in would.
  std::string issue_token(const std::string& username);
  void revoke_tokens();  // every issued access token stops working
  void enable_encryption(std::optional<std::string> kid, std::shared_ptr<const RsaKeyPair> keys = nullptr);
  std::optional<std::string> verification_code(const std::string& email);
  // A token of `owner`: the record's defaults (enabled, never expiring, unlimited, a fresh id,
  // the account's id as `user_id`, name "token-{id}") overridden by `fields`. Returns its id.
  std::int64_t add_token(const std::string& owner, json fields = json::object(),
                         std::optional<std::string> key = std::nullopt);

  // Faults for requests to `method` `path`, used for the next `times` requests (kAlways: all).
  void inject(std::string method, std::string path, Fault fault, int times = 1);
  void clear_faults();

  // Every request received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_log();
  // Waits (bounded) until `count` requests to `path` have arrived; false when they did not.
  bool wait_for(std::string_view path, std::size_t count,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  State& state() { return state_; }

  struct Server;  // the HTTP side, in server.cpp

 private:
  void install_routes();

  State state_;
  std::unique_ptr<Server> server_;
};

}  // namespace quillfen::testgw
