#include "install/manifest.h"

#include <fmt/format.h>

#include "newapi/gateway.h"
#include "newapi/relogin.h"
#include "support/http/http.h"
#include "support/json.h"

namespace quillfen::install {
namespace {

constexpr std::string_view kManifestPath = "/resources/codex/manifest.json";

// An optional text member: absent gives `fallback`; present, it must be a string.
bool read_text(const json& object, std::string_view key, std::string& out) {
  const json* value = jsonx::member(object, key);
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

std::optional<std::string> sha256_of(const json& entry) {
  const std::string* value = jsonx::string_member(entry, "sha256");
  if (value == nullptr || value->size() != 64) return std::nullopt;
  std::string hex;
  for (char c : *value) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    hex.push_back(c);
  }
  return hex;
}

}  // namespace

std::optional<std::vector<ResourceFile>> parse_codex_manifest(std::string_view body) {
  auto doc = jsonx::parse(body, {.reject_duplicate_keys = true});
  if (!doc || !doc->is_object()) return std::nullopt;
  const json* files = jsonx::member(*doc, "files");
  if (files == nullptr || !files->is_array()) return std::nullopt;
  std::vector<ResourceFile> out;
  out.reserve(files->size());
  for (const json& entry : *files) {
    if (!entry.is_object()) return std::nullopt;
    ResourceFile file;
    const json* name = jsonx::member(entry, "name");
    if (name == nullptr || !name->is_string()) return std::nullopt;
    file.name = name->get<std::string>();
    if (!read_text(entry, "version", file.version) || !read_text(entry, "description", file.description)) {
      return std::nullopt;
    }
    if (const json* platform = jsonx::member(entry, "platform"); platform != nullptr && !platform->is_null()) {
      if (!platform->is_string()) return std::nullopt;
      file.platform = platform->get<std::string>();
    }
    file.sha256 = sha256_of(entry);
    out.push_back(std::move(file));
  }
  return out;
}

Result<std::vector<ResourceFile>> fetch_codex_manifest(AppState& state) {
  const std::string url = join_url(copy_newapi_base(state), kManifestPath);
  http::Request request;
  request.url = url;
  auto response = state.client->send(request);
  if (!response) return std::unexpected(AppError::network(response.error().text));
  if (!response->is_success()) {
    return std::unexpected(
        AppError::api(fmt::format("拉取清单失败 HTTP {}：{}", http::status_text(response->status), url)));
  }
  auto files = parse_codex_manifest(response->body);
  if (!files) return std::unexpected(AppError::api(fmt::format("{} 返回的不是有效清单 JSON", url)));
  return std::move(*files);
}

ojson resource_file_json(const ResourceFile& file) {
  ojson o = ojson::object();
  o["name"] = file.name;
  o["version"] = file.version;
  o["description"] = file.description;
  o["platform"] = file.platform ? ojson(*file.platform) : ojson(nullptr);
  return o;
}

Result<ojson> cmd_list_codex_files(AppState& state, const Args&) {
  const auto files = TRY(fetch_codex_manifest(state));
  ojson out = ojson::array();
  for (const auto& file : files) out.push_back(resource_file_json(file));
  return out;
}

}  // namespace quillfen::install
