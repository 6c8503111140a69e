// libFuzzer target for the TOML document. A document that parses renders back to its input byte
// for byte; after edits (each value written anew in its normal form, and the edits the Codex
// set-up makes) it still parses, and to the same tree as the one edited.
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "check.h"
#include "support/toml/toml.h"

namespace toml = quillfen::toml;
using quillfen::fuzz::fail;

namespace {

// The parser takes 128 header parts, then 128 levels on a key/value line: about 256 in all.
constexpr int kMaxDepth = 300;

std::string diff_tables(const toml::Table& a, const toml::Table& b, const std::string& path, int depth);

std::string diff_values(const toml::Value& a, const toml::Value& b, const std::string& path, int depth) {
  if (a.kind() != b.kind()) {
    return path + ": " + std::string(toml::kind_name(a.kind())) + " became " + std::string(toml::kind_name(b.kind()));
  }
  bool same = true;
  switch (a.kind()) {
    case toml::ValueKind::String: same = *a.as_string() == *b.as_string(); break;
    case toml::ValueKind::Integer: same = a.as_integer() == b.as_integer(); break;
    case toml::ValueKind::Float: {
      const double x = *a.as_float(), y = *b.as_float();
      // A NaN is written as "nan" whatever its sign (toml-test, too, takes "-nan" for "nan"); any
      // other float keeps every bit, the sign of a zero included.
      same = std::isnan(x) ? std::isnan(y) : std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
      break;
    }
    case toml::ValueKind::Boolean: same = a.as_bool() == b.as_bool(); break;
    case toml::ValueKind::Array: {
      const auto& x = *a.as_array();
      const auto& y = *b.as_array();
      if (x.size() != y.size()) return path + ": array length changed";
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (auto d = diff_values(x[i], y[i], path + "[" + std::to_string(i) + "]", depth + 1); !d.empty()) return d;
      }
      break;
    }
    case toml::ValueKind::InlineTable: return diff_tables(*a.as_inline_table(), *b.as_inline_table(), path, depth + 1);
    default: same = *a.as_datetime() == *b.as_datetime(); break;
  }
  return same ? std::string() : path + ": value changed";
}

std::string diff_items(const toml::Item& a, const toml::Item& b, const std::string& path, int depth) {
  if (depth > kMaxDepth) return path + ": nested deeper than the parser allows";
  if (a.kind() != b.kind()) return path + ": " + std::string(a.type_name()) + " became " + std::string(b.type_name());
  if (a.is_value()) return diff_values(*a.as_value(), *b.as_value(), path, depth);
  if (a.is_table()) return diff_tables(*a.as_table(), *b.as_table(), path, depth + 1);
  if (a.is_array_of_tables()) {
    const auto& x = *a.as_array_of_tables();
    const auto& y = *b.as_array_of_tables();
    if (x.size() != y.size()) return path + ": array of tables length changed";
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (auto d = diff_tables(x[i], y[i], path + "[" + std::to_string(i) + "]", depth + 1); !d.empty()) return d;
    }
  }
  return {};
}

// Key order may change (a new value is written where new items go); the tree may not.
std::string diff_tables(const toml::Table& a, const toml::Table& b, const std::string& path, int depth) {
  if (depth > kMaxDepth) return path + ": nested deeper than the parser allows";
  if (a.size() != b.size()) return path + ": " + std::to_string(a.size()) + " keys became " + std::to_string(b.size());
  for (const toml::Entry& e : a.entries()) {
    const toml::Item* other = b.get(e.key().name());
    if (other == nullptr) return path + ": key \"" + e.key().name() + "\" is gone";
    if (auto d = diff_items(e.item(), *other, path + "." + e.key().name(), depth); !d.empty()) return d;
  }
  return {};
}

// The same value as code would make it: no source text, so the renderer writes its normal form.
toml::Value fresh(const toml::Value& v, int depth);

toml::Table fresh_table(const toml::Table& t, int depth) {
  toml::Table out;
  for (const toml::Entry& e : t.entries()) out.set(e.key().name(), fresh(*e.item().as_value(), depth + 1));
  return out;
}

toml::Value fresh(const toml::Value& v, int depth) {
  switch (v.kind()) {
    case toml::ValueKind::String: return {*v.as_string()};
    case toml::ValueKind::Integer: return {*v.as_integer()};
    case toml::ValueKind::Float: return {*v.as_float()};
    case toml::ValueKind::Boolean: return {*v.as_bool()};
    case toml::ValueKind::Array: {
      toml::Array a;
      for (const toml::Value& x : v.as_array()->values()) a.push_back(fresh(x, depth + 1));
      return {std::move(a)};
    }
    case toml::ValueKind::InlineTable: {
      // Dotted keys inside an inline table hold tables, which only the parser makes; keep those as read.
      const toml::Table& t = *v.as_inline_table();
      for (const toml::Entry& e : t.entries()) {
        if (!e.item().is_value()) return v;
      }
      return toml::Value::inline_table(fresh_table(t, depth));
    }
    default: return {*v.as_datetime()};
  }
}

// Writes every value of `t` anew in place (set keeps the value's place and its comment).
void refresh_values(toml::Table& t, int depth) {
  if (depth > kMaxDepth) return;
  for (toml::Entry& e : t.entries()) {
    toml::Item& item = e.item();
    if (item.is_value()) {
      t.set(e.key().name(), fresh(*item.as_value(), depth));
    } else if (item.is_table()) {
      refresh_values(*item.as_table(), depth + 1);
    } else if (item.is_array_of_tables()) {
      for (toml::Table& element : item.as_array_of_tables()->tables()) refresh_values(element, depth + 1);
    }
  }
}

// What the Codex set-up does to a user's config.toml.
bool apply_provider_edits(toml::Document& doc) {
  toml::Table& root = doc.root();
  root.set("model", "gpt-5");
  root.set("model_provider", "newapi");
  auto providers = root.get_or_insert_table("model_providers");
  if (!providers) return false;
  (*providers)->set_implicit(true);
  toml::Table entry;
  entry.set("name", "New API");
  entry.set("base_url", "https://gateway.example:88/v1");
  entry.set("env_key", "NEWAPI_API_KEY");
  entry.set("wire_api", "responses");
  toml::Item* existing = (*providers)->get("newapi");
  if (existing != nullptr && existing->is_table()) {
    existing->as_table()->replace_contents(std::move(entry));
  } else {
    (*providers)->insert("newapi", toml::Item(std::move(entry)));
  }
  auto windows = root.get_or_insert_table("windows");
  if (windows) (*windows)->set("sandbox", "elevated");
  return true;
}

void check_edit(const toml::Document& edited, const std::string& input, const char* what) {
  const std::string text = edited.to_string();
  auto again = toml::parse(text);
  if (!again) {
    fail(std::string(what) + " gave text that does not parse: " + again.error().message + " at line " +
             std::to_string(again.error().line),
         input, text);
  }
  if (auto d = diff_tables(edited.root(), again->root(), "", 0); !d.empty()) {
    fail(std::string(what) + " gave text that reads back differently: " + d, input, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(quillfen::fuzz::as_text(data, size));
  auto doc = toml::parse(input);
  if (!doc) return 0;
  if (const std::string out = doc->to_string(); out != input)
    fail("an unedited document renders differently", input, out);

  toml::Document refreshed = *doc;
  refresh_values(refreshed.root(), 0);
  check_edit(refreshed, input, "writing every value anew");

  toml::Document configured = *doc;
  if (apply_provider_edits(configured)) check_edit(configured, input, "the provider edits");
  return 0;
}
