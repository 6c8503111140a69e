/*
 * Builds gateway URLs and turns HTTP replies into JSON results with failures mapped to AppError
 * kinds: transport and JSON failures are Network, a 401 is NotLoggedIn, envelope refusals are Api.
 * user_api_request applies the same checks while falling back from one path prefix to the next.
 */
#include "newapi/gateway.h"

#include <array>

#include <fmt/format.h>

#include "support/text.h"

namespace quillfen {

std::string join_url(std::string_view base, std::string_view path) {
  // For example, base "host/" and path "/api/x" give "host/api/x"; the trims leave exactly one
  // slash between them.
  std::string url(text::trim_end_char(base, '/'));
  url += '/';
  url += text::trim_start_char(path, '/');
  return url;
}

Result<json> read_envelope(json reply) {
  if (reply.is_object()) {
    const json* success = jsonx::member(reply, "success");
    // Only a JSON true counts; a success of 1 or "true" falls through to the message or the
    // unknown-error case.
    if (success != nullptr && success->is_boolean() && success->get<bool>()) {
      json* data = nullptr;
      if (auto it = reply.find("data"); it != reply.end()) data = &*it;
      // Moving data out is allowed because the reply was taken by value.
      return data != nullptr ? std::move(*data) : json(nullptr);
    }
    if (const std::string* message = jsonx::string_member(reply, "message")) {
      return std::unexpected(AppError::api(*message));
    }
  }
  return std::unexpected(AppError::api("未知错误"));
}

Result<json> send_for_json(const http::Client& client, const http::Request& request) {
  auto response = client.send(request);
  if (!response) return std::unexpected(AppError::network(response.error().text));
  auto body = response->json();
  if (!body) return std::unexpected(AppError::network(body.error().text));
  return std::move(*body);
}

Result<json> send_authorized_for_json(const http::Client& client, http::Request request) {
  request.skip_body_for = [](int status) { return status == 401; };
  auto response = client.send(request);
  if (!response) return std::unexpected(AppError::network(response.error().text));
  if (response->status == 401) return std::unexpected(AppError::not_logged_in());
  auto body = response->json();
  if (!body) return std::unexpected(AppError::network(body.error().text));
  return std::move(*body);
}

Result<json> user_api_request(const http::Client& client, std::string_view base, std::string_view access_token,
                              const UserApiRequest& request) {
  static constexpr std::array<std::string_view, 2> kPrefixes = {"/api/user/self/", "/api/user/"};
  for (const std::string_view prefix : kPrefixes) {
    http::Request r;
    r.method = request.method;
    r.url = join_url(base, std::string(prefix) + request.suffix);
    if (request.method == http::Method::Post) {
      r.json_body(request.body);
    } else {
      r.query = request.query;
    }
    r.bearer(access_token);
    r.fresh_connection = request.fresh_connection;
    r.skip_body_for = [](int status) { return status == 404 || status == 401; };  // judged unread
    auto response = client.send(r);
    if (!response) return std::unexpected(AppError::network(response.error().text));
    // A 404 means this prefix is not served by the gateway, so the loop tries the next one instead
    // of returning.
    if (response->status == 404) continue;
    if (response->status == 401) return std::unexpected(AppError::not_logged_in());
    auto body = response->json();
    if (!body) return std::unexpected(AppError::network(body.error().text));
    return std::move(*body);
  }
  // Reached only when both prefixes answered 404, so the status in the text is fixed.
  return std::unexpected(AppError::api(fmt::format("接口 /api/user(/self)/{} 不存在（HTTP {}）", request.suffix, 404)));
}

}  // namespace quillfen
