// The OpenAI-compatible model list under /v1, answered for API keys (not access tokens).
#include "gateway/routes.h"

namespace quillfen::testgw {
namespace {

// Builds an error body in the OpenAI shape, with `param` and `code` always null.
json openai_error(std::string_view message, std::string_view type) {
  return json{{"error", json{{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}}}};
}

}  // namespace

void install_model_routes(Gateway& gateway, Routes& routes) {
  routes.get("/v1/models", [&gateway](const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    // An Authorization value without the "Bearer " prefix yields an empty key.
    const std::string key = auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
    gateway.with_state([&](State& s) {
      // The forbidden set is checked first, so a key listed there gets 403 even when key_models
      // also gives it models.
      if (s.forbidden_keys.contains(key)) {
        return reply_json(res, openai_error("该令牌无权访问模型列表", "new_api_error"), 403);
      }
      const auto it = s.key_models.find(key);
      // A request with no Bearer prefix gets 401 even if the empty key has an entry in key_models.
      if (!auth.starts_with("Bearer ") || it == s.key_models.end()) {
        return reply_json(res, openai_error("无效的令牌", "new_api_error"), 401);
      }
      json data = json::array();
      for (const auto& id : it->second) {
        // Each model id becomes an entry with the same fixed `created` and `owned_by` values, in
        // the order listed.
        data.push_back(json{{"id", id}, {"object", "model"}, {"created", 1626777600}, {"owned_by", "custom"}});
      }
      reply_json(res, json{{"data", data}, {"object", "list"}, {"success", true}});
    });
  });
}

}  // namespace quillfen::testgw
