// libFuzzer target for the strict JSON reader. Whatever the input (deep nesting included) the
// reader answers without crashing; a value it accepts is written compactly, reads back equal and
// is written the same again; refusing duplicate keys only ever refuses more.
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quillfen::fuzz::as_text(data, size);
  const auto lenient = jsonx::parse(text);
  const auto strict = jsonx::parse(text, {.reject_duplicate_keys = true});
  if (strict && !lenient) fail("refusing duplicate keys accepted what the plain reader refused", std::string(text));
  if (strict && *strict != *lenient) fail("refusing duplicate keys read another value", std::string(text));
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
