/*
 * Turns an AppError into the text the page shows, with a fixed label in front of the detail for
 * each kind, and into the JSON string a failed command replies with. It also decides whether a
 * gateway error counts as an expired sign-in.
 */
#include "core/error.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "support/text.h"

namespace quillfen {

AppError AppError::io(const std::error_code& ec) { return {Kind::Io, os_error_text(ec)}; }

std::string os_error_text(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::string error_message(const AppError& e) {
  switch (e.kind) {
    case AppError::Kind::Network: return "网络请求失败: " + e.detail;
    case AppError::Kind::Api: return "New API 返回错误: " + e.detail;
    case AppError::Kind::Rejected: return "New API 拒绝请求: " + e.detail;
    case AppError::Kind::Message: return e.detail;
    case AppError::Kind::NotLoggedIn: return "未登录或登录已过期";
    case AppError::Kind::Io: return "IO 错误: " + e.detail;
    case AppError::Kind::Json: return "JSON 解析失败: " + e.detail;
    case AppError::Kind::Crypto: return "密码加密失败: " + e.detail;
    case AppError::Kind::Config: return "配置错误: " + e.detail;
  }
  // Reached only for a kind value outside the enumerators, such as one cast from an integer; the
  // bare detail is used then.
  return e.detail;
}

std::string error_to_ipc(const AppError& e) { return jsonx::dump(json(error_message(e))); }

bool is_auth_failure(const AppError& e) {
  if (e.kind == AppError::Kind::NotLoggedIn) return true;
  if (e.kind != AppError::Kind::Api) return false;
  // Each phrase is matched as a substring of the lower-cased detail, so "Unauthorized: bad token"
  // matches "unauthorized". Only Api details are searched, and NotLoggedIn counts without any
  // search.
  static constexpr std::array<std::string_view, 6> phrases = {"unauthorized", "not logged in", "no access token",
                                                              "access token", "登录",          "未授权"};
  const std::string lower = text::to_lower_unicode(e.detail);
  for (const auto phrase : phrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace quillfen
