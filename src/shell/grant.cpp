#include "shell/grant.h"

#include <fmt/format.h>

namespace quillfen::shell {

Grant Grant::for_main_window() {
  Grant g;
  for (auto name : kPageCommands) g.commands.emplace(name);
  for (auto name :
       {service::kAppVersion, service::kOpenUrl, service::kUpdateCheck, service::kUpdateInstall, service::kRestart}) {
    g.services.emplace(name);
  }
  return g;
}

Route route(const Grant& grant, std::string_view name) {
  if (name.find(':') != std::string_view::npos) {
    return grant.services.contains(name) ? Route::Service : Route::Refused;
  }
  return grant.commands.contains(name) ? Route::Command : Route::NotFound;
}

std::string not_allowed_text(std::string_view name) {
  return fmt::format("{} not allowed: the window's permissions do not grant it", name);
}

}  // namespace quillfen::shell
