/*
 * Decides whether the page may open an address by matching it against the opener's glob patterns.
 * Allowed addresses go to the platform launcher; any other address gets a refusal text instead.
 */
#include "shell/opener.h"

#include <algorithm>

#include <fmt/format.h>

namespace quillfen::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy matching with one backtrack point: the last "*" seen.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_allowed(std::string_view url) {
  return std::any_of(kOpenerPatterns.begin(), kOpenerPatterns.end(),
                     [&](std::string_view pattern) { return glob_match(pattern, url); });
}

std::string refused_url_text(std::string_view url) {
  return fmt::format("不能打开地址“{}”：只能打开以 mailto:、tel:、http:// 或 https:// 开头的地址。", url);
}

std::expected<void, std::string> open_url(std::string_view url) {
  if (!url_allowed(url)) return std::unexpected(refused_url_text(url));
  return launch_default_handler(std::string(url));
}

}  // namespace quillfen::shell
