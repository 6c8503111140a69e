// The manifests of the gateway's resource folder (the Codex packages', the skills'): one JSON
// document `{"files": [...]}` whose entries share a name, a version and a description.
#pragma once

#include <functional>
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

// GET {newapi_base}{path}, without authorization, and the body handed to `parse`, which says
// whether it is a manifest of its kind. A reply that is not 2xx is Api
// "拉取{kind}清单失败 HTTP {status}：{url}", a body `parse` refuses Api "{url} 返回的不是有效清单 JSON".
Result<void> fetch_manifest(AppState& state, std::string_view path, std::string_view kind,
                            const std::function<bool(std::string_view body)>& parse);

}  // namespace quillfen::install
