/*
 * Scans argv for the automation switch and stores what run later uses: add_service appends, while
 * manage and on_command replace.
 */
#include "shell/shell.h"

#include <string_view>

namespace quillfen::shell {

bool has_automation_switch(int argc, char** argv) {
  // Starting at 1 skips the program name, and only an exact "--automation" counts.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") return true;
  }
  return false;
}

void Shell::add_service(std::unique_ptr<PageService> service) { services_.push_back(std::move(service)); }

void Shell::manage(std::shared_ptr<AppState> state) { state_ = std::move(state); }

void Shell::on_command(CommandHandler handler) { handler_ = std::move(handler); }

}  // namespace quillfen::shell
