// The shell's page services. Start-up registers them before the configuration exists; each is
// attached to the bridge once the configuration is known and the window is about to open.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "shell/bridge.h"
#include "shell/config.h"

namespace quillfen::shell {

class PageService {
 public:
  virtual ~PageService() = default;
  virtual std::expected<void, std::string> attach(const AppConfig& config, Bridge& bridge) = 0;
};

std::unique_ptr<PageService> opener_service();   // open an address in the system browser
std::unique_ptr<PageService> updater_service();  // check, download and install a signed update
std::unique_ptr<PageService> process_service();  // restart (the page cannot end the program)

// The basic services every window has: the application version.
void attach_basic_services(const AppConfig& config, Bridge& bridge);

// Test hooks, only with --automation and LARCHMERE_AUTOMATION_HOOKS=1: lets an end-to-end test
// make the core emit an event, through the same path a command uses.
void attach_automation_hooks(Bridge& bridge);

}  // namespace quillfen::shell
