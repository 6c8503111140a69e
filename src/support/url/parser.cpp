// URL Standard §4.4 basic URL parser (no url or state override: this module
// has no setters). Each case of the switch is one state; comments name the
// standard's steps.
//
// The machine walks bytes of the input after it has been made valid UTF-8.
// Every code point it compares against is ASCII, a byte >= 0x80 is never one
// of them, and percent-encoding a code point equals percent-encoding its
// UTF-8 bytes, so walking bytes gives the same result as walking code points.
#include <algorithm>
#include <cstddef>
#include <iterator>

#include "support/text.h"
#include "support/url/encoding.h"
#include "support/url/host.h"
#include "support/url/url.h"

namespace quillfen::url {
namespace detail {
namespace {

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

constexpr int kEof = -1;

// C0 control or space (§4.4 step 1).
constexpr bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Windows drive letter: an ASCII alpha then ":" or "|".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Normalized Windows drive letter: the second code point is ":".
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// "Starts with a Windows drive letter".
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Single-dot URL path segment: "." or "%2e", ASCII case-insensitively.
bool is_single_dot(std::string_view s) { return s == "." || text::iequals_ascii(s, "%2e"); }

// Double-dot URL path segment.
bool is_double_dot(std::string_view s) {
  return s == ".." || text::iequals_ascii(s, ".%2e") || text::iequals_ascii(s, "%2e.") ||
         text::iequals_ascii(s, "%2e%2e");
}

// §4.4 steps 1-2: strip leading and trailing C0 control or space, then
// remove all ASCII tab or newline.
std::string clean_input(std::string_view raw) {
  const std::string valid = utf8_sanitize(raw);
  std::string_view view = valid;
  while (!view.empty() && is_c0_or_space(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_c0_or_space(view.back())) view.remove_suffix(1);
  std::string out;
  out.reserve(view.size());
  std::copy_if(view.begin(), view.end(), std::back_inserter(out), [](char c) { return !is_tab_or_newline(c); });
  return out;
}

}  // namespace

class Parser {
 public:
  Parser(std::string_view input, const Url* base) : input_(clean_input(input)), base_(base) {}

  std::optional<Url> run();

 private:
  // The code point at pointer, or kEof.
  int c() const { return at(pointer_); }
  int at(std::ptrdiff_t p) const {
    return p >= 0 && static_cast<std::size_t>(p) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(p)])
               : kEof;
  }
  // "remaining": the code points after pointer.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next <= input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  // From pointer to the end of input.
  std::string_view rest() const { return std::string_view(input_).substr(static_cast<std::size_t>(pointer_)); }
  bool special() const { return is_special_scheme(url_.scheme_); }
  // c is "/" or, in a special URL, "\".
  bool is_slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }

  void shorten_path();
  bool step();

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::ptrdiff_t pointer_ = 0;
};

// Shorten a URL's path.
void Parser::shorten_path() {
  auto& path = url_.path_;
  // 3. Keep a lone normalized Windows drive letter of a file URL.
  if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  // 4. Remove path's last item, if any.
  if (!path.empty()) path.pop_back();
}

std::optional<Url> Parser::run() {
  // 8. Run the state machine; each run sees c at pointer, then pointer moves
  // on unless it reached EOF.
  for (;; ++pointer_) {
    if (!step()) return std::nullopt;
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
  }
  // 9. Return url.
  return std::move(url_);
}

// One run of the state machine for c; false means failure.
bool Parser::step() {
  const int ch = c();
  switch (state_) {
    case State::scheme_start:
      // 1. An ASCII alpha starts a scheme.
      if (is_ascii_alpha(ch)) {
        buffer_.push_back(ascii_lower(static_cast<char>(ch)));
        state_ = State::scheme;
      } else {
        // 2. Otherwise there is no scheme.
        state_ = State::no_scheme;
        --pointer_;
      }
      return true;

    case State::scheme:
      // 1. ASCII alphanumeric, "+", "-" or "." continue the scheme.
      if (is_ascii_alphanumeric(ch) || ch == '+' || ch == '-' || ch == '.') {
        buffer_.push_back(ascii_lower(static_cast<char>(ch)));
        return true;
      }
      if (ch == ':') {
        // 2.2-2.4. Set url's scheme to buffer.
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme_ == "file") {
          // 2.5. file: goes to the file state.
          state_ = State::file;
        } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          // 2.6. A special base of the same scheme may supply the rest.
          state_ = State::special_relative_or_authority;
        } else if (special()) {
          // 2.7.
          state_ = State::special_authority_slashes;
        } else if (remaining().starts_with('/')) {
          // 2.8.
          state_ = State::path_or_authority;
          ++pointer_;
        } else {
          // 2.9. Set url's path to the empty string: an opaque path.
          url_.opaque_path_ = std::string();
          state_ = State::opaque_path;
        }
        return true;
      }
      // 3. Not a scheme after all: start over in the no scheme state.
      buffer_.clear();
      state_ = State::no_scheme;
      pointer_ = -1;
      return true;

    case State::no_scheme:
      // 1. Without a usable base, a URL without a scheme fails.
      if (base_ == nullptr || (base_->has_opaque_path() && ch != '#')) return false;
      if (base_->has_opaque_path() && ch == '#') {
        // 2. Only a fragment can be added to an opaque-path base.
        url_.scheme_ = base_->scheme_;
        url_.opaque_path_ = base_->opaque_path_;
        url_.query_ = base_->query_;
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else if (base_->scheme_ != "file") {
        // 3.
        state_ = State::relative;
        --pointer_;
      } else {
        // 4.
        state_ = State::file;
        --pointer_;
      }
      return true;

    case State::special_relative_or_authority:
      // 1. "//" means an authority follows.
      if (ch == '/' && remaining().starts_with('/')) {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        // 2. Otherwise relative to base.
        state_ = State::relative;
        --pointer_;
      }
      return true;

    case State::path_or_authority:
      // 1-2.
      if (ch == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        --pointer_;
      }
      return true;

    case State::relative:
      // 1-2. Assert: base's scheme is not "file". Take base's scheme.
      url_.scheme_ = base_->scheme_;
      if (is_slash(ch)) {
        // 3-4.
        state_ = State::relative_slash;
      } else {
        // 5.1. Take everything but the fragment from base.
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (ch == '?') {
          // 5.2.
          url_.query_ = std::string();
          state_ = State::query;
        } else if (ch == '#') {
          // 5.3.
          url_.fragment_ = std::string();
          state_ = State::fragment;
        } else if (ch != kEof) {
          // 5.4. A relative path replaces base's last segment.
          url_.query_.reset();
          shorten_path();
          state_ = State::path;
          --pointer_;
        }
      }
      return true;

    case State::relative_slash:
      if (special() && (ch == '/' || ch == '\\')) {
        // 1.
        state_ = State::special_authority_ignore_slashes;
      } else if (ch == '/') {
        // 2.
        state_ = State::authority;
      } else {
        // 3. Take base's authority; the path is absolute.
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
        state_ = State::path;
        --pointer_;
      }
      return true;

    case State::special_authority_slashes:
      // 1-2. Expect "//" but carry on without it.
      if (ch == '/' && remaining().starts_with('/')) {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = State::special_authority_ignore_slashes;
        --pointer_;
      }
      return true;

    case State::special_authority_ignore_slashes:
      // 1. Skip any further "/" and "\".
      if (ch != '/' && ch != '\\') {
        state_ = State::authority;
        --pointer_;
      }
      return true;

    case State::authority:
      if (ch == '@') {
        // 1.2. A second "@" belongs to the credentials.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        // 1.3.
        at_sign_seen_ = true;
        // 1.4. Split buffer at its first ":" into username and password.
        std::string_view credentials = buffer_;
        if (!password_token_seen_) {
          const std::size_t colon = credentials.find(':');
          percent_encode_append(url_.username_, credentials.substr(0, colon), EncodeSet::userinfo);
          if (colon != std::string_view::npos) {
            password_token_seen_ = true;
            credentials.remove_prefix(colon + 1);
          } else {
            credentials = {};
          }
        }
        if (password_token_seen_) percent_encode_append(url_.password_, credentials, EncodeSet::userinfo);
        // 1.5.
        buffer_.clear();
      } else if (ch == kEof || ch == '?' || ch == '#' || is_slash(ch)) {
        // 2.1. Credentials without a host fail.
        if (at_sign_seen_ && buffer_.empty()) return false;
        // 2.2. Go back to the start of the host.
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::host;
      } else {
        // 3.
        buffer_.push_back(static_cast<char>(ch));
      }
      return true;

    case State::host:
      if (ch == ':' && !inside_brackets_) {
        // 2. A port follows.
        if (buffer_.empty()) return false;
        auto host = parse_host(buffer_, !special());
        if (!host) return false;
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::port;
      } else if (ch == kEof || ch == '?' || ch == '#' || is_slash(ch)) {
        // 3. The host ends.
        --pointer_;
        if (special() && buffer_.empty()) return false;
        auto host = parse_host(buffer_, !special());
        if (!host) return false;
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::path_start;
      } else {
        // 4. Brackets protect the ":" of an IPv6 address.
        if (ch == '[') inside_brackets_ = true;
        if (ch == ']') inside_brackets_ = false;
        buffer_.push_back(static_cast<char>(ch));
      }
      return true;

    case State::port:
      if (is_ascii_digit(ch)) {
        // 1.
        buffer_.push_back(static_cast<char>(ch));
      } else if (ch == kEof || ch == '?' || ch == '#' || is_slash(ch)) {
        // 2.1. The port must be at most 2^16 - 1.
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char digit : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
            if (port > 65535) return false;
          }
          // 2.1.3. A scheme's default port is stored as null.
          if (default_port(url_.scheme_) == port) {
            url_.port_.reset();
          } else {
            url_.port_ = static_cast<std::uint16_t>(port);
          }
          buffer_.clear();
        }
        // 2.3.
        state_ = State::path_start;
        --pointer_;
      } else {
        // 3. Anything else is an invalid port.
        return false;
      }
      return true;

    case State::file:
      // 1-2.
      url_.scheme_ = "file";
      url_.host_ = Host{HostKind::empty, ""};
      if (ch == '/' || ch == '\\') {
        // 3.
        state_ = State::file_slash;
      } else if (base_ != nullptr && base_->scheme_ == "file") {
        // 4.1. Take base's host, path and query.
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (ch == '?') {
          // 4.2.
          url_.query_ = std::string();
          state_ = State::query;
        } else if (ch == '#') {
          // 4.3.
          url_.fragment_ = std::string();
          state_ = State::fragment;
        } else if (ch != kEof) {
          // 4.4. A drive letter replaces base's whole path.
          url_.query_.reset();
          if (!starts_with_windows_drive_letter(rest())) {
            shorten_path();
          } else {
            url_.path_.clear();
          }
          state_ = State::path;
          --pointer_;
        }
      } else {
        // 5.
        state_ = State::path;
        --pointer_;
      }
      return true;

    case State::file_slash:
      if (ch == '/' || ch == '\\') {
        // 1.
        state_ = State::file_host;
      } else {
        // 2.1. Keep base's host and its drive letter.
        if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(rest()) && !base_->path_.empty() &&
              is_normalized_windows_drive_letter(base_->path_[0])) {
            url_.path_.push_back(base_->path_[0]);
          }
        }
        // 2.2.
        state_ = State::path;
        --pointer_;
      }
      return true;

    case State::file_host:
      if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
          // 1.1. A drive letter is no host; buffer goes on into the path.
          state_ = State::path;
        } else if (buffer_.empty()) {
          // 1.2.
          url_.host_ = Host{HostKind::empty, ""};
          state_ = State::path_start;
        } else {
          // 1.3. "localhost" is the empty host.
          auto host = parse_host(buffer_, !special());
          if (!host) return false;
          if (host->serialized == "localhost") host = Host{HostKind::empty, ""};
          url_.host_ = std::move(*host);
          buffer_.clear();
          state_ = State::path_start;
        }
      } else {
        // 2.
        buffer_.push_back(static_cast<char>(ch));
      }
      return true;

    case State::path_start:
      if (special()) {
        // 1.
        state_ = State::path;
        if (ch != '/' && ch != '\\') --pointer_;
      } else if (ch == '?') {
        // 2.
        url_.query_ = std::string();
        state_ = State::query;
      } else if (ch == '#') {
        // 3.
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else if (ch != kEof) {
        // 4.
        state_ = State::path;
        if (ch != '/') --pointer_;
      }
      return true;

    case State::path:
      if (ch == kEof || is_slash(ch) || ch == '?' || ch == '#') {
        const bool slash = is_slash(ch);
        if (is_double_dot(buffer_)) {
          // 1.2. ".." removes the last segment.
          shorten_path();
          if (!slash) url_.path_.emplace_back();
        } else if (is_single_dot(buffer_) && !slash) {
          // 1.3.
          url_.path_.emplace_back();
        } else if (!is_single_dot(buffer_)) {
          // 1.4.1. A file URL's first segment "C|" becomes "C:".
          if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
            buffer_[1] = ':';
          }
          // 1.4.2.
          url_.path_.push_back(buffer_);
        }
        // 1.5.
        buffer_.clear();
        if (ch == '?') {
          // 1.6.
          url_.query_ = std::string();
          state_ = State::query;
        } else if (ch == '#') {
          // 1.7.
          url_.fragment_ = std::string();
          state_ = State::fragment;
        }
      } else {
        // 2.3. UTF-8 percent-encode c using the path percent-encode set.
        const char byte = static_cast<char>(ch);
        percent_encode_append(buffer_, std::string_view(&byte, 1), EncodeSet::path);
      }
      return true;

    case State::opaque_path:
      if (ch == '?') {
        // 1.
        url_.query_ = std::string();
        state_ = State::query;
      } else if (ch == '#') {
        // 2.
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else if (ch == ' ') {
        // 3. A space just before "?" or "#" is encoded so it cannot be lost.
        const auto next = remaining();
        *url_.opaque_path_ += (next.starts_with('?') || next.starts_with('#')) ? "%20" : " ";
      } else if (ch != kEof) {
        // 4. UTF-8 percent-encode c using the C0 control percent-encode set.
        const char byte = static_cast<char>(ch);
        percent_encode_append(*url_.opaque_path_, std::string_view(&byte, 1), EncodeSet::c0_control);
      }
      return true;

    case State::query:
      if (ch == '#' || ch == kEof) {
        // 2.1-2.3. Encode buffer with the (special-)query percent-encode set.
        percent_encode_append(*url_.query_, buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
        buffer_.clear();
        if (ch == '#') {
          // 2.4.
          url_.fragment_ = std::string();
          state_ = State::fragment;
        }
      } else {
        // 3. Append c to buffer.
        buffer_.push_back(static_cast<char>(ch));
      }
      return true;

    case State::fragment:
      // 1. UTF-8 percent-encode c using the fragment percent-encode set.
      if (ch != kEof) {
        const char byte = static_cast<char>(ch);
        percent_encode_append(*url_.fragment_, std::string_view(&byte, 1), EncodeSet::fragment);
      }
      return true;
  }
  return false;
}

}  // namespace detail

std::optional<Url> parse(std::string_view input, const Url* base) { return detail::Parser(input, base).run(); }

}  // namespace quillfen::url
