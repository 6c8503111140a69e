#include "newapi/secret_text.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

#include "core/command.h"

namespace quillfen {

void wipe(std::string& s) {
  s.resize(s.capacity());
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

namespace {

// Appends a JSON string literal; escapes only what JSON requires, UTF-8 goes as it is.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

SecretText json_object_text(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  std::vector<std::pair<std::string_view, std::string_view>> sorted(members);
  std::ranges::sort(sorted, {}, &std::pair<std::string_view, std::string_view>::first);
  // Worst case: every byte escaped as \u00XX (6 bytes), plus quotes, colons, commas and braces.
  std::size_t size = 2;
  for (const auto& [key, value] : sorted) size += 6 * (key.size() + value.size()) + 6;
  SecretText text;
  std::string& out = text.str();
  out.reserve(size);
  out += '{';
  for (const auto& [key, value] : sorted) {
    if (out.size() > 1) out += ',';
    append_json_string(out, key);
    out += ':';
    append_json_string(out, value);
  }
  out += '}';
  return text;
}

Result<SecretText> secret_arg(const Args& args, std::string_view key) {
  auto value = args.text(key);
  if (!value) return std::unexpected(std::move(value).error());
  SecretText secret(std::move(*value));
  wipe(*value);  // a short text moved out of its inline buffer leaves its bytes there
  return secret;
}

}  // namespace quillfen
