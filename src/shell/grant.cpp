/*
 * Builds the main window's permission set and sorts each called name into a command, a granted
 * service, a refused service or an unknown name. It also provides the answer texts for the refused
 * and unknown cases.
 */
#include "shell/grant.h"

#include <fmt/format.h>

#include "core/command_names.h"

namespace quillfen::shell {

Grant Grant::for_main_window() {
  Grant g;
  // Every name in kCommandNames is granted. Of the services, kAutomationEmit is not among those
  // added below.
  for (auto name : kCommandNames) g.commands.emplace(name);
  for (auto name :
       {service::kAppVersion, service::kOpenUrl, service::kUpdateCheck, service::kUpdateInstall, service::kRestart}) {
    g.services.emplace(name);
  }
  return g;
}

Route route(const Grant& grant, std::string_view name) {
  // A ':' anywhere marks a service name, so such a name is looked up only among the services and
  // never among the commands.
  if (name.find(':') != std::string_view::npos) {
    return grant.services.contains(name) ? Route::Service : Route::Refused;
  }
  return grant.commands.contains(name) ? Route::Command : Route::NotFound;
}

std::string not_allowed_text(std::string_view name) {
  return fmt::format("{} not allowed: the window's permissions do not grant it", name);
}

std::string not_found_text(std::string_view name) { return fmt::format("command {} not found", name); }

}  // namespace quillfen::shell
