/*
 * Runs the sign-in card's commands against the shared AppState. Login, its second factor and
 * logout each hold state.account_lock for their whole run, so they never interleave. A password
 * sign-in either establishes the session or returns the flow token that cmd_login_2fa sends back
 * with the code. Results are built from a clone of the session taken after the change, not from
 * the live one.
 */
#include "newapi/auth_commands.h"

#include <mutex>

#include "newapi/gateway.h"
#include "newapi/password_login.h"
#include "newapi/relogin.h"
#include "newapi/remembered.h"
#include "newapi/secret_text.h"

namespace quillfen {

Result<ojson> cmd_login(AppState& state, const Args& args) {
  const std::string username = TRY(args.text("username"));
  const SecretText password = TRY(secret_arg(args, "password"));
  const bool remember = TRY(args.boolean("remember"));

  std::lock_guard account(state.account_lock);
  // Settings are copied once so that the sign-in request and the session it establishes use the
  // same base even if settings change meanwhile.
  const Settings settings = state.settings.copy();
  auto outcome = TRY(password_login(state, settings.newapi_base, username, password.view()));

  ojson result = ojson::object();
  // With a second factor pending, no session is established and nothing is remembered; the caller
  // must follow with cmd_login_2fa.
  if (auto* second = std::get_if<NeedTwoFactor>(&outcome)) {
    result["need_2fa"] = true;
    result["flow_token"] = second->flow_token;
    result["session"] = nullptr;
    return result;
  }
  auto& signed_in = std::get<Authenticated>(outcome);
  state.session.write([&](Session& s) {
    establish_session(s, std::move(signed_in.access_token), signed_in.user, settings.newapi_base);
  });
  // Remembered under the name as typed, which is what relogin reads back.
  if (remember) remember_credentials(username, password.view());
  const Session copy = state.session.read([](const Session& s) { return clone_session(s); });
  result["need_2fa"] = false;
  result["flow_token"] = nullptr;
  result["session"] = session_view(copy);
  return result;
}

Result<ojson> cmd_login_2fa(AppState& state, const Args& args) {
  const std::string flow_token = TRY(args.text("flowToken"));
  const std::string code = TRY(args.text("code"));

  std::lock_guard account(state.account_lock);
  const Settings settings = state.settings.copy();
  http::Request request;
  request.method = http::Method::Post;
  request.url = join_url(settings.newapi_base, "/api/user/login/2fa");
  request.fresh_connection = true;  // never sent twice
  request.json_body(json{{"flow_token", flow_token}, {"code", code}});
  // The gateway's cookie from the password step travels along in the shared client's jar.
  json reply = TRY(send_for_json(*state.client, request));
  const json data = TRY(read_envelope(std::move(reply)));
  const std::string* token = data.is_object() ? jsonx::string_member(data, "access_token") : nullptr;
  if (token == nullptr) return std::unexpected(AppError::api("2FA 响应缺少 access_token"));
  // A missing user is passed on as null rather than refused; only the access token is required.
  const json* user = jsonx::member(data, "user");

  const Session copy = state.session.write([&](Session& s) {
    establish_session(s, *token, user != nullptr ? *user : json(nullptr), settings.newapi_base);
    return clone_session(s);
  });
  return session_view(copy);
}

Result<ojson> cmd_logout(AppState& state, const Args& args) {
  const bool forget = TRY(args.boolean("forget"));

  std::lock_guard account(state.account_lock);
  // The name the gateway reported at sign-in, which may differ from the one typed.
  const auto username = state.session.read([](const Session& s) { return s.username; });
  // The session is cleared before the credentials are forgotten, so a failure to forget still
  // leaves the user signed out.
  state.session.replace(Session{});
  if (forget) TRY(forget_credentials(username));
  return ojson(nullptr);
}

Result<ojson> cmd_auto_login(AppState& state, const Args&) {
  // A false relogin, whether nothing was remembered or the remembered sign-in failed, gives null
  // rather than an error.
  if (!relogin(state)) return ojson(nullptr);
  const Session copy = state.session.read([](const Session& s) { return clone_session(s); });
  return session_view(copy);
}

}  // namespace quillfen
