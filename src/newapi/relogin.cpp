#include "newapi/relogin.h"

#include <mutex>

#include "newapi/password_login.h"
#include "newapi/remembered.h"
#include "support/text.h"

namespace quillfen {

std::string copy_newapi_base(const AppState& state) {
  return state.settings.read([](const Settings& s) { return s.newapi_base; });
}

Result<std::string> relogin(AppState& state) {
  std::lock_guard account(state.account_lock);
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

}  // namespace quillfen
