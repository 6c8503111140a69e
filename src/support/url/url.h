// URLs as the WHATWG URL Standard defines them: the basic URL parser (§4.4),
// the URL serializer (§4.5) and the URL API getters (§6.1).
//
// Input is UTF-8; invalid sequences are read as U+FFFD, as browsers do after
// decoding. No function here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::url {

// What kind of host a URL has (URL Standard §3.1).
enum class HostKind : std::uint8_t { domain, ipv4, ipv6, opaque, empty };

// A host, kept in its serialized form (§3.6); IPv6 includes the brackets.
struct Host {
  HostKind kind = HostKind::empty;
  std::string serialized;
};

namespace detail {
class Parser;
}

// A URL record (§4.1), as parse() makes it.
class Url {
 public:
  // §6.1 URL API getters; each returns what the standard's getter returns.
  std::string href() const;
  std::string origin() const;
  std::string protocol() const;
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  std::string host() const;
  std::string hostname() const;
  std::string port() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;

  // The record itself, for checks the getters cannot answer (an empty query
  // "?" and no query both give search() == "").
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }
  bool has_host() const { return host_.has_value(); }
  const std::optional<Host>& host_record() const { return host_; }
  std::optional<std::uint16_t> port_number() const { return port_; }
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  bool has_query() const { return query_.has_value(); }
  bool has_fragment() const { return fragment_.has_value(); }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // §4.5 URL serializer.
  std::string serialize(bool exclude_fragment = false) const;

 private:
  friend class detail::Parser;

  std::string path_string() const;  // §4.5 URL path serializer

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;           // when the path is a list of segments
  std::optional<std::string> opaque_path_;  // when the path is opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// §4.4 basic URL parser with an optional base URL; nullopt on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// One URL path segment: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string encode_path_segment(std::string_view text);

// The special schemes and their default ports.
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace quillfen::url
