// Whether a key reaches a Codex text model, and which model to configure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/settings.h"
#include "support/http/http.h"

namespace quillfen::setup {

inline constexpr std::string_view kLastResortModel = "gpt-5.6-luna";

// No word of the non-text list in the ASCII-lower-cased id.
bool is_text_model(std::string_view model_id);

// The preferred model, else the fallback (each only when a text model and listed), else
// kLastResortModel when listed, else the first listed text model with "gpt" in its name.
std::optional<std::string> choose_model(std::string_view preferred, std::string_view fallback,
                                        const std::vector<std::string>& ids);

// GET {base}/v1/models with the key as bearer. nullopt when the key reaches no usable model
// (401/403 included); errors for anything it cannot read with certainty.
Result<std::optional<std::string>> pick_model_for_key(const http::Client& client, const Settings& settings,
                                                      std::string_view key, std::string_view preferred);

}  // namespace quillfen::setup
