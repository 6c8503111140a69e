/*
 * Signs a user in by password and touches no session state. password_login asks
 * fetch_login_encryption_key whether the gateway wants the password encrypted. login_body builds a
 * plain or RSA-encrypted JSON body, which is posted and then wiped. read_login_data turns the
 * envelope's data into either a finished sign-in or a second-factor step.
 */
#include "newapi/password_login.h"

#include "newapi/gateway.h"
#include "newapi/password_crypto.h"
#include "newapi/secret_text.h"

namespace quillfen {
namespace {

// The login body: username plus either the plain password or its encrypted form.
Result<SecretText> login_body(const LoginEncryptionKey& key, std::string_view username, std::string_view password) {
  if (!key.enabled) return json_object_text({{"username", username}, {"password", password}});
  // When the gateway enables encryption but sends no key, this is an error; it does not fall back
  // to the plain password.
  if (!key.public_key) return std::unexpected(AppError::crypto("服务端开启加密登录但未返回公钥"));
  const std::string encrypted = TRY(encrypt_password(*key.public_key, password));
  // Any kid string, the empty one included, is sent on as encryption_key_id.
  if (key.kid) {
    return json_object_text(
        {{"username", username}, {"password_encrypted", encrypted}, {"encryption_key_id", *key.kid}});
  }
  return json_object_text({{"username", username}, {"password_encrypted", encrypted}});
}

Result<LoginOutcome> read_login_data(const json& data) {
  if (data.is_object()) {
    const json* require = jsonx::member(data, "require_2fa");
    // Only a JSON true asks for a second factor, and it wins over an access_token in the same
    // data.
    if (require != nullptr && require->is_boolean() && require->get<bool>()) {
      const std::string* flow = jsonx::string_member(data, "flow_token");
      return NeedTwoFactor{flow != nullptr ? *flow : std::string()};
    }
    if (const std::string* token = jsonx::string_member(data, "access_token")) {
      const json* user = jsonx::member(data, "user");
      return Authenticated{*token, user != nullptr ? *user : json(nullptr)};
    }
  }
  // Reached for non-object data, and for an object with neither a true require_2fa nor a string
  // access_token.
  return std::unexpected(AppError::api("登录响应缺少 access_token"));
}

}  // namespace

LoginEncryptionKey fetch_login_encryption_key(const http::Client& client, std::string_view base) {
  http::Request request;
  request.url = join_url(base, "/api/user/login/encryption-key");
  auto reply = send_for_json(client, request);
  // A transport or envelope failure gives the default key, with enabled false, so the body carries
  // the plain password.
  if (!reply) return {};
  auto data = read_envelope(std::move(*reply));
  if (!data || !data->is_object()) return {};
  LoginEncryptionKey key;
  const json* enabled = jsonx::member(*data, "enabled");
  key.enabled = enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
  if (const std::string* kid = jsonx::string_member(*data, "kid")) key.kid = *kid;
  if (const std::string* pem = jsonx::string_member(*data, "public_key")) key.public_key = *pem;
  return key;
}

Result<LoginOutcome> password_login(AppState& state, std::string_view base, std::string_view username,
                                    std::string_view password) {
  const LoginEncryptionKey key = fetch_login_encryption_key(*state.client, base);
  SecretText body = TRY(login_body(key, username, password));

  http::Request request;
  request.method = http::Method::Post;
  request.url = join_url(base, "/api/user/login");
  request.fresh_connection = true;  // never sent twice
  request.header("Content-Type", "application/json");
  request.body = std::move(body.str());
  auto reply = send_for_json(*state.client, request);
  // Wiped right after the send, before TRY can return, so the password text is cleared on every
  // outcome.
  wipe(*request.body);
  json answer = TRY(std::move(reply));
  const json data = TRY(read_envelope(std::move(answer)));
  return read_login_data(data);
}

}  // namespace quillfen
