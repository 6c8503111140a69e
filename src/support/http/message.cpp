// The parts of an HTTP message that need no connection: status texts, addresses as shown in
// errors, form encoding, request building and reading a reply.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/http/http.h"
#include "support/json.h"
#include "support/text.h"

namespace quillfen::http {
namespace {

// Writes text in form encoding: ASCII letters, digits and "*-._" pass unchanged, a space becomes
// "+", and every other byte, each byte of a multi-byte UTF-8 character included, becomes "%" and
// two upper-case hex digits.
void append_form_component(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '*' ||
        byte == '-' || byte == '.' || byte == '_') {
      out.push_back(c);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High nibble first, then low nibble: "/" (0x2F) gives "%2F".
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
}

}  // namespace

std::string without_password(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto start = scheme_end + 3;
  // The authority ends at the first "/", "?" or "#" after the scheme, or at the end of the text.
  const auto end = std::min(url.find_first_of("/?#", start), url.size());
  const std::string_view authority = url.substr(start, end - start);
  // Everything from the first ":" up to the last "@" counts as the password, so a password holding
  // ":" or "@" is removed whole.
  const auto at = authority.rfind('@');
  const auto colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return std::string(url);
  std::string out(url);
  out.erase(start + colon, at - colon);
  return out;
}

std::string shown_address(std::string_view url) {
  std::string out = without_password(url);
  const auto question = out.find('?');
  if (question == std::string::npos) return out.substr(0, out.find('#'));
  std::string_view query = std::string_view(out).substr(question + 1);
  query = query.substr(0, query.find('#'));
  std::string shown = out.substr(0, question + 1);
  bool first = true;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (!first) shown += '&';
    first = false;
    if (const auto eq = part.find('='); eq != std::string_view::npos) {
      shown += part.substr(0, eq + 1);
      shown += "…";
    } else if (!part.empty()) {
      shown += "…";
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return shown;
}

// Reads a Content-Length value strictly: one to twenty ASCII digits, twenty being the length of
// the largest 64-bit value. Signs, spaces and anything above UINT64_MAX give nullopt; leading
// zeros are accepted.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.empty() || value.size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so n * 10 + digit never wraps.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Codes not listed give a placeholder phrase rather than an empty view, so status_text reads e.g.
// "799 <unknown status code>".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// For example, 404 gives "404 Not Found".
std::string status_text(int status) { return fmt::format("{} {}", status, reason_phrase(status)); }

// Pairs keep their given order and are joined by "&". Each pair always gets "=", even with an
// empty value, and repeated names are kept. An empty list gives "".
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    append_form_component(out, name);
    out.push_back('=');
    append_form_component(out, value);
  }
  return out;
}

Request& Request::bearer(std::string_view token) {
  headers.push_back(Header{"Authorization", fmt::format("Bearer {}", token), true});
  return *this;
}

// Any Content-Type already present, in any letter case, is removed first, so the request ends with
// exactly one.
Request& Request::json_body(const nlohmann::json& value) {
  body = value.dump();
  std::erase_if(headers, [](const Header& h) { return text::iequals_ascii(h.name, "Content-Type"); });
  headers.push_back(Header{"Content-Type", "application/json", false});
  return *this;
}

// Appends without replacing, so the same name can appear more than once.
Request& Request::header(std::string name, std::string value) {
  headers.push_back(Header{std::move(name), std::move(value), false});
  return *this;
}

// The name is matched ignoring ASCII case, and the first match wins. The view points into this
// response's stored value and is valid only as long as that value.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::iequals_ascii(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

// Errors name the address through shown_address, so a password or query value in the URL never
// reaches the message.
std::expected<nlohmann::json, Error> Response::json() const {
  auto fail = [this](std::string_view why) {
    return std::unexpected(
        Error{Error::Kind::Decode, fmt::format("error decoding response body from {}: {}", shown_address(url), why)});
  };
  // The parser would skip a byte-order mark silently; JSON sent over the wire must not carry one.
  if (body.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the JSON value");
  auto value = jsonx::parse(body);
  if (!value) return fail(value.error());
  return std::move(*value);
}

}  // namespace quillfen::http
