// The Codex package manifest of the gateway's resource folder, and the command that lists it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/error.h"
#include "core/state.h"

namespace quillfen::install {

// One package the gateway offers. Only the first four fields go to the page.
struct ResourceFile {
  std::string name;  // the file name on the server and on disk
  std::string version;
  std::string description;
  std::optional<std::string> platform;
  // The package's SHA-256 in lower-case hex, when the manifest states one (64 hex digits);
  // a downloaded package must match it before it is unpacked or run.
  std::optional<std::string> sha256;
};

// The entries of a manifest document, or nullopt when the document is not a valid one.
std::optional<std::vector<ResourceFile>> parse_codex_manifest(std::string_view body);

// Reads the manifest afresh from the configured gateway.
Result<std::vector<ResourceFile>> fetch_codex_manifest(AppState& state);

// The page's form of an entry: name, version, description, platform (null when absent).
ojson resource_file_json(const ResourceFile& file);

Result<ojson> cmd_list_codex_files(AppState& state, const Args& args);

}  // namespace quillfen::install
