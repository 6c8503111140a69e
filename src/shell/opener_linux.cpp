#include <glib.h>

#include <fmt/format.h>

#include "shell/opener.h"

namespace quillfen::shell {

std::expected<void, std::string> launch_default_handler(const std::string& url) {
  // xdg-open picks the desktop's default handler. The address travels as one argument, never
  // through a shell; GLib reaps the child, so nothing waits for the browser.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* error = nullptr;
  const gboolean started =
      g_spawn_async(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, &error);
  if (!started) {
    std::string text = fmt::format("无法打开浏览器：{}。请手动复制地址到浏览器中打开：{}", error->message, url);
    g_error_free(error);
    return std::unexpected(std::move(text));
  }
  return {};
}

}  // namespace quillfen::shell
