// The account's tokens, read page by page and returned only when the listing is provably complete.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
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

// The items of one listing page: the page's `data` array (unpaged) or `data.items` (paged).
struct PageItems {
  std::size_t count = 0;      // elements of the array
  std::vector<Token> tokens;  // the elements read as tokens, in order, up to the first that is not one
  bool all_tokens() const { return tokens.size() == count; }
};

// A listing reply's body, read with simdjson (a page of 100 tokens takes a small share of the time
// nlohmann-json needs) and without a tree of the items: the envelope and the page's own members
// as a small tree, in which the items array is left empty, and the items straight into Token
// records. As strict as jsonx::parse: one JSON value, all of it checked (no byte-order mark,
// nothing after it, nesting within jsonx::kMaxDepth, UTF-8 text). An item is a token only when it
// is an object holding each of its members once, integers within signed 64 bits, texts as texts
// and `unlimited_quota` as a boolean (`key` may be absent but not null); other members are passed
// over. A member of the envelope or the page given twice counts with its last value, as in a
// tree. Unlike nlohmann-json, an integer beyond 64 bits anywhere makes the text unreadable.
// (nlohmann-json's destructor may allocate while it takes a deep value apart, which
// bugprone-exception-escape reads as a throw from this struct's implicit destructor.)
struct ListingReply {  // NOLINT(bugprone-exception-escape)
  json envelope;
  PageItems items;
};
// Reads replies one after the other, keeping its buffers from one to the next. The error names
// what failed to read (callers replace it with their own text).
class ListingReader {
 public:
  ListingReader();
  ~ListingReader();
  ListingReader(ListingReader&&) noexcept;
  ListingReader& operator=(ListingReader&&) noexcept;

  std::expected<ListingReply, std::string> read(std::string_view body);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// One reply, with a reader of its own.
std::expected<ListingReply, std::string> read_listing_reply(std::string_view body);

inline constexpr int kTokenPageSize = 100;
inline constexpr int kMaxTokenPages = 100;

// The consistency rules of one listing, fed with the reply to each page in turn.
class TokenListing {
 public:
  // The number of the page to request next, from 1.
  int next_page() const { return page_; }
  // The reply to page next_page(). True: the listing is complete. False: request the next page.
  // Any error ends the listing.
  Result<bool> accept_reply(const http::Response& reply);
  std::vector<Token> take() && { return std::move(tokens_); }

 private:
  Result<bool> accept_page(const json& data, PageItems items);
  Result<bool> accept_paged(const json& data, PageItems items);
  Result<void> accept_items(PageItems items);

  ListingReader reader_;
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
