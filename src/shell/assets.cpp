/*
 * Finds an embedded page file by exact path and decompresses it whole, in one Brotli call, into a
 * buffer of its recorded size; the MIME type comes from the path's suffix.
 */
#include "shell/assets.h"

#include <array>
#include <utility>

#include <brotli/decode.h>

namespace quillfen::shell {

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [ext, type] : kTypes) {
    // The first matching suffix in table order wins; matching is case-sensitive, so "/A.PNG" is
    // served as application/octet-stream.
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

std::optional<Asset> load_asset(std::string_view path) {
  // A linear scan in which the first entry with the exact path decides, including a failed decode.
  for (const EmbeddedAsset& a : embedded_assets()) {
    if (a.path != path) continue;
    Asset out{std::string(mime_type(path)), std::string(a.original_size, '\0')};
    std::size_t decoded = out.body.size();
    const auto result =
        BrotliDecoderDecompress(a.size, a.data, &decoded, reinterpret_cast<std::uint8_t*>(out.body.data()));
    // A table entry that does not decode to its recorded size is a broken build, not a page file.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != a.original_size) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace quillfen::shell
