#include "core/state.h"

namespace quillfen {

http::ClientOptions shared_client_options() {
  http::ClientOptions o;
  o.cookie_jar = true;
  o.user_agent = "quillfen/0.1";
  // A gateway that accepts and then never answers would otherwise hold a sign-in, and with it
  // account_lock, for ever. Slow large transfers still pass: only near-silence ends them.
  o.connect_timeout = kConnectTimeout;
  o.low_speed_time = std::chrono::seconds(60);
  o.low_speed_bytes = 1;
  // One that drips a byte now and then passes that floor: the account's, wallet's and tokens'
  // short exchanges also end after a minute in all. Streamed downloads keep their own limits.
  o.exchange_timeout = std::chrono::seconds(60);
  return o;
}

Result<std::string> current_access_token(const AppState& state) {
  auto token = state.session.read([](const Session& s) { return s.access_token; });
  if (!token) return std::unexpected(AppError::not_logged_in());
  return std::move(*token);
}

}  // namespace quillfen
