/*
 * Commands for creating an account: ask for a verification code sent to an e-mail address, then
 * register with that code. Each sends one request and keeps only whether read_envelope accepted
 * the reply.
 */
#include "newapi/registration.h"

#include "newapi/gateway.h"
#include "newapi/relogin.h"
#include "newapi/secret_text.h"

namespace quillfen {
namespace {

Result<ojson> send_and_check(const http::Client& client, const http::Request& request) {
  json reply = TRY(send_for_json(client, request));
  // The envelope's data is dropped, so any success is answered with null.
  TRY(read_envelope(std::move(reply)));
  return ojson(nullptr);
}

}  // namespace

Result<ojson> cmd_send_verification(AppState& state, const Args& args) {
  const std::string email = TRY(args.text("email"));
  http::Request request;
  // No token is attached, because neither call needs a session.
  request.url = join_url(copy_newapi_base(state), "/api/verification");
  request.query = {{"email", email}};
  return send_and_check(*state.client, request);
}

Result<ojson> cmd_register(AppState& state, const Args& args) {
  const std::string username = TRY(args.text("username"));
  const SecretText password = TRY(secret_arg(args, "password"));
  const std::string email = TRY(args.text("email"));
  const std::string code = TRY(args.text("code"));

  SecretText body = json_object_text(
      {{"username", username}, {"password", password.view()}, {"email", email}, {"verification_code", code}});
  http::Request request;
  request.method = http::Method::Post;
  request.url = join_url(copy_newapi_base(state), "/api/user/register");
  request.fresh_connection = true;  // never sent twice
  request.header("Content-Type", "application/json");
  request.body = std::move(body.str());
  auto result = send_and_check(*state.client, request);
  // Wiped before the result is returned, whatever it is; password and body wipe their own buffers
  // when destroyed.
  wipe(*request.body);
  return result;
}

}  // namespace quillfen
