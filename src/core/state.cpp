#include "core/state.h"

namespace quillfen {

http::ClientOptions shared_client_options() {
  http::ClientOptions o;
  o.cookie_jar = true;
  o.user_agent = "quillfen/0.1";
  return o;
}

Result<std::string> current_access_token(const AppState& state) {
  auto token = state.session.read([](const Session& s) { return s.access_token; });
  if (!token) return std::unexpected(AppError::not_logged_in());
  return std::move(*token);
}

}  // namespace quillfen
