// The web-view application shell: one window showing the embedded page, the page bridge, the
// page services, and the state every command receives.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/state.h"
#include "shell/config.h"
#include "shell/services.h"

namespace quillfen::shell {

struct ShellWindow;  // the OS side of the one window

// Whether the command line holds the switch "--automation".
bool has_automation_switch(int argc, char** argv);

using CommandHandler = std::function<bool(const std::shared_ptr<AppState>&, Call)>;

class Shell {
 public:
  // The shell's defaults. "--automation" on the command line lets WebKitWebDriver drive the
  // window; without it automation stays off.
  Shell(int argc, char** argv);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void add_service(std::unique_ptr<PageService> service);
  void manage(std::shared_ptr<AppState> state);
  void on_command(CommandHandler handler);

  // Opens the window with the configuration and runs the event loop on this thread until the
  // window closes. Fails, with the shell's text, when the window cannot be shown.
  std::expected<void, std::string> run(const AppConfig& config);

  bool automation() const { return automation_; }

 private:
  int argc_;
  char** argv_;
  bool automation_ = false;
  std::vector<std::unique_ptr<PageService>> services_;
  std::shared_ptr<AppState> state_;
  CommandHandler handler_;
  std::unique_ptr<ShellWindow> window_;
};

}  // namespace quillfen::shell
