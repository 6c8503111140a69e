/*
 * Reads JSON strictly on top of nlohmann-json and offers small helpers for its values. Before the
 * parser sees the text, parse refuses a byte-order mark, a NUL byte and too-deep nesting, the last
 * found by nesting_error's scan. It can also catch repeated object keys through a parser callback,
 * and it turns parser exceptions into messages without their bracketed prefix. Each dump and
 * as_i64 pair shares one template, so json and ojson behave alike.
 */
#include "support/json.h"

#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace quillfen::jsonx {
namespace {

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the rest reads well.
std::string plain_message(const std::exception& e) {
  // "[json.exception.parse_error.101] parse error at …" becomes "parse error at …"; a message with
  // no "] " is kept whole.
  std::string_view m = e.what();
  if (!m.empty() && m.front() == '[') {
    const auto close = m.find("] ");
    if (close != std::string_view::npos) m.remove_prefix(close + 2);
  }
  return std::string(m);
}

template <class J>
std::string dump_impl(const J& value) {
  // Indent -1 gives compact text and false keeps non-ASCII as is. With replace, invalid UTF-8 in
  // strings is written as replacement characters instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

template <class J>
std::optional<std::int64_t> as_i64_impl(const J& v) {
  // Unsigned is tested first because nlohmann counts unsigned numbers as integers too; a value
  // above INT64_MAX gives nullopt.
  if (v.is_number_unsigned()) {
    const auto u = v.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.template get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> nesting_error(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '\n':
        ++line;
        line_start = i + 1;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) {
          return fmt::format("nesting deeper than {} levels at line {}, column {}", max_depth, line,
                             i - line_start + 1);
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

std::expected<json, std::string> parse(std::string_view text, ParseOptions options) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value at line 1, column 1 (byte-order mark)");
  // nlohmann-json takes a NUL byte for the end of the text and would pass over whatever follows
  // it. JSON text holds none: control characters inside strings are escaped.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(fmt::format("a NUL byte at offset {}", nul));
  }
  if (auto deep = nesting_error(text)) return std::unexpected(std::move(*deep));
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  json::parser_callback_t callback = nullptr;
  if (options.reject_duplicate_keys) {
    // Keeps one key set per open object, pushed and popped on its start and end events. Only the
    // first repeated key is remembered, and returning true keeps every value.
    callback = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
      switch (event) {
        case json::parse_event_t::object_start: seen.emplace_back(); break;
        case json::parse_event_t::object_end:
          if (!seen.empty()) seen.pop_back();
          break;
        case json::parse_event_t::key:
          if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
            duplicate = parsed.get<std::string>();
          }
          break;
        default: break;
      }
      return true;
    };
  }
  try {
    // true makes errors throw, and false makes comments a syntax error. A duplicate is reported
    // only after the whole text has parsed, so a syntax error elsewhere is reported instead.
    json value = json::parse(text.begin(), text.end(), callback, true, false);
    if (!duplicate.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicate));
    return value;
  } catch (const json::exception& e) {
    return std::unexpected(plain_message(e));
  }
}

std::string dump(const json& value) { return dump_impl(value); }
std::string dump(const ojson& value) { return dump_impl(value); }

std::optional<std::int64_t> as_i64(const json& value) { return as_i64_impl(value); }
std::optional<std::int64_t> as_i64(const ojson& value) { return as_i64_impl(value); }

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", dump(v));
    case json::value_t::string: return fmt::format("string {}", dump(v));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const json& object, std::string_view key) {
  const json* m = member(object, key);
  // The pointer refers into object and stays valid only while object is unchanged.
  return m != nullptr && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

}  // namespace quillfen::jsonx
