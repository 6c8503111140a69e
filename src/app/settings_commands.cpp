/*
 * Handlers that return the settings or replace them, saving them to the data folder and clearing
 * the session when the gateway address changes.
 */
#include "app/settings_commands.h"

#include <mutex>

#include "core/folders.h"
#include "support/text.h"

namespace quillfen {

Result<ojson> cmd_get_settings(AppState& state, const Args&) { return settings_to_json(state.settings.copy()); }

Result<ojson> cmd_update_settings(AppState& state, const Args& args) {
  Settings next = TRY(args.settings("settings"));
  std::lock_guard account(state.account_lock);

  // Trailing slashes do not make another gateway; letter case does.
  const bool gateway_changed = state.settings.read([&](const Settings& current) {
    return text::trim_end_char(current.newapi_base, '/') != text::trim_end_char(next.newapi_base, '/');
  });
  const auto dir = TRY(data_dir());
  // The save comes before the in-memory replace, so a failed save returns its error with the old
  // settings and session still in place.
  TRY(save_settings(dir, next));
  state.settings.replace(next);
  if (gateway_changed) state.session.replace(Session{});
  return settings_to_json(next);
}

}  // namespace quillfen
