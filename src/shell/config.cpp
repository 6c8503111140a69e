/*
 * Builds the application configuration from compile-time values and the embedded assets, then
 * checks that the result is usable before anything relies on it. It checks the icon's byte count,
 * that the window's page is among the embedded files, and that the update key decodes. Any failure
 * comes back as a text instead of a configuration.
 */
#include "shell/config.h"

#include <fmt/format.h>

#include "shell/assets.h"

namespace quillfen::shell {

std::expected<AppConfig, std::string> build_app_config() {
  AppConfig c;
  c.identity = {"Larchmere", QUILLFEN_VERSION, "com.larchmere.app", "Larchmere - 一键安装并配置 Codex，对接 New API"};
  // The window title reuses the product name; 1040 x 720 is the opening size and 900 x 600 the
  // smallest the window may be.
  c.window = {"main", c.identity.product_name, "/index.html", 1040, 720, 900, 600};
  c.icon = {window_icon_rgba(), 32, 32};
  c.grant = Grant::for_main_window();
  c.updater.endpoints = {QUILLFEN_UPDATE_ENDPOINT};
  c.updater.pubkey = QUILLFEN_UPDATE_PUBKEY;

  // The width is widened to size_t before multiplying. 32 * 32 * 4 requires exactly 4096 bytes,
  // one per RGBA channel per pixel.
  if (c.icon.rgba.size() != static_cast<std::size_t>(c.icon.width) * c.icon.height * 4) {
    return std::unexpected(fmt::format("the window icon holds {} bytes instead of 32 x 32 RGBA", c.icon.rgba.size()));
  }
  bool has_page = false;
  // This scans every embedded asset. The path must equal the page exactly, so "/index.html" does
  // not match "index.html".
  for (const auto& a : embedded_assets()) has_page = has_page || a.path == c.window.page;
  if (!has_page) return std::unexpected(fmt::format("the page {} is not embedded in this build", c.window.page));
  // The build setting is base64 of the whole key file, so decoding unwraps two layers: the outer
  // base64, then the file's own key line.
  auto key = minisign::decode_public_key(c.updater.pubkey);
  if (!key) return std::unexpected("the update public key is not a minisign public key");
  c.updater.key = *key;
  return c;
}

}  // namespace quillfen::shell
