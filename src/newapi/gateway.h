// The three building blocks of every conversation with the New API gateway: request addresses,
// the reply envelope, and the per-user API with its two path prefixes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "support/http/http.h"
#include "support/json.h"

namespace quillfen {

// The base without its trailing "/", one "/", and the path without its leading "/".
std::string join_url(std::string_view base, std::string_view path);

// {success, data, message}: `success` exactly true gives `data` (null when absent); anything else
// is Api with the `message` text, or "未知错误".
Result<json> read_envelope(json reply);

// Sends a request and reads the whole reply body as JSON, whatever its status. A request that
// cannot be sent or completed, and a body that is not JSON, are Network with the client's text.
Result<json> send_for_json(const http::Client& client, const http::Request& request);

// send_for_json for a request that carries the access token, judged by its status line first: a
// 401 is NotLoggedIn before its body is read, so a refusal whose body is cut short still counts
// as one (and the command frame signs in again).
Result<json> send_authorized_for_json(const http::Client& client, http::Request request);

struct UserApiRequest {
  http::Method method = http::Method::Get;
  std::string suffix;                                      // below the prefix, e.g. "topup/info"
  std::vector<std::pair<std::string, std::string>> query;  // GET only
  json body = json::object();                              // POST only
  bool fresh_connection = false;                           // for requests that must not go out twice (http::Request)
};

// Tries "/api/user/self/{suffix}", then "/api/user/{suffix}", with the bearer token; a 404 moves on
// to the next prefix, a 401 is NotLoggedIn (neither body is read). Returns the first other reply's
// body as JSON, without judging it.
Result<json> user_api_request(const http::Client& client, std::string_view base, std::string_view access_token,
                              const UserApiRequest& request);

}  // namespace quillfen
