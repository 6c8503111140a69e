// JSON on nlohmann-json: strict reading for our own records, and the two writers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillfen {

// Untyped values: object keys in ascending byte order, as untyped data is passed on.
using json = nlohmann::json;
// Records written in a fixed key order.
using ojson = nlohmann::ordered_json;

namespace jsonx {

// Deeper nesting is refused wherever JSON is read: copying, writing and freeing a value recurse
// once per level, and a small reply nested a hundred thousand deep would exhaust the stack.
inline constexpr int kMaxDepth = 128;

struct ParseOptions {
  bool reject_duplicate_keys = false;
};

// One JSON value with JSON white space around it: no byte-order mark, no text after the value,
// no nesting deeper than kMaxDepth. The error text names the position ("... at line 1, column 5").
std::expected<json, std::string> parse(std::string_view text, ParseOptions options = {});

// The error for text whose arrays and objects nest deeper than `max_depth`, found by a scan that
// builds nothing; nullopt when the nesting is within it (or the text is not JSON at all, which
// the parser then reports).
std::optional<std::string> nesting_error(std::string_view text, int max_depth = kMaxDepth);

// Compact text, non-ASCII written as is and "/" not escaped.
std::string dump(const json& value);
std::string dump(const ojson& value);

// A JSON integer that fits a signed 64-bit integer; fractions, exponent forms and larger
// unsigned values give nullopt.
std::optional<std::int64_t> as_i64(const json& value);
std::optional<std::int64_t> as_i64(const ojson& value);

// What a value is, worded for "invalid type: ..., expected ..." messages.
std::string describe(const json& value);

// The member `key` of an object, or nullptr.
const json* member(const json& object, std::string_view key);
// The member as a string, or nullptr when absent or not a string.
const std::string* string_member(const json& object, std::string_view key);

}  // namespace jsonx
}  // namespace quillfen
