#include "setup/token_listing.h"

#include <fmt/format.h>

#include "newapi/gateway.h"
#include "setup/envelope_checks.h"
#include "setup/run_hooks.h"

namespace quillfen::setup {
namespace {

AppError listing_error(const char* text) { return AppError::api(text); }

std::expected<std::int64_t, std::string> i64_member(const json& item, const char* name) {
  const json* v = jsonx::member(item, name);
  if (v == nullptr) return std::unexpected(fmt::format("missing field `{}`", name));
  auto n = jsonx::as_i64(*v);
  if (!n) return std::unexpected(fmt::format("`{}`: invalid type: {}, expected i64", name, jsonx::describe(*v)));
  return *n;
}

std::expected<std::string, std::string> text_member(const json& item, const char* name) {
  const json* v = jsonx::member(item, name);
  if (v == nullptr) return std::unexpected(fmt::format("missing field `{}`", name));
  if (!v->is_string()) {
    return std::unexpected(fmt::format("`{}`: invalid type: {}, expected a string", name, jsonx::describe(*v)));
  }
  return v->get<std::string>();
}

// A non-negative JSON integer.
std::optional<std::int64_t> count_value(const json& v) {
  auto n = jsonx::as_i64(v);
  if (!n || *n < 0) return std::nullopt;
  return n;
}

}  // namespace

std::expected<Token, std::string> read_token(const json& item) {
  if (!item.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected a token", jsonx::describe(item)));
  Token t;
#define QF_READ(field, reader)                            \
  {                                                       \
    auto v = reader(item, #field);                        \
    if (!v) return std::unexpected(std::move(v).error()); \
    t.field = std::move(*v);                              \
  }
  QF_READ(id, i64_member)
  QF_READ(user_id, i64_member)
  QF_READ(name, text_member)
  QF_READ(status, i64_member)
  QF_READ(expired_time, i64_member)
  QF_READ(remain_quota, i64_member)
#undef QF_READ
  const json* unlimited = jsonx::member(item, "unlimited_quota");
  if (unlimited == nullptr) return std::unexpected("missing field `unlimited_quota`");
  if (!unlimited->is_boolean()) {
    return std::unexpected(
        fmt::format("`unlimited_quota`: invalid type: {}, expected a boolean", jsonx::describe(*unlimited)));
  }
  t.unlimited_quota = unlimited->get<bool>();
  if (jsonx::member(item, "key") != nullptr) {
    auto key = text_member(item, "key");
    if (!key) return std::unexpected(std::move(key).error());
    t.key = std::move(*key);
  }
  return t;
}

Result<bool> TokenListing::accept_page(const json& data) {
  const bool paged = data.is_object();
  if (!paged_) paged_ = paged;
  if (*paged_ != paged) return std::unexpected(listing_error("令牌列表分页格式发生变化，请重试"));
  const bool done = TRY(paged ? accept_paged(data) : accept_unpaged(data));
  if (done) return true;
  if (page_ == kMaxTokenPages) return std::unexpected(listing_error("令牌列表超过 100 页，无法确认读取完整"));
  ++page_;
  return false;
}

Result<bool> TokenListing::accept_paged(const json& data) {
  const json* items = jsonx::member(data, "items");
  if (items == nullptr || !items->is_array()) return std::unexpected(listing_error("令牌列表响应缺少有效的 items"));
  const json* total_value = jsonx::member(data, "total");
  const auto total = total_value == nullptr ? std::nullopt : count_value(*total_value);
  if (!total) return std::unexpected(listing_error("令牌列表响应缺少有效的 total"));
  if (total_ && *total_ != *total) return std::unexpected(listing_error("读取期间令牌总数发生变化，请重试"));
  total_ = total;
  if (const json* page = jsonx::member(data, "page")) {
    const auto n = count_value(*page);
    if (!n || *n != page_) return std::unexpected(listing_error("服务返回的令牌页码与请求不符"));
  }
  std::size_t limit = kTokenPageSize;
  if (const json* size = jsonx::member(data, "page_size")) {
    const auto n = jsonx::as_i64(*size);
    if (!n || *n < 1 || *n > kTokenPageSize) return std::unexpected(listing_error("令牌分页大小无效"));
    limit = static_cast<std::size_t>(*n);
  }
  if (items->size() > limit) return std::unexpected(listing_error("令牌列表超过声明的分页大小"));
  TRY(accept_items(*items));

  const auto n = static_cast<std::int64_t>(tokens_.size());
  if (n == *total) return true;
  if (n > *total || items->empty()) return std::unexpected(listing_error("令牌列表与总数不一致，无法确认读取完整"));
  return false;
}

Result<bool> TokenListing::accept_unpaged(const json& data) {
  if (!data.is_array()) return std::unexpected(listing_error("令牌列表响应缺少有效的 items"));
  if (data.size() > kTokenPageSize) return std::unexpected(listing_error("令牌列表超过声明的分页大小"));
  TRY(accept_items(data));
  return data.empty();
}

Result<void> TokenListing::accept_items(const json& items) {
  for (const json& item : items) {
    auto token = read_token(item);
    if (!token) return std::unexpected(listing_error("令牌列表包含缺失或格式错误的字段"));
    if (token->id < 1 || token->user_id < 1 || !ids_.insert(token->id).second) {
      return std::unexpected(listing_error("令牌列表包含无效或重复记录，请重试"));
    }
    tokens_.push_back(std::move(*token));
  }
  return {};
}

Result<std::vector<Token>> list_all_tokens(const http::Client& client, std::string_view base,
                                           std::string_view access_token, const std::optional<std::string>& keyword) {
  TokenListing listing;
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
    const json data = TRY(check_envelope(*reply, kLabelListTokens));
    if (TRY(listing.accept_page(data))) return std::move(listing).take();
  }
}

}  // namespace quillfen::setup
