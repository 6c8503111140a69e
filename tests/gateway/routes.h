// What the route groups of the stand-in gateway share: the server, envelopes and sign-in checks.
#pragma once

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/gateway.h"

namespace quillfen::testgw {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Registers routes on the server. Every route answers through the fault layer (Gateway::inject).
class Routes {
 public:
  // `serve` records the request, applies its fault and, unless the fault answers, calls the handler.
  using Serve = std::function<void(const httplib::Request&, httplib::Response&, const Handler&)>;
  Routes(httplib::Server& server, Serve serve) : server_(server), serve_(std::move(serve)) {}
  void get(const std::string& path, Handler handler);
  void post(const std::string& path, Handler handler);

 private:
  httplib::Server& server_;
  Serve serve_;
};

// The route groups; each file registers its own routes.
void install_account_routes(Gateway& gateway, Routes& routes);
void install_wallet_routes(Gateway& gateway, Routes& routes);
void install_token_routes(Gateway& gateway, Routes& routes);
void install_model_routes(Gateway& gateway, Routes& routes);
void install_resource_routes(Gateway& gateway, Routes& routes);

// {"success": true, "message": "", "data": data}
json ok_envelope(json data);
// {"success": false, "message": message}
json fail_envelope(std::string_view message);
void reply_json(httplib::Response& res, const json& body, int status = 200);

// The request body as a JSON object; nullopt (after answering 400) when it is not one.
std::optional<json> json_object_body(const httplib::Request& req, httplib::Response& res);
std::optional<std::string> cookie(const httplib::Request& req, std::string_view name);

// The user name behind the request's bearer token. Without a valid one, answers the gateway's
// 401 envelope and gives nullopt. Call with the state's lock held.
std::optional<std::string> authenticate(State& state, const httplib::Request& req, httplib::Response& res);

// The user object the gateway shows for an account: `user` with `id` and `username` filled in.
json user_object(const Account& account);

// The user API answers under one prefix only (State::user_api_prefix); the other one is a 404.
// Registers `suffix` under both and routes to `handler` only for the configured one.
void user_api_route(Routes& routes, Gateway& gateway, const std::string& method, const std::string& suffix,
                    Handler handler);
void not_found(httplib::Response& res);

}  // namespace quillfen::testgw
