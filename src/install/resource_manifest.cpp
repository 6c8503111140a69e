/*
 * Fetches and checks what every gateway resource manifest shares: get_manifest does an
 * unauthorized GET and keeps the URL beside the raw body, read_optional_text reads an entry's
 * optional string members, and not_a_manifest is the error fetch_manifest returns when parsing
 * fails.
 */
#include "install/resource_manifest.h"

#include <fmt/format.h>

#include "newapi/gateway.h"
#include "newapi/relogin.h"
#include "support/http/http.h"

namespace quillfen::install {

bool read_optional_text(const json& object, std::string_view key, std::string& out) {
  const json* value = jsonx::member(object, key);
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

Result<ManifestReply> get_manifest(AppState& state, std::string_view path, std::string_view kind) {
  // The URL is kept in the reply so that both the HTTP failure here and a later parse failure can
  // name it.
  ManifestReply reply{join_url(copy_newapi_base(state), path), {}};
  http::Request request;
  request.url = reply.url;
  auto response = state.client->send(request);
  if (!response) return std::unexpected(AppError::network(std::move(response.error().text)));
  if (!response->is_success()) {
    return std::unexpected(
        AppError::api(fmt::format("拉取{}清单失败 HTTP {}：{}", kind, http::status_text(response->status), reply.url)));
  }
  reply.body = std::move(response->body);
  return reply;
}

AppError not_a_manifest(std::string_view url) { return AppError::api(fmt::format("{} 返回的不是有效清单 JSON", url)); }

}  // namespace quillfen::install
