#include "support/url/url.h"

#include "support/url/encoding.h"

namespace quillfen::url {

std::string encode_path_segment(std::string_view text) {
  return detail::percent_encode(text, detail::EncodeSet::segment);
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ftp") return 21;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::path_string() const {
  // 1. If url has an opaque path, then return url's path.
  if (opaque_path_) return *opaque_path_;
  // 2-3. Otherwise "/" before each segment.
  std::string output;
  for (const auto& segment : path_) {
    output.push_back('/');
    output += segment;
  }
  return output;
}

std::string Url::serialize(bool exclude_fragment) const {
  // 1. Let output be url's scheme and U+003A (:) concatenated.
  std::string output = scheme_ + ":";
  // 2. If url's host is non-null: "//", credentials, host and port.
  if (host_) {
    output += "//";
    if (has_credentials()) {
      output += username_;
      if (!password_.empty()) output += ":" + password_;
      output.push_back('@');
    }
    output += host_->serialized;
    if (port_) output += ":" + std::to_string(*port_);
  }
  // 3. "/." keeps a path starting with an empty segment from reading as a host.
  if (!host_ && !opaque_path_ && path_.size() > 1 && path_[0].empty()) output += "/.";
  // 4. Append the result of URL path serializing url to output.
  output += path_string();
  // 5. If url's query is non-null, append "?" and the query.
  if (query_) output += "?" + *query_;
  // 6. If exclude fragment is false and url's fragment is non-null, "#" and the fragment.
  if (!exclude_fragment && fragment_) output += "#" + *fragment_;
  return output;
}

std::string Url::href() const { return serialize(); }

std::string Url::origin() const {
  // §4.7 origin, serialized (§ "serialization of an origin" in HTML).
  if (scheme_ == "blob") {
    // The origin of the URL the path names, when it is http(s); no blob URL store here.
    const auto path_url = parse(path_string());
    if (path_url && (path_url->scheme_ == "http" || path_url->scheme_ == "https")) {
      return path_url->origin();
    }
    return "null";
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss") {
    std::string output = scheme_ + "://" + host_->serialized;
    if (port_) output += ":" + std::to_string(*port_);
    return output;
  }
  // "file" and every other scheme: an opaque origin.
  return "null";
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host() const {
  if (!host_) return "";
  if (!port_) return host_->serialized;
  return host_->serialized + ":" + std::to_string(*port_);
}

std::string Url::hostname() const { return host_ ? host_->serialized : ""; }

std::string Url::port() const { return port_ ? std::to_string(*port_) : ""; }

std::string Url::pathname() const { return path_string(); }

std::string Url::search() const {
  if (!query_ || query_->empty()) return "";
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return "";
  return "#" + *fragment_;
}

}  // namespace quillfen::url
