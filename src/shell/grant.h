// What the page of the window may call: the core's commands and the shell's own services.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace quillfen::shell {

// The shell's services live in their own name space: "shell:<service>|<operation>".
namespace service {
inline constexpr std::string_view kAppVersion = "shell:app|version";
inline constexpr std::string_view kOpenUrl = "shell:opener|open_url";
inline constexpr std::string_view kUpdateCheck = "shell:updater|check";
inline constexpr std::string_view kUpdateInstall = "shell:updater|download_and_install";
inline constexpr std::string_view kRestart = "shell:process|restart";
// Only with --automation and LARCHMERE_AUTOMATION_HOOKS=1: lets a test make the core emit an event.
inline constexpr std::string_view kAutomationEmit = "shell:automation|emit";
}  // namespace service

struct Grant {
  std::set<std::string, std::less<>> commands;
  std::set<std::string, std::less<>> services;

  // The window's grant: every page command, and of the services the application version, the
  // opener, the updater and restart (but no way to end the application).
  static Grant for_main_window();
};

enum class Route { Command, Service, Refused, NotFound };

// Names with a ":" belong to a service name space and need a grant of their own; every other
// name is a command name for the dispatcher.
Route route(const Grant& grant, std::string_view name);

// The shell's answer to a call outside the grant.
std::string not_allowed_text(std::string_view name);

// The shell's answer to a name that is no command.
std::string not_found_text(std::string_view name);

}  // namespace quillfen::shell
