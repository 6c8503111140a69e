// The embedded page: every file of the page build, stored Brotli-compressed in the executable and
// handed out decompressed.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillfen::shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-….js", ...
  const unsigned char* data;
  std::size_t size;           // compressed
  std::size_t original_size;  // decompressed
};

// Generated at build time from ui/dist.
std::span<const EmbeddedAsset> embedded_assets();

// The window's icon: 32 x 32 pixels, 8-bit RGBA, rows top to bottom. Generated from icons/.
std::span<const unsigned char> window_icon_rgba();

struct Asset {
  std::string mime;
  std::string body;
};

// The decompressed file at `path`, with its MIME type; nullopt for a path that is not embedded.
std::optional<Asset> load_asset(std::string_view path);

// The MIME type served for a path, by its extension.
std::string_view mime_type(std::string_view path);

}  // namespace quillfen::shell
