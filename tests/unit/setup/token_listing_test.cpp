/*
 * Tests the token listing reader and the page-by-page TokenListing that consumes it. Helpers build
 * token objects, arrays of them and paged bodies. feed wraps each page in a successful envelope
 * and hands the pages, in order, to one TokenListing; it records how many pages were used and
 * whether the listing finished, failed or wanted more. The tables pin which shape, count, type or
 * repeat ends the listing with which error. They also check what read_listing_reply keeps of the
 * envelope and how many items it takes as tokens.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "setup/token_listing.h"

namespace quillfen::setup {
namespace {

// Builds a well-formed token whose id and name follow id. All other fields are fixed, so a row can
// alter just one field with with or without.
json token_json(std::int64_t id) {
  return {{"id", id},           {"user_id", 1},      {"name", fmt::format("t{}", id)}, {"status", 1},
          {"expired_time", -1}, {"remain_quota", 0}, {"unlimited_quota", true},        {"key", "sk-ab**cd"}};
}

// Returns count tokens with consecutive ids starting at from, so items(101, 50) holds ids 101 to
// 150.
json items(std::int64_t from, std::int64_t count) {
  json a = json::array();
  for (std::int64_t i = 0; i < count; ++i) a.push_back(token_json(from + i));
  return a;
}

// Builds the paged form of data. Members in extra, such as page or page_size, are merged in
// afterwards, and one named items or total would replace those.
json paged(json list, json total, json extra = json::object()) {
  json page = {{"items", std::move(list)}, {"total", std::move(total)}};
  page.update(extra);
  return page;
}

json with(json item, const std::string& key, json value) {
  item[key] = std::move(value);
  return item;
}

json without(json item, const std::string& key) {
  item.erase(key);
  return item;
}

struct Outcome {
  std::size_t pages = 0;  // pages fed before the end
  // Stays 0 unless the listing finished, since it is only counted from take() on success.
  std::size_t tokens = 0;
  std::string error;  // empty on success
};

// Each page's `data` sent in a successful envelope, as the gateway would.
Outcome feed(const std::vector<json>& pages) {
  TokenListing listing;
  Outcome out;
  for (const json& data : pages) {
    // The page is counted before it is sent, so a failure on the second page reports 2.
    ++out.pages;
    http::Response reply;
    reply.status = 200;
    reply.body = json{{"success", true}, {"message", ""}, {"data", data}}.dump();
    // The result is an error, true once the listing is complete, or false when another page is
    // needed.
    auto done = listing.accept_reply(reply);
    if (!done) {
      out.error = done.error().detail;
      return out;
    }
    if (*done) {
      // The listing is taken from as an rvalue, so feed returns at once and does not touch it
      // again.
      out.tokens = std::move(listing).take().size();
      return out;
    }
  }
  // Running out of pages without an end yields this marker, which no row expects, so such a row
  // fails visibly.
  out.error = "<wants more pages>";
  return out;
}
// Rows read as pages fed, tokens at the end and the error text. tokens is 0 in every failing row
// because feed only counts them on success.
TEST(TokenListingTest, ConsistencyTable) {
  const std::string kMismatch = "令牌列表与总数不一致，无法确认读取完整";
  const std::string kBadItem = "令牌列表包含缺失或格式错误的字段";
  const std::string kBadRecord = "令牌列表包含无效或重复记录，请重试";
  // Page rules the rows pin. items is checked before total. total must be a non-negative integer,
  // not 3.0 or "3", and may not change between pages. page, if present, must be the integer of the
  // page asked for. page_size must lie in 1 to 100 and bounds a page's items, with 100 as the
  // bound when it is absent. A paged listing ends when its items reach total, and an empty page
  // before that is a mismatch. An unpaged list of 100 asks for more, and an empty one ends it.
  // Switching form between pages is refused.
  const struct {
    const char* name;
    // Item rules: id and user_id must be positive, ids must be unique across all pages, and
    // integers must be exact and fit in i64. key may be absent but not null, and extra members are
    // allowed. When a repeated id and a bad item share a page, the one listed first decides the
    // error.
    std::vector<json> pages;
    Outcome want;
  } cases[] = {
      {"empty paged listing", {paged(json::array(), 0)}, {1, 0, ""}},
      {"two pages to total", {paged(items(1, 100), 150), paged(items(101, 50), 150)}, {2, 150, ""}},
      {"empty page before total", {paged(items(1, 100), 150), paged(json::array(), 150)}, {2, 0, kMismatch}},
      {"more items than total", {paged(items(1, 4), 3)}, {1, 0, kMismatch}},
      {"no page member", {paged(items(1, 2), 2)}, {1, 2, ""}},
      {"page answered with 2", {paged(items(1, 2), 2, {{"page", 2}})}, {1, 0, "服务返回的令牌页码与请求不符"}},
      {"page present as text", {paged(items(1, 2), 2, {{"page", "1"}})}, {1, 0, "服务返回的令牌页码与请求不符"}},
      {"page matching",
       {paged(items(1, 100), 101, {{"page", 1}}), paged(items(101, 1), 101, {{"page", 2}})},
       {2, 101, ""}},
      {"page_size 0", {paged(items(1, 1), 1, {{"page_size", 0}})}, {1, 0, "令牌分页大小无效"}},
      {"page_size 101", {paged(items(1, 1), 1, {{"page_size", 101}})}, {1, 0, "令牌分页大小无效"}},
      {"page_size 20 with 21 items",
       {paged(items(1, 21), 21, {{"page_size", 20}})},
       {1, 0, "令牌列表超过声明的分页大小"}},
      {"101 items without page_size", {paged(items(1, 101), 101)}, {1, 0, "令牌列表超过声明的分页大小"}},
      {"total 3.0", {paged(items(1, 3), 3.0)}, {1, 0, "令牌列表响应缺少有效的 total"}},
      {"total as text", {paged(items(1, 3), "3")}, {1, 0, "令牌列表响应缺少有效的 total"}},
      {"total negative", {paged(items(1, 3), -1)}, {1, 0, "令牌列表响应缺少有效的 total"}},
      {"total missing", {json{{"items", items(1, 1)}}}, {1, 0, "令牌列表响应缺少有效的 total"}},
      {"items missing is checked first", {json{{"total", "x"}}}, {1, 0, "令牌列表响应缺少有效的 items"}},
      {"items null", {paged(nullptr, 0)}, {1, 0, "令牌列表响应缺少有效的 items"}},
      {"total changes",
       {paged(items(1, 100), 150), paged(items(101, 50), 151)},
       {2, 0, "读取期间令牌总数发生变化，请重试"}},
      {"same id on two pages", {paged(items(1, 100), 150), paged(items(100, 50), 150)}, {2, 0, kBadRecord}},
      {"same id on one page", {paged(json::array({token_json(4), token_json(4)}), 2)}, {1, 0, kBadRecord}},
      {"id 0", {paged(json::array({token_json(0)}), 1)}, {1, 0, kBadRecord}},
      {"user_id 0", {paged(json::array({with(token_json(1), "user_id", 0)}), 1)}, {1, 0, kBadRecord}},
      {"key absent", {paged(json::array({without(token_json(1), "key")}), 1)}, {1, 1, ""}},
      {"key null", {paged(json::array({with(token_json(1), "key", nullptr)}), 1)}, {1, 0, kBadItem}},
      {"extra keys", {paged(json::array({with(token_json(1), "group", "vip")}), 1)}, {1, 1, ""}},
      {"name missing", {paged(json::array({without(token_json(1), "name")}), 1)}, {1, 0, kBadItem}},
      {"id fraction", {paged(json::array({with(token_json(1), "id", 1.5)}), 1)}, {1, 0, kBadItem}},
      {"id above i64", {paged(json::array({with(token_json(1), "id", 9223372036854775808ULL)}), 1)}, {1, 0, kBadItem}},
      {"status as text", {paged(json::array({with(token_json(1), "status", "1")}), 1)}, {1, 0, kBadItem}},
      {"unlimited_quota as 1", {paged(json::array({with(token_json(1), "unlimited_quota", 1)}), 1)}, {1, 0, kBadItem}},
      {"item not an object", {paged(json::array({1}), 1)}, {1, 0, kBadItem}},
      {"unpaged, then empty", {items(1, 100), json::array()}, {2, 100, ""}},
      {"unpaged over 100", {items(1, 101)}, {1, 0, "令牌列表超过声明的分页大小"}},
      {"paged then unpaged", {paged(items(1, 100), 150), items(101, 50)}, {2, 0, "令牌列表分页格式发生变化，请重试"}},
      {"unpaged then paged", {items(1, 100), paged(json::array(), 100)}, {2, 0, "令牌列表分页格式发生变化，请重试"}},
      {"data null", {json(nullptr)}, {1, 0, "令牌列表响应缺少有效的 items"}},
      {"a bad item after a repeated id",
       {paged(json::array({token_json(4), token_json(4), json(1)}), 3)},
       {1, 0, kBadRecord}},
      {"a repeated id after a bad item",
       {paged(json::array({json(1), token_json(4), token_json(4)}), 3)},
       {1, 0, kBadItem}},
  };
  // EXPECT rather than ASSERT, so every row runs and each mismatch is reported.
  for (const auto& c : cases) {
    const Outcome got = feed(c.pages);
    EXPECT_EQ(got.error, c.want.error) << c.name;
    EXPECT_EQ(got.pages, c.want.pages) << c.name;
    EXPECT_EQ(got.tokens, c.want.tokens) << c.name;
  }
}

// A hundred full pages never end the listing, whether paged with a large total or unpaged. The
// listing gives up on the hundredth page instead of asking for a hundred and first.
TEST(TokenListingTest, HundredFullPagesAreTooMany) {
  for (const bool is_paged : {false, true}) {
    std::vector<json> pages;
    for (int p = 0; p < 100; ++p) {
      // Ids run on across pages, 1 to 100, then 101 to 200 and so on, so no repeated id is what
      // stops the listing.
      json list = items(1 + p * 100, 100);
      pages.push_back(is_paged ? paged(std::move(list), 20000) : std::move(list));
    }
    const Outcome got = feed(pages);
    EXPECT_EQ(got.error, "令牌列表超过 100 页，无法确认读取完整") << is_paged;
    EXPECT_EQ(got.pages, 100U) << is_paged;
  }
}

// The reader keeps a negative remain_quota and a status of 2 as they are, without judging them.
TEST(TokenListingTest, ReadsEveryField) {
  const auto read =
      read_listing_reply(R"({"success":true,"data":[{"id":3,"user_id":9,"name":"n","status":2,)"
                         R"("expired_time":17,"remain_quota":-4,"unlimited_quota":false,"key":"sk-x"}]})");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->items.tokens.size(), 1U);
  // The aggregate order here is id, user_id, name, status, expired_time, remain_quota,
  // unlimited_quota, key.
  EXPECT_EQ(read->items.tokens[0], (Token{3, 9, "n", 2, 17, -4, false, "sk-x"}));
}

// The reader on its own: what it builds of the envelope, how many items it counts, and how many
// of them, from the first on, it takes for tokens.
TEST(TokenListingTest, ReaderTable) {
  const std::string t1 = token_json(1).dump();
  const std::string t2 = token_json(2).dump();
  // The outer object, the data array and the token object are three levels, so 125 more brackets
  // make 128, which is still read. The row after it adds one more level and must be refused.
  const std::string deep_member = std::string(125, '[') + std::string(125, ']');  // 128 levels in all
  // envelope is the reply as dumped, with the token list emptied. count is every element of that
  // list. tokens are the elements from the first on that read whole, up to the first that does
  // not, as in "a bad element between" giving 3 and 1.
  const struct {
    const char* name;
    std::string body;
    const char* envelope;  // nullptr: not read
    std::size_t count = 0;
    std::size_t tokens = 0;
  } cases[] = {
      {"paged", R"({"success":true,"data":{"items":[)" + t1 + "," + t2 + R"(],"total":2,"page":1}})",
       R"({"data":{"items":[],"page":1,"total":2},"success":true})", 2, 2},
      {"unpaged", R"({"success":true,"data":[)" + t1 + "]}", R"({"data":[],"success":true})", 1, 1},
      {"a token member twice",
       R"({"data":[{"id":1,"user_id":1,"name":"a","status":1,"expired_time":-1,)"
       R"("remain_quota":0,"unlimited_quota":true,"id":2}]})",
       R"({"data":[]})", 1, 0},
      {"other members, twice and nested",
       R"({"data":[{"x":1,"x":{"id":"no","a":[1,{"b":null}]},)" + t1.substr(1) + "]}", R"({"data":[]})", 1, 1},
      {"a bad element first", R"({"data":[[1],)" + t1 + "," + t2 + "]}", R"({"data":[]})", 3, 0},
      {"a bad element between", R"({"data":[)" + t1 + R"(,"t",)" + t2 + "]}", R"({"data":[]})", 3, 1},
      {"id as 1.0", R"({"data":[)" + with(token_json(1), "id", 1.0).dump() + "]}", R"({"data":[]})", 1, 0},
      {"id above i64", R"({"data":[)" + with(token_json(1), "id", 9223372036854775808ULL).dump() + "]}",
       R"({"data":[]})", 1, 0},
      {"key null", R"({"data":[)" + with(token_json(1), "key", nullptr).dump() + "]}", R"({"data":[]})", 1, 0},
      {"key absent", R"({"data":[)" + without(token_json(1), "key").dump() + "]}", R"({"data":[]})", 1, 1},
      {"items elsewhere are plain values", R"({"meta":{"items":[1]},"data":{"items":[)" + t1 + R"(],"total":1}})",
       R"({"data":{"items":[],"total":1},"meta":{"items":[1]}})", 1, 1},
      {"data twice: the last counts", R"({"data":[)" + t1 + R"(],"data":{"items":[],"total":0}})",
       R"({"data":{"items":[],"total":0}})", 0, 0},
      {"items twice: the last counts", R"({"data":{"items":[)" + t1 + R"(],"items":null}})",
       R"({"data":{"items":null}})", 0, 0},
      {"not an envelope", "[1,{\"data\":[2]}]", "[1,{\"data\":[2]}]", 0, 0},
      {"nesting at the limit", R"({"data":[{"x":)" + deep_member + "," + t1.substr(1) + "]}", R"({"data":[]})", 1, 1},
      {"nesting beyond the limit", R"({"data":[{"x":[)" + deep_member + "]," + t1.substr(1) + "]}", nullptr},
      {"text after the value", R"({"data":[]} x)", nullptr},
      {"a byte-order mark", "\xEF\xBB\xBF{\"data\":[]}", nullptr},
      {"a name that is not UTF-8", R"({"data":[{"name":")" + std::string("\xC3\x28") + R"("}]})", nullptr},
      {"cut short", R"({"data":[)" + t1, nullptr},
      {"empty", "", nullptr},
  };
  for (const auto& c : cases) {
    const auto read = read_listing_reply(c.body);
    // A refused body must yield no value at all, and an accepted one is then compared on envelope,
    // count and tokens.
    ASSERT_EQ(read.has_value(), c.envelope != nullptr) << c.name << ": " << (read ? "" : read.error());
    if (!read) continue;
    // dump writes keys in sorted order, which is why the expected envelopes put data before
    // success.
    EXPECT_EQ(read->envelope.dump(), c.envelope) << c.name;
    EXPECT_EQ(read->items.count, c.count) << c.name;
    EXPECT_EQ(read->items.tokens.size(), c.tokens) << c.name;
  }
}

}  // namespace
}  // namespace quillfen::setup
