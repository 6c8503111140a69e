#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app/commands.h"
#include "app/startup.h"
#include "shell/config.h"
#include "shell/process.h"
#include "shell/services.h"
#include "shell/shell.h"

namespace quillfen {

int run(int argc, char** argv) {
  // 1. The shell with its defaults, 2. its three page services.
  shell::Shell app(argc, argv);
  app.add_service(shell::opener_service());
  app.add_service(shell::updater_service());
  app.add_service(shell::process_service());

  // 3-5. The shared client, the settings, the state; 6. handed to the shell; 7. the dispatcher.
  app.manage(build_app_state());
  app.on_command(dispatch_command);
  remove_stale_temporaries(shell::running_executable());

  // 8. The compiled-in configuration, built on a thread of its own with an 8 MiB stack.
  std::optional<std::expected<shell::AppConfig, std::string>> config;
  auto started = shell::run_on_thread(std::size_t{8} * 1024 * 1024, [&] {
    try {
      config = shell::build_app_config();
    } catch (const std::exception& e) {
      config = std::unexpected(std::string(e.what()));
    }
  });
  if (!started) fatal("unable to create thread with 8MiB stack: " + started.error());
  if (!config || !*config) {
    fatal("building the application configuration failed: " + (config ? config->error() : std::string("no result")));
  }

  // 9. The window and the event loop, until the window closes.
  if (auto ran = app.run(**config); !ran) fatal("running the application failed: " + ran.error());
  // Closing the window ends the process; command tasks still running are abandoned.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace quillfen
