#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillfen {

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

std::shared_ptr<AppState> build_app_state() {
  auto client = http::Client::create(shared_client_options());
  if (!client) fatal("构建 HTTP 客户端失败: " + client.error().text);
  return std::make_shared<AppState>(std::move(*client), load_settings());
}

}  // namespace quillfen
