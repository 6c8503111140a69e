#include "newapi/relogin.h"

#include <mutex>

#include "newapi/password_login.h"
#include "newapi/remembered.h"
#include "support/text.h"

namespace quillfen {

std::string copy_newapi_base(const AppState& state) {
  return state.settings.read([](const Settings& s) { return s.newapi_base; });
}

namespace {

// relogin's steps; the caller holds account_lock.
Result<std::string> relogin_locked(AppState& state) {
  const auto refuse = [] { return std::unexpected(AppError::not_logged_in()); };

  const std::string username = TRY(read_remembered_user());
  const auto entry = credential_entry(kCredentialService, username);
  if (!entry) return refuse();
  auto password = read_password(*entry);
  if (!password) return refuse();

  const Settings settings = state.settings.copy();
  const Session current = state.session.read([](const Session& s) { return clone_session(s); });
  // Never replace a signed-in user by the remembered one, nor a session of another gateway.
  if (current.username && *current.username != username) return refuse();
  if (current.base_url && *current.base_url != text::trim_end_char(settings.newapi_base, '/')) return refuse();

  auto outcome = TRY(password_login(state, settings.newapi_base, username, password->view()));
  auto* signed_in = std::get_if<Authenticated>(&outcome);
  if (signed_in == nullptr) return refuse();  // a second factor cannot be given automatically
  std::string token = signed_in->access_token;
  state.session.write([&](Session& s) {
    establish_session(s, std::move(signed_in->access_token), signed_in->user, settings.newapi_base);
  });
  return token;
}

}  // namespace

Result<std::string> relogin(AppState& state) {
  std::lock_guard account(state.account_lock);
  return relogin_locked(state);
}

Result<std::string> relogin_after(AppState& state, std::string_view base, std::string_view failed_token) {
  std::lock_guard account(state.account_lock);
  const Session current = state.session.read([](const Session& s) { return clone_session(s); });
  // Signed out, or switched to another gateway, while the request was out: nothing to renew.
  if (!current.access_token || !current.base_url || *current.base_url != text::trim_end_char(base, '/')) {
    return std::unexpected(AppError::not_logged_in());
  }
  // Someone signed in again meanwhile: that token is for this base too.
  if (*current.access_token != failed_token) return *current.access_token;
  return relogin_locked(state);
}

Result<std::string> access_token_for(const AppState& state, std::string_view base) {
  auto token = state.session.read([&](const Session& s) -> std::optional<std::string> {
    if (!s.access_token || !s.base_url || *s.base_url != text::trim_end_char(base, '/')) return std::nullopt;
    return s.access_token;
  });
  if (!token) return std::unexpected(AppError::not_logged_in());
  return std::move(*token);
}

}  // namespace quillfen
