// The account's tokens, read page by page and returned only when the listing is provably complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "support/http/http.h"
#include "support/json.h"

namespace quillfen::setup {

// One gateway token as the listing gives it.
struct Token {
  std::int64_t id = 0;
  std::int64_t user_id = 0;
  std::string name;
  std::int64_t status = 0;        // 1 = enabled
  std::int64_t expired_time = 0;  // Unix seconds, -1 = never
  std::int64_t remain_quota = 0;
  bool unlimited_quota = false;
  std::string key;  // as listed, often masked; empty when the gateway sent none

  bool operator==(const Token&) const = default;
};

// Strict reading: integers only within signed 64 bits, texts only as texts, `key` may be absent
// but not null. The error says which member failed (callers replace it with their own text).
std::expected<Token, std::string> read_token(const json& item);

inline constexpr int kTokenPageSize = 100;
inline constexpr int kMaxTokenPages = 100;

// The consistency rules of one listing, fed with the `data` of each page in turn.
class TokenListing {
 public:
  // The number of the page to request next, from 1.
  int next_page() const { return page_; }
  // The `data` of page next_page(). True: the listing is complete. False: request the next page.
  // Any error ends the listing.
  Result<bool> accept_page(const json& data);
  std::vector<Token> take() && { return std::move(tokens_); }

 private:
  Result<bool> accept_paged(const json& data);
  Result<bool> accept_unpaged(const json& data);
  Result<void> accept_items(const json& items);

  int page_ = 1;
  std::optional<bool> paged_;  // the form of page 1
  std::optional<std::int64_t> total_;
  std::unordered_set<std::int64_t> ids_;
  std::vector<Token> tokens_;
};

// Every token of the account in the order received. With a keyword, the gateway's token search
// for that key; without, the plain listing.
Result<std::vector<Token>> list_all_tokens(const http::Client& client, std::string_view base,
                                           std::string_view access_token, const std::optional<std::string>& keyword);

}  // namespace quillfen::setup
