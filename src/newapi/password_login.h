// Signing a user name and password in to the gateway, with the password encrypted under the
// gateway's RSA key when the gateway asks for that.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "core/state.h"
#include "support/json.h"

namespace quillfen {

struct LoginEncryptionKey {
  bool enabled = false;                   // only the JSON value true enables it
  std::optional<std::string> kid;         // present when a JSON string, the empty one included
  std::optional<std::string> public_key;  // PEM "PUBLIC KEY"
};

// GET /api/user/login/encryption-key. Every failure means "not enabled": the sign-in then sends the
// password in plain text.
LoginEncryptionKey fetch_login_encryption_key(const http::Client& client, std::string_view base);

struct NeedTwoFactor {
  std::string flow_token;  // empty when the gateway named none
};
struct Authenticated {
  std::string access_token;
  json user;  // as received; null when the reply had none
};
using LoginOutcome = std::variant<NeedTwoFactor, Authenticated>;

// The one routine that signs a user in: the encryption-key step, then POST /api/user/login. Takes
// no lock and touches no shared state; callers hold account_lock. The user name and password are
// sent as given.
Result<LoginOutcome> password_login(AppState& state, std::string_view base, std::string_view username,
                                    std::string_view password);

}  // namespace quillfen
