// The two direct key commands: validate_key asks the gateway which models a key reaches;
// apply_key makes Codex use a key (user variables, Path, config.toml). Neither takes a lock or
// needs a session.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/error.h"
#include "core/state.h"
#include "setup/user_env.h"
#include "support/http/http.h"

namespace quillfen::setup {

// The reply of apply_key; to_json writes its keys in this order.
struct ApplyKeyResult {
  std::string env_key_name = std::string(kKeyVariable);
  std::string env_base_name = "NEWAPI_BASE_URL";
  std::string base_url;                    // the value written to NEWAPI_BASE_URL
  std::string model;                       // the model chosen for Codex
  std::string config_path;                 // full path of config.toml
  std::string path_dir;                    // the local bin folder added to Path
  bool preserved_existing_config = false;  // config.toml named a provider with a base URL and was kept
  std::string original_model;              // the model configured before the call
  bool model_adjusted = false;             // `model` differs from `original_model`

  ojson to_json() const;
};

// A provider that config.toml already names: `model_provider` with a non-blank `base_url` in its
// `model_providers` entry (both trimmed), and the root `model` trimmed ("" when absent or not a text).
struct ExistingProvider {
  std::string base_url;
  std::string model;
};

// codex_home + "config.toml", after creating codex_home with its parents.
Result<std::filesystem::path> codex_config_path();

// The provider config.toml names, or nullopt when anything on the way is missing or unreadable.
std::optional<ExistingProvider> read_existing_provider();

// GET `base`/models with the key as bearer token, exactly as given: the `id` texts of the reply's
// `data` array in order (duplicates kept), or an empty list for any other reply shape.
// Errors: Network (transport, a body that is not JSON), Api "key 校验失败: HTTP {status}".
Result<std::vector<std::string>> list_key_models(const http::Client& client, std::string_view base,
                                                 std::string_view key);

// The model for a key from its non-empty list: the requested one when listed, else
// "gpt-5.6-luna" when listed, else the first GPT-like id that is not an embedding, speech or
// image model, else the first id.
std::string choose_model_for_key(std::string_view requested, std::span<const std::string> ids);

Result<ApplyKeyResult> apply_key(AppState& state, std::string_view key);

Result<ojson> cmd_apply_key(AppState& state, const Args& args);
Result<ojson> cmd_validate_key(AppState& state, const Args& args);

}  // namespace quillfen::setup
