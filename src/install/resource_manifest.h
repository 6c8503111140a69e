// The manifests of the gateway's resource folder (the Codex packages', the skills'): one JSON
// document `{"files": [...]}` whose entries share a name, a version and a description.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/state.h"
#include "support/json.h"

namespace quillfen::install {

// An optional text member: absent leaves `out` as it is; present, it must be a string.
bool read_optional_text(const json& object, std::string_view key, std::string& out);

// The entries of a manifest document, no key given twice: each an object with a string `name` and
// optional string `version` and `description`, read into an Entry holding those three members;
// `read_more` reads what else the Entry holds and says whether the entry is valid. nullopt when
// the document is not exactly such a manifest.
template <class Entry, class ReadMore>
std::optional<std::vector<Entry>> parse_manifest(std::string_view body, ReadMore&& read_more) {
  const auto doc = jsonx::parse(body, {.reject_duplicate_keys = true});
  if (!doc || !doc->is_object()) return std::nullopt;
  const json* files = jsonx::member(*doc, "files");
  if (files == nullptr || !files->is_array()) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(files->size());
  for (const json& item : *files) {
    if (!item.is_object()) return std::nullopt;
    Entry entry;
    const std::string* name = jsonx::string_member(item, "name");
    if (name == nullptr) return std::nullopt;
    entry.name = *name;
    if (!read_optional_text(item, "version", entry.version) ||
        !read_optional_text(item, "description", entry.description) || !read_more(item, entry)) {
      return std::nullopt;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// GET {newapi_base}{path}, without authorization. A reply that is not 2xx is Api
// "拉取{kind}清单失败 HTTP {status}：{url}".
struct ManifestReply {
  std::string url;
  std::string body;
};
Result<ManifestReply> get_manifest(AppState& state, std::string_view path, std::string_view kind);
// Api "{url} 返回的不是有效清单 JSON".
AppError not_a_manifest(std::string_view url);

// get_manifest, and its body read by `parse`.
template <class Entry>
Result<std::vector<Entry>> fetch_manifest(AppState& state, std::string_view path, std::string_view kind,
                                          std::optional<std::vector<Entry>> (*parse)(std::string_view)) {
  const ManifestReply reply = TRY(get_manifest(state, path, kind));
  auto entries = parse(reply.body);
  if (!entries) return std::unexpected(not_a_manifest(reply.url));
  return std::move(*entries);
}

}  // namespace quillfen::install
