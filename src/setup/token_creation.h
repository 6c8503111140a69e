// The one token the automatic configuration creates, for an account without any, guarded by the
// recovery record so that no interruption ever leads to a second one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/settings.h"
#include "setup/provision.h"
#include "support/http/http.h"
#include "support/json.h"

namespace quillfen::setup {

// A key the configuration can write: the token's name, "sk-" + body, and the model for it.
struct ChosenKey {
  std::string token_name;
  std::string key;
  std::string model;
};

struct CreationContext {
  const http::Client& client;
  std::string_view access_token;
  const Settings& settings;  // the gateway base and the fallback model
  std::filesystem::path record_path;
  std::optional<Provision> record;  // as read by this run
  std::int64_t account_id = 0;
  std::int64_t now = 0;
  std::string_view preferred_model;
};

inline constexpr std::string_view kSetupTokenPrefix = "quillfen-";

// "quillfen-" + 32 lower-case hex digits from the cryptographic generator.
Result<std::string> new_setup_token_name();
// {"expired_time":-1,"model_limits_enabled":false,"name":...,"unlimited_quota":true}
json setup_token_body(std::string_view name);

Result<ChosenKey> create_setup_token(CreationContext ctx);

}  // namespace quillfen::setup
