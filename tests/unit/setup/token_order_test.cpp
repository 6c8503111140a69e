/*
 * Tests the token ordering and lookup helpers: sort_tokens with and without a Provision, is_usable
 * and usable_tokens against a fixed now, and the exact-name lookups with the error raised when a
 * created token is not yet found.
 */
#include <gtest/gtest.h>

#include "setup/token_order.h"

namespace quillfen::setup {
namespace {

// Makes an enabled, never-expiring, unlimited token, so only id and name vary between rows.
Token tok(std::int64_t id, std::string name) {
  Token t;
  t.id = id;
  t.user_id = 1;
  t.name = std::move(name);
  t.status = 1;
  t.expired_time = -1;
  t.unlimited_quota = true;
  return t;
}

std::vector<std::int64_t> ids(const std::vector<Token>& v) {
  std::vector<std::int64_t> out;
  for (const auto& t : v) out.push_back(t.id);
  return out;
}

// Without a Provision the tokens sort by id alone. With one named quillfen-x, exact matches come
// first by id (3, then 9), then the rest by id. "Quillfen-X" and "my quillfen-x" gain no priority.
TEST(TokenOrderTest, SortPutsRecordNamedTokensFirst) {
  std::vector<Token> tokens = {tok(5, "a"),          tok(9, "quillfen-x"), tok(2, "b"),
                               tok(7, "Quillfen-X"), tok(3, "quillfen-x"), tok(1, "my quillfen-x")};
  auto plain = tokens;
  sort_tokens(plain, std::nullopt);
  EXPECT_EQ(ids(plain), (std::vector<std::int64_t>{1, 2, 3, 5, 7, 9}));
  sort_tokens(tokens, Provision{"quillfen-x", true, false});
  EXPECT_EQ(ids(tokens), (std::vector<std::int64_t>{3, 9, 1, 2, 5, 7}));
}

// Tokens with equal ids keep their listed order, so the sort must be stable.
TEST(TokenOrderTest, SortIsStableForEqualIds) {
  std::vector<Token> tokens = {tok(4, "first"), tok(4, "second"), tok(1, "z")};
  sort_tokens(tokens, std::nullopt);
  EXPECT_EQ(tokens[1].name, "first");
  EXPECT_EQ(tokens[2].name, "second");
}

// A usable token needs status 1, an expired_time of -1 or later than now, and either unlimited
// quota or a positive remain_quota. An expiry equal to now, 0 or -2 is not usable.
TEST(TokenOrderTest, UsabilityTable) {
  constexpr std::int64_t now = 1'700'000'000;
  const struct {
    const char* name;
    std::int64_t status, expired_time, remain_quota;
    bool unlimited, usable;
  } cases[] = {
      {"enabled, never expires, unlimited", 1, -1, 0, true, true},
      {"unlimited with negative quota", 1, -1, -5, true, true},
      {"limited with quota", 1, -1, 1, false, true},
      {"limited and exhausted", 1, -1, 0, false, false},
      {"disabled", 0, -1, 10, true, false},
      {"status 2", 2, -1, 10, true, false},
      {"expires later", 1, now + 1, 0, true, true},
      {"expires now", 1, now, 0, true, false},
      {"expired_time 0", 1, 0, 0, true, false},
      {"expired_time -2", 1, -2, 0, true, false},
  };
  for (const auto& c : cases) {
    Token t = tok(1, "t");
    t.status = c.status;
    t.expired_time = c.expired_time;
    t.remain_quota = c.remain_quota;
    t.unlimited_quota = c.unlimited;
    EXPECT_EQ(is_usable(t, now), c.usable) << c.name;
    // usable_tokens must keep a token exactly when is_usable accepts it.
    EXPECT_EQ(usable_tokens({t}, now).size(), c.usable ? 1U : 0U) << c.name;
  }
}

// Names match exactly, with no case folding or trimming. Among duplicates the first listed wins,
// so "dup" finds id 9 rather than 3.
TEST(TokenOrderTest, NameLookupsAreExactAndTakeTheFirstListed) {
  const std::vector<Token> tokens = {tok(9, "dup"), tok(3, "dup"), tok(4, "Dup ")};
  EXPECT_TRUE(has_token_named(tokens, "dup"));
  EXPECT_FALSE(has_token_named(tokens, "Dup"));
  EXPECT_EQ(find_token_by_name(tokens, "dup")->id, 9);
  EXPECT_FALSE(find_token_by_name(tokens, "du"));
  // require_created_token turns an absent token into an error rather than a value.
  auto missing = require_created_token(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_message(missing.error()),
            "New API 返回错误: 令牌创建请求已完成，但尚未查到新令牌。请重试，程序会恢复查询而不会再次创建");
}

}  // namespace
}  // namespace quillfen::setup
