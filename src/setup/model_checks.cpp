/*
 * Picks the text model a key should be configured with. pick_model_for_key lists the gateway's
 * models with the key as bearer and reduces the reply to distinct ids in the gateway's order.
 * choose_model then tries, in turn, the preferred model, the fallback, kLastResortModel, and the
 * first listed text id containing "gpt". is_text_model rejects ids by substring against a fixed
 * word list after ASCII lower-casing. A 401/403 reply or an empty list yields no model rather than
 * an error, while a malformed reply is an error.
 */
#include "setup/model_checks.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "setup/envelope_checks.h"
#include "setup/run_hooks.h"
#include "setup/token_keys.h"
#include "support/json.h"
#include "support/text.h"

namespace quillfen::setup {
namespace {

// Matched as substrings anywhere in the id, so "my-embedder" is rejected because it contains
// "embed".
constexpr std::array<std::string_view, 9> kNonTextWords = {"image",    "embed", "tts",   "whisper", "audio",
                                                           "realtime", "dall",  "video", "sora"};

// Exact, case-sensitive comparison, unlike the lower-cased test in is_text_model.
bool listed(const std::vector<std::string>& ids, std::string_view id) {
  return std::ranges::find(ids, id) != ids.end();
}

}  // namespace

bool is_text_model(std::string_view model_id) {
  // Lower-casing first makes "Whisper-1" fail just as "whisper-1" does.
  const std::string lower = text::to_lower_ascii(model_id);
  return std::ranges::none_of(kNonTextWords, [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

std::optional<std::string> choose_model(std::string_view preferred, std::string_view fallback,
                                        const std::vector<std::string>& ids) {
  // An empty candidate passes is_text_model, but it is picked only if ids holds an empty string;
  // pick_model_for_key never puts one there.
  for (const std::string_view candidate : {preferred, fallback}) {
    if (is_text_model(candidate) && listed(ids, candidate)) return std::string(candidate);
  }
  // Not passed through is_text_model; being listed is enough.
  if (listed(ids, kLastResortModel)) return std::string(kLastResortModel);
  for (const std::string& id : ids) {
    // The first match in ids order wins, so the result depends on the gateway's ordering.
    if (!id.empty() && text::to_lower_ascii(id).find("gpt") != std::string::npos && is_text_model(id)) return id;
  }
  return std::nullopt;
}

Result<std::optional<std::string>> pick_model_for_key(const http::Client& client, const Settings& settings,
                                                      std::string_view key, std::string_view preferred) {
  // An invalid or masked key fails here, before any request is sent, and the bearer is always the
  // "sk-" form.
  const std::string canonical = TRY(normalize_key(key));
  http::Request request;
  // Trailing '/' characters are trimmed so that a base ending in '/' does not produce a doubled
  // slash before "v1".
  request.url = std::string(text::trim_end_char(settings.newapi_base, '/')) + "/v1/models";
  request.bearer(canonical);
  request.timeout = setup_hooks().request_limit;
  decide_by_status(request);
  auto reply = client.send(request);
  if (!reply) return std::unexpected(network_error(reply.error()));
  // An auth refusal means the key reaches no model, so it is reported as "no model" rather than as
  // an error.
  if (reply->status == 401 || reply->status == 403) return std::optional<std::string>{};
  if (!reply->is_success()) {
    return std::unexpected(AppError::api(fmt::format("验证密钥可用模型失败：HTTP {}", reply->status)));
  }
  const json body = TRY(parse_json_reply(*reply, kLabelModels));
  const json* data = jsonx::member(body, "data");
  // A missing or non-array data member is an error, but an empty array simply means no model.
  if (data == nullptr || !data->is_array()) return std::unexpected(AppError::api("服务未返回可用模型列表"));
  if (data->empty()) return std::optional<std::string>{};

  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  // A single missing, non-string or blank id fails the whole list instead of being skipped.
  for (const json& model : *data) {
    const std::string* id = jsonx::string_member(model, "id");
    if (id == nullptr || text::trim(*id).empty()) {
      return std::unexpected(AppError::api("可用模型列表包含无效的模型 ID"));
    }
    // Duplicates are dropped and each id keeps the position of its first occurrence.
    if (seen.insert(*id).second) ids.push_back(*id);
  }
  return choose_model(preferred, settings.model, ids);
}

}  // namespace quillfen::setup
