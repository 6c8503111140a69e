/*
 * Adds to the shared manifest parser the two fields only Codex entries carry, platform and a
 * checked sha256, and serves the parsed list to the page as JSON.
 */
#include "install/manifest.h"

#include "install/resource_manifest.h"
#include "support/json.h"

namespace quillfen::install {
namespace {

constexpr std::string_view kManifestPath = "/resources/codex/manifest.json";

// Anything but exactly 64 hex digits gives none, the same as no digest; upper-case A–F are folded,
// so a stated "ABCD…" becomes "abcd…", the lower-case form the download compares against.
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
  return parse_manifest<ResourceFile>(body, [](const json& entry, ResourceFile& file) {
    // An absent or null platform leaves the field empty; any other non-string returns false,
    // marking the entry invalid to the shared parser.
    if (const json* platform = jsonx::member(entry, "platform"); platform != nullptr && !platform->is_null()) {
      if (!platform->is_string()) return false;
      file.platform = platform->get<std::string>();
    }
    file.sha256 = sha256_of(entry);
    return true;
  });
}

Result<std::vector<ResourceFile>> fetch_codex_manifest(AppState& state) {
  return fetch_manifest(state, kManifestPath, "", &parse_codex_manifest);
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
