// The token API: listings in the paged object form or as a plain array, the search by key and by
// name, creation, and the full key of one token. Listed keys are masked as gateways mask them.
#include <algorithm>
#include <random>

#include "gateway/routes.h"

namespace quillfen::testgw {
namespace {

// Drops one leading "sk-", so keys compare and mask the same with or without it.
std::string key_body(std::string_view key) {
  if (key.starts_with("sk-")) key.remove_prefix(3);
  return std::string(key);
}

// The middle of the key replaced by asterisks, as listings show it.
std::string masked(std::string_view key) {
  const std::string body = key_body(key);
  // A body of 8 characters or fewer becomes all asterisks, so "abcd1234" gives "********". A
  // 48-character generated key shows 4 characters, 10 asterisks and 4 characters, 18 in all, which
  // hides its real length.
  if (body.size() <= 8) return std::string(body.size(), '*');
  return body.substr(0, 4) + std::string(10, '*') + body.substr(body.size() - 4);
}

std::string random_key() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // sizeof counts the terminating NUL, so the range 0..61 covers the 62 usable characters. The
  // generator is thread_local because handlers run on several server threads at once.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string key;
  for (int i = 0; i < 48; ++i) key += kAlphabet[pick(rng)];
  return key;
}

// stoll reads leading digits, so "3x" gives 3. No digits or an out-of-range number gives the
// fallback.
std::int64_t int_param(const httplib::Request& req, const char* name, std::int64_t fallback) {
  if (!req.has_param(name)) return fallback;
  try {
    return std::stoll(req.get_param_value(name));
  } catch (const std::exception&) {
    return fallback;
  }
}

// The key is masked only when listed_key is set; otherwise the record goes out exactly as stored.
json listed(const GatewayToken& t) {
  json record = t.record;
  if (t.listed_key) record["key"] = masked(t.key);
  return record;
}

// One page of `matching`, shaped and twisted as the state says.
json listing_page(State& s, const std::vector<const GatewayToken*>& matching, const httplib::Request& req) {
  // p below 1 becomes 1 and page_size is held to 1..100. Worked example: p=3 and page_size=10 with
  // 25 matches list indexes 20..24. A page past the end has no items but still reports the real
  // total.
  const std::int64_t page = std::max<std::int64_t>(int_param(req, "p", 1), 1);
  const std::int64_t size = std::clamp<std::int64_t>(int_param(req, "page_size", 10), 1, 100);
  const auto total = static_cast<std::int64_t>(matching.size());
  json items = json::array();
  for (std::int64_t i = (page - 1) * size; i < std::min(total, page * size); ++i) {
    items.push_back(listed(*matching[static_cast<std::size_t>(i)]));
  }
  json paged = {{"items", items}, {"total", total}, {"page", page}, {"page_size", size}};
  std::optional<ListingFault> fault;
  // Listing faults are keyed by page number, so a single page can be twisted while the others stay
  // correct.
  if (const auto it = s.token_listing_faults.find(page); it != s.token_listing_faults.end()) fault = it->second;
  if (fault == ListingFault::WrongPage) paged["page"] = page + 1;
  if (fault == ListingFault::ChangedTotal) paged["total"] = total + 1;
  if (fault == ListingFault::RepeatedId && !paged["items"].empty()) {
    // The page opens with a token the listing already gave (page 1: its own first one again).
    const json again = page > 1 && !matching.empty() ? listed(*matching.front()) : paged["items"].front();
    // On page 1 the first item is repeated: [A,B,C] becomes [A,A,B,C]. On later pages the first
    // matching token goes in front. The trim below then drops the last item, so the page keeps its
    // size and one token is left out.
    paged["items"].insert(paged["items"].begin() + (page > 1 ? 0 : 1), again);
    if (paged["items"].size() > static_cast<std::size_t>(size)) paged["items"].erase(paged["items"].end() - 1);
  }
  // In array form only the items go out; total, page and page_size are lost.
  json envelope = ok_envelope(s.tokens_as_array ? paged["items"] : paged);
  if (fault == ListingFault::NoSuccess) envelope.erase("success");
  return envelope;
}

// Each call uses up one hidden listing of every hidden token of this owner, and searches count
// too. A token with hidden_listings 2 is missing from the first two calls and appears in the
// third. The pointers stay valid only until s.tokens grows.
std::vector<const GatewayToken*> visible_tokens(State& s, const std::string& owner) {
  std::vector<const GatewayToken*> out;
  for (GatewayToken& t : s.tokens) {
    if (t.owner != owner) continue;
    if (t.hidden_listings > 0) {
      --t.hidden_listings;
      continue;
    }
    out.push_back(&t);
  }
  return out;
}

// `is` points to one of json's type tests. An absent key passes, and a present one must pass the
// test.
bool optional_type(const json& body, const char* key, bool (json::*is)() const noexcept) {
  const auto it = body.find(key);
  return it == body.end() || ((*it).*is)();
}

}  // namespace

void install_token_routes(Gateway& gateway, Routes& routes) {
  routes.get("/api/token/", [&gateway](const httplib::Request& req, httplib::Response& res) {
    gateway.with_state([&](State& s) {
      const auto user = authenticate(s, req, res);
      if (!user) return;
      reply_json(res, listing_page(s, visible_tokens(s, *user), req));
    });
  });

  routes.get("/api/token/search", [&gateway](const httplib::Request& req, httplib::Response& res) {
    gateway.with_state([&](State& s) {
      const auto user = authenticate(s, req, res);
      if (!user) return;
      const std::string keyword = req.get_param_value("keyword");
      const std::string token = key_body(req.get_param_value("token"));
      std::vector<const GatewayToken*> matching;
      for (const GatewayToken* t : visible_tokens(s, *user)) {
        const std::string name = t->record.value("name", "");
        // Keyword is a case-sensitive substring test on the name, and token compares key bodies,
        // so "sk-" is optional. An empty parameter does not filter, and when both are given both
        // must match.
        if (!keyword.empty() && name.find(keyword) == std::string::npos) continue;
        if (!token.empty() && key_body(t->key) != token) continue;
        matching.push_back(t);
      }
      reply_json(res, listing_page(s, matching, req));
    });
  });

  routes.post("/api/token/", [&gateway](const httplib::Request& req, httplib::Response& res) {
    gateway.with_state([&](State& s) {
      const auto user = authenticate(s, req, res);
      if (!user) return;
      const auto body = json_object_body(req, res);
      if (!body) return;
      const auto name = body->find("name");
      const bool fits = name != body->end() && name->is_string() &&
                        optional_type(*body, "expired_time", &json::is_number_integer) &&
                        optional_type(*body, "remain_quota", &json::is_number_integer) &&
                        optional_type(*body, "unlimited_quota", &json::is_boolean) &&
                        optional_type(*body, "model_limits_enabled", &json::is_boolean) &&
                        optional_type(*body, "group", &json::is_string);
      if (!fits) return reply_json(res, fail_envelope("无效的参数"), 400);
      GatewayToken t;
      t.owner = *user;
      t.key = random_key();
      t.record = {{"id", s.next_token_id++},
                  {"user_id", user_object(s.accounts.at(*user))["id"]},
                  {"name", *name},
                  {"status", 1},
                  {"expired_time", body->value("expired_time", std::int64_t{-1})},
                  {"remain_quota", body->value("remain_quota", std::int64_t{0})},
                  {"unlimited_quota", body->value("unlimited_quota", false)},
                  {"model_limits_enabled", body->value("model_limits_enabled", false)},
                  {"group", body->value("group", std::string())}};
      t.hidden_listings = s.new_tokens_hidden_listings;
      // Models are filed under the "sk-" form of the key, whatever form the key is stored in.
      s.key_models["sk-" + key_body(t.key)] = s.new_token_models;
      s.tokens.push_back(std::move(t));
      // The reply has no key: a client finds the new token by listing or searching, then asks /key
      // for it.
      reply_json(res, json{{"success", true}, {"message", ""}});
    });
    // This runs after with_state has released the lock, so the token already exists for other
    // requests while this reply is held. The hold lasts while hold_creation_replies is set, for up
    // to a minute; wait_for unlocks the mutex while it waits.
    State& s = gateway.state();
    std::unique_lock lock(s.mutex);
    s.creation_released.wait_for(lock, std::chrono::minutes(1), [&] { return !s.hold_creation_replies; });
  });

  routes.post(R"(/api/token/(-?\d+)/key)", [&gateway](const httplib::Request& req, httplib::Response& res) {
    gateway.with_state([&](State& s) {
      const auto user = authenticate(s, req, res);
      if (!user) return;
      // The route's capture allows a minus sign, so negative ids reach the lookup.
      const std::int64_t id = std::stoll(req.matches[1].str());
      const auto it = std::ranges::find_if(s.tokens, [&](const GatewayToken& t) {
        return t.owner == *user && t.record.value("id", std::int64_t{0}) == id;
      });
      // An unknown id, or a token owned by another user, gets the fail envelope with status 200.
      if (it == s.tokens.end()) return reply_json(res, fail_envelope("令牌不存在"));
      reply_json(res, ok_envelope(json{{"key", it->key}}));
    });
  });
}

// The owner must be an existing account, because accounts.at throws otherwise.
std::int64_t Gateway::add_token(const std::string& owner, json fields, std::optional<std::string> key) {
  return with_state([&](State& s) {
    GatewayToken t;
    t.owner = owner;
    t.key = key ? *key : random_key();
    // next_token_id is raised past an explicit id below, so later automatic ids start after it.
    const std::int64_t id = fields.contains("id") ? fields["id"].get<std::int64_t>() : s.next_token_id++;
    t.record = {{"id", id},
                {"user_id", user_object(s.accounts.at(owner))["id"]},
                {"name", "token-" + std::to_string(id)},
                {"status", 1},
                {"expired_time", -1},
                {"remain_quota", 0},
                {"unlimited_quota", true}};
    // The given fields overwrite the defaults, the name included.
    t.record.update(fields);
    s.next_token_id = std::max(s.next_token_id, id + 1);
    s.tokens.push_back(std::move(t));
    return id;
  });
}

}  // namespace quillfen::testgw
