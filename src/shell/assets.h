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

// The content policy every file of the page is served with. The page uses no network and only the
// bridge: scripts and styles come from its own origin only (no inline script: the bridge script the
// shell injects and the events it evaluates are the shell's, not the page's), connections go only
// to the page's own origin (the bridge takes its calls there), nothing is framed or embedded. Style
// properties that React sets through the DOM are not inline style sheets and need no exception.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src 'self'; frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The MIME type served for a path, by its extension.
std::string_view mime_type(std::string_view path);

}  // namespace quillfen::shell
