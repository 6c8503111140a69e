/*
 * Orders the listed tokens so that those named like the provision record come first, keeps only
 * the ones the configuration can use, and looks tokens up by exact name. The pointers from
 * usable_tokens stay valid only while their vector is neither resized nor reordered.
 */
#include "setup/token_order.h"

#include <algorithm>
#include <tuple>

namespace quillfen::setup {

void sort_tokens(std::vector<Token>& tokens, const std::optional<Provision>& record) {
  // Rank 0 needs both a record and an exact name match; with no record every token ranks 1, so the
  // order is by id alone.
  auto rank = [&](const Token& t) { return record && t.name == record->name ? 0 : 1; };
  std::stable_sort(tokens.begin(), tokens.end(), [&](const Token& a, const Token& b) {
    return std::tuple(rank(a), a.id) < std::tuple(rank(b), b.id);
  });
}

bool is_usable(const Token& t, std::int64_t now) {
  return t.status == 1 && (t.expired_time == -1 || now < t.expired_time) && (t.unlimited_quota || t.remain_quota > 0);
}

std::vector<const Token*> usable_tokens(const std::vector<Token>& tokens, std::int64_t now) {
  std::vector<const Token*> out;
  for (const Token& t : tokens) {
    if (is_usable(t, now)) out.push_back(&t);
  }
  return out;
}

bool has_token_named(const std::vector<Token>& tokens, std::string_view name) {
  return std::ranges::any_of(tokens, [&](const Token& t) { return t.name == name; });
}

std::optional<Token> find_token_by_name(std::vector<Token> tokens, std::string_view name) {
  const auto it = std::ranges::find_if(tokens, [&](const Token& t) { return t.name == name; });
  if (it == tokens.end()) return std::nullopt;
  return std::move(*it);
}

Result<Token> require_created_token(std::optional<Token> token) {
  if (!token) {
    return std::unexpected(AppError::api("令牌创建请求已完成，但尚未查到新令牌。请重试，程序会恢复查询而不会再次创建"));
  }
  return std::move(*token);
}

}  // namespace quillfen::setup
