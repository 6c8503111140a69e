// Signing in again from the remembered credentials, and the command frame of the wallet and token
// commands that uses it once when the gateway rejects the access token.
#pragma once

#include <string>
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

// A copy of the configured gateway base, taken under a short read lock.
std::string copy_newapi_base(const AppState& state);

// The command frame: take the access token (NotLoggedIn at once when there is none), run
// `step(base, token)`; when it fails with an authentication failure, sign in again once and run
// it once more with the new token, whose outcome is the reply.
template <class Step>
auto run_with_relogin(AppState& state, const std::string& base, Step&& step)
    -> std::invoke_result_t<Step&, const std::string&, const std::string&> {
  std::string token = TRY(current_access_token(state));
  auto first = step(base, token);
  if (first || !is_auth_failure(first.error())) return first;
  token = TRY(relogin(state));
  return step(base, token);
}

}  // namespace quillfen
