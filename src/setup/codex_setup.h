// ensure_codex_setup: makes Codex on this computer work against the signed-in account in one step.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/command.h"
#include "core/error.h"
#include "core/state.h"
#include "support/json.h"

namespace quillfen::setup {

struct SetupResult {
  std::string source;  // "local", "account" or "created"
  std::string token_name;
  std::string model;
  std::string base_url;
  bool config_changed = false;
};

// {source, token_name, model, base_url, config_changed}, in that order.
ojson setup_result_json(const SetupResult& result);

// The configured base must be an http(s) URL with a host and without user name, password,
// query or fragment.
Result<void> check_base_url(std::string_view newapi_base);

// Whole seconds since 1970-01-01 UTC; Config for a clock set before then.
Result<std::int64_t> seconds_since_epoch(std::chrono::system_clock::time_point t);

// The full text of `error` with every occurrence of the key, and of the key without one leading
// "sk-", replaced by "[已隐藏]", as an Other error.
AppError mask_key(const AppError& error, std::string_view key);

Result<SetupResult> run_codex_setup(AppState& state);

Result<ojson> cmd_ensure_codex_setup(AppState& state, const Args& args);

}  // namespace quillfen::setup
