// libFuzzer target for the strict JSON reader. Whatever the input (deep nesting included) the
// reader answers without crashing; a value it accepts is written compactly, reads back equal and
// is written the same again; refusing duplicate keys only ever refuses more. The token listing's
// own reader (simdjson) is held against it: never more lenient (it may refuse a number that
// simdjson cannot read, such as an integer beyond 64 bits), the same value outside the items,
// the same count of items, and every item it takes for a token is one in the tree too.
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "setup/token_listing.h"
#include "support/json.h"

namespace jsonx = quillfen::jsonx;
using quillfen::json;
using quillfen::fuzz::fail;

namespace {

// The readers' helpers on every value, walked without recursion so that depth is the reader's
// business alone.
void visit_all(const json& root) {
  std::vector<std::pair<const json*, int>> stack{{&root, root.is_structured() ? 1 : 0}};
  while (!stack.empty()) {
    const auto [value, depth] = stack.back();
    const json& v = *value;
    stack.pop_back();
    if (depth > jsonx::kMaxDepth) fail("accepted nesting deeper than the limit");
    (void)jsonx::describe(v);
    if (const auto n = jsonx::as_i64(v)) {
      if (!v.is_number_integer() || v != json(*n)) fail("as_i64 changed an integer", jsonx::dump(v));
    }
    if (v.is_object()) {
      for (const auto& [key, member] : v.items()) {
        if (jsonx::member(v, key) != &member) fail("member() missed a key", key);
        stack.emplace_back(&member, member.is_structured() ? depth + 1 : depth);
      }
    } else if (v.is_array()) {
      for (const json& element : v) stack.emplace_back(&element, element.is_structured() ? depth + 1 : depth);
    }
  }
}

// The token a tree holds, by the listing's rules (members given twice are lost in a tree).
std::optional<quillfen::setup::Token> tree_token(const json& item) {
  if (!item.is_object()) return std::nullopt;
  quillfen::setup::Token t;
  for (const auto& [name, slot] : {std::pair<const char*, std::int64_t*>{"id", &t.id},
                                   {"user_id", &t.user_id},
                                   {"status", &t.status},
                                   {"expired_time", &t.expired_time},
                                   {"remain_quota", &t.remain_quota}}) {
    const json* v = jsonx::member(item, name);
    const auto n = v != nullptr ? jsonx::as_i64(*v) : std::nullopt;
    if (!n) return std::nullopt;
    *slot = *n;
  }
  const json* name = jsonx::member(item, "name");
  const json* unlimited = jsonx::member(item, "unlimited_quota");
  const json* key = jsonx::member(item, "key");
  if (name == nullptr || !name->is_string() || unlimited == nullptr || !unlimited->is_boolean()) return std::nullopt;
  if (key != nullptr && !key->is_string()) return std::nullopt;
  t.name = name->get<std::string>();
  t.unlimited_quota = unlimited->get<bool>();
  if (key != nullptr) t.key = key->get<std::string>();
  return t;
}

void check_listing_reader(std::string_view text, const std::expected<json, std::string>& tree, bool duplicates) {
  const auto read = quillfen::setup::read_listing_reply(text);
  if (!read) {
    if (tree && read.error() != simdjson::error_message(simdjson::NUMBER_ERROR)) {
      fail("the listing reader refused what the JSON reader read: " + read.error(), std::string(text));
    }
    return;
  }
  if (!tree) fail("the listing reader read what the JSON reader refused: " + tree.error(), std::string(text));
  // The tree with its items array emptied, as the listing reader leaves it.
  json expected = *tree;
  json items = json::array();
  json* slot = nullptr;
  if (json* data = expected.is_object() && expected.contains("data") ? &expected["data"] : nullptr) {
    if (data->is_array()) slot = data;
    if (data->is_object() && data->contains("items") && (*data)["items"].is_array()) slot = &(*data)["items"];
  }
  if (slot != nullptr) std::swap(items, *slot);
  if (read->envelope != expected) fail("the listing reader read another envelope", std::string(text));
  if (read->items.count != items.size()) fail("the listing reader counted other items", std::string(text));
  const auto& tokens = read->items.tokens;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tree_token(items[i]) != tokens[i]) fail("the listing reader read another token", std::string(text));
  }
  // The first item it does not take is no token in the tree either, unless a member was given
  // twice, which only it can see.
  if (tokens.size() < items.size() && !duplicates && tree_token(items[tokens.size()])) {
    fail("the listing reader refused a token", std::string(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quillfen::fuzz::as_text(data, size);
  const auto lenient = jsonx::parse(text);
  const auto strict = jsonx::parse(text, {.reject_duplicate_keys = true});
  if (strict && !lenient) fail("refusing duplicate keys accepted what the plain reader refused", std::string(text));
  if (strict && *strict != *lenient) fail("refusing duplicate keys read another value", std::string(text));
  check_listing_reader(text, lenient, !strict);
  if (!lenient) return 0;
  if (text.starts_with("\xEF\xBB\xBF")) fail("a byte-order mark was accepted");

  visit_all(*lenient);
  const std::string written = jsonx::dump(*lenient);
  const auto again = jsonx::parse(written);
  if (!again) fail("written JSON does not read back: " + again.error(), std::string(text), written);
  if (*again != *lenient) fail("written JSON reads back as another value", std::string(text), written);
  if (jsonx::dump(*again) != written) fail("written JSON is written differently the second time", written);
  return 0;
}
