/*
 * Reads the account's whole token list page by page. list_all_tokens sends one request per page
 * and gives each reply to TokenListing::accept_reply, which checks status and envelope before
 * accept_page. accept_page returns true when the listing is complete and false to ask for the next
 * page. A page may be a paged object with items and total or a bare array. One listing must keep
 * one shape and one total, must see page numbers that match the requests, and stops with an error
 * after kMaxTokenPages pages or on any inconsistency.
 */
#include "setup/token_listing.h"

#include <algorithm>

#include <fmt/format.h>

#include "newapi/gateway.h"
#include "setup/envelope_checks.h"
#include "setup/run_hooks.h"

namespace quillfen::setup {
namespace {

AppError listing_error(const char* text) { return AppError::api(text); }

// The most tokens a complete listing can hold; it caps the reservation made in accept_paged.
constexpr std::int64_t kMaxTokens = std::int64_t{kTokenPageSize} * kMaxTokenPages;

// A non-negative JSON integer.
std::optional<std::int64_t> count_value(const json& v) {
  auto n = jsonx::as_i64(v);
  // Negative counts are refused, so a total of -1 is reported as missing.
  if (!n || *n < 0) return std::nullopt;
  return n;
}

}  // namespace

Result<bool> TokenListing::accept_reply(const http::Response& reply) {
  TRY(check_reply_status(reply, kLabelListTokens));
  auto read = reader_.read(reply.body);
  // reader_ returns the envelope and the already-parsed page items separately.
  if (!read) return std::unexpected(not_json_error(kLabelListTokens));
  const json data = TRY(envelope_data(std::move(read->envelope), kLabelListTokens));
  return accept_page(data, std::move(read->items));
}

Result<bool> TokenListing::accept_page(const json& data, PageItems items) {
  const bool paged = data.is_object();
  // The first page fixes the shape, and any later page of the other shape fails.
  if (!paged_) paged_ = paged;
  if (*paged_ != paged) return std::unexpected(listing_error("令牌列表分页格式发生变化，请重试"));
  bool done = false;
  if (paged) {
    done = TRY(accept_paged(data, std::move(items)));
  } else {
    if (!data.is_array()) return std::unexpected(listing_error("令牌列表响应缺少有效的 items"));
    if (items.count > kTokenPageSize) return std::unexpected(listing_error("令牌列表超过声明的分页大小"));
    // A bare array carries no total, so only an empty page ends the listing. With a page size of
    // 100, 150 tokens take three requests: 100, 50 and 0.
    done = items.count == 0;
    TRY(accept_items(std::move(items)));
  }
  if (done) return true;
  // Failing at the cap, rather than stopping, avoids presenting a truncated listing as complete.
  if (page_ == kMaxTokenPages) return std::unexpected(listing_error("令牌列表超过 100 页，无法确认读取完整"));
  ++page_;
  return false;
}

Result<bool> TokenListing::accept_paged(const json& data, PageItems items) {
  const json* listed = jsonx::member(data, "items");
  if (listed == nullptr || !listed->is_array()) return std::unexpected(listing_error("令牌列表响应缺少有效的 items"));
  const json* total_value = jsonx::member(data, "total");
  const auto total = total_value == nullptr ? std::nullopt : count_value(*total_value);
  if (!total) return std::unexpected(listing_error("令牌列表响应缺少有效的 total"));
  if (total_ && *total_ != *total) return std::unexpected(listing_error("读取期间令牌总数发生变化，请重试"));
  // Room for the whole listing at once, as far as it can be long.
  if (!total_) tokens_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(*total, kMaxTokens)));
  total_ = total;
  if (const json* page = jsonx::member(data, "page")) {
    const auto n = count_value(*page);
    // The page member is optional, but when present it must equal the page just requested.
    if (!n || *n != page_) return std::unexpected(listing_error("服务返回的令牌页码与请求不符"));
  }
  std::size_t limit = kTokenPageSize;
  if (const json* size = jsonx::member(data, "page_size")) {
    const auto n = jsonx::as_i64(*size);
    // An optional page_size may lower the per-page limit, but it must stay within
    // 1..kTokenPageSize.
    if (!n || *n < 1 || *n > kTokenPageSize) return std::unexpected(listing_error("令牌分页大小无效"));
    limit = static_cast<std::size_t>(*n);
  }
  if (items.count > limit) return std::unexpected(listing_error("令牌列表超过声明的分页大小"));
  const bool empty = items.count == 0;
  TRY(accept_items(std::move(items)));

  const auto n = static_cast<std::int64_t>(tokens_.size());
  // For example, a total of 150 with pages of 100 and 50 finishes after the second page, and a
  // total of 0 finishes on the first page.
  if (n == *total) return true;
  // Overshooting the total, or an empty page before the total is reached, means the listing cannot
  // be trusted to be complete.
  if (n > *total || empty) return std::unexpected(listing_error("令牌列表与总数不一致，无法确认读取完整"));
  return false;
}

Result<void> TokenListing::accept_items(PageItems items) {
  for (Token& token : items.tokens) {
    // Ids and owners must be positive, and an id may appear only once across all pages.
    if (token.id < 1 || token.user_id < 1 || !ids_.insert(token.id).second) {
      return std::unexpected(listing_error("令牌列表包含无效或重复记录，请重试"));
    }
    tokens_.push_back(std::move(token));
  }
  // Fails when PageItems reports that not every item could be read as a token.
  if (!items.all_tokens()) return std::unexpected(listing_error("令牌列表包含缺失或格式错误的字段"));
  return {};
}

Result<std::vector<Token>> list_all_tokens(const http::Client& client, std::string_view base,
                                           std::string_view access_token, const std::optional<std::string>& keyword) {
  TokenListing listing;
  // With a keyword the search endpoint is used, and the keyword goes in the "token" query
  // parameter.
  const std::string url = join_url(base, keyword ? "/api/token/search" : "/api/token/");
  for (;;) {
    http::Request request;
    request.url = url;
    request.query = {{"p", std::to_string(listing.next_page())}, {"page_size", std::to_string(kTokenPageSize)}};
    if (keyword) request.query.emplace_back("token", *keyword);
    request.bearer(access_token);
    request.timeout = setup_hooks().request_limit;
    decide_by_status(request);
    auto reply = client.send(request);
    if (!reply) return std::unexpected(network_error(reply.error()));
    // The loop ends only when accept_reply reports completion or any step returns an error.
    if (TRY(listing.accept_reply(*reply))) return std::move(listing).take();
  }
}

}  // namespace quillfen::setup
