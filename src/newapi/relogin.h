// Signing in again from the remembered credentials, and the command frame of the wallet and token
// commands that uses it once when the gateway rejects the access token.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.h"
#include "core/state.h"

namespace quillfen {

// Restores the session from last_user.txt and the stored password; returns the new access token.
// Holds account_lock throughout, so a caller must not hold it. Refuses (NotLoggedIn) when nothing
// usable is remembered, when another user is signed in, when the session came from another
// gateway base, and when the account asks for a second factor.
Result<std::string> relogin(AppState& state);

// After the gateway at `base` rejected `failed_token`: signs in again (relogin) only while the
// session still holds that token for that base. A session emptied meanwhile (a sign-out) or now
// for another base is NotLoggedIn; a newer token for the same base is returned as it is, without
// signing in. So a token is only ever handed back for the base that issued it.
Result<std::string> relogin_after(AppState& state, std::string_view base, std::string_view failed_token);

// The session's access token when the session was signed in at `base` (trailing "/" aside);
// NotLoggedIn when there is none, or when it came from another base.
Result<std::string> access_token_for(const AppState& state, std::string_view base);

// A copy of the configured gateway base, taken under a short read lock.
std::string copy_newapi_base(const AppState& state);

// The command frame: take the access token issued by `base` (NotLoggedIn at once when there is
// none), run `step(base, token)`; when it fails with an authentication failure, renew the token
// once (relogin_after) and run it once more with the new token, whose outcome is the reply.
template <class Step>
auto run_with_relogin(AppState& state, const std::string& base, Step&& step)
    -> std::invoke_result_t<Step&, const std::string&, const std::string&> {
  std::string token = TRY(access_token_for(state, base));
  auto first = step(base, token);
  if (first || !is_auth_failure(first.error())) return first;
  token = TRY(relogin_after(state, base, token));
  return step(base, token);
}

}  // namespace quillfen
